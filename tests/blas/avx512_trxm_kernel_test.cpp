// Packed triangular micro-kernels of the avx512 set, bit for bit against the
// scalar model of packed_trxm_model.h: a solve sums the products in front
// of its tile in one k-order chain, adds C, then the tile's own solved rows
// (columns) in solve order, so strip boundaries decide the rounding; a
// product is one fused chain in k order whatever the tile. The 64-bit
// program runs the 24x8 tile and the 32-bit build's 8x6 configuration.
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

#include "packed_trxm_model.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/page_end.h"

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

// Every kernel over the table of sizes: all strip heights and group widths,
// offsets 0, 24 and odd ones, the region ending with the block (offset +
// extent = k) or not, unit and non-unit diagonals.
TEST_F(Avx512TrxmKernel, EveryKernelMatchesTheModelOverTheTable) {
  for (const Config& cfg : configs())
    for (const Kind& kind : kKinds)
      for (i64 m : {0, 1, 5, 23, 24, 25, 40, 47, 48})
        for (i64 n : {0, 1, 7, 9, 13, 15, 17})
          for (i64 offset : {0, 24, 5, 11})
            for (i64 tail : {0, 3})
              for (bool unit : {false, true}) {
                const i64 ext = kind.left ? m : n;
                const Call cl{kind, m, n, offset + ext + tail, offset, unit};
                run_and_check(cfg, cl, static_cast<unsigned>(m * 7 + n * 131 + offset * 3 + tail));
                if (HasFatalFailure()) return;
              }
}

// Panels that end right at an unreadable page: no kernel reads past the
// last k step it uses.
TEST_F(Avx512TrxmKernel, ReadsNothingPastThePanels) {
  const zmt_test::page_end room(32768);
  ASSERT_NE(room.end(), nullptr);
  for (const Config& cfg : configs())
    for (const Kind& kind : kKinds)
      for (i64 m : {5, 24, 25})
        for (i64 n : {6, 8, 13})
          for (i64 offset : {0, 5})
            for (bool tri_at_end : {true, false}) {
              const Call cl{kind, m, n, offset + (kind.left ? m : n), offset, false};
              run_and_check(cfg, cl, 99, room.end(), tri_at_end);
              if (HasFatalFailure()) return;
            }
}

// How the drivers cut their calls: a left-lower solve of 48 rows equals two
// 24-row calls at offsets 0 and 24, and a right-upper solve split at a
// multiple of 8 columns equals one call, bit for bit (C and the written
// panel).
TEST_F(Avx512TrxmKernel, SplitCallsAtStripBoundariesGiveTheSameBits) {
  const Config& cfg = configs().front();
  {
    const Call cl{kKinds[0], 48, 13, 48, 0, false};
    const Operands in = make(cl, 5);
    Packed one = packed(cfg, cl, in), two = one;
    cfg.kernel[0](48, 13, 48, one.a.data(), one.b.data(), one.c.data(), 48, 0);
    cfg.kernel[0](24, 13, 48, two.a.data(), two.b.data(), two.c.data(), 48, 0);
    cfg.kernel[0](24, 13, 48, two.a.data() + 24 * 48, two.b.data(), two.c.data() + 24, 48, 24);
    EXPECT_TRUE(same(one.c, two.c) && same(one.b, two.b)) << cfg.name << " ll";
  }
  {
    const i64 m = 25, n = 16, k = 19, w = cfg.nr == 8 ? 8 : 12;
    const Call cl{kKinds[2], m, n, k, 0, false};
    const Operands in = make(cl, 6);
    Packed one = packed(cfg, cl, in), two = one;
    cfg.kernel[2](m, n, k, one.a.data(), one.b.data(), one.c.data(), m, 0);
    cfg.kernel[2](m, w, k, two.a.data(), two.b.data(), two.c.data(), m, 0);
    cfg.kernel[2](m, n - w, k, two.a.data(), two.b.data() + w * k, two.c.data() + w * m, m, w);
    EXPECT_TRUE(same(one.c, two.c) && same(one.a, two.a)) << cfg.name << " ru";
  }
}

// A zero diagonal element reaches a solve as an infinite reciprocal: its
// row (column) and the later ones turn infinite or NaN, nothing traps, and
// what was solved before stays finite.
TEST_F(Avx512TrxmKernel, ZeroDiagonalGivesInfinitiesOrNaNs) {
  for (const Config& cfg : configs())
    for (int idx = 0; idx < 4; ++idx) {
      const Kind& kind = kKinds[idx];
      const Call cl{kind, 13, 11, 2 + (kind.left ? 13 : 11) + 1, 2, false};
      Operands in = make(cl, 8);
      const i64 x = 6, e = cl.e();
      in.tri[x + cl.diag(x) * e] = zmt_test::kInf;
      Packed p = packed(cfg, cl, in);
      cfg.kernel[idx](cl.m, cl.n, cl.k, p.a.data(), p.b.data(), p.c.data(), cl.m, cl.offset);
      const i64 other = kind.left ? cl.n : cl.m;
      for (i64 y = 0; y < other; ++y)
        for (i64 xx = 0; xx < e; ++xx) {
          const double v = kind.left ? p.c[xx + y * cl.m] : p.c[y + xx * cl.m];
          const bool before = kind.ahead ? xx < x : xx > x;
          if (xx == x) {
            EXPECT_FALSE(std::isfinite(v)) << cfg.name << " " << kind.name;
          } else if (before) {
            EXPECT_TRUE(std::isfinite(v)) << cfg.name << " " << kind.name;
          }
        }
    }
}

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
