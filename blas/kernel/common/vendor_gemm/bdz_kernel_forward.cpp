// The bdz tile kernel of the sets other than the baseline ones: the baseline
// set's FMA4 kernel, reached by its name, so the FMA4 code lives in one
// object per program and none of these sets' objects holds it.
#include "blas/kernel/common/vendor_gemm/vendor_gemm.h"

#if ZMT_BITS == 64

extern "C" void ZMT_BLAS_KSET(dgemm_kernel_bdz)(const ZMT_KSET_NS::bdz_kernel_params* prm,
                                                const void* spare) {
  zmt_blas_def_dgemm_kernel_bdz(prm, spare);
}

#endif  // ZMT_BITS == 64
