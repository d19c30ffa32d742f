// The sx3 set's triangle packing and TRSM panel kernels: updates of up to 32
// earlier positions on the right and 64 on the left; the right kernels read
// and write B by halves, whatever its alignment.
#include "blas/kernel/kset.h"
#include "blas/kernel/trsm_panel_entries.h"

#if ZMT_BITS == 64
#include "blas/kernel/trsm_panel.h"

ZMT_TRSM_PANEL_DECLARE(sx3)

namespace ZMT_KSET_NS {
namespace trsm_panel {
namespace {
struct sx3_policy {
  static constexpr int right_stages = 8;
  static constexpr int left_stages = 16;
  static constexpr bool aligned_right_pairs = false;
};
}  // namespace
}  // namespace trsm_panel
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::trsm_panel;

extern "C" {

void ZMT_BLAS_KSET(dtrsm_copya)(ZMT_TRSM_PANEL_COPYA_ARGS) {
  const triangle_shape sh{letter_is(side, 'L'), letter_is(uplo, 'U'), letter_is(trans, 'N'),
                          letter_is(diag, 'U')};
  pack_triangle(sh, *m, a, *lda, packed);
}

void ZMT_BLAS_KSET(dtrsm_rl)(ZMT_TRSM_PANEL_KERNEL_ARGS) {
  right_kernel<sx3_policy>(m, n, packed, scratch, stride, start, ldb, diag, false);
}
void ZMT_BLAS_KSET(dtrsm_ru)(ZMT_TRSM_PANEL_KERNEL_ARGS) {
  right_kernel<sx3_policy>(m, n, packed, scratch, stride, start, ldb, diag, true);
}
void ZMT_BLAS_KSET(dtrsm_ll)(ZMT_TRSM_PANEL_KERNEL_ARGS) {
  left_kernel<sx3_policy>(m, n, packed, scratch, stride, start, ldb, diag, false);
}
void ZMT_BLAS_KSET(dtrsm_lu)(ZMT_TRSM_PANEL_KERNEL_ARGS) {
  left_kernel<sx3_policy>(m, n, packed, scratch, stride, start, ldb, diag, true);
}

}  // extern "C"
#endif
