// C := beta*C for the sx set (the shared scaling pass at SSE width).
#if ZMT_BITS == 64

#include "blas/kernel/gemm_mscale.h"
#include "blas/kernel/sx/sx_gemm.h"

extern "C" void zmt_blas_sx_dgemm_mscale(const zmt_int* m, const zmt_int* n, const double* beta,
                                         double* c, const zmt_int* ldc) {
  ZMT_KSET_NS::gemm_mscale(m, n, beta, c, ldc);
}

#endif  // ZMT_BITS == 64
