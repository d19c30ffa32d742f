// The avx512 set's triangular solve with one vector, op(A)·x = b, in both
// programs. (The 32-bit program builds the same eight kernels: its column
// updates give the same bits; its transposed kernels keep the 8-lane sums
// rather than 4-lane ones.)
//
// The shared blocked driver (blas/kernel/common/level12/trsv_blocked.h) cuts the triangle
// into diagonal blocks of 32, solved by the eight small kernels here.
//
// Kernels without transposition update column by column: x_j := x_j/A(j,j)
// (a division), then x_i := fma(-x_j, A(i,j), x_i) for the unsolved rows, so
// the stride never changes a result. The transposed kernels form dot
// products over the solved elements (far end first for the upper triangle,
// diagonal side first for the lower one):
//   unit stride: rows in pairs; the first row's sum in two vectors (groups
//     1 and 3, 2 and 4 of each 32-element step) added after the last full
//     step, the second row's in one vector; masked rest 8 at a time; lanes
//     reduced as (l, l+4), then (w0+w2)+(w1+w3). The pair's second row takes
//     the first row's new value with one fused step. A single last row
//     keeps four vectors, (V1+V2)+(V3+V4).
//   other strides: one row at a time, chunks of 8 in four two-lane sums,
//     (P12+P34)+(P56+P78), lanes added; the rest one fused step at a time.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/avx512/unpacked_rows.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"
#include "blas/kernel/common/level12/trsv_blocked.h"

namespace ZMT_KSET_NS {
namespace trsv {
namespace {

using idx = std::ptrdiff_t;
using unpacked::lane_mask;


// x(0..cnt-1) -= xj·col(0..cnt-1); contiguous x: 16 per step, then masked 8.
void axpy_unit(idx cnt, double xj, const double* col, double* x) {
  const __m512d f = _mm512_set1_pd(xj);
  idx i = 0;
  for (; cnt - i >= 16; i += 16) {
    _mm512_storeu_pd(x + i, _mm512_fnmadd_pd(f, _mm512_loadu_pd(col + i), _mm512_loadu_pd(x + i)));
    _mm512_storeu_pd(x + i + 8,
                     _mm512_fnmadd_pd(f, _mm512_loadu_pd(col + i + 8), _mm512_loadu_pd(x + i + 8)));
  }
  for (; i < cnt; i += 8) {
    const __mmask8 k = lane_mask(cnt - i);
    _mm512_mask_storeu_pd(
        x + i, k,
        _mm512_fnmadd_pd(f, _mm512_maskz_loadu_pd(k, col + i), _mm512_maskz_loadu_pd(k, x + i)));
  }
}

void axpy_strided(idx cnt, double xj, const double* col, double* x, idx inc) {
  for (idx i = 0; i < cnt; ++i) x[i * inc] = std::fma(-xj, col[i], x[i * inc]);
}

// Column updates; x points at element 0 of the block.
template <bool Upper, bool Unit>
void solve_columns(idx n, const double* a, idx lda, double* x, idx inc) {
  for (idx s = 0; s < n; ++s) {
    const idx j = Upper ? n - 1 - s : s;
    const double* cj = a + j * lda;
    if (!Unit) x[j * inc] = x[j * inc] / cj[j];
    const double xj = x[j * inc];
    const idx first = Upper ? 0 : j + 1, cnt = Upper ? j : n - 1 - j;
    if (inc == 1) {
      axpy_unit(cnt, xj, cj + first, x + first);
    } else {
      axpy_strided(cnt, xj, cj + first, x + first * inc, inc);
    }
  }
}

// S1 = -sum c1·xs and S2 = -sum c2·xs over cnt contiguous elements.
void pair_sums(idx cnt, const double* xs, const double* c1, const double* c2, double& s1,
               double& s2) {
  __m512d p = _mm512_setzero_pd(), q = p, r = p;
  idx i = 0;
  for (; cnt - i >= 32; i += 32) {
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
      const __m512d xv = _mm512_loadu_pd(xs + i + 8 * g);
      if (g % 2 == 0) {
        p = _mm512_fnmadd_pd(_mm512_loadu_pd(c1 + i + 8 * g), xv, p);
      } else {
        q = _mm512_fnmadd_pd(_mm512_loadu_pd(c1 + i + 8 * g), xv, q);
      }
      r = _mm512_fnmadd_pd(_mm512_loadu_pd(c2 + i + 8 * g), xv, r);
    }
  }
  p = _mm512_add_pd(p, q);
  for (; i < cnt; i += 8) {
    const __mmask8 k = lane_mask(cnt - i);
    const __m512d xv = _mm512_maskz_loadu_pd(k, xs + i);
    p = _mm512_fnmadd_pd(_mm512_maskz_loadu_pd(k, c1 + i), xv, p);
    r = _mm512_fnmadd_pd(_mm512_maskz_loadu_pd(k, c2 + i), xv, r);
  }
  s1 = unpacked::reduce_halves(p);
  s2 = unpacked::reduce_halves(r);
}

// S = -sum c·xs over cnt contiguous elements, four vectors.
double single_sum(idx cnt, const double* xs, const double* c) {
  __m512d v[4] = {_mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd(),
                  _mm512_setzero_pd()};
  idx i = 0;
  for (; cnt - i >= 32; i += 32)
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g)
      v[g] = _mm512_fnmadd_pd(_mm512_loadu_pd(c + i + 8 * g), _mm512_loadu_pd(xs + i + 8 * g), v[g]);
  __m512d s = _mm512_add_pd(_mm512_add_pd(v[0], v[1]), _mm512_add_pd(v[2], v[3]));
  for (; i < cnt; i += 8) {
    const __mmask8 k = lane_mask(cnt - i);
    s = _mm512_fnmadd_pd(_mm512_maskz_loadu_pd(k, c + i), _mm512_maskz_loadu_pd(k, xs + i), s);
  }
  return unpacked::reduce_halves(s);
}

// Transposed solve with unit stride; x points at element 0 (= lowest).
template <bool Upper, bool Unit>
void solve_dots_unit(idx n, const double* a, idx lda, double* x) {
  auto A = [&](idx i, idx j) { return a[i + j * lda]; };
  auto col = [&](idx i, idx j) { return a + i + j * lda; };
  idx s = 0;
  for (; n - s >= 2; s += 2) {
    const idx j = Upper ? s : n - 1 - s, j2 = Upper ? j + 1 : j - 1;
    const idx first = Upper ? 0 : j + 1, cnt = Upper ? j : n - 1 - j;
    double s1, s2;
    pair_sums(cnt, x + first, col(first, j), col(first, j2), s1, s2);
    double xj = x[j] + s1;
    if (!Unit) xj = xj / A(j, j);
    x[j] = xj;
    double t = std::fma(-xj, A(j, j2), x[j2] + s2);
    if (!Unit) t = t / A(j2, j2);
    x[j2] = t;
  }
  if (s < n) {
    const idx r = Upper ? n - 1 : 0;
    const idx first = Upper ? 0 : 1, cnt = n - 1;
    double t = x[r] + single_sum(cnt, x + first, col(first, r));
    if (!Unit) t = t / A(r, r);
    x[r] = t;
  }
}

// Transposed solve with any other stride; x points at element 0.
template <bool Upper, bool Unit>
void solve_dots_strided(idx n, const double* a, idx lda, double* x, idx inc) {
  for (idx s = 0; s < n; ++s) {
    const idx r = Upper ? s : n - 1 - s;
    const double* cr = a + r * lda;
    const idx cnt = Upper ? r : n - 1 - r;
    // Solved row number q (0 = far end) and the lane sums.
    auto row = [&](idx q) { return Upper ? q : n - 1 - q; };
    __m128d p[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
    idx q = 0;
    for (; cnt - q >= 8; q += 8) {
#pragma GCC unroll 4
      for (int h = 0; h < 4; ++h) {
        const idx i0 = row(q + 2 * h), i1 = row(q + 2 * h + 1);
        const __m128d av = _mm_setr_pd(cr[i0], cr[i1]);
        const __m128d xv = _mm_setr_pd(x[i0 * inc], x[i1 * inc]);
        p[h] = _mm_fnmadd_pd(av, xv, p[h]);
      }
    }
    const __m128d v = _mm_add_pd(_mm_add_pd(p[0], p[1]), _mm_add_pd(p[2], p[3]));
    double t = x[r * inc] + _mm_cvtsd_f64(_mm_add_sd(v, _mm_unpackhi_pd(v, v)));
    for (; q < cnt; ++q) {
      const idx i = row(q);
      t = std::fma(-cr[i], x[i * inc], t);
    }
    x[r * inc] = Unit ? t : t / cr[r];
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

}  // namespace
}  // namespace trsv
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::trsv;

extern "C" {

#define ZMT_AVX512_TRSV_KERNEL(name, body)                                              \
  void ZMT_BLAS_KSET(name)(const zmt_int* n, const double* a, const zmt_int* lda, double* x, \
                           const zmt_int* incx) {                                         \
    body;                                                                                 \
  }
// Non-transposed and lower transposed kernels: x at element 0 of the block.
ZMT_AVX512_TRSV_KERNEL(dtrsv_unn, (solve_columns<true, false>(*n, a, *lda, x, *incx)))
ZMT_AVX512_TRSV_KERNEL(dtrsv_unu, (solve_columns<true, true>(*n, a, *lda, x, *incx)))
ZMT_AVX512_TRSV_KERNEL(dtrsv_lnn, (solve_columns<false, false>(*n, a, *lda, x, *incx)))
ZMT_AVX512_TRSV_KERNEL(dtrsv_lnu, (solve_columns<false, true>(*n, a, *lda, x, *incx)))
ZMT_AVX512_TRSV_KERNEL(dtrsv_ltn, (solve_dots<false, false>(*n, a, *lda, x, *incx)))
ZMT_AVX512_TRSV_KERNEL(dtrsv_ltu, (solve_dots<false, true>(*n, a, *lda, x, *incx)))
// Upper transposed kernels: x at the lowest address of the block.
ZMT_AVX512_TRSV_KERNEL(dtrsv_utn, (solve_dots<true, false>(
                                      *n, a, *lda, x + (*incx < 0 ? (1 - *n) * *incx : 0), *incx)))
ZMT_AVX512_TRSV_KERNEL(dtrsv_utu, (solve_dots<true, true>(
                                      *n, a, *lda, x + (*incx < 0 ? (1 - *n) * *incx : 0), *incx)))
#undef ZMT_AVX512_TRSV_KERNEL

// The upper transposed kernels take x at the lowest address of the block,
// the others at its element 0.
ZMT_TRSV_BLOCKED_ENTRY(true, true, false, true)

}  // extern "C"
