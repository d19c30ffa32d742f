// Panel packers of the avx2 set (the template is blas/kernel/common/gemm/pack_panels.h):
// A blocks in row panels of 12 (then 8, 4, 2, 1), B blocks in column panels
// of 4 (then 2, 1), or of 2 (then 1) in the 32-bit build; alpha folded in.
// The 32-bit build's A packers also prefetch each next group of k steps
// (source into L1, destination into L2). The packers need AVX only, so this
// source is compiled without AVX2 and FMA: a processor with AVX could run
// them, and the contraction of a scaling into a fused operation is ruled
// out as well.
//
// The earlier 64-bit program's packers always multiply by alpha (1 and -1
// as well, so a NaN keeps its sign and a signalling NaN turns quiet), and
// all but the B packer of op(B) = B store aligned: the 12-wide pair needs a
// destination on 32 bytes, the 4-wide transposed one on 16 bytes.
#pragma GCC target("no-avx2,no-fma")

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/common/gemm/pack_panels.h"

using namespace ZMT_KSET_NS;

#define ZMT_PACKER_DEF(name, W, right, prefetch, form)                                        \
  void zmt_blas_avx2_dgemm_##name(const zmt_int* k, const zmt_int* n, const double* src,      \
                                  const zmt_int* ld, const double* alpha, double* dst,        \
                                  const zmt_int* /*stride*/) {                                \
    pack<W, 4, right, prefetch, form>(k, n, src, ld, alpha, dst);                             \
  }

namespace {
constexpr bool kPrefetchA = ZMT_BITS == 32;
constexpr bool kEarlierForm = ZMT_PREV_RELEASE && ZMT_BITS == 64;

// The stores of a packer whose destination is aligned to `bytes` in the
// earlier 64-bit program (0: any), and its scaling.
template <int bytes>
struct form {
  static constexpr int align = kEarlierForm ? bytes / 8 : 0;
  static constexpr bool always_scale = kEarlierForm;
};
}  // namespace

extern "C" {
ZMT_PACKER_DEF(dcopy_down12_ea, 12, false, kPrefetchA, form<32>)   // A, op(A) = A
ZMT_PACKER_DEF(dcopy_right12_ea, 12, true, kPrefetchA, form<32>)   // A, op(A) = A^T
ZMT_PACKER_DEF(dcopy_right4_ea, 4, true, false, form<0>)           // B, op(B) = B
ZMT_PACKER_DEF(dcopy_down4_ea, 4, false, false, form<16>)          // B, op(B) = B^T
#if ZMT_BITS == 32
// The 32-bit build's B panels, 2 wide (its micro-kernel tile is 12 x 2).
ZMT_PACKER_DEF(dcopy_right2_ea, 2, true, false, form<0>)           // B, op(B) = B
ZMT_PACKER_DEF(dcopy_down2_ea, 2, false, false, form<0>)           // B, op(B) = B^T
#endif
}  // extern "C"
