// The team LU's building blocks: team formation in the main region, the row
// bands of the unblocked team LU, and the team panel factorisation on 1 to
// 8 members (pivots as the recursive LU's, progress steps, ties, zero
// columns, NaN candidates, stops agreed by the whole team, the record idle
// after every call).
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lapack/lapack.h"
#include "tests/lapack/lu/lu_check.h"
#include "lapack/team/team_lu.h"
#include "lapack/team/team_sync.h"
#include "service/messages/error_handler.h"
#include "support/blas_values.h"

namespace {

// ---- team formation ----------------------------------------------------------

TEST(TeamPlace, TeamsRanksAndTheFirstPanelGroup) {
  struct row {
    zmt_int N, T, teams, group;
    std::vector<std::pair<zmt_int, zmt_int>> team_rank;  // by thread
    std::vector<zmt_int> tsize;                          // by thread
  };
  const row rows[] = {
      {8, 1, 8, 4, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}},
       {1, 1, 1, 1, 1, 1, 1, 1}},
      {8, 2, 4, 4, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}},
       {2, 2, 2, 2, 2, 2, 2, 2}},
      {6, 4, 1, 4, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}, {6, 6, 6, 6, 6, 6}},
      {10, 4, 2, 8,
       {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}},
       {4, 4, 4, 4, 6, 6, 6, 6, 6, 6}},
      {3, 2, 1, 2, {{0, 0}, {0, 1}, {0, 2}}, {3, 3, 3}},
      {2, 1, 2, 1, {{0, 0}, {1, 0}}, {1, 1}},
  };
  for (const row& r : rows) {
    for (zmt_int t = 0; t < r.N; ++t) {
      const team_place p = zmt_lapack_team_place(t, r.N, r.T);
      const std::string what = "N = " + std::to_string(r.N) + ", T = " + std::to_string(r.T) +
                               ", thread " + std::to_string(t);
      EXPECT_EQ(p.teams, r.teams) << what;
      EXPECT_EQ(p.team, r.team_rank[t].first) << what;
      EXPECT_EQ(p.rank, r.team_rank[t].second) << what;
      EXPECT_EQ(p.tsize, r.tsize[t]) << what;
      EXPECT_EQ(p.group, r.group) << what;
    }
  }
  // 73 threads and more: the group stops at 72; thread N - 1 never in it.
  for (zmt_int N : {73, 100, 300}) EXPECT_EQ(zmt_lapack_team_place(0, N, 1).group, 72) << N;
  for (zmt_int N = 2; N <= 80; ++N) EXPECT_LT(zmt_lapack_team_place(0, N, 1).group, N) << N;
}

TEST(TeamBands, RowBandsLeaveRankZeroTwoNRowsShort) {
  // m = 40, n = 8, two members: an even share is 24 rows; rank 0 keeps 8.
  const zmt_lu::share b0 = zmt_lu::leaf_band(0, 2, 40, 8), b1 = zmt_lu::leaf_band(1, 2, 40, 8);
  EXPECT_EQ(b0.first, 0);
  EXPECT_EQ(b0.count, 8);
  EXPECT_EQ(b1.first, 8);
  EXPECT_EQ(b1.count, 32);
  // Bands are contiguous, ordered by rank and cover every row.
  for (zmt_int T : {1, 3, 5, 8})
    for (zmt_int m : {7, 40, 130}) {
      zmt_int next = 0;
      for (zmt_int r = 0; r < T; ++r) {
        const zmt_lu::share b = zmt_lu::leaf_band(r, T, m, 8);
        EXPECT_EQ(b.first, next) << T << " " << m << " " << r;
        next = b.first + b.count;
      }
      EXPECT_EQ(next, m) << T << " " << m;
    }
}

// ---- the team panel factorisation --------------------------------------------

std::mutex g_mu;
std::vector<std::pair<int, int>> g_calls;  // (thread, step) of every progress call
int g_stop_step = 0;                         // 0: never stop
int g_stop_thread = -1;                      // -1: every thread stops
int record_progress(const int32_t* thread, const int32_t* step, const char*, int) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_calls.emplace_back(*thread, *step);
  if (g_stop_step == 0 || *step < g_stop_step) return 0;
  return g_stop_thread < 0 || g_stop_thread == *thread ? 1 : 0;
}

class TeamPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = zmt_serv_set_progress(record_progress);
    g_calls.clear();
    g_stop_step = 0;
    g_stop_thread = -1;
  }
  void TearDown() override { zmt_serv_set_progress(saved_); }

  struct result {
    std::vector<double> f;
    std::vector<zmt_int> ipiv;
    zmt_int info = -99;
    std::vector<int> returned;  // by rank
  };

  // The panel factored by `members` threads of one region; thread t is
  // rank t and passes thread number 100 + t.
  result factor(zmt_int members, zmt_int m, zmt_int n, zmt_int lda, const std::vector<double>& a0,
                zmt_int offset = 0) {
    result r;
    r.f = a0;
    r.ipiv.assign(size_t(std::min(m, n)), 0);
    r.info = 0;
    r.returned.assign(size_t(members), -1);
    zmt_team_panel_sync_idle(&sync_, members);
    int granted = 0;
#pragma omp parallel num_threads(int(members))
    {
      zmt_lapack_omp_parallel_enter();
      const zmt_int t = omp_get_thread_num(), thread = 100 + t;
      if (t == 0) granted = omp_get_num_threads();
      r.returned[size_t(t)] = zmt_lapack_dgetrf_local_team(&sync_, &t, &members, &m, &n,
                                                           r.f.data(), &lda, r.ipiv.data(),
                                                           &r.info, &thread, &offset);
      zmt_lapack_omp_parallel_exit();
    }
    EXPECT_EQ(granted, members) << "the region must run with every member";
    return r;
  }

  // phase 0 and every slot of ranks 1 and up empty.
  ::testing::AssertionResult idle(zmt_int members) const {
    if (sync_.phase.load() != 0) return ::testing::AssertionFailure() << "phase " << sync_.phase.load();
    for (zmt_int r = 1; r < members; ++r)
      if (sync_.cand_mag[r].load() != -1.0)
        return ::testing::AssertionFailure() << "slot " << r << " holds " << sync_.cand_mag[r].load();
    return ::testing::AssertionSuccess();
  }

  alignas(64) team_panel_sync sync_;

 private:
  zmt_progress_fn saved_ = nullptr;
};

std::vector<zmt_int> recursive_pivots(zmt_int m, zmt_int n, zmt_int lda,
                                      const std::vector<double>& a0, zmt_int* info = nullptr) {
  auto f = a0;
  std::vector<zmt_int> ipiv(size_t(std::min(m, n)));
  zmt_int i = 0;
  zmt_lapack_xdgetrf(&m, &n, f.data(), &lda, ipiv.data(), &i);
  if (info) *info = i;
  return ipiv;
}

TEST_F(TeamPanel, OneToEightMembersPivotLikeTheRecursiveLu) {
  struct shape {
    zmt_int m, n, lda;
  };
  const shape shapes[] = {{40, 8, 40}, {200, 24, 203}, {300, 100, 300}, {57, 57, 60}, {30, 45, 30}};
  unsigned seed = 1;
  for (const shape& s : shapes) {
    const auto a0 = lu_check::clear_pivot_matrix(s.m, s.n, s.lda, seed++);
    const auto want = recursive_pivots(s.m, s.n, s.lda, a0);
    for (zmt_int members = 1; members <= 8; ++members) {
      // Under the emulator: one member, two, three (bands of unequal rows)
      // and eight.
      if (zmt_test::under_emulator() && members > 3 && members < 8) continue;
      const std::string what = std::to_string(s.m) + "x" + std::to_string(s.n) + " on " +
                               std::to_string(members);
      const result r = factor(members, s.m, s.n, s.lda, a0);
      EXPECT_EQ(r.info, 0) << what;
      EXPECT_EQ(r.ipiv, want) << what;
      EXPECT_LT(lu_check::lu_residual(s.m, s.n, a0, r.f, s.lda, r.ipiv), 10.0) << what;
      EXPECT_TRUE(idle(members)) << what;
      EXPECT_EQ(std::count(r.returned.begin(), r.returned.end(), 0), members) << what;
    }
  }
}

// Every member reports once per leaf, at offset + the columns done.
TEST_F(TeamPanel, EveryMemberReportsEachLeaf) {
  struct row {
    zmt_int n, members, offset;
    std::vector<int> steps;
  };
  std::vector<int> leaves240;
  for (int s = 8; s <= 240; s += 8) leaves240.push_back(1000 + s);
  const row rows[] = {
      {8, 3, 0, {8}},
      {5, 2, 40, {45}},
      {24, 4, 0, {8, 16, 24}},
      {24, 2, 500, {508, 516, 524}},
      {240, 3, 1000, leaves240},  // 128 + 112, 112 = 64 + 48, 48 = 32 + 16
  };
  for (const row& c : rows) {
    const zmt_int m = c.n + 37;
    g_calls.clear();
    const auto a0 = lu_check::clear_pivot_matrix(m, c.n, m, 7);
    factor(c.members, m, c.n, m, a0, c.offset);
    for (zmt_int t = 0; t < c.members; ++t) {
      std::vector<int> steps;
      for (const auto& call : g_calls)
        if (call.first == 100 + t) steps.push_back(call.second);
      EXPECT_EQ(steps, c.steps) << "n = " << c.n << ", member " << t;
    }
    EXPECT_EQ(g_calls.size(), c.steps.size() * size_t(c.members)) << "n = " << c.n;
  }
}

// Equal magnitudes in two bands: the lower rank's (the upper row) wins.
// m = 64, n = 8 on four members: rank 0 has no rows, ranks 1 to 3 have rows
// 1-24, 25-48 and 49-64.
TEST_F(TeamPanel, TiesGoToTheTopmostRow) {
  const zmt_int m = 64, n = 8;
  auto a0 = lu_check::random_matrix(m, n, m, 3);
  for (zmt_int i = 0; i < m; ++i) a0[i] *= 0.25;
  a0[29] = -2.0;  // row 30, rank 2
  a0[49] = 2.0;   // row 50, rank 3
  a0[40] = 2.0;   // row 41, rank 2 again, below row 30
  const result r = factor(4, m, n, m, a0);
  EXPECT_EQ(r.ipiv[0], 30);
  EXPECT_EQ(r.ipiv, recursive_pivots(m, n, m, a0));
  EXPECT_TRUE(idle(4));
}

// A column zero from the diagonal down: no exchange, info names it, the
// rest of the panel is factored as by the recursive LU.
TEST_F(TeamPanel, ZeroColumnKeepsTheDiagonalRowAndSetsInfo) {
  const zmt_int m = 90, n = 24;
  auto a0 = lu_check::clear_pivot_matrix(m, n, m, 11);
  for (zmt_int i = 0; i < m; ++i) a0[i + 10 * m] = a0[i + 17 * m] = 0.0;
  zmt_int want_info = 0;
  const auto want = recursive_pivots(m, n, m, a0, &want_info);
  ASSERT_EQ(want_info, 11);
  for (zmt_int members : {1, 3, 6}) {
    const result r = factor(members, m, n, m, a0);
    EXPECT_EQ(r.info, 11) << members;
    EXPECT_EQ(r.ipiv[10], 11) << members;
    EXPECT_EQ(r.ipiv, want) << members;
    EXPECT_LT(lu_check::lu_residual(m, n, a0, r.f, m, r.ipiv), 10.0) << members;
    EXPECT_TRUE(idle(members)) << members;
  }
}

// A NaN candidate counts as arrived and never beats a number when a higher
// rank offers it. m = 40, n = 8 on two members: rank 1 has rows 9-40.
TEST_F(TeamPanel, NaNCandidateArrivesAndDoesNotWinFromAHigherRank) {
  const zmt_int m = 40, n = 8;
  auto a0 = lu_check::random_matrix(m, n, m, 5);
  for (zmt_int i = 0; i < m; ++i) a0[i] *= 0.25;
  a0[3] = 3.0;
  a0[20] = std::numeric_limits<double>::quiet_NaN();
  const result r = factor(2, m, n, m, a0);
  EXPECT_EQ(r.ipiv[0], 4);
  EXPECT_TRUE(idle(2));
  for (int x : r.returned) EXPECT_EQ(x, 0);
}

// The unblocked team LU alone, a one-column leaf then a wider one on the
// same record: the second must not see the first's row release.
TEST_F(TeamPanel, UnblockedTeamLuAfterANarrowerLeaf) {
  const zmt_int m = 120, lda = 120, members = 3;
  const auto a0 = lu_check::clear_pivot_matrix(m, 8, lda, 21);
  zmt_team_panel_sync_idle(&sync_, members);
  for (int repeat = 0; repeat < 20; ++repeat) {
    std::vector<double> f = a0, narrow(a0.begin(), a0.begin() + m);
    std::vector<zmt_int> ipiv(8, 0), narrow_ipiv(1, 0);
    zmt_int info = -5, narrow_info = -5;
#pragma omp parallel num_threads(int(members))
    {
      zmt_lapack_omp_parallel_enter();
      const zmt_int t = omp_get_thread_num(), one = 1, eight = 8;
      zmt_lapack_dgetf2_team(&sync_, &t, &members, &m, &one, narrow.data(), &m, narrow_ipiv.data(),
                             &narrow_info);
      zmt_lapack_dgetf2_team(&sync_, &t, &members, &m, &eight, f.data(), &lda, ipiv.data(), &info);
      zmt_lapack_omp_parallel_exit();
    }
    auto g = a0;
    std::vector<zmt_int> want(8);
    zmt_int want_info = 0;
    const zmt_int eight = 8;
    zmt_lapack_dgetf2(&m, &eight, g.data(), &lda, want.data(), &want_info);
    ASSERT_EQ(info, 0);
    ASSERT_EQ(ipiv, want) << "repeat " << repeat;
    ASSERT_LT(lu_check::lu_residual(m, 8, a0, f, lda, ipiv), 10.0) << "repeat " << repeat;
    ASSERT_TRUE(idle(members));
  }
}

// A stop asked by every member, or by one member only, ends the call for
// the whole team at that leaf: every member returns 1, the record is idle,
// no further leaf is reported.
TEST_F(TeamPanel, StopIsAgreedByTheWholeTeam) {
  struct row {
    zmt_int members;
    int stop_step, stop_thread;
    const char* what;
  };
  const row rows[] = {
      {4, 8, -1, "every member at the first leaf"},
      {4, 16, -1, "every member at the second leaf"},
      {5, 16, 102, "one worker only"},
      {3, 24, 100, "rank 0 only"},
      {1, 8, -1, "a team of one"},
  };
  const zmt_int m = 100, n = 40;
  const auto a0 = lu_check::clear_pivot_matrix(m, n, m, 4);
  for (const row& c : rows) {
    g_calls.clear();
    g_stop_step = c.stop_step;
    g_stop_thread = c.stop_thread;
    const result r = factor(c.members, m, n, m, a0);
    EXPECT_EQ(std::count(r.returned.begin(), r.returned.end(), 1), c.members) << c.what;
    EXPECT_TRUE(idle(c.members)) << c.what;
    for (const auto& call : g_calls) EXPECT_LE(call.second, c.stop_step) << c.what;
  }
}

}  // namespace
