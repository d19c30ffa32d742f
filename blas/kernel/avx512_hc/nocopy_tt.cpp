// The many-core set's no-copy kernels with both operands transposed (or
// conjugate transposed, the same for real data):
// C := alpha A**T B**T + beta C (_bn), C + alpha A**T B**T (_b1, beta never
// used) and alpha A**T B**T (_b0, C never read). Each row tile gathers its
// rows of op(A) into the stack panel once; its column tiles read the panel
// and B with the NT kernels' B access.
#include "blas/kernel/avx512_hc/avx512_hc_kernels.h"
#include "blas/kernel/avx512_hc/nocopy_config.h"

namespace ZMT_KSET_NS {
namespace nocopy {
namespace {
using tt_kernel = kernel<isa_avx512, cfg_24x8_hc, b_trans, a_gathered>;
}  // namespace
}  // namespace nocopy
}  // namespace ZMT_KSET_NS

ZMT_NOCOPY_KERNELS(TT, tt_kernel)
