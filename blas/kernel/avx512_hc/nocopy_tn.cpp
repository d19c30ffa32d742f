// The many-core set's no-copy kernels with A transposed (or conjugate
// transposed, the same for real data) and B as stored:
// C := alpha A**T B + beta C (_bn), C + alpha A**T B (_b1, beta never used)
// and alpha A**T B (_b0, C never read). Each row tile gathers its rows of
// op(A) into the stack panel once; its column tiles read the panel and B in
// place with the NN kernels' B access and prefetches.
#include "blas/kernel/avx512_hc/avx512_hc_kernels.h"
#include "blas/kernel/avx512_hc/nocopy_config.h"

namespace ZMT_KSET_NS {
namespace nocopy {
namespace {
using tn_kernel = kernel<isa_avx512, cfg_24x8_hc, b_notrans, a_gathered>;
}  // namespace
}  // namespace nocopy
}  // namespace ZMT_KSET_NS

ZMT_NOCOPY_KERNELS(TN, tn_kernel)
