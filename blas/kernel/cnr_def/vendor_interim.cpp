// The reproducible set's entries for the other vendor's GEMM strategies.
// Until the set has its own address-independent forms of those strategies,
// each entry computes the product through the set's default path (whose
// order does not depend on where the operands lie), and the strategies'
// block-size routines are empty entries, as the threading prototypes expect
// of a set without them.
#include "blas/kernel/def/def_internal.h"
#include "blas/kset_interface.h"

#if ZMT_BITS == 64
ZMT_EMPTY_ENTRY(dgemm_blk_info_hi_thr_bdz)
ZMT_EMPTY_ENTRY(dgemm_blk_info_bdz)
ZMT_EMPTY_ENTRY(dgemm_blk_info_1_brc)
ZMT_EMPTY_ENTRY(dgemm_blk_info_0_brc)
#endif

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
