// The sx set's triangle packing and TRSM panel kernels: updates of up to 32
// earlier positions on the right and 64 on the left; the right kernels use
// aligned pair accesses to B when its start and leading dimension allow.
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/trsm/trsm_panel_entries.h"

#if ZMT_BITS == 64
#include "blas/kernel/common/trsm/trsm_panel.h"

ZMT_TRSM_PANEL_DECLARE(sx)

namespace ZMT_KSET_NS {
namespace trsm_panel {
namespace {
struct sx_policy {
  static constexpr int right_stages = 8;
  static constexpr int left_stages = 16;
  static constexpr bool aligned_right_pairs = true;
};
}  // namespace
}  // namespace trsm_panel
}  // namespace ZMT_KSET_NS

ZMT_TRSM_PANEL_DEFINE(sx_policy)
#endif
