// The avx2 set's packed-panel geometry for the sources shared by the
// kernel-API-2 sets (blas/kernel/api2/): the 12 x 4 register tile and the
// panel packers of A (op(A) = A: down, A^T: right) and B (op(B) = B: right,
// B^T: down).
#pragma once

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/kset.h"

namespace ZMT_KSET_NS {

struct panel_config {
  static constexpr zmt_int mr = 12, nr = 4;
  static constexpr auto pack_a_n = &zmt_blas_avx2_dgemm_dcopy_down12_ea;
  static constexpr auto pack_a_t = &zmt_blas_avx2_dgemm_dcopy_right12_ea;
  static constexpr auto pack_b_n = &zmt_blas_avx2_dgemm_dcopy_right4_ea;
  static constexpr auto pack_b_t = &zmt_blas_avx2_dgemm_dcopy_down4_ea;
};

}  // namespace ZMT_KSET_NS
