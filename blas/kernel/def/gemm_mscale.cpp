// C := beta*C for the baseline set. beta 0 stores +0 without reading C (so
// NaNs and infinities in C disappear); any other beta, 1 and NaN included,
// multiplies every element once. scalm and mscale_brc are the same routine
// under the names the GEMM drivers call.
#include "blas/kernel/def/def_internal.h"
#include "blas/kernel/common/gemm/gemm_mscale.h"

namespace ZMT_KSET_NS {
namespace {

void mscale(const gemm_int* m, const gemm_int* n, const double* beta, double* c,
            const gemm_int* ldc) {
  gemm_mscale(m, n, beta, c, ldc);
}

}  // namespace
}  // namespace ZMT_KSET_NS

using ZMT_KSET_NS::gemm_int;

extern "C" {

void ZMT_BLAS_KSET(dgemm_mscale)(const gemm_int* m, const gemm_int* n, const double* beta,
                                 double* c, const gemm_int* ldc) {
  ZMT_KSET_NS::mscale(m, n, beta, c, ldc);
}

void ZMT_BLAS_KSET(dgemm_scalm)(const gemm_int* m, const gemm_int* n, const double* beta,
                                double* c, const gemm_int* ldc) {
  ZMT_KSET_NS::mscale(m, n, beta, c, ldc);
}

void ZMT_BLAS_KSET(dgemm_mscale_brc)(const gemm_int* m, const gemm_int* n, const double* beta,
                                     double* c, const gemm_int* ldc) {
  ZMT_KSET_NS::mscale(m, n, beta, c, ldc);
}

}  // extern "C"
