// Packed triangular micro-kernels of the many-core set on its 8x28 tile,
// bit for bit against the scalar model of packed_trxm_model.h: a solve is
// one fused chain from +0.0 over the steps in front of (behind) the tile's
// diagonal block in ascending order, + C, the tile's own solved rows
// (columns) in solve order, times the stored diagonal, so 8-row strips and
// 28-column blocks decide the rounding; a product is one fused chain from
// +0.0 over the triangle's steps in k order and never reads C. The sizes
// reach every row height (8, 4, 2, 1), every block width (28, 16, 8, 4, 2,
// 1), the update's group parts (no group, the C-prefetch part cut short, a
// main part) and its single steps.
#include "blas/dispatch/kset_built.h"
#include "blas/kernel/avx512_hc/avx512_hc_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/blas/models/packed_trxm_model.h"
#include "tests/blas/models/trxm_kernel_checks.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"

namespace {

using namespace zmt_test::trxm_model;

const std::vector<Config>& configs() {
  static const std::vector<Config> list = {
      {"8x28", 8, 28, one_chain, false, false, ZMT_TRX_LIST(zmt_int, zmt_blas_avx512_hc_)},
  };
  return list;
}

class Avx512HcTrxmKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx512fcd)
      GTEST_SKIP() << "this processor (or emulator) cannot run AVX-512 F/CD code";
  }
  const Config& cfg() const { return configs()[0]; }
  // One call against the model; k = offset + extent + tail.
  void run(int idx, i64 m, i64 n, i64 offset, i64 tail, bool unit, unsigned seed) const {
    const Kind& kind = kKinds[idx];
    const Call cl{kind, m, n, offset + (kind.left ? m : n) + tail, offset, unit};
    run_and_check(cfg(), cl, seed);
  }
};

// Every kernel over every row height and block width, offsets 0, 3, 8 and
// 100 (groups of the update before the diagonal block), the block ending
// the panel or 3 steps before its end, unit and non-unit; NaN in the
// triangle's unused half, in the other panel at the depths the call writes
// or never reads, and around the C block.
TEST_F(Avx512HcTrxmKernel, EveryKernelMatchesTheModelOverTheTable) {
  check_table(configs(), {{0, 1, 2, 3, 4, 7, 8, 9, 13, 15, 16},
                          {0, 1, 2, 27, 28, 29, 31, 45, 56, 60},
                          {0, 3, 8, 100}});
}

TEST_F(Avx512HcTrxmKernel, ReadsNothingPastThePanels) {
  check_page_end(configs(), {1, 2, 4, 8, 13}, {1, 2, 16, 28, 31});
}

// The shapes the update's and the walk's corners meet: the right-upper
// solve with 12 groups before its block (the C-prefetch part whole) and 4
// single steps; the right-lower one's block order from the right (27: 16, 8,
// 2, 1; 45: 28, 16, 1); the left-lower solve of every row height; the
// products whose last block reaches into a short tail, whose triangle part
// follows the update, and of a two-row and a one-row strip.
TEST_F(Avx512HcTrxmKernel, TheWalksCornersMatchTheModel) {
  const struct {
    int idx;
    i64 m, n, offset, k;
  } cases[] = {
      {2, 16, 28, 100, 128},  // ru: 12 groups, 4 single steps
      {2, 9, 29, 0, 29},      // ru: the 1-wide block after 28 columns
      {3, 9, 27, 5, 40},      // rl: 16, 8, 2, 1 from the right
      {3, 13, 45, 0, 45},     // rl: 28, 16, 1 from the right
      {3, 8, 56, 100, 156},   // rl: two 28-wide blocks behind 100 steps
      {0, 13, 31, 0, 13},     // ll: rows 8, 4, 1; columns 28, 2, 1
      {0, 15, 60, 96, 111},   // ll: every row height, 12 groups in front
      {1, 13, 31, 2, 20},     // lu: from the bottom strip up
      {7, 9, 46, 2, 50},      // TRMM rl: column 45 takes steps 47-49 only
      {5, 13, 29, 16, 40},    // TRMM lu: 13 rows from step 16
      {4, 3, 31, 0, 3},       // TRMM ll: a two-row and a one-row strip
      {6, 16, 57, 100, 157},  // TRMM ru: 12 groups in front of the block
  };
  for (const auto& c : cases) {
    const Kind& kind = kKinds[c.idx];
    for (bool unit : {false, true}) {
      const Call cl{kind, c.m, c.n, c.k, c.offset, unit};
      run_and_check(cfg(), cl, static_cast<unsigned>(c.m * 5 + c.n + c.k));
      if (HasFatalFailure()) return;
    }
  }
}

// How the drivers cut their calls: the left-lower solve of two strips
// equals two one-strip calls at offsets 0 and 8, and the right-upper solve
// of 56 columns two calls of 28 at offsets 0 and 28, bit for bit (C and the
// written panel).
TEST_F(Avx512HcTrxmKernel, SplitCallsAtStripBoundariesGiveTheSameBits) {
  check_split_calls(cfg(), 8, 28);
  const i64 m = 13, n = 56, k = 70;
  const Call cl{kKinds[2], m, n, k, 0, false};
  const Operands in = make(cl, 12);
  Packed one = packed(cfg(), cl, in), two = one;
  cfg().kernel[2](m, n, k, one.a.data(), one.b.data(), one.c.data(), m, 0);
  cfg().kernel[2](m, 28, k, two.a.data(), two.b.data(), two.c.data(), m, 0);
  cfg().kernel[2](m, 28, k, two.a.data(), two.b.data() + 28 * k, two.c.data() + 28 * m, m, 28);
  EXPECT_TRUE(same(one.c, two.c) && same(one.a, two.a)) << "ru n 56 as 28 + 28";
}

// A unit triangle with zeros off the diagonal at offset 0: every solution
// is C itself, added to the accumulator's +0.0, so -0.0 comes back +0.0
// (in C and in the written panel).
TEST_F(Avx512HcTrxmKernel, UnitSolveTurnsNegativeZeroPositive) {
  for (int idx = 0; idx < 4; ++idx) {
    const Kind& kind = kKinds[idx];
    const Call cl{kind, 13, 31, kind.left ? 13 : 31, 0, true};
    Operands in = make(cl, 4);
    const i64 e = cl.e();
    for (i64 x = 0; x < e; ++x)
      for (i64 t = 0; t < cl.k; ++t)
        if (cl.tri_used(x, t) && t != cl.diag(x)) in.tri[x + t * e] = 0.0;
    for (double& v : in.c) v = -0.0;
    Packed p = packed(cfg(), cl, in);
    cfg().kernel[idx](cl.m, cl.n, cl.k, p.a.data(), p.b.data(), p.c.data(), cl.m, 0);
    for (double v : p.c) ASSERT_TRUE(zmt_test::same_bits(v, 0.0)) << kind.name << ": C holds " << v;
    run_and_check(cfg(), cl, 4, nullptr, false, &in);
  }
}

TEST_F(Avx512HcTrxmKernel, ZeroDiagonalGivesInfinitiesOrNaNs) { check_zero_diagonal(configs()); }

}  // namespace
