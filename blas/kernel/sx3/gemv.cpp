// The sx3 set's matrix-vector product: the shared SSE front and kernels,
// every transposed sweep starting its pairs at the first row whatever the
// alignment of A, and the scalar loops for operands that are not 8-byte
// aligned.
#if ZMT_BITS == 64
#include "blas/kernel/common/level12/sse_gemv.h"

extern "C" {
ZMT_SSE_GEMV_ENTRIES(false)
}
#endif
