// Block sizes and packing buffers of the avx set's descriptor (the 32-bit
// program's block sizes are in blas/kernel/avx/gemm32_entry.cpp).

#include <cstdint>

#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/common/desc/desc_blocks.h"
#include "blas/kernel/common/desc/desc_scheme.h"
#include "service/memory/memory.h"

using namespace ZMT_KSET_NS;
using desc_scheme::round_up;

#if !ZMT_PREV_RELEASE
namespace {
// Bytes from an alignment boundary to the B and A panels, and whether the
// allocating thread touches the A panel's pages: the 32-bit program starts
// both panels at the boundary and leaves the pages alone.
constexpr zmt_int kBOffset = ZMT_BITS == 64 ? 768 : 0;
constexpr zmt_int kAOffset = ZMT_BITS == 64 ? 1664 : 0;
constexpr bool kTouchPages = ZMT_BITS == 64;
}  // namespace
#endif

extern "C" {

#if ZMT_BITS == 64
// kb and nb only where they are 0; mb on every call.
void zmt_blas_avx_dgemm_get_blks_size(const zmt_int* pm, const zmt_int* pn, const zmt_int* pk,
                                      gemm_kernel_desc* d) {
  const zmt_int m = *pm, n = *pn, k = *pk;
  const zmt_int um = d->unroll_m, un = d->unroll_n, uk = d->unroll_k;
  if (d->kb == 0) {
    if (k < 256) {
      const zmt_int r = round_up(k, uk);
      d->kb = r > 128 ? r : 128;
    } else if (k >= 257 && k <= 511) {
      d->kb = round_up(k / 2, uk);
    } else {
      d->kb = 256;
    }
  }
  if (d->nb == 0) {
    zmt_int t = n > un ? n : un;
    const zmt_int cap = k >= 32 ? 256 : 16;
    if (t > cap) t = cap;
    d->nb = round_up(t, un);
  }
  zmt_int t = m > um ? m : um;
  if (t > 5000) t = 5000;
  d->mb = round_up(t, um);
}
#endif

// One block for the panels a request names, each panel at its own offset
// from an alignment boundary (64-bit: B 768 bytes, A 1664 bytes past 4096)
// so the two streams do not meet the same cache sets; with request 100 the
// allocating thread of the 64-bit program touches every page of the A
// panel. The earlier release places the panels at their boundaries and
// leaves the pages alone (codes 100-102 and 104-106; 103 is refused).
int zmt_blas_avx_dgemm_get_bufs(int request, void** block, gemm_kernel_desc* d) {
#if ZMT_PREV_RELEASE
  return desc_blocks::place_buffers(request, block, d);
#else
  return desc_blocks::offset_buffers(request, block, d, kAOffset, kBOffset, kTouchPages);
#endif
}

}  // extern "C"
