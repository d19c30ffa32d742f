// The avx set's rank-one routines, AVX without fused multiply-add:
//   xdger      A := A + x·(alpha·y)^T, each element A(i,j) + x(i)·t(j) with
//              t(j) = alpha·y(j) (no column skipped for a zero y(j));
//              vectors from the BLAS starts; a strided x is staged 512
//              elements at a time;
//   xdgemmger  C := alpha·x·y^T + beta·C (GEMM with one inner column): per
//              column t = alpha·y[j·incy], then beta 0: t·x[i·incx] (C not
//              read), beta 1: C + t·x, else beta·C + t·x; alpha 0 leaves x
//              and y unread (beta 0 stores +0.0, beta 1 returns, else
//              beta·C). Strides count from the given addresses.
// Every product is rounded before it is added, so the results do not depend
// on the grouping of rows or columns.
//
// 64-bit only: the 32-bit program has routines of its own design here,
// and the earlier 64-bit program has neither member in this set.
#if ZMT_BITS == 64 && !ZMT_PREV_RELEASE
#include <immintrin.h>

#include <cstring>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

namespace ZMT_KSET_NS {
namespace rank_one {
namespace {

using idx = zmt_int;

inline idx start_of(idx n, idx inc) { return inc >= 0 ? 0 : -(n - 1) * inc; }

// Columns c[0..W-1] += x·t[0..W-1] over m contiguous rows of x.
template <int W>
inline void update_cols(idx m, const double* x, const double* t, double* const* c) {
  __m256d tv[W];
  for (int w = 0; w < W; ++w) tv[w] = _mm256_set1_pd(t[w]);
  idx i = 0;
  for (; i + 4 <= m; i += 4) {
    const __m256d xv = _mm256_loadu_pd(x + i);
    for (int w = 0; w < W; ++w)
      _mm256_storeu_pd(c[w] + i, _mm256_add_pd(_mm256_loadu_pd(c[w] + i), _mm256_mul_pd(xv, tv[w])));
  }
  for (; i < m; ++i)
    for (int w = 0; w < W; ++w) c[w][i] = c[w][i] + x[i] * t[w];
}

// All n columns of A over m contiguous rows of x: groups of four, then a
// pair and a single column when Pairs, else single columns.
template <bool Pairs>
void update_block(idx m, idx n, double alpha, const double* x, const double* y, idx incy,
                  double* a, idx lda) {
  const double* yp = y + start_of(n, incy);
  idx j = 0;
  for (; j + 4 <= n; j += 4) {
    const double t[4] = {alpha * yp[j * incy], alpha * yp[(j + 1) * incy],
                         alpha * yp[(j + 2) * incy], alpha * yp[(j + 3) * incy]};
    double* const c[4] = {a + j * lda, a + (j + 1) * lda, a + (j + 2) * lda, a + (j + 3) * lda};
    update_cols<4>(m, x, t, c);
  }
  if (Pairs && j + 2 <= n) {
    const double t[2] = {alpha * yp[j * incy], alpha * yp[(j + 1) * incy]};
    double* const c[2] = {a + j * lda, a + (j + 1) * lda};
    update_cols<2>(m, x, t, c);
    j += 2;
  }
  for (; j < n; ++j) {
    const double t[1] = {alpha * yp[j * incy]};
    double* const c[1] = {a + j * lda};
    update_cols<1>(m, x, t, c);
  }
}

void ger(idx m, idx n, double alpha, const double* x, idx incx, const double* y, idx incy,
         double* a, idx lda) {
  if (m == 0 || n == 0 || alpha == 0.0) return;
  if (incx == 1) {
    update_block<true>(m, n, alpha, x, y, incy, a, lda);
    return;
  }
  if (m <= 0) return;
  const double* xp = x + start_of(m, incx);
  double buf[512];
  for (idx r = 0; r < m; r += 512) {
    const idx rows = m - r < 512 ? m - r : 512;
    for (idx i = 0; i < rows; ++i) buf[i] = xp[(r + i) * incx];
    update_block<false>(rows, n, alpha, buf, y, incy, a + r, lda);
  }
}

void gemmger(idx m, idx n, double alpha, const double* x, idx incx, const double* y, idx incy,
             double beta, double* c, idx ldc) {
  if (m <= 0 || n <= 0) return;
  if (alpha == 0.0) {
    if (beta == 1.0) return;
    for (idx j = 0; j < n; ++j) {
      double* cj = c + j * ldc;
      if (beta == 0.0) {
        if (m > 12)
          std::memset(cj, 0, static_cast<std::size_t>(m) * sizeof(double));
        else
          for (idx i = 0; i < m; ++i) cj[i] = 0.0;
      } else {
        for (idx i = 0; i < m; ++i) cj[i] = beta * cj[i];
      }
    }
    return;
  }
  const int mode = beta == 0.0 ? 0 : (beta == 1.0 ? 1 : 2);
  const __m256d bv = _mm256_set1_pd(beta);
  for (idx j = 0; j < n; ++j) {
    const double t = alpha * y[j * incy];
    const __m256d tv = _mm256_set1_pd(t);
    double* cj = c + j * ldc;
    idx i = 0;
    if (incx == 1) {
      for (; i + 4 <= m; i += 4) {
        const __m256d p = _mm256_mul_pd(tv, _mm256_loadu_pd(x + i));
        __m256d v = p;
        if (mode == 1) v = _mm256_add_pd(_mm256_loadu_pd(cj + i), p);
        if (mode == 2) v = _mm256_add_pd(_mm256_mul_pd(bv, _mm256_loadu_pd(cj + i)), p);
        _mm256_storeu_pd(cj + i, v);
      }
    }
    for (; i < m; ++i) {
      const double p = t * x[i * incx];
      cj[i] = mode == 0 ? p : (mode == 1 ? cj[i] + p : beta * cj[i] + p);
    }
  }
}

}  // namespace
}  // namespace rank_one
}  // namespace ZMT_KSET_NS

extern "C" {

void ZMT_BLAS_KSET(xdger)(const zmt_int* m, const zmt_int* n, const double* alpha,
                          const double* x, const zmt_int* incx, const double* y,
                          const zmt_int* incy, double* a, const zmt_int* lda) {
  ZMT_KSET_NS::rank_one::ger(*m, *n, *alpha, x, *incx, y, *incy, a, *lda);
}

void ZMT_BLAS_KSET(xdgemmger)(const char*, const char*, const zmt_int* m, const zmt_int* n,
                              const double* alpha, const double* x, const zmt_int* incx,
                              const double* y, const zmt_int* incy, const double* beta, double* c,
                              const zmt_int* ldc, zmt_strlen, zmt_strlen) {
  ZMT_KSET_NS::rank_one::gemmger(*m, *n, *alpha, x, *incx, y, *incy, *beta, c, *ldc);
}

}  // extern "C"
#endif
