// Triangular solves end to end through the generic entry zmt_blas_dtrsm on
// the baseline set's routines: every option combination, sizes around the
// blocking boundaries, alpha 0, 1 and -2, one and eight threads; this covers
// the one-vector path (through DTRSV) and the threading driver's slices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/blas_values.h"
#include "blas/blas.h"
#include "service/threads/threads.h"

namespace {

using zmt_test::same_bits;
using zmt_test::trsm_case;
using zmt_test::hashed_value;
using zmt_test::kNaN;
using zmt_test::ScopedThreads;
using zmt_test::under_emulator;

using idx = zmt_int;
constexpr double kEps = std::numeric_limits<double>::epsilon();

// Sets the calling thread's BLAS thread count for one scope.
std::vector<double> make_a(idx k, idx lda, bool unit) {
  std::vector<double> a(std::max<idx>(lda * k, 1));
  for (idx j = 0; j < k; ++j) {
    for (idx i = 0; i < lda; ++i) a[i + j * lda] = hashed_value(i * 11 + j * 3, 1) / std::sqrt(k + 1.0);
    a[j + j * lda] = unit ? kNaN : (j % 3 ? 1.0 : -1.0) * (2.0 + hashed_value(j, 2));
  }
  return a;
}

// op(A)·X = alpha·B0 (side L) or X·op(A) = alpha·B0 (side R), per element,
// and nothing outside the m x n block changed.
::testing::AssertionResult solved(const trsm_case& c, idx m, idx n, double alpha,
                                  const std::vector<double>& a, idx lda,
                                  const std::vector<double>& x, const std::vector<double>& b0,
                                  idx ldb) {
  const idx k = c.left ? m : n;
  auto opA = [&](idx i, idx j) -> double {
    const idx r = c.notrans ? i : j, s = c.notrans ? j : i;
    if (r == s) return c.nonunit ? a[r + s * lda] : 1.0;
    return (c.upper ? r < s : r > s) ? a[r + s * lda] : 0.0;
  };
  for (idx j = 0; j < n; ++j) {
    for (idx i = 0; i < m; ++i) {
      double s = 0, mag = 0;
      for (idx t = 0; t < k; ++t) {
        const double p = c.left ? opA(i, t) * x[t + j * ldb] : x[i + t * ldb] * opA(t, j);
        s += p;
        mag += std::fabs(p);
      }
      const double want = alpha == 0.0 ? 0.0 : alpha * b0[i + j * ldb];
      const double bound = 8 * (k + 1) * kEps * (mag + std::fabs(want));
      if (!(std::fabs(s - want) <= bound) || (alpha == 0.0 && !same_bits(x[i + j * ldb], 0.0)))
        return ::testing::AssertionFailure()
               << "at (" << i << "," << j << "): " << s << " vs " << want;
    }
    for (idx i = m; i < ldb; ++i)
      if (!same_bits(x[i + j * ldb], b0[i + j * ldb]))
        return ::testing::AssertionFailure() << "row " << i << " outside the block changed";
  }
  return ::testing::AssertionSuccess();
}

void run_case(const trsm_case& c, idx m, idx n, double alpha) {
  const idx k = c.left ? m : n;
  const idx lda = std::max<idx>(k, 1) + 1, ldb = std::max<idx>(m, 1) + 1;
  const auto a = make_a(k, lda, !c.nonunit);
  std::vector<double> b0(std::max<idx>(ldb * std::max<idx>(n, 1), 1));
  for (idx q = 0; q < static_cast<idx>(b0.size()); ++q) b0[q] = hashed_value(q, 3);
  if (alpha == 0.0 && !b0.empty()) b0[0] = kNaN;  // overwritten with +0.0
  auto x = b0;
  zmt_blas_dtrsm(c.side(), c.uplo(), c.trans(), c.diag(), &m, &n, &alpha, a.data(), &lda, x.data(),
                 &ldb);
  EXPECT_TRUE(solved(c, m, n, alpha, a, lda, x, b0, ldb))
      << c.name() << " m=" << m << " n=" << n << " alpha=" << alpha;
}

class DefTrsmEntry : public ::testing::TestWithParam<int> {};

TEST_P(DefTrsmEntry, EveryOptionCombinationAgreesWithThePlainSolve) {
  ScopedThreads threads(GetParam());
  // Every size of {0, 1, 2, 7, 64, 65, 128, 129, 256, 1000, 1025} appears
  // as m and as n; large sizes are paired with small ones to keep the
  // reference check affordable.
  std::vector<std::pair<idx, idx>> shapes = {
      {0, 7},    {7, 0},   {1, 1},    {1, 64},    {64, 1},   {2, 129},  {129, 2},  {7, 1025},
      {1025, 7}, {65, 65}, {64, 128}, {128, 256}, {256, 64}, {1000, 2}, {2, 1000}, {129, 65}};
  if (under_emulator()) {
    // Emulated runs keep the shapes that exercise distinct paths.
    shapes = {{0, 7}, {7, 0}, {1, 64}, {64, 1}, {2, 129}, {129, 2}, {65, 65}, {7, 300}, {300, 7}};
  }
  for (int bits = 0; bits < 16; ++bits) {
    const trsm_case c{!(bits & 8), !(bits & 4), !(bits & 2), !(bits & 1)};
    for (const auto& [m, n] : shapes) {
      for (double alpha : {0.0, 1.0, -2.0}) {
        run_case(c, m, n, alpha);
        if (HasFailure()) return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, DefTrsmEntry, ::testing::Values(1, 8));

#if !ZMT_PREV_RELEASE  // the earlier programs' DTRSM solves one right-hand side as a matrix
TEST(DefTrsmEntryPaths, OneRightHandSideEqualsTheVectorSolve) {
  // alpha 1 with one column (side L) or one row (side R) is solved as a
  // vector: the same bits as a direct call of the one-vector solve.
  const idx k = 77, lda = 80;
  for (int bits = 0; bits < 16; ++bits) {
    const trsm_case c{!(bits & 8), !(bits & 4), !(bits & 2), !(bits & 1)};
    const auto a = make_a(k, lda, !c.nonunit);
    const idx m = c.left ? k : 1, n = c.left ? 1 : k, ldb = c.left ? k : 3;
    std::vector<double> x(ldb * n);
    for (idx q = 0; q < static_cast<idx>(x.size()); ++q) x[q] = hashed_value(q, 4);
    auto v = x;
    const double one = 1.0;
    zmt_blas_dtrsm(c.side(), c.uplo(), c.trans(), c.diag(), &m, &n, &one, a.data(), &lda, x.data(),
                   &ldb);
    // Side R solves the row against the transposed triangle.
    const char* vt = c.left ? c.trans() : (c.notrans ? "T" : "N");
    const idx inc = c.left ? 1 : ldb;
    zmt_blas_dtrsv(c.uplo(), vt, c.diag(), &k, a.data(), &lda, v.data(), &inc);
    for (std::size_t q = 0; q < x.size(); ++q) ASSERT_TRUE(same_bits(x[q], v[q])) << c.name();
  }
}
#endif

}  // namespace
