// The avx2 set's triangular solve with one vector, op(A)·x = b.
//
// The shared blocked driver (blas/kernel/common/level12/trsv_blocked.h) cuts the triangle
// into diagonal blocks of 32, solved by the eight kernels here; the
// coupling between blocks goes to the generic DGEMV.
//
// Column form (no transposition): x(j) := x(j)/T(j,j) (a true division),
// then x(i) := fma(-x(j), T(i,j), x(i)) for the unsolved rows; each element
// gets one update per column, so neither the stride nor the row blocking
// changes a result.
//
// Dot form (transposed), over the solved part of column j in memory order:
//   unit stride: unknowns in pairs (j, and the next one j2) against the
//     same solved part. Each sum starts with its x in lane 0; per 16-row
//     step the first row's products go into two vectors (groups 1 and 3,
//     2 and 4), added after the steps, the second row's into one vector,
//     all fused; folded (l0+l2)+(l1+l3). Then 4-row steps into fresh
//     vectors carrying the scalar in lane 0, folded alike, then single
//     rows, fused. x(j) := s/T(j,j); s2 := fma(-T(j,j2), x(j), s2);
//     x(j2) := s2/T(j2,j2). A last single unknown keeps four vectors,
//     (V1+V2)+(V3+V4).
//   other strides: one unknown at a time; from 8 solved elements on, pairs
//     of 8-row steps into four 2-wide sums (the first starting with x(j)),
//     (P1+P2)+(P3+P4), low + high lane; the rest fused one by one.
// A stage that runs no step leaves the scalar as it is.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/vector_masks.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"
#include "blas/kernel/common/level12/trsv_blocked.h"

namespace ZMT_KSET_NS {
namespace trsv {
namespace {

using avx2::idx;

// x(0..cnt-1) -= xj·col(0..cnt-1), contiguous: 16 rows a step, then 4, then
// single rows.
void update_unit(idx cnt, double xj, const double* col, double* x) {
  const __m256d f = _mm256_set1_pd(xj);
  idx i = 0;
  for (; cnt - i >= 16; i += 16)
    for (int q = 0; q < 4; ++q)
      _mm256_storeu_pd(x + i + 4 * q, _mm256_fnmadd_pd(f, _mm256_loadu_pd(col + i + 4 * q),
                                                       _mm256_loadu_pd(x + i + 4 * q)));
  for (; cnt - i >= 4; i += 4)
    _mm256_storeu_pd(x + i, _mm256_fnmadd_pd(f, _mm256_loadu_pd(col + i), _mm256_loadu_pd(x + i)));
  for (; i < cnt; ++i) x[i] = std::fma(-xj, col[i], x[i]);
}

// Column form; x at x(1) of the block, x(i) at x + (i-1)·inc.
template <bool Upper, bool Unit>
void solve_columns(idx n, const double* a, idx lda, double* x, idx inc) {
  for (idx s = 0; s < n; ++s) {
    const idx j = Upper ? n - 1 - s : s;
    const double* cj = a + j * lda;
    if (!Unit) x[j * inc] = x[j * inc] / cj[j];
    const double xj = x[j * inc];
    if (inc == 1) {
      if (Upper) {
        update_unit(j, xj, cj, x);
      } else {
        update_unit(n - 1 - j, xj, cj + j + 1, x + j + 1);
      }
      continue;
    }
    // Two rows a step, moving away from the diagonal.
    if (Upper) {
      idx i = j - 1;
      for (; i >= 1; i -= 2) {
        x[i * inc] = std::fma(-xj, cj[i], x[i * inc]);
        x[(i - 1) * inc] = std::fma(-xj, cj[i - 1], x[(i - 1) * inc]);
      }
      if (i == 0) x[0] = std::fma(-xj, cj[0], x[0]);
    } else {
      idx i = j + 1;
      for (; n - i >= 2; i += 2) {
        x[i * inc] = std::fma(-xj, cj[i], x[i * inc]);
        x[(i + 1) * inc] = std::fma(-xj, cj[i + 1], x[(i + 1) * inc]);
      }
      if (i < n) x[i * inc] = std::fma(-xj, cj[i], x[i * inc]);
    }
  }
}

inline __m256d lane0(double v) { return _mm256_setr_pd(v, 0.0, 0.0, 0.0); }
inline __m256d sub_prod(const double* c, const double* xs, __m256d s) {
  return _mm256_fnmadd_pd(_mm256_loadu_pd(c), _mm256_loadu_pd(xs), s);
}

// The 4-row steps and single rows after the 16-row steps, from row i.
inline double sum_tail(idx cnt, idx i, const double* c, const double* xs, double s) {
  if (cnt - i >= 4) {
    __m256d v = lane0(s);
    for (; cnt - i >= 4; i += 4) v = sub_prod(c + i, xs + i, v);
    s = avx2::fold_02_13(v);
  }
  for (; i < cnt; ++i) s = std::fma(-c[i], xs[i], s);
  return s;
}

// s1 -= c1·xs and s2 -= c2·xs over cnt contiguous elements.
void pair_sums(idx cnt, const double* xs, const double* c1, const double* c2, double& s1,
               double& s2) {
  idx i = 0;
  if (cnt >= 16) {
    __m256d p = lane0(s1), q = _mm256_setzero_pd(), r = lane0(s2);
    for (; cnt - i >= 16; i += 16)
      for (int g = 0; g < 4; ++g) {
        if (g % 2 == 0) {
          p = sub_prod(c1 + i + 4 * g, xs + i + 4 * g, p);
        } else {
          q = sub_prod(c1 + i + 4 * g, xs + i + 4 * g, q);
        }
        r = sub_prod(c2 + i + 4 * g, xs + i + 4 * g, r);
      }
    s1 = avx2::fold_02_13(_mm256_add_pd(p, q));
    s2 = avx2::fold_02_13(r);
  }
  s1 = sum_tail(cnt, i, c1, xs, s1);
  s2 = sum_tail(cnt, i, c2, xs, s2);
}

// s -= c·xs over cnt contiguous elements, four vectors.
double single_sum(idx cnt, const double* xs, const double* c, double s) {
  idx i = 0;
  if (cnt >= 16) {
    __m256d v[4] = {lane0(s), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    for (; cnt - i >= 16; i += 16)
      for (int g = 0; g < 4; ++g) v[g] = sub_prod(c + i + 4 * g, xs + i + 4 * g, v[g]);
    s = avx2::fold_02_13(_mm256_add_pd(_mm256_add_pd(v[0], v[1]), _mm256_add_pd(v[2], v[3])));
  }
  return sum_tail(cnt, i, c, xs, s);
}

// Dot form with unit stride; x at x(1) of the block (its lowest address).
template <bool Upper, bool Unit>
void solve_dots_unit(idx n, const double* a, idx lda, double* x) {
  auto T = [&](idx i, idx j) { return a[i + j * lda]; };
  auto col = [&](idx i, idx j) { return a + i + j * lda; };
  idx s = 0;
  for (; n - s >= 2; s += 2) {
    const idx j = Upper ? s : n - 1 - s, j2 = Upper ? j + 1 : j - 1;
    const idx first = Upper ? 0 : j + 1, cnt = Upper ? j : n - 1 - j;
    double s1 = x[j], s2 = x[j2];
    pair_sums(cnt, x + first, col(first, j), col(first, j2), s1, s2);
    const double xj = Unit ? s1 : s1 / T(j, j);
    x[j] = xj;
    s2 = std::fma(-T(j, j2), xj, s2);
    x[j2] = Unit ? s2 : s2 / T(j2, j2);
  }
  if (s < n) {
    const idx r = Upper ? n - 1 : 0, first = Upper ? 0 : 1;
    const double v = single_sum(n - 1, x + first, col(first, r), x[r]);
    x[r] = Unit ? v : v / T(r, r);
  }
}

// Dot form with any other stride; x at x(1) of the block.
template <bool Upper, bool Unit>
void solve_dots_strided(idx n, const double* a, idx lda, double* x, idx inc) {
  for (idx s = 0; s < n; ++s) {
    const idx j = Upper ? s : n - 1 - s;
    const double* cj = a + j * lda;
    const idx first = Upper ? 0 : j + 1, cnt = Upper ? j : n - 1 - j;
    double v = x[j * inc];
    idx q = 0;
    if (cnt >= 8) {
      __m128d p[4] = {_mm_setr_pd(v, 0.0), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
      for (; cnt - q >= 8; q += 8)
        for (int h = 0; h < 4; ++h) {
          const idx i = first + q + 2 * h;
          const __m128d xv = _mm_setr_pd(x[i * inc], x[(i + 1) * inc]);
          p[h] = _mm_fnmadd_pd(_mm_loadu_pd(cj + i), xv, p[h]);
        }
      const __m128d w = _mm_add_pd(_mm_add_pd(p[0], p[1]), _mm_add_pd(p[2], p[3]));
      v = _mm_cvtsd_f64(_mm_add_sd(w, _mm_unpackhi_pd(w, w)));
    }
    for (; q < cnt; ++q) {
      const idx i = first + q;
      v = std::fma(-cj[i], x[i * inc], v);
    }
    x[j * inc] = Unit ? v : v / cj[j];
  }
}

template <bool Upper, bool Unit>
void solve_dots(idx n, const double* a, idx lda, double* x, idx inc) {
  if (inc == 1) {
    solve_dots_unit<Upper, Unit>(n, a, lda, x);
  } else {
    solve_dots_strided<Upper, Unit>(n, a, lda, x, inc);
  }
}

// x(1) of an n-block given at its lowest address.
inline double* from_base(double* x, idx n, idx inc) { return inc < 0 ? x + (1 - n) * inc : x; }

}  // namespace
}  // namespace trsv
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::trsv;

extern "C" {

#define ZMT_AVX2_TRSV_KERNEL(name, body)                                                     \
  void ZMT_BLAS_KSET(name)(const zmt_int* n, const double* a, const zmt_int* lda, double* x, \
                           const zmt_int* incx) {                                           \
    if (*n <= 0) return;                                                                    \
    body;                                                                                   \
  }
ZMT_AVX2_TRSV_KERNEL(dtrsv_unn, (solve_columns<true, false>(*n, a, *lda, x, *incx)))
ZMT_AVX2_TRSV_KERNEL(dtrsv_unu, (solve_columns<true, true>(*n, a, *lda, x, *incx)))
ZMT_AVX2_TRSV_KERNEL(dtrsv_lnn, (solve_columns<false, false>(*n, a, *lda, x, *incx)))
ZMT_AVX2_TRSV_KERNEL(dtrsv_lnu, (solve_columns<false, true>(*n, a, *lda, x, *incx)))
ZMT_AVX2_TRSV_KERNEL(dtrsv_ltn, (solve_dots<false, false>(*n, a, *lda, x, *incx)))
ZMT_AVX2_TRSV_KERNEL(dtrsv_ltu, (solve_dots<false, true>(*n, a, *lda, x, *incx)))
ZMT_AVX2_TRSV_KERNEL(dtrsv_utn,
                     (solve_dots<true, false>(*n, a, *lda, from_base(x, *n, *incx), *incx)))
ZMT_AVX2_TRSV_KERNEL(dtrsv_utu,
                     (solve_dots<true, true>(*n, a, *lda, from_base(x, *n, *incx), *incx)))
#undef ZMT_AVX2_TRSV_KERNEL

// The upper transposed kernels take x at the lowest address of the block,
// the others at its x(1).
ZMT_TRSV_BLOCKED_ENTRY(true, true, false, true)

}  // extern "C"
