// The triangle copies of the blocked TRSM and TRMM drivers for one kernel-
// API-2 set: the template of blas/kernel/common/trsm/tri_copy.h on the set's tile and
// packers (blas/kernel/<set>/panel_config.h).
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/trsm/tri_copy.h"
#include ZMT_KSET_STR(blas/kernel/ZMT_KSET/panel_config.h)

#define ZMT_TRI_COPY(name, left, leading)                                                   \
  extern "C" void ZMT_BLAS_KSET(name)(const blas_matrix_desc* src, blas_matrix_desc* dst,   \
                                      const double* alpha, const std::int64_t* offset) {    \
    ZMT_KSET_NS::tri_copies::tri_copy<ZMT_KSET_NS::panel_config, left, leading>(src, dst,   \
                                                                               alpha, offset); \
  }
ZMT_TRI_COPY(dtrxm_copy_left_lower, true, true)
ZMT_TRI_COPY(dtrxm_copy_left_upper, true, false)
ZMT_TRI_COPY(dtrxm_copy_right_upper, false, true)
ZMT_TRI_COPY(dtrxm_copy_right_lower, false, false)
#undef ZMT_TRI_COPY
