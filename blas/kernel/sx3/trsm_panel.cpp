// The sx3 set's triangle packing and TRSM panel kernels: updates of up to 32
// earlier positions on the right and 64 on the left; the right kernels read
// and write B by halves, whatever its alignment.
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/trsm/trsm_panel_entries.h"

#if ZMT_BITS == 64
#include "blas/kernel/common/trsm/trsm_panel.h"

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

ZMT_TRSM_PANEL_DEFINE(sx3_policy)
#endif
