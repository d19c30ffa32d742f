// C := beta*C for the baseline set. beta 0 stores +0 without reading C (so
// NaNs and infinities in C disappear); any other beta, 1 and NaN included,
// multiplies every element once. scalm and mscale_brc are the same routine
// under the names the GEMM drivers call.
#include "blas/kernel/def/def_internal.h"

namespace ZMT_KSET_NS {
namespace {

void mscale(const gemm_int* m, const gemm_int* n, const double* beta, double* c,
            const gemm_int* ldc) {
  const gemm_int mm = *m, nn = *n, ld = *ldc;
  if (mm <= 0 || nn <= 0) return;
  const double be = *beta;
  for (gemm_int j = 0; j < nn; ++j) {
    double* cj = c + j * ld;
    if (be == 0.0) {
      for (gemm_int i = 0; i < mm; ++i) cj[i] = +0.0;
    } else {
      for (gemm_int i = 0; i < mm; ++i) cj[i] = cj[i] * be;
    }
  }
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
