// Packed triangular micro-kernels of the avx512 set, bit for bit against the
// scalar model of packed_trxm_model.h: a solve sums the products in front
// of its tile in one k-order chain, adds C, then the tile's own solved rows
// (columns) in solve order, so strip boundaries decide the rounding; a
// product is one fused chain in k order whatever the tile. The 64-bit
// program runs the 24x8 tile and the 32-bit build's 8x6 configuration (the
// many-core set's 8x28 tile: avx512_hc_trxm_kernel_test.cpp).
#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/avx512/packed_kernel_tile8x6.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/blas/models/packed_trxm_model.h"
#include "tests/blas/models/trxm_kernel_checks.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"

namespace {

using namespace zmt_test::trxm_model;

// Products are one fused chain in k order whatever the tile.
const std::vector<Config>& configs() {
  static const std::vector<Config> list = {
#if ZMT_BITS == 64
      {"24x8", 24, 8, one_chain, false, false, ZMT_TRX_LIST(zmt_int, zmt_blas_avx512_)},
      {"8x6", 8, 6, one_chain, false, false,
       ZMT_TRX_LIST(std::int32_t, zmt_blas_avx512_tile8x6_)},
#else
      {"8x6", 8, 6, one_chain, false, false, ZMT_TRX_LIST(zmt_int, zmt_blas_avx512_)},
#endif
  };
  return list;
}

class Avx512TrxmKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx512)
      GTEST_SKIP() << "this processor (or emulator) cannot run AVX-512 F/CD/BW/DQ/VL code";
  }
};

// Every strip height and group width, offsets 0, 24 and odd ones.
TEST_F(Avx512TrxmKernel, EveryKernelMatchesTheModelOverTheTable) {
  check_table(configs(),
              {{0, 1, 5, 23, 24, 25, 40, 47, 48}, {0, 1, 7, 9, 13, 15, 17, 29}, {0, 24, 5, 11}});
}

TEST_F(Avx512TrxmKernel, ReadsNothingPastThePanels) {
  check_page_end(configs(), {5, 24, 25}, {6, 8, 13});
}

TEST_F(Avx512TrxmKernel, SplitCallsAtStripBoundariesGiveTheSameBits) {
  for (const Config& cfg : configs()) check_split_calls(cfg, cfg.mr, cfg.nr == 6 ? 12 : cfg.nr);
}

TEST_F(Avx512TrxmKernel, ZeroDiagonalGivesInfinitiesOrNaNs) { check_zero_diagonal(configs()); }

#if ZMT_BITS == 64
// A product is one chain in k order whatever the tile: the 8x6
// configuration stores the same bits as the 24x8 one.
TEST_F(Avx512TrxmKernel, ProductBitsDoNotDependOnTheTile) {
  const Config& wide = configs()[0];
  const Config& narrow = configs()[1];
  for (int idx = 4; idx < 8; ++idx) {
    const Call cl{kKinds[idx], 29, 15, 40, 7, false};
    const Operands in = make(cl, 9);
    Packed x = packed(wide, cl, in), y = packed(narrow, cl, in);
    wide.kernel[idx](cl.m, cl.n, cl.k, x.a.data(), x.b.data(), x.c.data(), cl.m, cl.offset);
    narrow.kernel[idx](cl.m, cl.n, cl.k, y.a.data(), y.b.data(), y.c.data(), cl.m, cl.offset);
    EXPECT_TRUE(same(x.c, y.c)) << kKinds[idx].name;
  }
}
#endif

}  // namespace
