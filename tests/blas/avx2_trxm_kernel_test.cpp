// Packed triangular micro-kernels of the avx2 set, bit for bit against the
// scalar model of packed_trxm_model.h with the set's schemes: the 12x4 tile
// (64-bit build) sums each update with one, two or four chains by tile
// kind and takes the TRMM's first diagonal step of lu and rl as a plain
// product; the 12x2 tile (32-bit build) keeps two chains in its 4x2, 2x2
// and 1x2 solves and runs every product as one fused chain from +0. The
// 64-bit program runs both configurations.
#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/trxm_kernels_tile12x2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "packed_trxm_model.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/page_end.h"

namespace {

using namespace zmt_test::trxm_model;

#if ZMT_BITS == 64
int chains_12x4(i64 h, i64 w) {
  if ((h == 8 || h == 4) && w == 1) return 4;
  if ((h == 4 && w == 4) || (h == 2 && w == 1) || h == 1) return 2;
  return 1;
}
#endif
int chains_12x2(i64 h, i64 w) { return w == 2 && h <= 4 ? 2 : 1; }

const std::vector<Config>& configs() {
  static const std::vector<Config> list = {
#if ZMT_BITS == 64
      {"12x4", 12, 4, chains_12x4, true, true, ZMT_TRX_LIST(zmt_int, zmt_blas_avx2_)},
      {"12x2", 12, 2, chains_12x2, false, false,
       ZMT_TRX_LIST(std::int32_t, zmt_blas_avx2_tile12x2_)},
#else
      {"12x2", 12, 2, chains_12x2, false, false, ZMT_TRX_LIST(zmt_int, zmt_blas_avx2_)},
#endif
  };
  return list;
}

class Avx2TrxmKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx2fma)
      GTEST_SKIP() << "this processor (or emulator) cannot run AVX2 and FMA code";
  }
};

// Every kernel over the table: every strip height and block width, every
// range length (offsets 0, 5, 12, the block ending the panel or 3 steps
// before its end), unit and non-unit diagonals. The unused half of the
// triangle, the right-hand-side panel at the kernel's own depths and the
// cells around the C block hold NaN.
TEST_F(Avx2TrxmKernel, EveryKernelMatchesTheModelOverTheTable) {
  const std::vector<i64> ms = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 23, 24};
  const std::vector<i64> ns = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (const Config& cfg : configs())
    for (const Kind& kind : kKinds)
      for (i64 m : ms)
        for (i64 n : ns)
          for (i64 offset : {0, 5, 12})
            for (i64 tail : {0, 3})
              for (bool unit : {false, true}) {
                const i64 ext = kind.left ? m : n;
                const Call cl{kind, m, n, offset + ext + tail, offset, unit};
                run_and_check(cfg, cl, static_cast<unsigned>(m * 7 + n * 131 + offset * 3 + tail));
                if (HasFatalFailure()) return;
              }
}

// Long updates: the 4-step loops and their partial sums over many
// iterations.
TEST_F(Avx2TrxmKernel, LongRangesMatchTheModel) {
  for (const Config& cfg : configs())
    for (const Kind& kind : kKinds)
      for (i64 m : {13, 25})
        for (i64 n : {7, 9}) {
          const Call cl{kind, m, n, 57 + (kind.left ? m : n), 57, false};
          run_and_check(cfg, cl, 77);
          if (HasFatalFailure()) return;
        }
}

// Panels that end right at an unreadable page: no kernel reads past the
// last depth step it uses. Native runs only: the emulator's scalar
// fused multiply-add reads 16 bytes from a memory operand of 8 (the 64-bit
// build checks both tiles natively).
TEST_F(Avx2TrxmKernel, ReadsNothingPastThePanels) {
  if (std::string(ZMT_TEST_EMULATOR) != "")
    GTEST_SKIP() << "under " << ZMT_TEST_EMULATOR
                 << " a scalar FMA with a memory operand reads past its 8 bytes";
  const zmt_test::page_end room(32768);
  ASSERT_NE(room.end(), nullptr);
  for (const Config& cfg : configs())
    for (const Kind& kind : kKinds)
      for (i64 m : {5, 12, 13})
        for (i64 n : {3, 4, 7})
          for (i64 offset : {0, 5})
            for (bool tri_at_end : {true, false}) {
              const Call cl{kind, m, n, offset + (kind.left ? m : n), offset, false};
              run_and_check(cfg, cl, 99, room.end(), tri_at_end);
              if (HasFatalFailure()) return;
            }
}

// How the drivers cut their calls: a left-lower solve of 24 rows equals two
// 12-row calls at offsets 0 and 12, and a right-upper solve split at a
// multiple of the block width equals one call, bit for bit (C and the
// written panel).
TEST_F(Avx2TrxmKernel, SplitCallsAtStripBoundariesGiveTheSameBits) {
  for (const Config& cfg : configs()) {
    {
      const Call cl{kKinds[0], 24, 13, 24, 0, false};
      const Operands in = make(cl, 5);
      Packed one = packed(cfg, cl, in), two = one;
      cfg.kernel[0](24, 13, 24, one.a.data(), one.b.data(), one.c.data(), 24, 0);
      cfg.kernel[0](12, 13, 24, two.a.data(), two.b.data(), two.c.data(), 24, 0);
      cfg.kernel[0](12, 13, 24, two.a.data() + 12 * 24, two.b.data(), two.c.data() + 12, 24, 12);
      EXPECT_TRUE(same(one.c, two.c) && same(one.b, two.b)) << cfg.name << " ll";
    }
    {
      const i64 m = 25, n = 10, k = 19, w = 4;
      const Call cl{kKinds[2], m, n, k, 0, false};
      const Operands in = make(cl, 6);
      Packed one = packed(cfg, cl, in), two = one;
      cfg.kernel[2](m, n, k, one.a.data(), one.b.data(), one.c.data(), m, 0);
      cfg.kernel[2](m, w, k, two.a.data(), two.b.data(), two.c.data(), m, 0);
      cfg.kernel[2](m, n - w, k, two.a.data(), two.b.data() + w * k, two.c.data() + w * m, m, w);
      EXPECT_TRUE(same(one.c, two.c) && same(one.a, two.a)) << cfg.name << " ru";
    }
  }
}

// A product of -0.0 from an element's lone diagonal step: kept by the plain
// product of lu and rl, +0.0 after the fma onto +0 of ll and ru (and of
// every kernel of the 12x2 tile, whose products are all fused onto +0).
TEST_F(Avx2TrxmKernel, LoneDiagonalStepSignOfZero) {
  for (const Config& cfg : configs())
    for (int idx = 4; idx < 8; ++idx) {
      const Kind& kind = kKinds[idx];
      const i64 m = 13, n = 5, e = kind.left ? m : n;
      const Call cl{kind, m, n, e, 0, false};
      Operands in = make(cl, 3);
      for (double& v : in.val) v = 0.0;
      for (double& v : in.tri)
        if (!std::isnan(v)) v = -1.0;
      run_and_check(cfg, cl, 0, nullptr, false, &in);
      if (HasFatalFailure()) return;
      // The element whose range is the diagonal step alone: ll, ru the
      // first row (column), lu, rl the last.
      Packed p = packed(cfg, cl, in);
      cfg.kernel[idx](m, n, e, p.a.data(), p.b.data(), p.c.data(), m, 0);
      const i64 x = kind.ahead ? 0 : e - 1;
      const double v = kind.left ? p.c[x] : p.c[x * m];
      const bool keeps = cfg.plain_diagonal && !kind.ahead;
      EXPECT_EQ(std::signbit(v), keeps) << cfg.name << " " << kind.name;
    }
}

// A zero diagonal element reaches a solve as an infinite reciprocal: its
// row (column) turns infinite or NaN, nothing traps, and what was solved
// before stays finite.
TEST_F(Avx2TrxmKernel, ZeroDiagonalGivesInfinitiesOrNaNs) {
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

}  // namespace
