// The avx512 set's no-copy kernels with B transposed (or conjugate
// transposed, the same for real data): C := alpha A B**T + beta C (_bn),
// C + alpha A B**T (_b1, beta never used) and alpha A B**T (_b0, C never
// read). The NN traversal over the transposed-B access: the w values of one
// k step are consecutive and the B position moves ldb a step.
#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/avx512/nocopy_isa.h"

namespace ZMT_KSET_NS {
namespace nocopy {
namespace {
#if ZMT_BITS == 32
using nt_kernel = kernel<isa_avx512, cfg_8x6<zmt_int>, b_trans>;
#else
using nt_kernel = kernel<isa_avx512, cfg_24x8, b_trans>;
#endif
}  // namespace
}  // namespace nocopy
}  // namespace ZMT_KSET_NS

ZMT_NOCOPY_KERNELS(NT, nt_kernel)
