// The vector update and the rank-one update over it of the avx512_hc, avx,
// sx3 and sx sets in the 64-bit earlier program: sx3 and sx on two-double
// vectors (one routine), avx on four-double vectors, avx512_hc the same
// four-double structure with fused products, masked tails and gathered
// strides (blocks of the designs in blas/kernel/common/level12/). The
// rank-one update is one column loop over the set's update.
#include "blas/kernel/common/kset.h"

#if ZMT_BITS == 64 && (defined(ZMT_KSET_IS_avx512_hc) || defined(ZMT_KSET_IS_avx) || \
                       defined(ZMT_KSET_IS_sx3) || defined(ZMT_KSET_IS_sx))

#include "blas/kernel/common/kset_interface.h"
#include "blas/kernel/common/level12/dger_columns.h"
#if defined(ZMT_KSET_IS_sx3) || defined(ZMT_KSET_IS_sx)
#include "blas/kernel/common/level12/axpy_two_double.h"
#else
#include "blas/kernel/common/level12/axpy_four_double.h"
#endif

extern "C" {

void ZMT_BLAS_KSET(xdaxpy)(const zmt_int* n, const double* alpha, const double* x,
                           const zmt_int* incx, double* y, const zmt_int* incy) {
#if defined(ZMT_KSET_IS_sx3) || defined(ZMT_KSET_IS_sx)
  ZMT_KSET_NS::axpy_two_double::run(*n, *alpha, x, *incx, y, *incy);
#elif defined(ZMT_KSET_IS_avx)
  ZMT_KSET_NS::axpy_four_double::Design<false>::run(*n, *alpha, x, *incx, y, *incy);
#else
  ZMT_KSET_NS::axpy_four_double::Design<true>::run(*n, *alpha, x, *incx, y, *incy);
#endif
}

void ZMT_BLAS_KSET(dger)(const zmt_int* m, const zmt_int* n, const double* alpha,
                         const double* x, const zmt_int* incx, const double* y,
                         const zmt_int* incy, double* a, const zmt_int* lda) {
  ZMT_KSET_NS::dger_columns::run<ZMT_BLAS_KSET(xdaxpy)>(m, n, alpha, x, incx, y, incy, a, lda);
}

}  // extern "C"

#endif
