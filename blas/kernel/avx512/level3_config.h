// The avx512 set's constants and routines for the level-3 framework
// (blas/level3/): register tile, kernel_info sizes, block-size rules,
// packing-buffer placement, no-copy block rules and the set's packers.
#pragma once

#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/common/api2/dot_orders.h"
#include "blas/kernel/common/estimate_quotient.h"
#include "blas/level3/level3_types.h"

namespace ZMT_KSET_NS {
namespace level3 {

struct set_config {
#if ZMT_BITS == 32
  static constexpr zmt_int mr = 8, nr = 6;
  static constexpr zmt_int min_n = 6;
#else
  static constexpr zmt_int mr = 24, nr = 8;
  static constexpr zmt_int min_n = 8;
#endif
  static constexpr zmt_int ku = 1;
  static constexpr zmt_int nocopy_mr = 8, nocopy_nr = 6;
  static constexpr zmt_int min_m = 8, third = 4;

  // kb: k > kb_split: kb_max for k >= kb_whole, else k/2; else max(k, 128).
  static constexpr zmt_int kb_split = 384, kb_max = 384, kb_whole = 768;
  static constexpr zmt_int mb_cap = 4992, nb_cap = 192, nb_cap_small_k = 24;

  static constexpr buffer_layout buffers = {
#if ZMT_BITS == 32
      /*a_align*/ 4096, /*a_offset*/ 1664, /*b_align*/ 4096, /*b_offset*/ 768,
      /*extra_a*/ 9856, /*extra_b*/ 8960, /*extra_ab*/ 18816,
      /*shared_b_each*/ 8960, /*shared_b_extra*/ 8192,
#else
      /*a_align*/ 2097152, /*a_offset*/ 1664, /*b_align*/ 4096, /*b_offset*/ 768,
      /*extra_a*/ 4195968, /*extra_b*/ 8960, /*extra_ab*/ 4204928,
      /*shared_b_each*/ 8960, /*shared_b_extra*/ 4194304,
#endif
      /*pack_extra_a*/ 6293120, /*pack_extra_b*/ 6292224,
      /*pack_shared_a_each*/ 9856, /*pack_shared_extra*/ 4194304,
#if ZMT_BITS == 32
      /*ab_b_align*/ 4096, /*ab_a_align*/ 4096,
#else
      /*ab_b_align*/ 4096, /*ab_a_align*/ 2097152,
#endif
      /*pack_header*/ 8192,
  };
  // Word 20 of a pack-mode header.
  static constexpr std::int64_t pack_header_mark = 2;

  // No-copy blocks (c, d, e) of k and n by case NN, NT, TN, TT; m for all.
  static constexpr nocopy_rule nocopy_k[4] = {
      {767, 384, 384}, {767, 384, 384}, {383, 192, 192}, {383, 192, 192}};
  static constexpr nocopy_rule nocopy_n[4] = {
      {127, 64, 96}, {127, 64, 96}, {767, 384, 576}, {767, 384, 576}};
  static constexpr nocopy_rule nocopy_m = {8063, 4032, 6048};

  // Packers: A with op(A) = A (down) and A^T (right); B with op(B) = B
  // (right) and B^T (down).
#if ZMT_BITS == 32
  static constexpr packer_fn pack_a_n = &zmt_blas_avx512_dgemm_dcopy_down8_ea;
  static constexpr packer_fn pack_a_t = &zmt_blas_avx512_dgemm_dcopy_right8_ea;
  static constexpr packer_fn pack_b_n = &zmt_blas_avx512_dgemm_dcopy_right6_ea;
  static constexpr packer_fn pack_b_t = &zmt_blas_avx512_dgemm_dcopy_down6_ea;
#else
  static constexpr packer_fn pack_a_n = &zmt_blas_avx512_dgemm_dcopy_down24_ea;
  static constexpr packer_fn pack_a_t = &zmt_blas_avx512_dgemm_dcopy_right24_ea;
  static constexpr packer_fn pack_b_n = &zmt_blas_avx512_dgemm_dcopy_right8_ea;
  static constexpr packer_fn pack_b_t = &zmt_blas_avx512_dgemm_dcopy_down8_ea;
#endif

  // Packed micro-kernels (C += and C =).
  static constexpr packed_kernel_fn kernel_0 = &zmt_blas_avx512_dgemm_kernel_0;
  static constexpr packed_kernel_fn kernel_0_b0 = &zmt_blas_avx512_dgemm_kernel_0_b0;

  // Every triangle goes blocked; the blocked drivers solve a non-unit
  // triangle with a subnormal diagonal element unbuffered.
  static constexpr bool small_route = false;
  static constexpr trsm_call_fn small_trsm = nullptr;
  static constexpr trsm_call_fn subnormal_trsm = &zmt_blas_avx512_dtrsm_nobuf;
  static constexpr bool small_triangle(zmt_int) { return false; }

  // The left TRMM drivers take the depth block from n below this: n rounded
  // up to mr.
  static constexpr zmt_int trmm_narrow_n = 192;

  // The TRSM drivers' packed diagonal, -1/x: the ordinary quotient.
  using trsm_division = quotients::ieee_division;

  // The unbuffered routines' dot products (blas/kernel/common/api2/
  // dot_orders.h): 4-lane sums in the rank-k and DSYMM routines, four 8-lane
  // accumulators in the TRSM and TRMM ones.
  using unbuffered_dot = dots::four_lane;
  using trxm_unbuffered_dot = dots::eight_lane_quads;

  static constexpr bool team_gemm = true;
};

}  // namespace level3
}  // namespace ZMT_KSET_NS
