// C := beta*C for the SSE sets (the baseline set's scaling pass, compiled at
// SSE width); the sx3 set compiles this file as its own.

#include "blas/kernel/common/gemm/gemm_mscale.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

extern "C" void ZMT_BLAS_KSET(dgemm_mscale)(const zmt_int* m, const zmt_int* n, const double* beta,
                                            double* c, const zmt_int* ldc) {
  ZMT_KSET_NS::gemm_mscale(m, n, beta, c, ldc);
}
