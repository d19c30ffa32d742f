// The sx3 set's block sizes and its one allocation per call for the packed
// A block, the packed B panels and the extension buffer (both programs).
#if ZMT_BITS == 64 || !ZMT_PREV_RELEASE

#include <cstdint>

#include "blas/kernel/common/desc/desc_blocks.h"
#include "blas/kernel/sx3/sx3_gemm.h"
#include "service/cpu/cache_size.h"

using ZMT_KSET_NS::desc_blocks::depth_block;
using ZMT_KSET_NS::desc_blocks::round_up;

extern "C" {

// Only the sizes still 0 are chosen; m is not read.
void zmt_blas_sx3_dgemm_get_blks_size(const zmt_int*, const zmt_int* n, const zmt_int* k,
                                      gemm_kernel_desc* desc) {
  if (desc->kb == 0) desc->kb = depth_block(*k, desc->unroll_k);
  if (desc->mb == 0) {
    int64_t info[5] = {};
    zmt_serv_cache_info(info);
    // Fewer rows per block under a third level of up to 4 MiB (or none).
    desc->mb = info[0] >= 1 && info[3] <= 4194304 ? 384 : 640;
  }
  if (desc->nb == 0) {
    zmt_int nb = *n > desc->unroll_n ? *n : desc->unroll_n;
    if (nb > 5000) nb = 5000;
    desc->nb = round_up(nb, desc->unroll_n);
  }
}

int zmt_blas_sx3_dgemm_get_bufs(int code, void** raw, gemm_kernel_desc* desc) {
  return ZMT_KSET_NS::desc_blocks::place_buffers(code, raw, desc);
}

}  // extern "C"

#endif  // ZMT_BITS == 64 || !ZMT_PREV_RELEASE
