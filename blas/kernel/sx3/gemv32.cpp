// The sx3 set's matrix-vector product of the 32-bit program and its
// reproducible twin (gemv32_kernels.h): four versions per direction, by
// whether incx and incy are 1; the twin takes every vector loop from a fixed
// row and sums every column without a transposition alone in four lanes.
#include "blas/kernel/sx3/gemv32_kernels.h"

#if !ZMT_PREV_RELEASE
ZMT_GEMV32_EXPORTS_WITH_TWIN(ZMT_KSET_NS::gemv32::sse::sse_set<false>)
#endif
