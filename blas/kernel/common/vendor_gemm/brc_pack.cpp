// The brc packers: 4-row panels of alpha*op(A) and 4-column panels of
// op(B) at the caller's stride, the depth padded to a multiple of 4.
#include "blas/kernel/common/vendor_gemm/panel_packing.h"

#if ZMT_BITS == 64

using ZMT_KSET_NS::gemm_int;
namespace vg = ZMT_KSET_NS;

extern "C" {

ZMT_VENDOR_COPY_A_LD(dgemm_copyan_1_brc) {
  vg::pack_panels<4>(*m, *k, vg::vendor_up(*k, 4), p, *ldp, vg::last_panel::zero_filled, alpha,
                     vg::plain_a{a, *lda});
}

ZMT_VENDOR_COPY_A_LD(dgemm_copyat_1_brc) {
  vg::pack_panels<4>(*m, *k, vg::vendor_up(*k, 4), p, *ldp, vg::last_panel::zero_filled, alpha,
                     vg::trans_a{a, *lda});
}

ZMT_VENDOR_COPY_A_LD(dgemm_copyan_0_brc) {
  vg::pack_panels<4>(*m, *k, vg::vendor_up(*k, 4), p, *ldp, vg::last_panel::none, alpha,
                     vg::plain_a{a, *lda});
}

ZMT_VENDOR_COPY_A_LD(dgemm_copyat_0_brc) {
  vg::pack_panels<4>(*m, *k, vg::vendor_up(*k, 4), p, *ldp, vg::last_panel::none, alpha,
                     vg::trans_a{a, *lda});
}

ZMT_VENDOR_COPY_B_LD(dgemm_copybn_brc) {
  vg::pack_panels<4>(*n, *k, vg::vendor_up(*k, 4), p, *ldp, vg::last_panel::narrow, nullptr,
                     vg::plain_b{b, *ldb});
}

ZMT_VENDOR_COPY_B_LD(dgemm_copybt_brc) {
  vg::pack_panels<4>(*n, *k, vg::vendor_up(*k, 4), p, *ldp, vg::last_panel::narrow, nullptr,
                     vg::trans_b{b, *ldb});
}

}  // extern "C"

#endif  // ZMT_BITS == 64
