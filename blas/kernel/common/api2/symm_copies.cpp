// Symmetric panel copies of the DSYMM blocked driver for one kernel-API-2
// set: the template of blas/kernel/common/gemm/symm_copy.h on the set's tile and
// packers (blas/kernel/<set>/panel_config.h).
#include <cstdint>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/gemm/symm_copy.h"
#include ZMT_KSET_STR(blas/kernel/ZMT_KSET/panel_config.h)

#define ZMT_SYMM_COPY(name, left, upper)                                                      \
  extern "C" void ZMT_BLAS_KSET(name)(const blas_matrix_desc* src, blas_matrix_desc* dst,     \
                                      const double* alpha, const std::int64_t* offset) {      \
    ZMT_KSET_NS::symm_copies::symm_copy<ZMT_KSET_NS::panel_config, left, upper>(src, dst,     \
                                                                               alpha, offset); \
  }
ZMT_SYMM_COPY(dsymm_copy_upper_left, true, true)
ZMT_SYMM_COPY(dsymm_copy_lower_left, true, false)
ZMT_SYMM_COPY(dsymm_copy_upper_right, false, true)
ZMT_SYMM_COPY(dsymm_copy_lower_right, false, false)
#undef ZMT_SYMM_COPY
