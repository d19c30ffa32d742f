// The sx3 set's triangular solve with one vector: the shared blocked driver
// over the shared SSE diagonal-block kernels, their dot-product forms always
// starting with a pair whatever the alignment.
#include "blas/kernel/common/level12/sse_trsv.h"
#include "blas/kernel/common/level12/trsv_blocked.h"

extern "C" {
ZMT_SSE_TRSV_KERNELS(false)

// The upper transposed kernels take the lowest address of their block, the
// others the block's element 0.
ZMT_TRSV_BLOCKED_ENTRY(true, true, false, true)
}
