// The avx2 set's packed-panel geometry for the sources shared by the
// kernel-API-2 sets (blas/kernel/common/api2/): the 12 x 4 register tile (12 x 2
// in the 32-bit build) and the panel packers of A (op(A) = A: down, A^T:
// right) and B (op(B) = B: right, B^T: down), and the packed micro-kernels.
#pragma once

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/common/api2/dot_orders.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {

struct panel_config {
  static constexpr auto pack_a_n = &zmt_blas_avx2_dgemm_dcopy_down12_ea;
  static constexpr auto pack_a_t = &zmt_blas_avx2_dgemm_dcopy_right12_ea;
  static constexpr auto kernel_0 = &zmt_blas_avx2_dgemm_kernel_0;
  static constexpr auto kernel_0_b0 = &zmt_blas_avx2_dgemm_kernel_0_b0;
  // The unbuffered rank-k and DSYMM routines' dot products.
  using unbuffered_dot = dots::four_lane;
#if ZMT_BITS == 32
  static constexpr zmt_int mr = 12, nr = 2;
  static constexpr auto pack_b_n = &zmt_blas_avx2_dgemm_dcopy_right2_ea;
  static constexpr auto pack_b_t = &zmt_blas_avx2_dgemm_dcopy_down2_ea;
#else
  static constexpr zmt_int mr = 12, nr = 4;
  static constexpr auto pack_b_n = &zmt_blas_avx2_dgemm_dcopy_right4_ea;
  static constexpr auto pack_b_t = &zmt_blas_avx2_dgemm_dcopy_down4_ea;
#endif
};

}  // namespace ZMT_KSET_NS
