// The many-core set's no-copy kernels with neither operand transposed:
// C := alpha A B + beta C (_bn), C + alpha A B (_b1, beta never used) and
// alpha A B (_b0, C never read), on the 24x8 tile of the set's
// configuration. One traversal serves all three; the C update is chosen per
// register tile.
#include "blas/kernel/avx512_hc/avx512_hc_kernels.h"
#include "blas/kernel/avx512_hc/nocopy_config.h"

namespace ZMT_KSET_NS {
namespace nocopy {
namespace {
using nn_kernel = kernel<isa_avx512, cfg_24x8_hc, b_notrans>;
}  // namespace
}  // namespace nocopy
}  // namespace ZMT_KSET_NS

ZMT_NOCOPY_KERNELS(NN, nn_kernel)
