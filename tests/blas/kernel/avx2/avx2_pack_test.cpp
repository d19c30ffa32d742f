// Panel packers of the avx2 set (A: 12, then 8, 4, 2, 1; B: 4, then 2, 1)
// against the model of the packed layout (pack_layout_model.h), and the
// triangle copies built on them (trxm_copy_check.h).
#include "blas/kernel/avx2/avx2_kernels.h"

#include <gtest/gtest.h>

#include <vector>

#include "blas/level3/level3.h"
#include "tests/blas/models/pack_layout_model.h"
#include "support/host_cpu.h"
#include "tests/blas/models/trxm_copy_check.h"

#if !ZMT_PREV_RELEASE
extern "C" {
#define ZMT_T_TRX_COPY(name)                                                              \
  void zmt_blas_avx2_##name(const blas_matrix_desc* src, blas_matrix_desc* dst,          \
                            const double* alpha, const std::int64_t* offset);
ZMT_T_TRX_COPY(dtrxm_copy_left_lower)
ZMT_T_TRX_COPY(dtrxm_copy_left_upper)
ZMT_T_TRX_COPY(dtrxm_copy_right_upper)
ZMT_T_TRX_COPY(dtrxm_copy_right_lower)
ZMT_T_TRX_COPY(dsymm_copy_upper_left)
ZMT_T_TRX_COPY(dsymm_copy_lower_left)
ZMT_T_TRX_COPY(dsymm_copy_upper_right)
ZMT_T_TRX_COPY(dsymm_copy_lower_right)
#undef ZMT_T_TRX_COPY
}
#endif

namespace {

using namespace pack_model;

// The earlier 64-bit program's packers multiply by every alpha and store
// aligned (the 12-wide pair on 32 bytes, the transposed 4-wide one on 16):
// the model places their destinations on exactly that.
#if ZMT_PREV_RELEASE && ZMT_BITS == 64
constexpr bool kScaled = true;
constexpr int kAlign12 = 32, kAlignDown4 = 16;
#else
constexpr bool kScaled = false;
constexpr int kAlign12 = 0, kAlignDown4 = 0;
#endif

const packer_pairs& packers() {
  static const packer_pairs list = {
      {{"down12", 12, false, call_as<zmt_int, zmt_blas_avx2_dgemm_dcopy_down12_ea>, kAlign12,
        kScaled},
       {"right12", 12, true, call_as<zmt_int, zmt_blas_avx2_dgemm_dcopy_right12_ea>, kAlign12,
        kScaled}},
      {{"down4", 4, false, call_as<zmt_int, zmt_blas_avx2_dgemm_dcopy_down4_ea>, kAlignDown4,
        kScaled},
       {"right4", 4, true, call_as<zmt_int, zmt_blas_avx2_dgemm_dcopy_right4_ea>, 0, kScaled}},
#if ZMT_BITS == 32
      {{"down2", 2, false, call_as<zmt_int, zmt_blas_avx2_dgemm_dcopy_down2_ea>},
       {"right2", 2, true, call_as<zmt_int, zmt_blas_avx2_dgemm_dcopy_right2_ea>}},
#endif
  };
  return list;
}

class Avx2Pack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx2fma)
      GTEST_SKIP() << "this processor (or emulator) cannot run AVX2+FMA code";
  }
};

// Every width 0..25 (each panel cut of both sides, and two full A panels
// plus tails) and the depths that exercise each step group.
TEST_F(Avx2Pack, LayoutOfEveryPanelCutAndStepGroup) {
  std::vector<i64> widths;
  for (i64 w = 0; w <= 25; ++w) widths.push_back(w);
  widths.push_back(53);
  check_layout(packers(), widths, {0, 1, 2, 3, 4, 7, 8, 9, 15, 16, 100});
}

TEST_F(Avx2Pack, AlphaVariants) { check_alpha_variants(packers()); }

TEST_F(Avx2Pack, SplitCallsBuildTheSameBlock) { check_split_calls(packers()); }

TEST_F(Avx2Pack, ReadsNothingPastTheSourceBlock) {
  check_page_end(packers(), {1, 2, 3, 4, 5, 7, 11, 12, 23, 53});
}

#if ZMT_PREV_RELEASE && ZMT_BITS == 64
// The aligned stores are real: a destination one double off the alignment
// ends the process (the layout model above packs on exactly the alignment).
TEST_F(Avx2Pack, AlignedPackersNeedTheirAlignment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const i64 k = 8, n = 12;
  const Packer down12{"down12", 12, false, call_as<zmt_int, zmt_blas_avx2_dgemm_dcopy_down12_ea>};
  const Packer down4{"down4", 4, false, call_as<zmt_int, zmt_blas_avx2_dgemm_dcopy_down4_ea>};
  for (const Packer* pk : {&down12, &down4}) {
    const auto src = stored_source(*pk, k, n, n);
    std::vector<double> room(static_cast<std::size_t>(k * n + 8));
    double* off = placed(room, 8, 32);
    EXPECT_DEATH(pk->call(k, n, src.data(), n, 2.5, off), "") << pk->name;
  }
}
#endif

// The B panels of the set's copies: 4 wide, 2 wide in the 32-bit build.
#if ZMT_BITS == 32
constexpr zmt_int kNr = 2;
constexpr auto kPackBn = zmt_blas_avx2_dgemm_dcopy_right2_ea;
constexpr auto kPackBt = zmt_blas_avx2_dgemm_dcopy_down2_ea;
#else
constexpr zmt_int kNr = 4;
constexpr auto kPackBn = zmt_blas_avx2_dgemm_dcopy_right4_ea;
constexpr auto kPackBt = zmt_blas_avx2_dgemm_dcopy_down4_ea;
#endif

#if !ZMT_PREV_RELEASE  // the earlier release's avx2 set has no kernel API 2 (no triangle copies)
// Left lower with offset 0 and depth 12 (one strip), offset -24 with
// extent 36 (two strips skipped), left upper with depth 30 and extent 36
// (three strips from depths 0, 12, 24), extents 7 and 3 (the tails), and
// transposed sources, among the shared table.
TEST_F(Avx2Pack, TriangleCopiesMatchThePackerOnTheTriangle) {
  trxm_copy_check::check_copies(
      {zmt_blas_avx2_dtrxm_copy_left_lower, zmt_blas_avx2_dtrxm_copy_left_upper,
       zmt_blas_avx2_dtrxm_copy_right_upper, zmt_blas_avx2_dtrxm_copy_right_lower, 12, kNr,
       zmt_blas_avx2_dgemm_dcopy_down12_ea, zmt_blas_avx2_dgemm_dcopy_right12_ea, kPackBn,
       kPackBt});
}
#endif

#if !ZMT_PREV_RELEASE  // the earlier release's avx2 set has no kernel API 2 (no symmetric copies)
TEST_F(Avx2Pack, SymmetricCopiesPackTheMirroredBlock) {
  trxm_copy_check::check_symm_copies(
      {zmt_blas_avx2_dsymm_copy_upper_left, zmt_blas_avx2_dsymm_copy_lower_left,
       zmt_blas_avx2_dsymm_copy_upper_right, zmt_blas_avx2_dsymm_copy_lower_right, 12, kNr,
       zmt_blas_avx2_dgemm_dcopy_down12_ea, kPackBt});
}
#endif

}  // namespace
