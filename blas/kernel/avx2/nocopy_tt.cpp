// The avx2 set's no-copy kernels with both operands transposed (or
// conjugate transposed, the same for real data):
// C := alpha A**T B**T + beta C (_bn), C + alpha A**T B**T (_b1, beta never
// used) and alpha A**T B**T (_b0, C never read). The TN kernels' row strips
// (op(A) copied into the stack panel a strip at a time) over the NT
// kernels' transposed-B access and prefetch; no dot-product path.
#include "blas/kernel/avx2/nocopy_isa.h"
#include "blas/kernel/avx2/nocopy_strip.h"

namespace ZMT_KSET_NS {
namespace nocopy {
namespace {
using tt_kernel = kernel<isa_avx2, avx2_cfg, b_trans, a_strips>;
}  // namespace
}  // namespace nocopy
}  // namespace ZMT_KSET_NS

ZMT_NOCOPY_KERNELS(TT, tt_kernel)
