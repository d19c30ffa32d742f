// The bdz packers: 12-row panels of alpha*op(A) and 4-column panels of
// op(B), one after another, the depth padded to even.
#include "blas/kernel/common/vendor_gemm/panel_packing.h"

#if ZMT_BITS == 64

using ZMT_KSET_NS::gemm_int;
namespace vg = ZMT_KSET_NS;

extern "C" {

ZMT_VENDOR_COPY_A(dgemm_copyan_bdz) {
  const gemm_int kk = vg::vendor_up(*k, 2);
  vg::pack_panels<12>(*m, *k, kk, p, 12 * kk, vg::last_panel::none, alpha, vg::plain_a{a, *lda});
}

ZMT_VENDOR_COPY_A(dgemm_copyat_bdz) {
  const gemm_int kk = vg::vendor_up(*k, 2);
  vg::pack_panels<12>(*m, *k, kk, p, 12 * kk, vg::last_panel::none, alpha, vg::trans_a{a, *lda});
}

ZMT_VENDOR_COPY_B(dgemm_copybn_bdz) {
  const gemm_int kk = vg::vendor_up(*k, 2);
  vg::pack_panels<4>(*n, *k, kk, p, 4 * kk, vg::last_panel::none, nullptr, vg::plain_b{b, *ldb});
}

ZMT_VENDOR_COPY_B(dgemm_copybt_bdz) {
  const gemm_int kk = vg::vendor_up(*k, 2);
  vg::pack_panels<4>(*n, *k, kk, p, 4 * kk, vg::last_panel::none, nullptr, vg::trans_b{b, *ldb});
}

}  // extern "C"

#endif  // ZMT_BITS == 64
