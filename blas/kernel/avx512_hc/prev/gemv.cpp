// The earlier many-core set's DGEMV: the SSSE3-level set's front and
// kernels under this set's names (the transposed kernels peel to an aligned
// row).
#include "blas/kernel/common/level12/sse_gemv.h"

extern "C" {
ZMT_SSE_GEMV_ENTRIES(true)
}
