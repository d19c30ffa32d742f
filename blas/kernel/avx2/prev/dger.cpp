// The earlier program's avx2 rank-one update: A := alpha x y**T + A, one
// call of the set's axpy per column (temp = y(jy)*alpha rounded once, then
// one fused multiply-add per element), columns in pairs and the last one
// alone; a column whose y element is zero (either sign) is not touched.
// Returns for m = 0, n = 0 or alpha = 0 (ordered: a NaN alpha goes on);
// a negative m leaves A alone inside the axpy, a negative n does nothing.
#if ZMT_BITS == 64

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/prev/desc_avx2.h"

namespace {

void column(const zmt_int* m, double alpha, double yj, const double* x, const zmt_int* incx,
            double* a) {
  static const zmt_int one = 1;
  if (yj == 0.0) return;
  const double t = yj * alpha;
  zmt_blas_avx2_xdaxpy(m, &t, x, incx, a, &one);
}

}  // namespace

extern "C" void zmt_blas_avx2_dger(const zmt_int* m, const zmt_int* n, const double* alpha,
                                   const double* x, const zmt_int* incx, const double* y,
                                   const zmt_int* incy, double* a, const zmt_int* lda) {
  const zmt_int cols = *n, iy = *incy, ld = *lda;
  const double al = *alpha;
  if (*m == 0 || cols == 0 || al == 0.0) return;
  if (cols <= 0) return;
  zmt_int jy = iy > 0 ? 0 : -(cols - 1) * iy;
  zmt_int j = 0;
  for (; j + 2 <= cols; j += 2, jy += 2 * iy) {
    column(m, al, y[jy], x, incx, a + j * ld);
    column(m, al, y[jy + iy], x, incx, a + (j + 1) * ld);
  }
  if (j < cols) column(m, al, y[jy], x, incx, a + j * ld);
}

#endif  // ZMT_BITS == 64
