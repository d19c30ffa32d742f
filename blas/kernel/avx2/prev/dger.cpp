// The earlier program's avx2 rank-one update: A := alpha x y**T + A, the
// column loop of blas/kernel/common/level12/dger_columns.h over the set's
// axpy (temp = y(jy)*alpha rounded once, then one fused multiply-add per
// element).
#if ZMT_BITS == 64

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/prev/desc_avx2.h"
#include "blas/kernel/common/level12/dger_columns.h"

extern "C" void zmt_blas_avx2_dger(const zmt_int* m, const zmt_int* n, const double* alpha,
                                   const double* x, const zmt_int* incx, const double* y,
                                   const zmt_int* incy, double* a, const zmt_int* lda) {
  ZMT_KSET_NS::dger_columns::run<zmt_blas_avx2_xdaxpy>(m, n, alpha, x, incx, y, incy, a, lda);
}

#endif  // ZMT_BITS == 64
