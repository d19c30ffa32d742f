// C := beta*C for the avx set (the shared scaling pass at 256-bit width).

#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/common/gemm/gemm_mscale.h"

extern "C" void ZMT_BLAS_KSET(dgemm_mscale)(const zmt_int* m, const zmt_int* n,
                                            const double* beta, double* c, const zmt_int* ldc) {
  ZMT_KSET_NS::gemm_mscale(m, n, beta, c, ldc);
}
