// Panel packers of the avx512 set against the model of the packed layout
// (pack_layout_model.h).
// Covers the 64-bit build's widths (24 and 8) and, in the 64-bit program,
// the 32-bit build's configuration (8 and 6 with 32-bit integers) and the
// many-core set's widths (8 and 28, AVX-512F forms).
#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/avx512/packed_kernel_tile8x6.h"
#include "blas/dispatch/kset_built.h"
#if ZMT_KSET_BUILT_avx512_hc
#include "blas/kernel/avx512_hc/avx512_hc_kernels.h"
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/blas/models/pack_layout_model.h"
#include "support/host_cpu.h"

namespace {

using namespace pack_model;

// Down and right routine of each width, side by side.
const packer_pairs& packers() {
  static const packer_pairs list = {
#if ZMT_BITS == 64
      {{"down24", 24, false, call_as<zmt_int, zmt_blas_avx512_dgemm_dcopy_down24_ea>},
       {"right24", 24, true, call_as<zmt_int, zmt_blas_avx512_dgemm_dcopy_right24_ea>}},
      {{"down8", 8, false, call_as<zmt_int, zmt_blas_avx512_dgemm_dcopy_down8_ea>},
       {"right8", 8, true, call_as<zmt_int, zmt_blas_avx512_dgemm_dcopy_right8_ea>}},
      {{"tile8x6 down8", 8, false,
        call_as<std::int32_t, zmt_blas_avx512_tile8x6_dgemm_dcopy_down8_ea>},
       {"tile8x6 right8", 8, true,
        call_as<std::int32_t, zmt_blas_avx512_tile8x6_dgemm_dcopy_right8_ea>}},
      {{"tile8x6 down6", 6, false,
        call_as<std::int32_t, zmt_blas_avx512_tile8x6_dgemm_dcopy_down6_ea>},
       {"tile8x6 right6", 6, true,
        call_as<std::int32_t, zmt_blas_avx512_tile8x6_dgemm_dcopy_right6_ea>}},
#if ZMT_KSET_BUILT_avx512_hc
      {{"avx512_hc down8", 8, false, call_as<zmt_int, zmt_blas_avx512_hc_dgemm_dcopy_down8_ea>},
       {"avx512_hc right8", 8, true, call_as<zmt_int, zmt_blas_avx512_hc_dgemm_dcopy_right8_ea>}},
      {{"avx512_hc down28", 28, false,
        call_as<zmt_int, zmt_blas_avx512_hc_dgemm_dcopy_down28_ea>},
       {"avx512_hc right28", 28, true,
        call_as<zmt_int, zmt_blas_avx512_hc_dgemm_dcopy_right28_ea>}},
#endif
#else
      {{"down8", 8, false, call_as<zmt_int, zmt_blas_avx512_dgemm_dcopy_down8_ea>},
       {"right8", 8, true, call_as<zmt_int, zmt_blas_avx512_dgemm_dcopy_right8_ea>}},
      {{"down6", 6, false, call_as<zmt_int, zmt_blas_avx512_dgemm_dcopy_down6_ea>},
       {"right6", 6, true, call_as<zmt_int, zmt_blas_avx512_dgemm_dcopy_right6_ea>}},
#endif
  };
  return list;
}

class Avx512Pack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx512)
      GTEST_SKIP() << "this processor (or emulator) cannot run AVX-512 F/CD/BW/DQ/VL code";
  }
};

// Every extent shape against the model, for k from 0 to 17 and one deep
// block; the down and the right routine give the same block from op(S).
TEST_F(Avx512Pack, LayoutOfEveryPanelCutAndStepGroup) {
  std::vector<i64> depths;
  for (i64 k = 0; k <= 17; ++k) depths.push_back(k);
  depths.push_back(100);
  check_layout(packers(), {0, 1, 5, 7, 13, 23, 24, 47, 53, 59}, depths);
}

TEST_F(Avx512Pack, AlphaVariants) { check_alpha_variants(packers()); }

TEST_F(Avx512Pack, SplitCallsBuildTheSameBlock) { check_split_calls(packers()); }

TEST_F(Avx512Pack, ReadsNothingPastTheSourceBlock) {
  check_page_end(packers(), {1, 5, 7, 23, 24, 53});
}

}  // namespace
