// The avx512 set's rank-one updates.
//
// xdgemmger (DGEMM with k = 1): C := beta·C + alpha·x·y^T, x_i = x[i·incx]
// and y_j = y[j·incy] counted from the given addresses whatever the signs.
// Per column ay = alpha·y_j is rounded first; then every element is
//   beta 0:     ay·x_i                  (C not read)
//   beta 1:     fma(x_i, ay, C)
//   otherwise:  fma(beta, C, ay·x_i)    (the product rounded first)
// alpha 0 only applies beta (nothing at all for beta 1).
//
// xdger (64-bit only): A := alpha·x·y^T + A with the reference increment
// convention; every element gets fma(x_i, alpha·y_j, A) whatever the path,
// four columns per pass over x. A strided x is first gathered into a stack
// buffer of 512 elements per block of rows.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/avx512/unpacked_rows.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace ger {
namespace {

using idx = std::ptrdiff_t;
using unpacked::lane_mask;

enum class beta_rule { zero, one, other };

// One column of xdgemmger: rows [i, i+8) or the lanes of k, given the x
// elements of those rows.
template <beta_rule B>
inline void column_step(__m512d xv, __m512d ay, __m512d be, double* c, __mmask8 k) {
  if (B == beta_rule::zero) {
    _mm512_mask_storeu_pd(c, k, _mm512_mul_pd(ay, xv));
  } else if (B == beta_rule::one) {
    _mm512_mask_storeu_pd(c, k, _mm512_fmadd_pd(xv, ay, _mm512_maskz_loadu_pd(k, c)));
  } else {
    _mm512_mask_storeu_pd(c, k, _mm512_fmadd_pd(be, _mm512_maskz_loadu_pd(k, c), _mm512_mul_pd(ay, xv)));
  }
}

template <beta_rule B>
inline void column_one(double x, double ay, double be, double* c) {
  if (B == beta_rule::zero) {
    *c = ay * x;
  } else if (B == beta_rule::one) {
    *c = std::fma(x, ay, *c);
  } else {
    *c = std::fma(be, *c, ay * x);
  }
}

#if ZMT_BITS == 32
// x elements i .. i+7 (lanes of k) of a strided vector, one gather.
inline __m512d gather_x(const double* x, idx incx, idx i, __mmask8 k) {
  const __m256i off = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                         _mm256_set1_epi32(static_cast<int>(incx)));
  return _mm512_mask_i32gather_pd(_mm512_setzero_pd(), k, off, x + i * incx, 8);
}
#else
// x elements i .. i+7 of a strided vector.
inline __m512d gather_x(const double* x, idx incx, idx i) {
  const double* p = x + i * incx;
  return _mm512_setr_pd(p[0], p[incx], p[2 * incx], p[3 * incx], p[4 * incx], p[5 * incx],
                        p[6 * incx], p[7 * incx]);
}
#endif

template <beta_rule B>
void gemmger(idx m, idx n, double alpha, const double* x, idx incx, const double* y, idx incy,
             double beta, double* c, idx ldc) {
  const __m512d be = _mm512_set1_pd(beta);
  for (idx j = 0; j < n; ++j) {
    const double ayj = alpha * y[j * incy];
    const __m512d ay = _mm512_set1_pd(ayj);
    double* cj = c + j * ldc;
    idx i = 0;
    if (incx == 1) {
      const idx step = B == beta_rule::one ? 8 : 16;
      for (; m - i >= step; i += step) {
        column_step<B>(_mm512_loadu_pd(x + i), ay, be, cj + i, 0xFF);
        if (step == 16) column_step<B>(_mm512_loadu_pd(x + i + 8), ay, be, cj + i + 8, 0xFF);
      }
      for (; i < m; i += 8) {
        const __mmask8 k = lane_mask(m - i);
        column_step<B>(_mm512_maskz_loadu_pd(k, x + i), ay, be, cj + i, k);
      }
      continue;
    }
#if ZMT_BITS == 32
    for (; m - i >= 16; i += 16) {
      column_step<B>(gather_x(x, incx, i, 0xFF), ay, be, cj + i, 0xFF);
      column_step<B>(gather_x(x, incx, i + 8, 0xFF), ay, be, cj + i + 8, 0xFF);
    }
    for (; i < m; i += 8) {
      const __mmask8 k = lane_mask(m - i);
      column_step<B>(gather_x(x, incx, i, k), ay, be, cj + i, k);
    }
#else
    for (; m - i >= 8; i += 8) column_step<B>(gather_x(x, incx, i), ay, be, cj + i, 0xFF);
    for (; i < m; ++i) column_one<B>(x[i * incx], ayj, beta, cj + i);
#endif
  }
}

// alpha 0: C := beta·C (beta 0 clears without reading, beta 1 returns).
void scale_only(idx m, idx n, double beta, double* c, idx ldc) {
  if (beta == 1.0) return;
  for (idx j = 0; j < n; ++j) {
    if (beta == 0.0) {
      unpacked::clear_column(m, c + j * ldc);
    } else {
      unpacked::scale_columns<1>(m, beta, c + j * ldc, ldc);
    }
  }
}

#if ZMT_BITS == 64
// A(:, j .. j+W-1) += x·ay^T over rows 0 .. m-1 of contiguous x: R rows per
// unmasked step (8 or 16), then masked 8-lane steps.
template <int W, int R>
void ger_columns(idx m, const double* x, const double* ay, double* a, idx lda) {
  __m512d f[W];
#pragma GCC unroll 4
  for (int t = 0; t < W; ++t) f[t] = _mm512_set1_pd(ay[t]);
  idx i = 0;
  for (; m - i >= R; i += R) {
#pragma GCC unroll 2
    for (int h = 0; h < R; h += 8) {
      const __m512d xv = _mm512_loadu_pd(x + i + h);
#pragma GCC unroll 4
      for (int t = 0; t < W; ++t) {
        double* p = a + t * lda + i + h;
        _mm512_storeu_pd(p, _mm512_fmadd_pd(xv, f[t], _mm512_loadu_pd(p)));
      }
    }
  }
  for (; i < m; i += 8) {
    const __mmask8 k = lane_mask(m - i);
    const __m512d xv = _mm512_maskz_loadu_pd(k, x + i);
#pragma GCC unroll 4
    for (int t = 0; t < W; ++t) {
      double* p = a + t * lda + i;
      _mm512_mask_storeu_pd(p, k, _mm512_fmadd_pd(xv, f[t], _mm512_maskz_loadu_pd(k, p)));
    }
  }
}

// Columns 0 .. n-1 of A over rows 0 .. m-1 of contiguous x: groups of four,
// then (for the unit-stride x) a pair, then a single; with pair = false
// the last one to three columns go one at a time.
void ger_block(idx m, idx n, double alpha, const double* x, const double* y, idx incy, double* a,
               idx lda, bool pair) {
  auto yj = [&](idx j) { return alpha * y[j * incy]; };
  idx j = 0;
  for (; n - j >= 4; j += 4) {
    const double ay[4] = {yj(j), yj(j + 1), yj(j + 2), yj(j + 3)};
    ger_columns<4, 8>(m, x, ay, a + j * lda, lda);
  }
  if (pair && n - j >= 2) {
    const double ay[2] = {yj(j), yj(j + 1)};
    ger_columns<2, 16>(m, x, ay, a + j * lda, lda);
    j += 2;
  }
  for (; j < n; ++j) {
    const double ay[1] = {yj(j)};
    ger_columns<1, 8>(m, x, ay, a + j * lda, lda);
  }
}

void ger(idx m, idx n, double alpha, const double* x, idx incx, const double* y, idx incy,
         double* a, idx lda) {
  if (m == 0 || n == 0 || alpha == 0.0) return;
  if (m < 0 || n < 0) return;
  const double* y0 = y + (incy > 0 ? 0 : -(n - 1) * incy);
  if (incx == 1) {
    ger_block(m, n, alpha, x, y0, incy, a, lda, true);
    return;
  }
  constexpr idx kRows = 512;
  alignas(64) double buf[kRows];
  const double* x0 = x + (incx > 0 ? 0 : -(m - 1) * incx);
  for (idx r = 0; r < m; r += kRows) {
    const idx rows = m - r < kRows ? m - r : kRows;
    idx i = 0;
    for (; rows - i >= 8; i += 8) _mm512_store_pd(buf + i, gather_x(x0, incx, r + i));
    for (; i < rows; ++i) buf[i] = x0[(r + i) * incx];
    ger_block(rows, n, alpha, buf, y0, incy, a + r, lda, false);
  }
}
#endif

}  // namespace
}  // namespace ger
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::ger;

extern "C" {

void ZMT_BLAS_KSET(xdgemmger)(const char*, const char*, const zmt_int* m, const zmt_int* n,
                              const double* alpha, const double* x, const zmt_int* incx,
                              const double* y, const zmt_int* incy, const double* beta, double* c,
                              const zmt_int* ldc, zmt_strlen, zmt_strlen) {
  const idx mm = *m, nn = *n;
  if (mm <= 0 || nn <= 0) return;
  const double al = *alpha, be = *beta;
  if (al == 0.0) {
    scale_only(mm, nn, be, c, *ldc);
  } else if (be == 0.0) {
    gemmger<beta_rule::zero>(mm, nn, al, x, *incx, y, *incy, be, c, *ldc);
  } else if (be == 1.0) {
    gemmger<beta_rule::one>(mm, nn, al, x, *incx, y, *incy, be, c, *ldc);
  } else {
    gemmger<beta_rule::other>(mm, nn, al, x, *incx, y, *incy, be, c, *ldc);
  }
}

#if ZMT_BITS == 64
void ZMT_BLAS_KSET(xdger)(const zmt_int* m, const zmt_int* n, const double* alpha, const double* x,
                          const zmt_int* incx, const double* y, const zmt_int* incy, double* a,
                          const zmt_int* lda) {
  ger(*m, *n, *alpha, x, *incx, y, *incy, a, *lda);
}
#endif

}  // extern "C"
