// The avx512 set's no-copy kernels with both operands transposed (or
// conjugate transposed, the same for real data):
// C := alpha A**T B**T + beta C (_bn), C + alpha A**T B**T (_b1, beta never
// used) and alpha A**T B**T (_b0, C never read). The TN traversal (op(A)
// gathered into the stack panel a row tile at a time) over the NT kernels'
// transposed-B access and prefetch.
#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/avx512/nocopy_isa.h"

namespace ZMT_KSET_NS {
namespace nocopy {
namespace {
#if ZMT_BITS == 32
using tt_kernel = kernel<isa_avx512, cfg_8x6<zmt_int>, b_trans, a_gathered>;
#else
using tt_kernel = kernel<isa_avx512, cfg_24x8, b_trans, a_gathered>;
#endif
}  // namespace
}  // namespace nocopy
}  // namespace ZMT_KSET_NS

ZMT_NOCOPY_KERNELS(TT, tt_kernel)
