// The avx set's matrix-vector product: the shared two-wide SSE front and
// kernels of the sx3 set (no single first row in the transposed sweeps, no
// alignment gate). The reproducible form runs the same code: no loop of it
// changes its grouping with the address of y.
//
// 64-bit only: the 32-bit program has a product of its own design here.
#if ZMT_BITS == 64
#include "blas/kernel/avx/avx_kernels.h"
#include "blas/kernel/common/level12/sse_gemv.h"

extern "C" {
ZMT_SSE_GEMV_ENTRIES(false)

void ZMT_BLAS_KSET(xdgemv_cnr)(const char* trans, const zmt_int* m, const zmt_int* n,
                               const double* alpha, const double* a, const zmt_int* lda,
                               const double* x, const zmt_int* incx, const double* beta,
                               double* y, const zmt_int* incy, zmt_strlen len) {
  ZMT_BLAS_KSET(xdgemv)(trans, m, n, alpha, a, lda, x, incx, beta, y, incy, len);
}
}
#endif
