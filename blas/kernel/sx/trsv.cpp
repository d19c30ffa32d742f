// The sx set's triangular solve with one vector: the shared blocked driver
// over the shared SSE diagonal-block kernels, whose dot-product forms start
// with a single term when their deciding address is 8 bytes past a 16-byte
// boundary.
#include "blas/kernel/common/level12/sse_trsv.h"
#include "blas/kernel/sx/sx_vector.h"
#include "blas/kernel/common/level12/trsv_blocked.h"

extern "C" {
ZMT_SSE_TRSV_KERNELS(true)

// The upper transposed kernels take the lowest address of their block, the
// others the block's element 0.
ZMT_TRSV_BLOCKED_ENTRY(true, true, false, true)
}
