// The avx512 set's triangular solve with one vector, op(A)·x = b, in both
// programs. (The 32-bit program builds the same eight kernels: its column
// updates give the same bits; its transposed kernels sum in 4-lane vectors,
// see below.)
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
// The 32-bit program (and its 64-bit test instance, ZMT_TEST_KERNELS32,
// exported as zmt_test32_avx512_<kernel>) keeps the same pairs of rows with
// 4-lane vectors and unfused scalar remainders:
//   unit stride: the first row's sum in two vectors (groups 1 and 3, 2 and 4
//     of each 16-element step) added after the last full step, the second
//     row's in one vector; the rest 4 at a time into those; lanes reduced as
//     (v0+v2)+(v1+v3); then the last cnt mod 4 elements one at a time,
//     s := s - c·x (a rounded product, then the subtraction). A single last
//     row keeps four vectors, (V1+V2)+(V3+V4), then the same.
//   other strides: chunks of 8 in two 4-lane sums (positions 1-4, 5-8),
//     added lane by lane and reduced as (w0+w2)+(w1+w3); t = x_r + that; the
//     rest one unfused step at a time.
// The many-core set (avx512_hc), which compiles this source too, has its own
// transposed kernels (the column updates are the same):
//   unit stride: the same pairs of rows, each row's sum a two-accumulator
//     dot: P takes the first and Q the second eight of every 16 elements,
//     masked chunks of 8 go to P; t = P + Q, u_k = t_k + t_(k+4),
//     (u1+u2)+(u0+u3); a single last row the same; a row with nothing
//     solved before it adds nothing;
//   other strides, upper triangle: one row at a time, the same dot with x
//     gathered (64-bit offsets, so any stride);
//   other strides, lower triangle: the four two-lane sums of the 8-row
//     chunks as above, but the rest (the rows next to the diagonal) is taken
//     off b first, then b := (w0 + w1) + b.
// The earlier 64-bit program's many-core set arranges these sums otherwise
// (same pairs of rows, same b + r, same fused second row); every sum ends in
// the halving tree v_k + v_(k+4), then + v_(k+2), then lane 0 + lane 1:
//   unit stride: a masked head of the rows before the first column's next
//     64-byte boundary (none when that column is not 8-byte aligned) goes to
//     P, then 32 rows a step, P taking rows 0-7 and 16-23 and Q rows 8-15
//     and 24-31, the rest 8 at a time (the last masked) into P; P + Q;
//   other strides, upper triangle: x gathered; the same head into A0, then
//     64 rows a step in eight accumulators (A_g rows 8g to 8g+7), the rest 8
//     at a time (the last masked) into A0, A1, ... in turn; the accumulators
//     added as a halving tree (A_k + A_(k+4), + A_(k+2), A0 + A1);
//   other strides, lower triangle: x gathered, rows ascending from the
//     diagonal, no head, the unit-stride scheme's P and Q.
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

// The transposed kernels' orders of the many-core set (see the head).
#if defined(ZMT_KSET_IS_avx512_hc)
constexpr bool kManyCoreDots = true;
#else
constexpr bool kManyCoreDots = false;
#endif
// The earlier 64-bit program's many-core transposed kernels (see the head).
#if defined(ZMT_KSET_IS_avx512_hc) && ZMT_PREV_RELEASE
constexpr bool kEarlierManyCoreDots = true;
#else
constexpr bool kEarlierManyCoreDots = false;
#endif
// The 32-bit program's 4-lane transposed kernels (see the head).
#if (ZMT_BITS == 32 || defined(ZMT_TEST_KERNELS32)) && !defined(ZMT_KSET_IS_avx512_hc)
constexpr bool kFourLaneDots = true;
#else
constexpr bool kFourLaneDots = false;
#endif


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
inline void pair_sums(idx cnt, const double* xs, const double* c1, const double* c2,
                      double& s1, double& s2) {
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
inline double single_sum(idx cnt, const double* xs, const double* c) {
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

// (v0 + v2) + (v1 + v3).
inline double reduce4(__m256d v) {
  const __m128d w = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
  return _mm_cvtsd_f64(_mm_add_sd(w, _mm_unpackhi_pd(w, w)));
}

// pair_sums in the 32-bit program's 4-lane form.
inline void pair_sums4(idx cnt, const double* xs, const double* c1, const double* c2,
                       double& s1, double& s2) {
  __m256d p = _mm256_setzero_pd(), q = p, r = p;
  idx i = 0;
  for (; cnt - i >= 16; i += 16) {
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
      const __m256d xv = _mm256_loadu_pd(xs + i + 4 * g);
      if (g % 2 == 0) {
        p = _mm256_fnmadd_pd(_mm256_loadu_pd(c1 + i + 4 * g), xv, p);
      } else {
        q = _mm256_fnmadd_pd(_mm256_loadu_pd(c1 + i + 4 * g), xv, q);
      }
      r = _mm256_fnmadd_pd(_mm256_loadu_pd(c2 + i + 4 * g), xv, r);
    }
  }
  p = _mm256_add_pd(p, q);
  for (; cnt - i >= 4; i += 4) {
    const __m256d xv = _mm256_loadu_pd(xs + i);
    p = _mm256_fnmadd_pd(_mm256_loadu_pd(c1 + i), xv, p);
    r = _mm256_fnmadd_pd(_mm256_loadu_pd(c2 + i), xv, r);
  }
  s1 = reduce4(p);
  s2 = reduce4(r);
  for (; i < cnt; ++i) {
    s1 = s1 - c1[i] * xs[i];
    s2 = s2 - c2[i] * xs[i];
  }
}

// single_sum in the 32-bit program's 4-lane form.
inline double single_sum4(idx cnt, const double* xs, const double* c) {
  __m256d v[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                  _mm256_setzero_pd()};
  idx i = 0;
  for (; cnt - i >= 16; i += 16)
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g)
      v[g] = _mm256_fnmadd_pd(_mm256_loadu_pd(c + i + 4 * g), _mm256_loadu_pd(xs + i + 4 * g), v[g]);
  __m256d s = _mm256_add_pd(_mm256_add_pd(v[0], v[1]), _mm256_add_pd(v[2], v[3]));
  for (; cnt - i >= 4; i += 4)
    s = _mm256_fnmadd_pd(_mm256_loadu_pd(c + i), _mm256_loadu_pd(xs + i), s);
  double t = reduce4(s);
  for (; i < cnt; ++i) t = t - c[i] * xs[i];
  return t;
}

// Eight elements of x from position i: contiguous, or gathered at a stride
// with 64-bit lane offsets.
struct x_unit {
  const double* x;
  __m512d load(idx i) const { return _mm512_loadu_pd(x + i); }
  __m512d load(idx i, __mmask8 k) const { return _mm512_maskz_loadu_pd(k, x + i); }
};
struct x_gathered {
  x_gathered(const double* x, idx inc)
      : x(x), inc(inc),
        off(_mm512_setr_epi64(0, inc, 2 * inc, 3 * inc, 4 * inc, 5 * inc, 6 * inc, 7 * inc)) {}
  __m512d load(idx i) const { return load(i, 0xFF); }
  __m512d load(idx i, __mmask8 k) const {
    return _mm512_mask_i64gather_pd(_mm512_setzero_pd(), k, off, x + i * inc, 8);
  }
  const double* x;
  idx inc;
  __m512i off;
};

// r[c] = -sum col[c](i)·x_i over cnt positions for C columns at once, each a
// two-accumulator dot (the many-core set's order, see the head).
template <int C, class X>
void two_acc_dots(idx cnt, const X& xs, const double* const* col, double* r) {
  __m512d p[C], q[C];
#pragma GCC unroll 2
  for (int c = 0; c < C; ++c) p[c] = q[c] = _mm512_setzero_pd();
  idx i = 0;
  for (; cnt - i >= 16; i += 16) {
    const __m512d x0 = xs.load(i), x1 = xs.load(i + 8);
#pragma GCC unroll 2
    for (int c = 0; c < C; ++c) {
      p[c] = _mm512_fnmadd_pd(_mm512_loadu_pd(col[c] + i), x0, p[c]);
      q[c] = _mm512_fnmadd_pd(_mm512_loadu_pd(col[c] + i + 8), x1, q[c]);
    }
  }
  for (; i < cnt; i += 8) {
    const __mmask8 k = lane_mask(cnt - i);
    const __m512d xv = xs.load(i, k);
#pragma GCC unroll 2
    for (int c = 0; c < C; ++c)
      p[c] = _mm512_mask3_fnmadd_pd(_mm512_maskz_loadu_pd(k, col[c] + i), xv, p[c], k);
  }
#pragma GCC unroll 2
  for (int c = 0; c < C; ++c) r[c] = unpacked::reduce_middle_first(_mm512_add_pd(p[c], q[c]));
}

// Rows before the next 64-byte boundary of col (at most cnt); none when col
// is not 8-byte aligned.
inline idx head_rows(const double* col, idx cnt) {
  const std::uintptr_t u = reinterpret_cast<std::uintptr_t>(col);
  if (u % 8 != 0) return 0;
  const idx h = static_cast<idx>((64 - u % 64) % 64 / 8);
  return h < cnt ? h : cnt;
}

// r[c] = -sum col[c](i)·x_i over cnt positions for C columns at once in the
// earlier many-core form with two accumulators (see the head); the head is
// decided by col[0].
template <int C, class X>
void earlier_dots(idx cnt, const X& xs, const double* const* col, double* r, bool head) {
  __m512d p[C], q[C];
#pragma GCC unroll 2
  for (int c = 0; c < C; ++c) p[c] = q[c] = _mm512_setzero_pd();
  idx i = head ? head_rows(col[0], cnt) : 0;
  if (i > 0) {
    const __mmask8 k = lane_mask(i);
    const __m512d xv = xs.load(0, k);
#pragma GCC unroll 2
    for (int c = 0; c < C; ++c)
      p[c] = _mm512_mask3_fnmadd_pd(_mm512_maskz_loadu_pd(k, col[c]), xv, p[c], k);
  }
  for (; cnt - i >= 32; i += 32) {
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
      const __m512d xv = xs.load(i + 8 * g);
#pragma GCC unroll 2
      for (int c = 0; c < C; ++c) {
        __m512d& acc = g % 2 == 0 ? p[c] : q[c];
        acc = _mm512_fnmadd_pd(_mm512_loadu_pd(col[c] + i + 8 * g), xv, acc);
      }
    }
  }
  for (; i < cnt; i += 8) {
    const __mmask8 k = lane_mask(cnt - i);
    const __m512d xv = xs.load(i, k);
#pragma GCC unroll 2
    for (int c = 0; c < C; ++c)
      p[c] = _mm512_mask3_fnmadd_pd(_mm512_maskz_loadu_pd(k, col[c] + i), xv, p[c], k);
  }
#pragma GCC unroll 2
  for (int c = 0; c < C; ++c) r[c] = unpacked::reduce_halves(_mm512_add_pd(p[c], q[c]));
}

// -sum col(i)·x_i over cnt gathered positions with eight accumulators (the
// earlier many-core set's strided upper form, see the head).
template <class X>
double earlier_eight_dot(idx cnt, const X& xs, const double* col) {
  __m512d v[8];
#pragma GCC unroll 8
  for (int g = 0; g < 8; ++g) v[g] = _mm512_setzero_pd();
  idx i = head_rows(col, cnt);
  if (i > 0) {
    const __mmask8 k = lane_mask(i);
    v[0] = _mm512_mask3_fnmadd_pd(_mm512_maskz_loadu_pd(k, col), xs.load(0, k), v[0], k);
  }
  for (; cnt - i >= 64; i += 64)
#pragma GCC unroll 8
    for (int g = 0; g < 8; ++g)
      v[g] = _mm512_fnmadd_pd(_mm512_loadu_pd(col + i + 8 * g), xs.load(i + 8 * g), v[g]);
  for (int g = 0; i < cnt; i += 8, ++g) {
    const __mmask8 k = lane_mask(cnt - i);
    v[g] = _mm512_mask3_fnmadd_pd(_mm512_maskz_loadu_pd(k, col + i), xs.load(i, k), v[g], k);
  }
  for (int h = 4; h >= 1; h /= 2)
    for (int g = 0; g < h; ++g) v[g] = _mm512_add_pd(v[g], v[g + h]);
  return unpacked::reduce_halves(v[0]);
}

// b + r, or b alone when no solved element contributed (cnt = 0).
inline double plus_sum(double b, double r, idx cnt) { return cnt > 0 ? b + r : b; }

// Transposed solve with unit stride; x points at element 0 (= lowest).
template <bool Upper, bool Unit>
void solve_dots_unit(idx n, const double* a, idx lda, double* x) {
  auto A = [&](idx i, idx j) { return a[i + j * lda]; };
  auto col = [&](idx i, idx j) { return a + i + j * lda; };
  idx s = 0;
  for (; n - s >= 2; s += 2) {
    const idx j = Upper ? s : n - 1 - s, j2 = Upper ? j + 1 : j - 1;
    const idx first = Upper ? 0 : j + 1, cnt = Upper ? j : n - 1 - j;
    double s2, xj, t;
    if constexpr (kManyCoreDots) {
      const double* cols[2] = {col(first, j), col(first, j2)};
      double r[2];
      if constexpr (kEarlierManyCoreDots) {
        earlier_dots<2>(cnt, x_unit{x + first}, cols, r, true);
      } else {
        two_acc_dots<2>(cnt, x_unit{x + first}, cols, r);
      }
      xj = plus_sum(x[j], r[0], cnt);
      s2 = r[1];
    } else {
      double s1;
      if constexpr (kFourLaneDots) {
        pair_sums4(cnt, x + first, col(first, j), col(first, j2), s1, s2);
      } else {
        pair_sums(cnt, x + first, col(first, j), col(first, j2), s1, s2);
      }
      xj = x[j] + s1;
    }
    if (!Unit) xj = xj / A(j, j);
    x[j] = xj;
    if constexpr (kManyCoreDots) {
      t = std::fma(-xj, A(j, j2), plus_sum(x[j2], s2, cnt));
    } else {
      t = std::fma(-xj, A(j, j2), x[j2] + s2);
    }
    if (!Unit) t = t / A(j2, j2);
    x[j2] = t;
  }
  if (s < n) {
    const idx r = Upper ? n - 1 : 0;
    const idx first = Upper ? 0 : 1, cnt = n - 1;
    double t;
    if constexpr (kManyCoreDots) {
      const double* cols[1] = {col(first, r)};
      double s1;
      if constexpr (kEarlierManyCoreDots) {
        earlier_dots<1>(cnt, x_unit{x + first}, cols, &s1, true);
      } else {
        two_acc_dots<1>(cnt, x_unit{x + first}, cols, &s1);
      }
      t = plus_sum(x[r], s1, cnt);
    } else if constexpr (kFourLaneDots) {
      t = x[r] + single_sum4(cnt, x + first, col(first, r));
    } else {
      t = x[r] + single_sum(cnt, x + first, col(first, r));
    }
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
    if constexpr (kEarlierManyCoreDots) {
      // Upper: rows 0 .. r-1; lower: rows r+1 .. n-1 ascending; x gathered.
      double s1;
      if constexpr (Upper) {
        s1 = earlier_eight_dot(cnt, x_gathered(x, inc), cr);
      } else {
        const double* cols[1] = {cr + r + 1};
        earlier_dots<1>(cnt, x_gathered(x + (r + 1) * inc, inc), cols, &s1, false);
      }
      const double t = plus_sum(x[r * inc], s1, cnt);
      x[r * inc] = Unit ? t : t / cr[r];
      continue;
    }
    if constexpr (kManyCoreDots && Upper) {
      // The rows above the diagonal, x gathered.
      double s1;
      two_acc_dots<1>(cnt, x_gathered(x, inc), &cr, &s1);
      const double t = plus_sum(x[r * inc], s1, cnt);
      x[r * inc] = Unit ? t : t / cr[r];
      continue;
    }
    // Solved row number q (0 = far end) and the lane sums.
    auto row = [&](idx q) { return Upper ? q : n - 1 - q; };
    if constexpr (kFourLaneDots) {
      __m256d p = _mm256_setzero_pd(), p2 = p;
      idx q = 0;
      for (; cnt - q >= 8; q += 8) {
        const idx i[8] = {row(q),     row(q + 1), row(q + 2), row(q + 3),
                          row(q + 4), row(q + 5), row(q + 6), row(q + 7)};
        p = _mm256_fnmadd_pd(_mm256_setr_pd(cr[i[0]], cr[i[1]], cr[i[2]], cr[i[3]]),
                             _mm256_setr_pd(x[i[0] * inc], x[i[1] * inc], x[i[2] * inc],
                                            x[i[3] * inc]),
                             p);
        p2 = _mm256_fnmadd_pd(_mm256_setr_pd(cr[i[4]], cr[i[5]], cr[i[6]], cr[i[7]]),
                              _mm256_setr_pd(x[i[4] * inc], x[i[5] * inc], x[i[6] * inc],
                                             x[i[7] * inc]),
                              p2);
      }
      double t = x[r * inc] + reduce4(_mm256_add_pd(p, p2));
      for (; q < cnt; ++q) {
        const idx i = row(q);
        t = t - cr[i] * x[i * inc];
      }
      x[r * inc] = Unit ? t : t / cr[r];
      continue;
    }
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
    const double w = _mm_cvtsd_f64(_mm_add_sd(v, _mm_unpackhi_pd(v, v)));
    // The many-core set takes the rest off b before it adds the lane sums.
    double t = kManyCoreDots ? x[r * inc] : x[r * inc] + w;
    for (; q < cnt; ++q) {
      const idx i = row(q);
      t = std::fma(-cr[i], x[i * inc], t);
    }
    if (kManyCoreDots) t = plus_sum(t, w, cnt);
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

#ifdef ZMT_TEST_KERNELS32
#define ZMT_AVX512_TRSV_NAME(name) ZMT_KSET_CAT3(zmt_test32_, ZMT_KSET, _##name)
#else
#define ZMT_AVX512_TRSV_NAME(name) ZMT_BLAS_KSET(name)
#endif
#define ZMT_AVX512_TRSV_KERNEL(name, body)                                              \
  void ZMT_AVX512_TRSV_NAME(name)(const zmt_int* n, const double* a, const zmt_int* lda, double* x, \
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
#undef ZMT_AVX512_TRSV_NAME

// The upper transposed kernels take x at the lowest address of the block,
// the others at its element 0. (The 64-bit test instance of the 32-bit
// kernels has no entry of its own.)
#ifndef ZMT_TEST_KERNELS32
ZMT_TRSV_BLOCKED_ENTRY(true, true, false, true)
#endif

}  // extern "C"
