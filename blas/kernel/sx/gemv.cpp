// The sx set's matrix-vector product: the shared SSE front and kernels with
// the single first row of the transposed sweeps and the scalar loops for
// operands that are not 8-byte aligned.
//
// 64-bit only: the 32-bit program has a product of its own design here.
#if ZMT_BITS == 64
#include "blas/kernel/common/level12/sse_gemv.h"
#include "blas/kernel/sx/sx_vector.h"

extern "C" {
ZMT_SSE_GEMV_ENTRIES(true)
}
#endif
