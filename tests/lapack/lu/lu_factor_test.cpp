// The LU factorisation through the library's driver and through the
// 32-bit-integer front ends: residuals, pivots, zero pivots, stops.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lapack/lapack.h"
#include "lapack/lu/dgetrf_path.h"
#include "tests/lapack/lu/lu_check.h"
#include "service/messages/error_handler.h"
#include "service/threads/threads.h"

namespace {

using lu_check::lu_residual;
using lu_check::random_matrix;

// Checks LU factorisations by their results: most cases build a matrix, factor a copy of it and
// judge info, the pivots and a scaled residual taken against the untouched original. The thread
// count and the progress callback outlive a single call, so the cases that change them keep the
// old value and put it back. The step-recording callback hands what it saw to its test through a
// global vector.
void expect_valid_pivots(zmt_int m, zmt_int k, const std::vector<zmt_int>& ipiv) {
  for (zmt_int i = 0; i < k; ++i) {
    // Pivots are 1-based, and step i may swap its row only with itself or a later one: with m =
    // 17, the first pivot lies in 1..17 and the last is 17.
    EXPECT_GE(ipiv[i], i + 1) << "pivot " << i;
    EXPECT_LE(ipiv[i], m) << "pivot " << i;
  }
}

void factor_and_check(zmt_int m, zmt_int n, zmt_int lda, unsigned seed) {
  const auto a0 = random_matrix(m, n, lda, seed);
  auto f = a0;
  std::vector<zmt_int> ipiv(std::max<zmt_int>(std::min(m, n), 1), 0);
  // No assertion accepts this value, so a driver that leaves info unwritten fails.
  zmt_int info = -7;
  zmt_lapack_dgetrf(&m, &n, f.data(), &lda, ipiv.data(), &info);
  ASSERT_EQ(info, 0) << m << "x" << n;
  expect_valid_pivots(m, std::min(m, n), ipiv);
  EXPECT_LT(lu_residual(m, n, a0, f, lda, ipiv), 10.0) << m << "x" << n;
}

TEST(LuFactor, ShapesAcrossPathsAndThreadCounts) {
  struct shape { zmt_int m, n, lda; };
  // Where lda exceeds m, as in {64, 64, 70}, code that takes the row count for the column stride
  // shows up in the residual.
  const shape shapes[] = {{17, 17, 17}, {64, 64, 70}, {65, 65, 65}, {100, 100, 101},
                          {300, 40, 301},  {40, 300, 40}, {500, 500, 512}, {3000, 20, 3000}};
  for (int threads : {1, 3}) {
    const int saved = zmt_serv_set_num_threads_local(threads);
    // The seed depends on the shape alone (17 x 17 gives 136), so both thread counts factor the
    // same matrix.
    for (const shape& s : shapes) factor_and_check(s.m, s.n, s.lda, unsigned(s.m * 7 + s.n));
    zmt_serv_set_num_threads_local(saved);
  }
}

// A matrix for which the driver chooses a parallel algorithm: the pivots of
// the sequential LU (unambiguous by construction) and a small residual.
TEST(LuFactor, ParallelChoicesPivotLikeTheSequentialLu) {
  const int saved = zmt_serv_set_num_threads_local(4);
  // The emulated 32-bit program takes 300, which the driver sends down the
  // path (and team) it chooses for 700.
  const zmt_int full = 700;
  zmt_int m = ZMT_BITS == 32 ? 300 : full, n = m, lda = m, info = 0;
  // The thread count has to be set before this, since the choice depends on it.
  const dgetrf_choice here = zmt_lapack_dgetrf_choice(m, n), there = zmt_lapack_dgetrf_choice(full, full);
  ASSERT_EQ(here.path, there.path);
  ASSERT_EQ(here.threads, there.threads);
  const auto a0 = lu_check::clear_pivot_matrix(m, n, lda, 21);
  auto f = a0, g = a0;
  std::vector<zmt_int> ipiv_f(n), ipiv_g(n);
  zmt_lapack_dgetrf(&m, &n, f.data(), &lda, ipiv_f.data(), &info);
  ASSERT_EQ(info, 0);
  // The sequential reference factors its own copy of the same matrix, so the pivots can be
  // compared exactly.
  zmt_lapack_xdgetrf(&m, &n, g.data(), &lda, ipiv_g.data(), &info);
  zmt_serv_set_num_threads_local(saved);
  EXPECT_EQ(ipiv_f, ipiv_g);
  EXPECT_LT(lu_residual(m, n, a0, f, lda, ipiv_f), 10.0);
}

TEST(LuFactor, ExactlyZeroColumnGivesItsIndexAndFinishes) {
  zmt_int m = 60, n = 60, lda = 60;
  auto a0 = random_matrix(m, n, lda, 3);
  for (zmt_int i = 0; i < m; ++i) {
    a0[i + 9 * lda] = 0.0;   // column 10 is zero
    a0[i + 30 * lda] = 0.0;  // a later zero column does not change info
  }
  auto f = a0;
  std::vector<zmt_int> ipiv(n);
  zmt_int info = 0;
  zmt_lapack_dgetrf(&m, &n, f.data(), &lda, ipiv.data(), &info);
  // Row swaps and updates leave a zero column exactly zero, so its pivot is exactly zero and info
  // is its 1-based index.
  EXPECT_EQ(info, 10);
  EXPECT_LT(lu_residual(m, n, a0, f, lda, ipiv), 10.0);
}

// A nonzero return asks the factorisation to stop.
int stop_at_first(const int32_t*, const int32_t*, const char*, int) { return 1; }

TEST(LuFactor, ProgressCallbackStopGivesMinus1002) {
  const zmt_progress_fn saved = zmt_serv_set_progress(stop_at_first);
  for (int threads : {1, 4}) {
    const int saved_threads = zmt_serv_set_num_threads_local(threads);
    zmt_int m = 200, n = 200, lda = 200, info = 0;
    auto a = random_matrix(m, n, lda, 9);
    std::vector<zmt_int> ipiv(n);
    zmt_lapack_dgetrf(&m, &n, a.data(), &lda, ipiv.data(), &info);
    EXPECT_EQ(info, -1002) << threads << " threads";
    zmt_serv_set_num_threads_local(saved_threads);
  }
  zmt_serv_set_progress(saved);
}

std::vector<int> g_steps;
// Copies exactly six characters, so name need not be null-terminated. The push takes no lock: use
// this callback only where one thread at a time reports progress.
int record_steps(const int32_t*, const int32_t* step, const char* name, int) {
  EXPECT_STREQ(std::string(name, 6).c_str(), "DGETRF");
  g_steps.push_back(*step);
  return 0;
}

TEST(LuFactor, ProgressStepsAreTheRightEdgesOfTheLeaves) {
  const zmt_progress_fn saved = zmt_serv_set_progress(record_steps);
  // The vector is global, so steps from an earlier run would break the order check.
  g_steps.clear();
  zmt_int m = 300, n = 300, lda = 300, info = 0, thread = 0, offset = 0;
  auto a = random_matrix(m, n, lda, 11);
  std::vector<zmt_int> ipiv(n);
  ASSERT_EQ(zmt_lapack_dgetrf_local(&m, &n, a.data(), &lda, ipiv.data(), &info, &thread, &offset),
            0);
  zmt_serv_set_progress(saved);
  ASSERT_FALSE(g_steps.empty());
  // The last leaf ends at the last column, 300.
  EXPECT_EQ(g_steps.back(), 300);
  EXPECT_TRUE(std::is_sorted(g_steps.begin(), g_steps.end()));
}

TEST(LuFactor, UnblockedLuDividesByTinyPivotsAndPicksTheFirstOfTies) {
  // Column 1: a tie between rows 2 and 3 (the first wins) of a subnormal-
  // range pivot, so the column is divided, not multiplied by a reciprocal
  // that would overflow.
  zmt_int m = 3, n = 1, lda = 3, info = 0;
  // Below the smallest normal double, 2^-1022: the reciprocal, 2^1030, would be infinite, while
  // tiny / 4 is still exact.
  const double tiny = 0x1p-1030;
  std::vector<double> a = {tiny / 4, tiny, -tiny};
  std::vector<zmt_int> ipiv(1);
  zmt_lapack_dgetf2(&m, &n, a.data(), &lda, ipiv.data(), &info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(ipiv[0], 2);
  // After rows 1 and 2 are swapped the column is {tiny, tiny/4, -tiny}; dividing by tiny gives
  // exactly 0.25 and -1.
  EXPECT_EQ(a[1], 0.25);
  EXPECT_EQ(a[2], -1.0);
  zmt_int one = 1;
  std::vector<double> z = {0.0};
  zmt_lapack_dgetf2(&one, &one, z.data(), &one, ipiv.data(), &info);
  // A zero pivot is reported in info, yet the pivot index is still written.
  EXPECT_EQ(info, 1);
  EXPECT_EQ(ipiv[0], 1);
}

TEST(LuFactor, EmptyDimensionsTouchNothing) {
  // Scalars with distinctive values stand in for the arrays, so a stray write to either shows;
  // info starts nonzero to prove that it is set.
  zmt_int m = 0, n = 17, lda = 1, info = 5;
  double guard = 42.0;
  zmt_int ipiv = -3;
  zmt_lapack_dgetrf(&m, &n, &guard, &lda, &ipiv, &info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(guard, 42.0);
  EXPECT_EQ(ipiv, -3);
}

}  // namespace
