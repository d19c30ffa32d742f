// The avx2 set's no-copy kernels with A transposed (or conjugate
// transposed, the same for real data) and B as stored:
// C := alpha A**T B + beta C (_bn), C + alpha A**T B (_b1, beta never used)
// and alpha A**T B (_b0, C never read). Each row strip of op(A) is copied
// into the stack panel (blas/kernel/avx2/nocopy_strip.h) before its column
// tiles, which read the panel and B in place with the NN kernels' B access,
// sums and updates. In the 32-bit program a product of n k below 4000 takes
// the dot-product path instead (blas/kernel/avx2/nocopy_tn_dot.h).
#include "blas/kernel/avx2/nocopy_isa.h"
#include "blas/kernel/avx2/nocopy_strip.h"
#include "blas/kernel/avx2/nocopy_tn_dot.h"

namespace ZMT_KSET_NS {
namespace nocopy {
namespace {
using tn_strips = kernel<isa_avx2, avx2_cfg, b_notrans, a_strips>;
#if ZMT_BITS == 32
using tn_kernel = tn_two_paths<tn_strips>;
#else
using tn_kernel = tn_strips;
#endif
}  // namespace
}  // namespace nocopy
}  // namespace ZMT_KSET_NS

ZMT_NOCOPY_KERNELS(TN, tn_kernel)
