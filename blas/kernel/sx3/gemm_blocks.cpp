// The sx3 set's block sizes and its one allocation per call for the packed
// A block, the packed B panels and the extension buffer (both programs).

#include <cstdint>

#include "blas/kernel/common/desc/desc_blocks.h"
#include "blas/kernel/sx3/sx3_gemm.h"

extern "C" {

// Only the sizes still 0 are chosen; m is not read.
void zmt_blas_sx3_dgemm_get_blks_size(const zmt_int*, const zmt_int* n, const zmt_int* k,
                                      gemm_kernel_desc* desc) {
  ZMT_KSET_NS::desc_blocks::third_level_blocks(n, k, desc);
}

int zmt_blas_sx3_dgemm_get_bufs(int code, void** raw, gemm_kernel_desc* desc) {
  return ZMT_KSET_NS::desc_blocks::place_buffers(code, raw, desc);
}

}  // extern "C"
