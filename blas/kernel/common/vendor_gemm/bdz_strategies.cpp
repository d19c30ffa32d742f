// The bdz strategy: 12-row panels of alpha*op(A), 4-column panels of op(B),
// the whole depth padded to even in one buffer, and the 12x4 FMA4 tile
// kernel; two entries that differ in their depth blocks.
#include "blas/kernel/common/vendor_gemm/strategy_run.h"

#if ZMT_BITS == 64

namespace ZMT_KSET_NS {
namespace {

strategy bdz_strategy(vendor_blk_info_fn blk_info) { return {blk_info, false, false, 12, 4, 2, 12, 4, 0}; }

}  // namespace

void xdgemm_bdz_with(bdz_kernel_fn kernel, vendor_blk_info_fn blk_info, ZMT_KSET_GEMM_PARAMS) {
  run<b_source::bdz_packed>(bdz_strategy(blk_info), kernel, ZMT_KSET_GEMM_ARGS);
}

}  // namespace ZMT_KSET_NS

namespace vg = ZMT_KSET_NS;

extern "C" {

void ZMT_BLAS_KSET(xdgemm_bdz)(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  vg::xdgemm_bdz_with(ZMT_BLAS_KSET(dgemm_kernel_bdz), ZMT_BLAS_KSET(dgemm_blk_info_bdz),
                      ZMT_KSET_GEMM_ARGS);
}

// The threading driver's choice for 16 threads or more: shorter depth blocks.
void ZMT_BLAS_KSET(xdgemm_hi_thr_bdz)(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  vg::xdgemm_bdz_with(ZMT_BLAS_KSET(dgemm_kernel_bdz), ZMT_BLAS_KSET(dgemm_blk_info_hi_thr_bdz),
                      ZMT_KSET_GEMM_ARGS);
}

}  // extern "C"

#endif  // ZMT_BITS == 64
