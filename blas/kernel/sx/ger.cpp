// Rank-one update of the sx set, A := alpha*x*y^T + A, with the reference
// DGER addressing. Every column is updated, also where y(j) is zero (so an
// infinite or NaN x(i) turns a(i,j) into NaN there): a(i,j) + x(i)*t_j with
// t_j = y(j)*alpha formed once per column. A strided x is first gathered
// into a stack copy of 512 rows at a time.
#if ZMT_BITS == 64

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

namespace {

void update(zmt_int rows, zmt_int n, double alpha, const double* x, const double* y, zmt_int iy,
            double* a, zmt_int lda) {
  for (zmt_int j = 0; j < n; ++j) {
    const double t = y[j * iy] * alpha;
    double* aj = a + j * lda;
    for (zmt_int i = 0; i < rows; ++i) aj[i] = aj[i] + x[i] * t;
  }
}

}  // namespace

extern "C" void ZMT_BLAS_KSET(xdger)(const zmt_int* pm, const zmt_int* pn, const double* palpha,
                                     const double* x, const zmt_int* pincx, const double* y,
                                     const zmt_int* pincy, double* a, const zmt_int* plda) {
  const zmt_int m = *pm, n = *pn, incx = *pincx, incy = *pincy, lda = *plda;
  const double alpha = *palpha;
  if (m == 0 || n == 0 || alpha == 0.0 || m < 0 || n < 0) return;
  const double* y0 = incy > 0 ? y : y + (n - 1) * -incy;
  if (incx == 1) {
    update(m, n, alpha, x, y0, incy, a, lda);
    return;
  }
  const double* x0 = incx > 0 ? x : x + (m - 1) * -incx;
  alignas(64) double chunk[512];
  for (zmt_int r = 0; r < m; r += 512) {
    const zmt_int rows = m - r < 512 ? m - r : 512;
    for (zmt_int i = 0; i < rows; ++i) chunk[i] = x0[(r + i) * incx];
    update(rows, n, alpha, chunk, y0, incy, a + r, lda);
  }
}

#endif  // ZMT_BITS == 64
