// The avx2 set's xdgemmger (DGEMM with k = 1): C := beta·C + alpha·x·y^T,
// x(i) at x + i·incx and y(j) at y + j·incy whatever the signs. Per column
// uj = alpha·y(j) is rounded once; then every element is
//   beta 0:     uj·x(i)                  (C not read)
//   beta 1:     fma(uj, x(i), C)         (one rounding)
//   otherwise:  fma(C, beta, uj·x(i))    (the product rounded first)
// alpha 0 (a NaN alpha is not 0) only applies beta: nothing for beta 1, a
// zero fill for beta 0, one product per element otherwise. Rows go in
// 4-wide vectors, 16 a step, then 4, then one at a time; a strided x is
// gathered four elements to a vector. Each case is its own loop.
#include <immintrin.h>

#include <cmath>

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/unpacked_columns.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace gemmger {
namespace {

using unpacked::idx;

enum class beta_rule { zero, one, other };

struct unit_x {
  const double* x;
  __m256d vec(idx i) const { return _mm256_loadu_pd(x + i); }
  double one(idx i) const { return x[i]; }
};

struct strided_x {
  const double* x;
  idx inc;
  __m256d vec(idx i) const {
    const double* p = x + i * inc;
    return _mm256_setr_pd(p[0], p[inc], p[2 * inc], p[3 * inc]);
  }
  double one(idx i) const { return x[i * inc]; }
};

template <beta_rule B, class X>
void update(idx m, idx n, double alpha, const X& x, const double* y, idx incy, double beta,
            double* c, idx ldc) {
  const __m256d be = _mm256_set1_pd(beta);
  for (idx j = 0; j < n; ++j) {
    const double uj = alpha * y[j * incy];
    const __m256d u = _mm256_set1_pd(uj);
    double* cj = c + j * ldc;
    unpacked::sweep_rows(
        m,
        [&](idx i) {
          const __m256d xv = x.vec(i);
          if constexpr (B == beta_rule::zero)
            _mm256_storeu_pd(cj + i, _mm256_mul_pd(u, xv));
          else if constexpr (B == beta_rule::one)
            _mm256_storeu_pd(cj + i, _mm256_fmadd_pd(u, xv, _mm256_loadu_pd(cj + i)));
          else
            _mm256_storeu_pd(cj + i,
                             _mm256_fmadd_pd(_mm256_loadu_pd(cj + i), be, _mm256_mul_pd(u, xv)));
        },
        [&](idx i) {
          const double xi = x.one(i);
          if constexpr (B == beta_rule::zero)
            cj[i] = uj * xi;
          else if constexpr (B == beta_rule::one)
            cj[i] = std::fma(uj, xi, cj[i]);
          else
            cj[i] = std::fma(cj[i], beta, uj * xi);
        });
  }
}

template <class X>
void update_by_beta(idx m, idx n, double alpha, const X& x, const double* y, idx incy,
                    double beta, double* c, idx ldc) {
  if (beta == 0.0)
    update<beta_rule::zero>(m, n, alpha, x, y, incy, beta, c, ldc);
  else if (beta == 1.0)
    update<beta_rule::one>(m, n, alpha, x, y, incy, beta, c, ldc);
  else
    update<beta_rule::other>(m, n, alpha, x, y, incy, beta, c, ldc);
}

}  // namespace
}  // namespace gemmger
}  // namespace ZMT_KSET_NS

extern "C" void ZMT_BLAS_KSET(xdgemmger)(const char*, const char*, const zmt_int* m,
                                         const zmt_int* n, const double* alpha, const double* x,
                                         const zmt_int* incx, const double* y,
                                         const zmt_int* incy, const double* beta, double* c,
                                         const zmt_int* ldc, zmt_strlen, zmt_strlen) {
  using namespace ZMT_KSET_NS;
  using unpacked::idx;
  const idx rows = *m, cols = *n, ld = *ldc;
  if (rows <= 0 || cols <= 0) return;
  const double a = *alpha, b = *beta;
  if (a == 0.0) {
    if (b == 1.0) return;
    for (idx j = 0; j < cols; ++j) {
      if (b == 0.0)
        unpacked::clear_column(rows, c + j * ld);
      else
        unpacked::scale_columns<1>(rows, b, c + j * ld, ld);
    }
    return;
  }
  if (*incx == 1)
    gemmger::update_by_beta(rows, cols, a, gemmger::unit_x{x}, y, *incy, b, c, ld);
  else
    gemmger::update_by_beta(rows, cols, a, gemmger::strided_x{x, *incx}, y, *incy, b, c, ld);
}
