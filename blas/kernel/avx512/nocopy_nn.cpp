// The avx512 set's no-copy kernels with neither operand transposed:
// C := alpha A B + beta C (_bn), C + alpha A B (_b1, beta never used) and
// alpha A B (_b0, C never read), on the 24x8 tile in the 64-bit program and
// the 8x6 tile in the 32-bit one. One traversal serves all three; the C
// update is chosen per register tile.
#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/avx512/nocopy_isa.h"

namespace ZMT_KSET_NS {
namespace nocopy {
namespace {
#if ZMT_BITS == 32
using nn_kernel = kernel<isa_avx512, cfg_8x6<zmt_int>, b_notrans>;
#else
using nn_kernel = kernel<isa_avx512, cfg_24x8, b_notrans>;
#endif
}  // namespace
}  // namespace nocopy
}  // namespace ZMT_KSET_NS

ZMT_NOCOPY_KERNELS(NN, nn_kernel)
