// The avx512_hc set's constants and routines for the level-3 framework
// (blas/level3/): the 8x28 register tile, kernel_info sizes, block-size
// rules, packing-buffer placement, no-copy block rules and the set's packers
// and micro-kernels.
#pragma once

#include "blas/kernel/avx512_hc/avx512_hc_kernels.h"
#include "blas/kernel/common/api2/dot_orders.h"
#include "blas/kernel/common/estimate_quotient.h"
#include "blas/level3/level3_types.h"

#if ZMT_BITS != 64
#error "the avx512_hc set exists in the 64-bit programs only"
#endif

namespace ZMT_KSET_NS {
namespace level3 {

struct set_config {
  static constexpr zmt_int mr = 8, nr = 28;
  static constexpr zmt_int ku = 1;
  static constexpr zmt_int nocopy_mr = 24, nocopy_nr = 8;
  static constexpr zmt_int min_m = 8, min_n = 28, third = 4;

  // kb: k > kb_split: kb_max for k >= kb_whole, else k/2; else max(k, 128).
  static constexpr zmt_int kb_split = 336, kb_max = 336, kb_whole = 672;
  static constexpr zmt_int mb_cap = 4992, nb_cap = 112, nb_cap_small_k = 24;

  // Both panels 128 bytes past their boundary; with both in one block, B
  // comes first on the 2 MiB boundary and A follows on the next 4096 one.
  static constexpr buffer_layout buffers = {
      /*a_align*/ 2097152, /*a_offset*/ 128, /*b_align*/ 4096, /*b_offset*/ 128,
      /*extra_a*/ 4194432, /*extra_b*/ 8320, /*extra_ab*/ 4202752,
      /*shared_b_each*/ 8320, /*shared_b_extra*/ 4194304,
      /*pack_extra_a*/ 6291584, /*pack_extra_b*/ 6291584,
      /*pack_shared_a_each*/ 8320, /*pack_shared_extra*/ 4194304,
      /*ab_b_align*/ 2097152, /*ab_a_align*/ 4096,
      /*pack_header*/ 8192,
  };
  // Word 20 of a pack-mode header.
  static constexpr std::int64_t pack_header_mark = 3;

  // No-copy blocks (c, d, e) of k and n by case NN, NT, TN, TT; m for all.
  static constexpr nocopy_rule nocopy_k[4] = {
      {255, 128, 128}, {191, 96, 96}, {383, 192, 192}, {191, 96, 96}};
  static constexpr nocopy_rule nocopy_n[4] = {
      {127, 64, 96}, {127, 64, 96}, {191, 96, 144}, {191, 96, 144}};
  static constexpr nocopy_rule nocopy_m = {8063, 4032, 6048};

  // Packers: A with op(A) = A (down) and A^T (right); B with op(B) = B
  // (right) and B^T (down).
  static constexpr packer_fn pack_a_n = &zmt_blas_avx512_hc_dgemm_dcopy_down8_ea;
  static constexpr packer_fn pack_a_t = &zmt_blas_avx512_hc_dgemm_dcopy_right8_ea;
  static constexpr packer_fn pack_b_n = &zmt_blas_avx512_hc_dgemm_dcopy_right28_ea;
  static constexpr packer_fn pack_b_t = &zmt_blas_avx512_hc_dgemm_dcopy_down28_ea;

  // Packed micro-kernels (C += and C =).
  static constexpr packed_kernel_fn kernel_0 = &zmt_blas_avx512_hc_dgemm_kernel_0;
  static constexpr packed_kernel_fn kernel_0_b0 = &zmt_blas_avx512_hc_dgemm_kernel_0_b0;

  // Every triangle goes blocked; the blocked drivers solve a non-unit
  // triangle with a subnormal diagonal element unbuffered.
  static constexpr bool small_route = false;
  static constexpr trsm_call_fn small_trsm = nullptr;
  static constexpr trsm_call_fn subnormal_trsm = &zmt_blas_avx512_hc_dtrsm_nobuf;
  static constexpr bool small_triangle(zmt_int) { return false; }

  // The left TRMM drivers take the depth block from n below this: n rounded
  // up to mr (the column block cap, nb_cap).
  static constexpr zmt_int trmm_narrow_n = 112;

  // The TRSM drivers' packed diagonal, -1/x, from the 28-bit reciprocal
  // estimate of the many-core processors (their only use of it here).
  using trsm_division = quotients::estimated_division<quotients::Rcp28Estimate>;

  // The unbuffered routines' dot products: two 8-lane accumulators
  // (blas/kernel/common/api2/dot_orders.h) in the rank-k, DSYMM, TRSM and
  // TRMM routines alike.
  using unbuffered_dot = dots::two_accumulators;
  using trxm_unbuffered_dot = dots::two_accumulators;

  static constexpr bool team_gemm = true;
};

}  // namespace level3
}  // namespace ZMT_KSET_NS
