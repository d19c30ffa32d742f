// Entries of the other vendor's GEMM strategies (AMD family 10h and the
// processors with FMA4). Until those strategies have their own kernels here,
// each entry computes the same product through the set's default path, so a
// call that reaches them (the GEMM worker's diversion, or the threading
// driver's per-thread choice on such a processor) still gets a correct C.
#include "blas/kernel/def/def_internal.h"

extern "C" {

void ZMT_BLAS_KSET(xdgemm1_brc)(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  ZMT_KSET_NS::gemm_default(ZMT_KSET_GEMM_ARGS);
}

#if ZMT_BITS == 64
void ZMT_BLAS_KSET(xdgemm_bdz)(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  ZMT_KSET_NS::gemm_default(ZMT_KSET_GEMM_ARGS);
}

void ZMT_BLAS_KSET(xdgemm_hi_thr_bdz)(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  ZMT_KSET_NS::gemm_default(ZMT_KSET_GEMM_ARGS);
}

void ZMT_BLAS_KSET(xdgemm1_1_brc)(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  ZMT_KSET_NS::gemm_default(ZMT_KSET_GEMM_ARGS);
}

void ZMT_BLAS_KSET(xdgemm0_brc)(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  ZMT_KSET_NS::gemm_default(ZMT_KSET_GEMM_ARGS);
}
#endif

}  // extern "C"
