// The avx512 set's matrix-vector product y := alpha·op(A)·x + beta·y
// (64-bit program; the 32-bit one has its own, gemv32.cpp).
//
// beta is applied to y first; then one of two kernels adds alpha·op(A)·x on
// contiguous vectors. Strided vectors are copied through two stack buffers,
// 128 elements for the part indexed by columns of A and 1000 for the part
// indexed by rows, so the kernels never see a stride.
//
// Orders (bitwise, tests rely on them):
//   N kernel: c_j = alpha·x_j rounded; y_r receives one fused multiply-add
//     per column in column order, so blocking never changes the result.
//   T kernel: per column 8-lane sums of fused products (lane l: rows
//     r = l mod 8); groups of 1 and 2 columns keep two sums P (first half of
//     each 16-row step, the 8-row step and the masked rest) and Q (second
//     half), v = P + Q; w_i = v_i + v_(i+4), d = (w0+w1)+(w2+w3);
//     y_j := fma(d, alpha, y_j).
//   The many-core set (avx512_hc), which compiles this source too, orders
//   its T kernel otherwise: one sum a column, every row step into it; in
//   groups of 8 columns the eight sums are transposed in registers and y
//   takes lane k of every column as y := fma(alpha, V_k, y), k = 0..7; in
//   groups of 4, 2 and 1, s_k = P_k + P_(k+4), r = (s1+s2)+(s0+s3) and
//   y_j := fma(alpha, r, y_j).
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/avx512/unpacked_rows.h"
#include "blas/kernel/common/kset.h"

#if ZMT_BITS == 64
namespace ZMT_KSET_NS {
namespace gemv {
namespace {

using idx = std::ptrdiff_t;
using unpacked::lane_mask;

// The T kernel's order of the many-core set (see the head of the file).
#if defined(ZMT_KSET_IS_avx512_hc)
constexpr bool kManyCoreT = true;
#else
constexpr bool kManyCoreT = false;
#endif

// Fused y += a·c on 8, 4, 2 or 1 contiguous elements.
inline void fma_rows(__m512d& s, const double* a, __m512d c) {
  s = _mm512_fmadd_pd(_mm512_loadu_pd(a), c, s);
}

// Both kernels stream A from memory once. Their loops over the columns of a
// tile are unrolled so that multipliers, column pointers and (in the T
// kernel) the sums stay in registers: the loop that streams A then carries
// no stack traffic, and more of its cache-line misses fit in the
// out-of-order window.

// y(0..m-1) += A(:, 0..W-1)·c, each element one fused step per column.
template <int W>
void n_columns(idx m, const double* const* col, const double* c, double* y) {
  __m512d cv[W];
#pragma GCC unroll 8
  for (int t = 0; t < W; ++t) cv[t] = _mm512_set1_pd(c[t]);
  idx i = 0;
  for (; m - i >= 32; i += 32) {
    __m512d s0 = _mm512_loadu_pd(y + i), s1 = _mm512_loadu_pd(y + i + 8);
    __m512d s2 = _mm512_loadu_pd(y + i + 16), s3 = _mm512_loadu_pd(y + i + 24);
#pragma GCC unroll 8
    for (int t = 0; t < W; ++t) {
      fma_rows(s0, col[t] + i, cv[t]);
      fma_rows(s1, col[t] + i + 8, cv[t]);
      fma_rows(s2, col[t] + i + 16, cv[t]);
      fma_rows(s3, col[t] + i + 24, cv[t]);
    }
    _mm512_storeu_pd(y + i, s0);
    _mm512_storeu_pd(y + i + 8, s1);
    _mm512_storeu_pd(y + i + 16, s2);
    _mm512_storeu_pd(y + i + 24, s3);
  }
  for (idx w = 16; w >= 8; w /= 2) {
    if (!((m - i) & w)) continue;
    for (idx h = 0; h < w; h += 8) {
      __m512d s = _mm512_loadu_pd(y + i + h);
#pragma GCC unroll 8
      for (int t = 0; t < W; ++t) fma_rows(s, col[t] + i + h, cv[t]);
      _mm512_storeu_pd(y + i + h, s);
    }
    i += w;
  }
  if ((m - i) & 4) {
    __m256d s = _mm256_loadu_pd(y + i);
#pragma GCC unroll 8
    for (int t = 0; t < W; ++t)
      s = _mm256_fmadd_pd(_mm256_loadu_pd(col[t] + i), _mm256_set1_pd(c[t]), s);
    _mm256_storeu_pd(y + i, s);
    i += 4;
  }
  if ((m - i) & 2) {
    __m128d s = _mm_loadu_pd(y + i);
#pragma GCC unroll 8
    for (int t = 0; t < W; ++t) s = _mm_fmadd_pd(_mm_loadu_pd(col[t] + i), _mm_set1_pd(c[t]), s);
    _mm_storeu_pd(y + i, s);
    i += 2;
  }
  if (i < m) {
    double s = y[i];
#pragma GCC unroll 8
    for (int t = 0; t < W; ++t) s = std::fma(col[t][i], c[t], s);
    y[i] = s;
  }
}

template <int W>
void n_group(idx m, double alpha, const double* a, idx lda, const double* x, double* y) {
  const double* col[W];
  double c[W];
#pragma GCC unroll 8
  for (int t = 0; t < W; ++t) {
    col[t] = a + t * lda;
    c[t] = alpha * x[t];
  }
  n_columns<W>(m, col, c, y);
}

// Eight columns a pass (y is read and written once for eight column streams;
// four streams a pass ran slower), then 4, 2 and 1.
void kernel_n(idx m, idx n, double alpha, const double* a, idx lda, const double* x, double* y) {
  idx j = 0;
  for (; n - j >= 8; j += 8) n_group<8>(m, alpha, a + j * lda, lda, x + j, y);
  if (n & 4) {
    n_group<4>(m, alpha, a + j * lda, lda, x + j, y);
    j += 4;
  }
  if (n & 2) {
    n_group<2>(m, alpha, a + j * lda, lda, x + j, y);
    j += 2;
  }
  if (n & 1) n_group<1>(m, alpha, a + j * lda, lda, x + j, y);
}

// Lanes l and l+4, then (w0 + w1) + (w2 + w3).
inline double reduce_t(__m512d v) {
  const __m256d w = _mm256_add_pd(unpacked::low_half(v), unpacked::high_half(v));
  const __m128d lo = _mm256_castpd256_pd128(w), hi = _mm256_extractf128_pd(w, 1);
  const double w01 = _mm_cvtsd_f64(_mm_add_sd(lo, _mm_unpackhi_pd(lo, lo)));
  const double w23 = _mm_cvtsd_f64(_mm_add_sd(hi, _mm_unpackhi_pd(hi, hi)));
  return w01 + w23;
}

// Rows i .. m-1 (fewer than 16) of W columns into s: one 8-row step, then
// the masked rest, whose lanes past m keep their sums.
template <int W>
inline void t_rest(idx m, idx i, const double* a, idx lda, const double* x, __m512d* s) {
  if ((m - i) & 8) {
    const __m512d x0 = _mm512_loadu_pd(x + i);
#pragma GCC unroll 8
    for (int t = 0; t < W; ++t) s[t] = _mm512_fmadd_pd(_mm512_loadu_pd(a + t * lda + i), x0, s[t]);
    i += 8;
  }
  if (i < m) {
    const __mmask8 k = lane_mask(m - i);
    const __m512d x0 = _mm512_maskz_loadu_pd(k, x + i);
#pragma GCC unroll 8
    for (int t = 0; t < W; ++t)
      s[t] = _mm512_mask3_fmadd_pd(_mm512_maskz_loadu_pd(k, a + t * lda + i), x0, s[t], k);
  }
}

// 128-bit lanes of two vectors. (The zero-masked forms with a full mask
// compile to the plain instructions; the unmasked intrinsics go through an
// "undefined" vector that g++ 12 warns about.)
template <int Imm>
inline __m512d shuffle128(__m512d a, __m512d b) {
  return _mm512_maskz_shuffle_f64x2(0xFF, a, b, Imm);
}

// y(0..7) := fma(alpha, V_k, y) for k = 0..7, V_k holding lane k of the
// eight column sums s (an 8x8 transpose in registers).
inline void add_transposed(const __m512d* s, double alpha, double* y) {
  __m512d a[8], b[8];
#pragma GCC unroll 4
  for (int t = 0; t < 4; ++t) {
    a[2 * t] = _mm512_maskz_unpacklo_pd(0xFF, s[2 * t], s[2 * t + 1]);
    a[2 * t + 1] = _mm512_maskz_unpackhi_pd(0xFF, s[2 * t], s[2 * t + 1]);
  }
  // 128-bit lanes 0 and 2 (0x88) or 1 and 3 (0xDD) of each operand.
  b[0] = shuffle128<0x88>(a[0], a[2]);
  b[1] = shuffle128<0xDD>(a[0], a[2]);
  b[2] = shuffle128<0x88>(a[1], a[3]);
  b[3] = shuffle128<0xDD>(a[1], a[3]);
  b[4] = shuffle128<0x88>(a[4], a[6]);
  b[5] = shuffle128<0xDD>(a[4], a[6]);
  b[6] = shuffle128<0x88>(a[5], a[7]);
  b[7] = shuffle128<0xDD>(a[5], a[7]);
  const __m512d v[8] = {
      shuffle128<0x88>(b[0], b[4]), shuffle128<0x88>(b[2], b[6]),
      shuffle128<0x88>(b[1], b[5]), shuffle128<0x88>(b[3], b[7]),
      shuffle128<0xDD>(b[0], b[4]), shuffle128<0xDD>(b[2], b[6]),
      shuffle128<0xDD>(b[1], b[5]), shuffle128<0xDD>(b[3], b[7])};
  const __m512d al = _mm512_set1_pd(alpha);
  __m512d yv = _mm512_loadu_pd(y);
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) yv = _mm512_fmadd_pd(al, v[k], yv);
  _mm512_storeu_pd(y, yv);
}

// W columns. Wide tiles (8 or 4 columns) keep one accumulator a column;
// narrow ones (2 or 1) two, for the even and the odd eight of every 16 rows,
// added before the lanes are reduced. The rows below 16 go to the first.
// The many-core set keeps one accumulator a column in every tile.
template <int W>
void t_columns(idx m, double alpha, const double* a, idx lda, const double* x, double* y) {
  constexpr bool two = !kManyCoreT && W < 4;
  __m512d p[W], q[W];
#pragma GCC unroll 8
  for (int t = 0; t < W; ++t) p[t] = q[t] = _mm512_setzero_pd();
  idx i = 0;
  for (; m - i >= 16; i += 16) {
    const __m512d x0 = _mm512_loadu_pd(x + i), x1 = _mm512_loadu_pd(x + i + 8);
#pragma GCC unroll 8
    for (int t = 0; t < W; ++t) {
      p[t] = _mm512_fmadd_pd(_mm512_loadu_pd(a + t * lda + i), x0, p[t]);
      __m512d& odd = two ? q[t] : p[t];
      odd = _mm512_fmadd_pd(_mm512_loadu_pd(a + t * lda + i + 8), x1, odd);
    }
  }
  t_rest<W>(m, i, a, lda, x, p);
  if constexpr (kManyCoreT && W == 8) {
    add_transposed(p, alpha, y);
  } else if constexpr (kManyCoreT) {
#pragma GCC unroll 8
    for (int t = 0; t < W; ++t) y[t] = std::fma(alpha, unpacked::reduce_middle_first(p[t]), y[t]);
  } else {
#pragma GCC unroll 8
    for (int t = 0; t < W; ++t)
      y[t] = std::fma(reduce_t(two ? _mm512_add_pd(p[t], q[t]) : p[t]), alpha, y[t]);
  }
}

void kernel_t(idx m, idx n, double alpha, const double* a, idx lda, const double* x, double* y) {
  idx j = 0;
  for (; n - j >= 8; j += 8) t_columns<8>(m, alpha, a + j * lda, lda, x, y + j);
  if (n & 4) {
    t_columns<4>(m, alpha, a + j * lda, lda, x, y + j);
    j += 4;
  }
  if (n & 2) {
    t_columns<2>(m, alpha, a + j * lda, lda, x, y + j);
    j += 2;
  }
  if (n & 1) t_columns<1>(m, alpha, a + j * lda, lda, x, y + j);
}

// Position of element k of a len-vector walked with inc (BLAS convention).
idx at(idx k, idx len, idx inc) { return inc >= 0 ? k * inc : (k - (len - 1)) * inc; }

// y := beta·y over len elements (beta != 1).
void scale_y(idx len, double beta, double* y, idx incy) {
  if (incy == 0) {
    if (beta == 0.0) {
      y[0] = 0.0;
      return;
    }
    // beta^len in eight lanes: four factors per lane for every 32, then
    // factor k of the rest into lane k mod 8.
    double u[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    for (idx g = 0; g < len / 32; ++g)
      for (int r = 0; r < 4; ++r)
        for (int l = 0; l < 8; ++l) u[l] *= beta;
    for (idx k = 0; k < len % 32; ++k) u[k % 8] *= beta;
    y[0] *= ((u[0] * u[4]) * (u[2] * u[6])) * ((u[1] * u[5]) * (u[3] * u[7]));
    return;
  }
  if (incy != 1) {
    for (idx k = 0; k < len; ++k) {
      double* p = y + at(k, len, incy);
      *p = beta == 0.0 ? 0.0 : *p * beta;
    }
    return;
  }
  if (beta == 0.0) {
    unpacked::clear_column(len, y);
  } else {
    unpacked::scale_columns<1>(len, beta, y, len);
  }
}

constexpr idx kColBlock = 128;
constexpr idx kRowBlock = 1000;

// Elements s .. s+cnt-1 of a len-vector into / out of a contiguous buffer.
void gather(const double* v, idx len, idx inc, idx s, idx cnt, double* buf) {
  for (idx k = 0; k < cnt; ++k) buf[k] = v[at(s + k, len, inc)];
}
void scatter(const double* buf, idx cnt, double* v, idx len, idx inc, idx s) {
  for (idx k = 0; k < cnt; ++k) v[at(s + k, len, inc)] = buf[k];
}

void gemv(bool trans, idx m, idx n, double alpha, const double* a, idx lda, const double* x,
          idx incx, double beta, double* y, idx incy) {
  if (m == 0 || n == 0) return;
  if (alpha == 0.0 && beta == 1.0) return;
  const idx leny = trans ? n : m, lenx = trans ? m : n;
  if (!(beta == 1.0)) scale_y(leny, beta, y, incy);
  if (alpha == 0.0) return;
  if (incx == 1 && incy == 1) {
    (trans ? kernel_t : kernel_n)(m, n, alpha, a, lda, x, y);
    return;
  }
  double colbuf[kColBlock];
  double rowbuf[kRowBlock];
  for (idx jb = 0; jb < n; jb += kColBlock) {
    const idx nb = n - jb < kColBlock ? n - jb : kColBlock;
    if (trans) {
      gather(y, leny, incy, jb, nb, colbuf);
    } else {
      gather(x, lenx, incx, jb, nb, colbuf);
    }
    for (idx ib = 0; ib < m; ib += kRowBlock) {
      const idx mb = m - ib < kRowBlock ? m - ib : kRowBlock;
      const double* blk = a + ib + jb * lda;
      if (trans) {
        gather(x, lenx, incx, ib, mb, rowbuf);
        kernel_t(mb, nb, alpha, blk, lda, rowbuf, colbuf);
      } else {
        gather(y, leny, incy, ib, mb, rowbuf);
        kernel_n(mb, nb, alpha, blk, lda, colbuf, rowbuf);
        scatter(rowbuf, mb, y, leny, incy, ib);
      }
    }
    if (trans) scatter(colbuf, nb, y, leny, incy, jb);
  }
}

}  // namespace
}  // namespace gemv
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::gemv;

extern "C" {

void ZMT_BLAS_KSET(dgemv_n_intrinsics)(const zmt_int* m, const zmt_int* n, const double* alpha,
                                       const double* a, const zmt_int* lda, const double* x,
                                       double* y) {
  kernel_n(*m, *n, *alpha, a, *lda, x, y);
}

void ZMT_BLAS_KSET(dgemv_t_intrinsics)(const zmt_int* m, const zmt_int* n, const double* alpha,
                                       const double* a, const zmt_int* lda, const double* x,
                                       double* y) {
  kernel_t(*m, *n, *alpha, a, *lda, x, y);
}

void ZMT_BLAS_KSET(xdgemv)(const char* trans, const zmt_int* m, const zmt_int* n,
                           const double* alpha, const double* a, const zmt_int* lda,
                           const double* x, const zmt_int* incx, const double* beta, double* y,
                           const zmt_int* incy, zmt_strlen) {
  const bool t = !(*trans == 'N' || *trans == 'n');
  gemv(t, *m, *n, *alpha, a, *lda, x, *incx, *beta, y, *incy);
}

}  // extern "C"
#endif
