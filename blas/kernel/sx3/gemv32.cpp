// The sx3 set's matrix-vector product of the 32-bit program and its
// reproducible twin (gemv32_kernels.h): four versions per direction, by
// whether incx and incy are 1; the twin takes every vector loop from a fixed
// row and sums every column without a transposition alone in four lanes.
// The earlier release builds both with its own forms (gemv32_kernels.h).
#include "blas/kernel/sx3/gemv32_kernels.h"

namespace ZMT_KSET_NS {
namespace gemv32 {
namespace sse {
using sx3_set = sse_set<false, ZMT_PREV_RELEASE != 0>;
}  // namespace sse
}  // namespace gemv32
}  // namespace ZMT_KSET_NS

ZMT_GEMV32_EXPORTS_WITH_TWIN(ZMT_KSET_NS::gemv32::sse::sx3_set)
