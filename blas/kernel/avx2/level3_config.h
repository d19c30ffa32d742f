// The avx2 set's constants and routines for the level-3 framework
// (blas/level3/): register tile, kernel_info sizes, block-size rules,
// packing-buffer placement, no-copy block rules, the set's packers and
// micro-kernels, and the small-triangle route of its DTRSM.
//
// The 32-bit program's column: a 12x2 tile (B packed two columns wide by its
// own packers, minimum n 2) and every area aligned to 4096 bytes, with the
// slack of the requests and the pack-mode header area reduced to match.
#pragma once

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/trsm_small.h"
#include "blas/kernel/common/estimate_quotient.h"
#include "blas/level3/level3_types.h"

namespace ZMT_KSET_NS {
namespace level3 {

struct set_config {
#if ZMT_BITS == 32
  static constexpr zmt_int mr = 12, nr = 2;
  static constexpr zmt_int min_n = 2;
#else
  static constexpr zmt_int mr = 12, nr = 4;
  static constexpr zmt_int min_n = 4;
#endif
  static constexpr zmt_int ku = 1;
  static constexpr zmt_int nocopy_mr = 8, nocopy_nr = 6;
  static constexpr zmt_int min_m = 8, third = 4;

  // kb: k > kb_split: kb_max for k >= kb_whole, else k/2; else max(k, 128).
  static constexpr zmt_int kb_split = 256, kb_max = 192, kb_whole = 384;
  static constexpr zmt_int mb_cap = 5000, nb_cap = 192, nb_cap_small_k = 24;

  static constexpr buffer_layout buffers = {
#if ZMT_BITS == 32
      /*a_align*/ 4096, /*a_offset*/ 1664, /*b_align*/ 4096, /*b_offset*/ 768,
      /*extra_a*/ 9856, /*extra_b*/ 8960, /*extra_ab*/ 18816,
      /*shared_b_each*/ 8960, /*shared_b_extra*/ 8192,
      /*pack_extra_a*/ 13952, /*pack_extra_b*/ 13056,
      /*pack_shared_a_each*/ 9856, /*pack_shared_extra*/ 4194304,
      /*ab_b_align*/ 4096, /*ab_a_align*/ 4096,
      /*pack_header*/ 4096,
#else
      /*a_align*/ 2097152, /*a_offset*/ 1664, /*b_align*/ 4096, /*b_offset*/ 768,
      /*extra_a*/ 4195968, /*extra_b*/ 8960, /*extra_ab*/ 4204928,
      /*shared_b_each*/ 8960, /*shared_b_extra*/ 4194304,
      /*pack_extra_a*/ 6293120, /*pack_extra_b*/ 6292224,
      /*pack_shared_a_each*/ 9856, /*pack_shared_extra*/ 4194304,
      /*ab_b_align*/ 4096, /*ab_a_align*/ 2097152,
      /*pack_header*/ 8192,
#endif
  };
  // Word 20 of a pack-mode header.
  static constexpr std::int64_t pack_header_mark = 1;

  // No-copy blocks (c, d, e) of k and n by case NN, NT, TN, TT; m for all.
  static constexpr nocopy_rule nocopy_k[4] = {
      {511, 256, 256}, {191, 96, 96}, {383, 192, 192}, {191, 96, 96}};
  static constexpr nocopy_rule nocopy_n[4] = {
      {95, 48, 72}, {95, 48, 72}, {191, 96, 144}, {191, 96, 144}};
  static constexpr nocopy_rule nocopy_m = {8063, 4032, 6048};

  // Packers: A with op(A) = A (down) and A^T (right); B with op(B) = B
  // (right) and B^T (down).
  static constexpr packer_fn pack_a_n = &zmt_blas_avx2_dgemm_dcopy_down12_ea;
  static constexpr packer_fn pack_a_t = &zmt_blas_avx2_dgemm_dcopy_right12_ea;
#if ZMT_BITS == 32
  static constexpr packer_fn pack_b_n = &zmt_blas_avx2_dgemm_dcopy_right2_ea;
  static constexpr packer_fn pack_b_t = &zmt_blas_avx2_dgemm_dcopy_down2_ea;
#else
  static constexpr packer_fn pack_b_n = &zmt_blas_avx2_dgemm_dcopy_right4_ea;
  static constexpr packer_fn pack_b_t = &zmt_blas_avx2_dgemm_dcopy_down4_ea;
#endif

  // Packed micro-kernels (C += and C =).
  static constexpr packed_kernel_fn kernel_0 = &zmt_blas_avx2_dgemm_kernel_0;
  static constexpr packed_kernel_fn kernel_0_b0 = &zmt_blas_avx2_dgemm_kernel_0_b0;

  // The set's own solve of small triangles (order below 13, or a multiple
  // of 4 up to 88), also taken by the blocked drivers for a non-unit
  // triangle with a subnormal diagonal element.
  static constexpr bool small_route = true;
  static constexpr trsm_call_fn small_trsm = &zmt_blas_avx2_xdtrsm_v1;
  static constexpr trsm_call_fn subnormal_trsm = &zmt_blas_avx2_xdtrsm_v1;
  static constexpr bool small_triangle(zmt_int d) { return d <= 12 || (d % 4 == 0 && d <= 88); }

  // The left TRMM drivers take the depth block from n below this: n rounded
  // up to mr.
  static constexpr zmt_int trmm_narrow_n = 192;

  // The TRSM drivers' packed diagonal, -1/x: the ordinary quotient.
  using trsm_division = quotients::ieee_division;

  static constexpr bool team_gemm = true;
};

}  // namespace level3
}  // namespace ZMT_KSET_NS
