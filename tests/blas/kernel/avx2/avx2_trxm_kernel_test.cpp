// Packed triangular micro-kernels of the avx2 set, bit for bit against the
// scalar model of packed_trxm_model.h with the set's schemes
// (avx2_trx_configs.h). The 64-bit program runs both tiles.
#include "tests/blas/kernel/avx2/avx2_trx_configs.h"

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

const std::vector<Config>& configs() { return zmt_test::avx2_trx_configs(); }

class Avx2TrxmKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx2fma)
      GTEST_SKIP() << "this processor (or emulator) cannot run AVX2 and FMA code";
  }
};

// Every strip height and block width, offsets 0, 5 and 12.
TEST_F(Avx2TrxmKernel, EveryKernelMatchesTheModelOverTheTable) {
  check_table(configs(), {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 23, 24},
                          {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                          {0, 5, 12}});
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

// Panels that end right at an unreadable page. Native runs only: the
// emulator's scalar fused multiply-add reads 16 bytes from a memory operand
// of 8 (the 64-bit build checks both tiles natively).
TEST_F(Avx2TrxmKernel, ReadsNothingPastThePanels) {
  if (std::string(ZMT_TEST_EMULATOR) != "")
    GTEST_SKIP() << "under " << ZMT_TEST_EMULATOR
                 << " a scalar FMA with a memory operand reads past its 8 bytes";
  check_page_end(configs(), {5, 12, 13}, {3, 4, 7});
}

TEST_F(Avx2TrxmKernel, SplitCallsAtStripBoundariesGiveTheSameBits) {
  for (const Config& cfg : configs()) check_split_calls(cfg, 12, 4);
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

TEST_F(Avx2TrxmKernel, ZeroDiagonalGivesInfinitiesOrNaNs) { check_zero_diagonal(configs()); }

}  // namespace
