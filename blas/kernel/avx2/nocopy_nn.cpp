// The avx2 set's no-copy kernels with neither operand transposed:
// C := alpha A B + beta C (_bn), C + alpha A B (_b1, beta never used) and
// alpha A B (_b0, C never read), on the 8x6 tile in the 64-bit program and
// the 4x6 tile in the 32-bit one. One traversal serves all three; the C
// update is chosen per register tile.
#include "blas/kernel/avx2/nocopy_isa.h"

namespace ZMT_KSET_NS {
namespace nocopy {
namespace {
using nn_kernel = kernel<isa_avx2, avx2_cfg, b_notrans>;
}  // namespace
}  // namespace nocopy
}  // namespace ZMT_KSET_NS

ZMT_NOCOPY_KERNELS(NN, nn_kernel)
