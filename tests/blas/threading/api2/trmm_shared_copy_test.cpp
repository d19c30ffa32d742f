// The parallel leaf handed the triangular multiply (operation 7) on the left:
// from 2501 x 257 on, the threads share one packed panel of the triangle
// that thread 0 packs; below, each runs the set's driver on its slice. On
// the plain-loop test set against a plain triangular multiply, for both
// triangles with unit and non-unit diagonals, alpha 0, and packing memory
// that cannot be had (shared panel, one thread's panel, and a failure of an
// earlier leaf of the same call), which must give the same product through
// the fallback without a hang or a leak.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "blas/dtrsm_internal.h"
#include "blas/threading/api2/gemm_api2.h"
#include "blas/threading/api2/trsm_api2.h"
#include "support/api2_test_set.h"
#include "support/blas_values.h"

namespace {

namespace set = zmt_test::api2set;

#if ZMT_BITS == 32
constexpr int kCpuType = 7;
#else
constexpr int kCpuType = 6;
#endif

// Small blocks, so the product runs through many block columns and several
// row panels per block.
const set::Blocks kBlocks{100, 300, 40};

struct Multiply {
  char uplo, trans, diag;
  zmt_int m, n, lda, ldb;
  double alpha;
  std::vector<double> a, b;

  Multiply(const char* letters, zmt_int m_, zmt_int n_, double alpha_)
      : uplo(letters[0]), trans(letters[1]), diag(letters[2]), m(m_), n(n_), alpha(alpha_) {
    lda = m + 1;
    ldb = m + 2;
    a = set::sparse_triangle(m, lda, uplo == 'U', diag == 'U', static_cast<int>(m + n));
    b.resize(static_cast<std::size_t>(ldb * n));
    for (std::size_t i = 0; i < b.size(); ++i)
      b[i] = zmt_test::hashed_value(static_cast<zmt_int>(i), 3);
  }
  std::string name() const {
    return std::string{uplo, trans, diag} + " " + std::to_string(m) + "x" + std::to_string(n) +
           " alpha=" + std::to_string(alpha);
  }
  std::vector<double> reference() const {
    const auto entries = set::op_entries(a, m, lda, uplo == 'U', trans == 'N', diag == 'U');
    return set::multiply(entries, true, m, n, alpha, b, ldb);
  }
  // Runs the leaf on `threads` threads over x (a copy of B) with the
  // given thread_info's failure flag.
  void leaf(std::vector<double>& x, int threads, std::int32_t* failure) const {
    const char u[2] = {uplo, 0}, t[2] = {trans, 0}, d[2] = {diag, 0};
    zmt_dtrsm::Api2Call call =
        zmt_dtrsm::api2_call("L", u, t, d, &m, &n, &alpha, a.data(), &lda, x.data(), &ldb);
    call.op.operation = ZMT_OP_TRMM;
    thread_info info = call.info;
    info.failure = failure;
    info.requested_threads = info.threads = threads;
    omp_driver_v2_leaf(call.op, call.a, call.b, info);
  }
  std::vector<double> run(int threads) const {
    std::vector<double> x = b;
    std::int32_t failure = 0;
    leaf(x, threads, &failure);
    return x;
  }
};

::testing::AssertionResult agrees(const Multiply& p, const std::vector<double>& x) {
  const std::vector<double> want = p.reference();
  for (zmt_int j = 0; j < p.n; ++j)
    for (zmt_int i = 0; i < p.ldb; ++i) {
      const std::size_t e = static_cast<std::size_t>(i + j * p.ldb);
      const double bound =
          i < p.m ? 256 * std::numeric_limits<double>::epsilon() * (1 + std::fabs(want[e])) : 0.0;
      if (!(std::fabs(x[e] - want[e]) <= bound))
        return ::testing::AssertionFailure()
               << "B(" << i << "," << j << ") = " << x[e] << ", want " << want[e];
    }
  return ::testing::AssertionSuccess();
}

// Panels the shared scheme packs for m rows: block columns of kb (lower:
// aligned to the bottom, upper: to the top), each with row panels of mb
// from the block's first row to the bottom (lower) or from row 0 to the
// block's last row (upper).
int panels(zmt_int m, zmt_int kb, zmt_int mb, bool lower) {
  const auto ceil_div = [](zmt_int a, zmt_int b) { return static_cast<int>((a + b - 1) / b); };
  int count = 0;
  if (lower) {
    for (zmt_int l = m - (m % kb ? m % kb : kb); l >= 0; l -= kb) count += ceil_div(m - l, mb);
  } else {
    for (zmt_int l = 0; l < m; l += kb) count += ceil_div(std::min(m, l + kb), mb);
  }
  return count;
}

class TrmmSharedCopy : public ::testing::Test {
 protected:
  void SetUp() override { set::set_blocks(kBlocks); }
  set::Binding bound_{kCpuType};
};

// Letters uplo, transa, diag: op(A) lower for LN and UT, upper for UN and LT.
class TrmmSharedCopyLetters : public TrmmSharedCopy,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(TrmmSharedCopyLetters, MatchesThePlainMultiply) {
  const int threads = 4;
  const char* letters = GetParam();
  const Multiply p(letters, 2501, 257, letters[0] == 'U' ? 2.0 : -0.5);
  EXPECT_TRUE(agrees(p, p.run(threads))) << p.name();
  const set::Log log = set::snapshot();
  const bool lower = (p.uplo == 'L') == (p.trans == 'N');
  EXPECT_EQ(log.gets[ZMT_BUF_A], 1);
  EXPECT_EQ(log.gets[ZMT_BUF_B], threads);
  EXPECT_EQ(log.live, 0);
  EXPECT_TRUE(log.drivers.empty());
  EXPECT_TRUE(log.fallbacks.empty());
  EXPECT_GT(log.tri_kernels, 0);
  // Only thread 0 packs the triangle, once per panel; a unit diagonal is
  // set in every packed panel.
  EXPECT_EQ(std::count(log.triangle_packers.begin(), log.triangle_packers.end(), 0),
            static_cast<long>(log.triangle_packers.size()));
  const zmt_int mr = kCpuType == ZMT_CPU_AVX2 ? 12 : 8;
  const zmt_int kbr = (kBlocks.kb + mr - 1) / mr * mr;
  const int n_panels = panels(p.m, kbr, kBlocks.mb, lower);
  EXPECT_EQ(static_cast<int>(log.triangle_packers.size()), n_panels);
  EXPECT_EQ(log.diag_scales, p.diag == 'U' ? n_panels : 0);
}

INSTANTIATE_TEST_SUITE_P(BothTrianglesBothDiagonals, TrmmSharedCopyLetters,
                         ::testing::Values("LNN", "UTU", "UNN", "LTU"));

TEST_F(TrmmSharedCopy, BelowTheSizesEachThreadRunsTheDriver) {
  for (const auto& shape : {std::pair<zmt_int, zmt_int>{2500, 257}, {2501, 256}}) {
    const Multiply p("LNU", shape.first, shape.second, 2.0);
    set::reset_log();
    EXPECT_TRUE(agrees(p, p.run(3))) << p.name();
    const set::Log log = set::snapshot();
    EXPECT_EQ(log.drivers.size(), 3u) << p.name();
    EXPECT_EQ(log.gets[ZMT_BUF_A], 0) << p.name();
    EXPECT_TRUE(log.triangle_packers.empty()) << p.name();
  }
}

TEST_F(TrmmSharedCopy, OneThreadRunsTheDriverOnEverything) {
  const Multiply p("UNN", 2501, 257, 1.0);
  EXPECT_TRUE(agrees(p, p.run(1)));
  const set::Log log = set::snapshot();
  ASSERT_EQ(log.drivers.size(), 1u);
  EXPECT_EQ(log.drivers[0].columns, 257);
  EXPECT_EQ(log.gets[ZMT_BUF_A], 0);
}

TEST_F(TrmmSharedCopy, AlphaZeroZeroesBAndAllocatesNothing) {
  Multiply p("LNN", 2501, 257, 0.0);
  for (zmt_int j = 0; j < p.n; j += 5) p.b[static_cast<std::size_t>(7 + j * p.ldb)] = zmt_test::kNaN;
  const std::vector<double> x = p.run(4);
  for (zmt_int j = 0; j < p.n; ++j)
    for (zmt_int i = 0; i < p.m; ++i)
      ASSERT_TRUE(zmt_test::same_bits(x[static_cast<std::size_t>(i + j * p.ldb)], 0.0))
          << i << "," << j;
  const set::Log log = set::snapshot();
  EXPECT_EQ(log.gets[ZMT_BUF_A] + log.gets[ZMT_BUF_B], 0);
  EXPECT_TRUE(log.fallbacks.empty());
}

// Every thread completes its slice through the fallback; all memory that
// was obtained is released.
void expect_fallback(const Multiply& p, const std::vector<double>& x, int threads) {
  EXPECT_TRUE(agrees(p, x)) << p.name();
  const set::Log log = set::snapshot();
  EXPECT_EQ(log.fallbacks.size(), static_cast<std::size_t>(threads)) << p.name();
  EXPECT_EQ(log.live, 0) << p.name();
  EXPECT_TRUE(log.drivers.empty()) << p.name();
}

TEST_F(TrmmSharedCopy, FailedSharedPanelFallsBack) {
  for (const char* letters : {"LNN", "UNU"}) {
    const Multiply p(letters, 2501, 257, 2.0);
    set::reset_log();
    set::fail_gets(ZMT_BUF_A);
    const auto x = p.run(4);
    expect_fallback(p, x, 4);
    EXPECT_EQ(set::snapshot().gets[ZMT_BUF_B], 0) << p.name();
  }
}

// One thread's own panel fails right after the first barrier, while the
// others may still be testing the shared panel: all of them still agree.
// Many threads on few cores, to give slow threads a chance.
class TrmmSharedCopyThreads : public TrmmSharedCopy, public ::testing::WithParamInterface<int> {};

TEST_P(TrmmSharedCopyThreads, FailedThreadPanelFallsBackOnEveryThread) {
  const int threads = GetParam();
  for (const char* letters : {"LTN", "UTU"}) {
    const Multiply p(letters, 2501, 257, -0.5);
    set::reset_log();
    set::fail_gets(ZMT_BUF_B, threads == 2 ? 1 : 2);
    const auto x = p.run(threads);
    expect_fallback(p, x, threads);
    EXPECT_EQ(set::snapshot().failed_gets, 1) << p.name();
  }
}

INSTANTIATE_TEST_SUITE_P(Teams, TrmmSharedCopyThreads, ::testing::Values(2, 5, 16));

// Once a leaf of a call failed, a later leaf of the same call falls back
// even when its own memory can be had, and frees its shared panel.
TEST_F(TrmmSharedCopy, EarlierFailureOfTheCallMakesLaterLeavesFallBack) {
  const Multiply p("LNU", 2501, 257, 2.0);
  std::int32_t failure = 0;
  std::vector<double> first = p.b, second = p.b;
  set::fail_gets(ZMT_BUF_B, 3);
  p.leaf(first, 4, &failure);
  EXPECT_EQ(failure, 1);
  EXPECT_TRUE(agrees(p, first));
  set::fail_gets(0);
  set::reset_log();
  p.leaf(second, 4, &failure);
  expect_fallback(p, second, 4);
  EXPECT_EQ(set::snapshot().gets[ZMT_BUF_A], 1);
}

}  // namespace
