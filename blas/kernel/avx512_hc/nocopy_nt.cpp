// The many-core set's no-copy kernels with B transposed (or conjugate
// transposed, the same for real data): C := alpha A B**T + beta C (_bn),
// C + alpha A B**T (_b1, beta never used) and alpha A B**T (_b0, C never
// read). The NN traversal of the set's configuration over the transposed-B
// access: the w values of one k step are consecutive and the B position
// moves ldb a step.
#include "blas/kernel/avx512_hc/avx512_hc_kernels.h"
#include "blas/kernel/avx512_hc/nocopy_config.h"

namespace ZMT_KSET_NS {
namespace nocopy {
namespace {
using nt_kernel = kernel<isa_avx512, cfg_24x8_hc, b_trans>;
}  // namespace
}  // namespace nocopy
}  // namespace ZMT_KSET_NS

ZMT_NOCOPY_KERNELS(NT, nt_kernel)
