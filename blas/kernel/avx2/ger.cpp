// The avx2 set's axpy and rank-1 update (64-bit program).
//
// Axpy: y(i) := fma(alpha, x(i), y(i)), one rounding, for every path; the
// strided path visits the elements in order, so incy = 0 accumulates all
// products into y(1) one after the other.
//
// Rank-1 update: A(i,j) := fma(alpha·y(j), x(i), A(i,j)), alpha·y(j)
// rounded first, one axpy per column in column order. A strided x is first
// copied into a stack buffer of 512 elements per block of rows.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/vector_masks.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

#if ZMT_BITS == 64
namespace ZMT_KSET_NS {
namespace ger {
namespace {

using avx2::at;
using avx2::idx;
using avx2::load1;
using avx2::store1;

// Unit strides, y 8-byte aligned: a scalar and a 2-wide step bring y to a
// 32-byte boundary; then 16 elements a step with the next block of x
// loaded before the current one is stored (never past element n), and the
// rest by 8, 4, 2 and 1.
void axpy_unit(idx n, double alpha, const double* x, double* y) {
  if (avx2::addr(y) % 16 == 8) {
    *y = std::fma(alpha, load1(x), *y);
    ++x, ++y;
    if (--n == 0) return;
  }
  if (n > 2 && avx2::addr(y) % 32 == 16) {
    _mm_store_pd(y, _mm_fmadd_pd(_mm_set1_pd(alpha), _mm_loadu_pd(x), _mm_load_pd(y)));
    x += 2, y += 2, n -= 2;
  }
  const __m256d a = _mm256_set1_pd(alpha);
  idx i = 0;
  if (n >= 16) {
    __m256d xv[4];
    for (int q = 0; q < 4; ++q) xv[q] = _mm256_loadu_pd(x + 4 * q);
    for (; n - i >= 16; i += 16) {
      __m256d next[4] = {xv[0], xv[1], xv[2], xv[3]};
      if (n - i >= 32)
        for (int q = 0; q < 4; ++q) next[q] = _mm256_loadu_pd(x + i + 16 + 4 * q);
      for (int q = 0; q < 4; ++q)
        _mm256_store_pd(y + i + 4 * q, _mm256_fmadd_pd(a, xv[q], _mm256_load_pd(y + i + 4 * q)));
      for (int q = 0; q < 4; ++q) xv[q] = next[q];
    }
  }
  for (idx w = 8; w >= 4; w /= 2) {
    if (!((n - i) & w)) continue;
    for (idx q = 0; q < w; q += 4)
      _mm256_storeu_pd(y + i + q,
                       _mm256_fmadd_pd(a, _mm256_loadu_pd(x + i + q), _mm256_loadu_pd(y + i + q)));
    i += w;
  }
  if ((n - i) & 2) {
    _mm_storeu_pd(y + i, _mm_fmadd_pd(_mm_set1_pd(alpha), _mm_loadu_pd(x + i), _mm_loadu_pd(y + i)));
    i += 2;
  }
  if (i < n) y[i] = std::fma(alpha, load1(x + i), y[i]);
}

void axpy(idx n, double alpha, const double* x, idx incx, double* y, idx incy) {
  if (n <= 0) return;
  if (incx == 1 && incy == 1 && avx2::aligned8(y)) {
    axpy_unit(n, alpha, x, y);
    return;
  }
  for (idx k = 0; k < n; ++k) {
    const double xk = load1(x + at(k, n, incx));
    double* yk = y + at(k, n, incy);
    store1(yk, std::fma(alpha, xk, load1(yk)));
  }
}

void ger(idx m, idx n, double alpha, const double* x, idx incx, const double* y, idx incy,
         double* a, idx lda) {
  if (m == 0 || n == 0 || alpha == 0.0) return;
  const idx jy0 = incy > 0 ? 0 : (1 - n) * incy;
  const zmt_int one = 1;
  if (incx == 1) {
    if (n <= 0) return;
    const zmt_int rows = m;
    for (idx j = 0; j < n; ++j) {
      const double t = alpha * y[jy0 + j * incy];
      zmt_blas_avx2_xdaxpy(&rows, &t, x, &one, a + j * lda, &one);
    }
    return;
  }
  if (m <= 0) return;
  constexpr idx kRows = 512;
  alignas(32) double buf[kRows];
  idx kx = incx > 0 ? 0 : (1 - m) * incx;
  for (idx r = 0; r < m; r += kRows) {
    const idx rows = m - r < kRows ? m - r : kRows;
    idx i = 0;
    for (; rows - i >= 8; i += 8)
      for (int q = 0; q < 8; ++q) buf[i + q] = load1(x + kx + (i + q) * incx);
    for (; i < rows; ++i) buf[i] = load1(x + kx + i * incx);
    kx += rows * incx;
    const zmt_int cnt = rows;
    for (idx j = 0; j < n; ++j) {
      const double t = alpha * y[jy0 + j * incy];
      zmt_blas_avx2_xdaxpy(&cnt, &t, buf, &one, a + r + j * lda, &one);
    }
  }
}

}  // namespace
}  // namespace ger
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::ger;

extern "C" {

void zmt_blas_avx2_xdaxpy(const zmt_int* n, const double* alpha, const double* x,
                          const zmt_int* incx, double* y, const zmt_int* incy) {
  axpy(*n, *alpha, x, *incx, y, *incy);
}

void ZMT_BLAS_KSET(xdger)(const zmt_int* m, const zmt_int* n, const double* alpha, const double* x,
                          const zmt_int* incx, const double* y, const zmt_int* incy, double* a,
                          const zmt_int* lda) {
  ger(*m, *n, *alpha, x, *incx, y, *incy, a, *lda);
}

}  // extern "C"
#endif
