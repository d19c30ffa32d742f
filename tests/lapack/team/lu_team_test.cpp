// The team-based parallel LU: called directly with a team size and region
// size (every row of the team formation table), on the baseline set (full
// scheduler, per-member products) and with the team GEMM stand-in (light
// scheduler, packed panels); the tall-and-skinny path; zero pivots wherever
// they fall; stops by the progress callback from every part, for every
// member or one only, ending in -1002 with nothing leaked; fallbacks without
// memory, without a working team GEMM and without enough threads; and the
// driver routing large factorisations to it.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "blas/dispatch/dispatch_internal.h"
#include "blas/dispatch/kset_built.h"
#include "lapack/lu/dgetrf_path.h"
#include "lapack/lapack.h"
#include "tests/lapack/lu/lu_check.h"
#include "lapack/team/team_lu.h"
#include "service/cpu/cbwr.h"
#include "service/cpu/cbwr_internal.h"
#include "service/cpu/cpu_detect.h"
#include "service/cpu/cpu_detect_internal.h"
#include "service/messages/error_handler.h"
#include "service/memory/memory.h"
#include "service/threads/threads.h"
#include "support/host_cpu.h"
#include "support/no_memory.h"
#include "support/team_gemm_standin.h"

namespace {

// The emulated 32-bit program is much slower: smaller matrices there.
constexpr bool kEmulated = ZMT_BITS == 32;
// The 32-bit program never makes a team GEMM (its LU keeps light = 0).
constexpr bool kTeamGemm = ZMT_BITS != 32;
// The CPU type whose tuning tables give NB = 24 and T = 1 at n = 1000.
constexpr int kAvx2Type = ZMT_BITS == 32 ? 7 : 5;

zmt_int ask(zmt_int ispec, zmt_int m, zmt_int n, zmt_int p) {
  const zmt_int none = -1;
  return zmt_lapack_ilaenv(&ispec, "DGETRF", " ", &m, &n, &p, &none, 6, 1);
}

// The block count the memory manager reports once every cache is emptied.
int live_blocks() {
  zmt_serv_free_buffers();
  int blocks = 0;
  zmt_serv_mem_stat(&blocks);
  return blocks;
}

struct run_result {
  std::vector<double> a0, f;
  std::vector<zmt_int> want, ipiv;
  zmt_int info = -99;
};

// A dominant matrix factored by the team LU with T and P given.
run_result factor(zmt_int m, zmt_int n, zmt_int T, zmt_int P, unsigned seed,
                  const std::vector<zmt_int>& zero = {}) {
  run_result r;
  r.a0 = lu_check::dominant_matrix(m, n, m, seed, r.want, zero);
  r.f = r.a0;
  r.ipiv.assign(size_t(std::min(m, n)), 0);
  zmt_lapack_dgetrf_int_team(&m, &n, r.f.data(), &m, r.ipiv.data(), &r.info, T, P);
  return r;
}

// Each test chooses the reproducibility branch and, where it matters, the
// tuning tables' CPU type; both are restored afterwards.
class TeamLu : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("ZMT_CBWR");
    zmt_serv_cbwr_reset();
    cpu_type(ZMT_BITS == 32 ? 2 : 0);
  }
  // A new type also rebinds every kernel-set entry: entries bound under the
  // last type would otherwise mix two sets in one call.
  static void cpu_type(int type) {
    setenv("ZMT_DEBUG_CPU_TYPE", std::to_string(type).c_str(), 1);
    zmt_serv_cpu_detect_reset();
    zmt_dispatch::reset_all();
  }
  // Look-ahead D = L (reproducibility off) or D = 2 (AUTO).
  static void look_ahead_all(bool all) {
    if (all)
      unsetenv("ZMT_CBWR");
    else
      setenv("ZMT_CBWR", "AUTO", 1);
    zmt_serv_cbwr_reset();
    ASSERT_EQ(zmt_serv_cbwr_get(1), all ? 1 : 2);
  }
};

struct shape_case {
  zmt_int m, n, T, P;
  bool light;  // with the team GEMM stand-in
  const char* what;
};

// Every row of the team formation table runs, with and without the team
// GEMM; pivots are the known ones (those of every correct LU).
TEST_F(TeamLu, FactorsEveryShapeAndTeamLayout) {
  const shape_case big[] = {
      {100, 100, 1, 4, false, "n = 100"},
      {2000, 2000, 2, 8, true, "n = 2000, four teams of two"},
      {5000, 5000, 2, 8, true, "n = 5000"},
      {2000, 2000, 2, 4, false, "n = 2000 without the team GEMM"},
  };
  // Under the emulator, where a team's spin waits cost most, the orders are
  // a quarter (NB 16 to 24 there, so every team still owns several block
  // columns and each row of the table runs as at full size; m > n stays
  // below the tall bound, 3 (36 / P) n); the group of 72 keeps its order.
  const zmt_int h = kEmulated ? 4 : 1;
  const shape_case small[] = {
      {700 / h, 1500 / h, 2, 4, true, "m < n"},
      {1500 / h, 700 / h, 2, 4, true, "m > n, not tall"},
      {800 / h, 800 / h, 1, 8, true, "N = 8, T = 1"},
      {800 / h, 800 / h, 2, 8, true, "N = 8, T = 2"},
      {800 / h, 800 / h, 4, 6, true, "N = 6, T = 4: one team of six"},
      {800 / h, 800 / h, 4, 10, true, "N = 10, T = 4: teams of four and six"},
      {800 / h, 800 / h, 2, 3, true, "N = 3, T = 2: one team of three"},
      {800 / h, 800 / h, 1, 2, true, "N = 2: one thread factors panel 1"},
      {600, 600, 1, 73, true, "N = 73: a group of 72"},
      {600 / h, 600 / h, 4, 6, false, "one team of six, full scheduler"},
      {600 / h, 600 / h, 1, 3, false, "three teams of one, full scheduler"},
  };
  std::vector<shape_case> cases(std::begin(small), std::end(small));
  if (!kEmulated) cases.insert(cases.end(), std::begin(big), std::end(big));
  unsigned seed = 1;
  for (const shape_case& c : cases) {
    // Without a team GEMM (the 32-bit program) every case runs the full
    // scheduler: one that repeats the team layout of an earlier case runs
    // the same way.
    if (!kTeamGemm && !c.light &&
        std::any_of(cases.data(), cases.data() + (&c - cases.data()),
                    [&](const shape_case& e) { return e.T == c.T && e.P == c.P; }))
      continue;
    zmt_test::ScopedTeamGemm* gemm = c.light ? new zmt_test::ScopedTeamGemm : nullptr;
    const run_result r = factor(c.m, c.n, c.T, c.P, seed++);
    const int packed = zmt_test::team_gemm_log.packed.load();
    delete gemm;
    const std::string what = std::string(c.what) + " (" + std::to_string(c.m) + "x" +
                             std::to_string(c.n) + ", NB " +
                             std::to_string(ask(1, c.m, c.n, c.P)) + ")";
    EXPECT_EQ(r.info, 0) << what;
    EXPECT_EQ(r.ipiv, r.want) << what;
    EXPECT_LT(lu_check::lu_residual_along(c.m, c.n, r.a0, r.f, c.m, r.ipiv), 10.0) << what;
    if (c.light && !kEmulated) {
      EXPECT_GT(packed, 0) << what << ": no product used a packed panel";
    }
  }
}

// The known pivots are the recursive LU's, and a random matrix (pivots by
// rounding) factors as accurately.
TEST_F(TeamLu, AgreesWithTheRecursiveLu) {
  const zmt_int n = kEmulated ? 300 : 1000;
  zmt_test::ScopedTeamGemm gemm;
  run_result r = factor(n, n, 2, 4, 17);
  auto g = r.a0;
  std::vector<zmt_int> ipiv(static_cast<size_t>(n));
  zmt_int info = -1, nn = n;
  zmt_lapack_xdgetrf(&nn, &nn, g.data(), &nn, ipiv.data(), &info);
  EXPECT_EQ(ipiv, r.want);
  EXPECT_EQ(r.ipiv, ipiv);

  const auto a0 = lu_check::random_matrix(n, n, n, 5);
  auto f = a0;
  zmt_lapack_dgetrf_int_team(&nn, &nn, f.data(), &nn, ipiv.data(), &info, 2, 4);
  EXPECT_EQ(info, 0);
  EXPECT_LT(lu_check::lu_residual(n, n, a0, f, n, ipiv), 10.0);
}

// The tuning tables of the AVX2 set at n = 1000 on 8 threads: NB = 24 and
// teams of one, C = 42 block columns and a 16 x 16 last block; both
// look-ahead depths of the light scheduler.
TEST_F(TeamLu, EightTeamsOfOneWithBothLookAheads) {
  cpu_type(kAvx2Type);
  const zmt_int n = 1000, P = 8;
  ASSERT_EQ(ask(1, n, n, P), 24);
  ASSERT_EQ(ask(20, n, n, P), 1);
  for (bool all : {true, false}) {
    look_ahead_all(all);
    zmt_test::ScopedTeamGemm gemm;
    const run_result r = factor(n, n, 1, P, 8);
    EXPECT_EQ(r.info, 0) << all;
    EXPECT_EQ(r.ipiv, r.want) << all;
    EXPECT_LT(lu_check::lu_residual_along(n, n, r.a0, r.f, n, r.ipiv), 10.0) << all;
    EXPECT_EQ(zmt_test::team_gemm_log.copy.load(), kTeamGemm ? 41 : 0)
        << "panels 1 to L packed once each";
    EXPECT_EQ(zmt_test::team_gemm_log.slot_arrays_freed.load(), kTeamGemm ? 1 : 0);
  }
}

#if ZMT_BITS == 64  // the 32-bit program's LU makes no team GEMM
// The avx2 set's own team GEMM at n = 1000 (NB = 24), eight teams of one
// and four teams of two, whose members take row blocks of each update as
// they free up. With a look-ahead of two panels every product finds its
// panel packed in its slot, so each element of the factors gets the same
// kernel calls whichever team takes a task and whichever member a block:
// runs give the same bits. With the look-ahead over all panels
// (reproducibility off) a product may find its slot already refilled with
// a later panel and compute from the matrix with the set's DGEMM, whose
// kernels round some shapes differently; which products do so depends on
// timing, so there runs agree only within rounding. Teams of unequal size
// (the last team enlarged by the spare threads) also round a panel by the
// size of the team that happens to take it, so this holds for equal teams.
TEST_F(TeamLu, TwoPanelLookAheadGivesTheSameBitsEveryRun) {
  if (!zmt_test::host_cpu().avx2fma) GTEST_SKIP() << "this processor cannot run the avx2 set";
  cpu_type(kAvx2Type);
  ASSERT_EQ(zmt_blas_get_kernel_api_version(), 2);
  zmt_int n = 1000;
  const zmt_int P = 8;
  ASSERT_EQ(ask(1, n, n, P), 24);
  const auto a0 = lu_check::random_matrix(n, n, n, 63);
  for (zmt_int T : {1, 2}) {
    std::vector<zmt_int> ipiv(static_cast<size_t>(n)), ipiv_first;
    std::vector<double> first;
    for (bool all : {false, true}) {
      look_ahead_all(all);
      for (int run = 0; run < 4; ++run) {
        auto f = a0;
        zmt_int info = -5;
        zmt_lapack_dgetrf_int_team(&n, &n, f.data(), &n, ipiv.data(), &info, T, P);
        const std::string what = "T = " + std::to_string(T) + ", run " + std::to_string(run);
        ASSERT_EQ(info, 0) << what;
        if (!all && run == 0) {
          first = f;
          ipiv_first = ipiv;
          EXPECT_LT(lu_check::lu_residual(n, n, a0, f, n, ipiv), 10.0) << what;
        } else if (!all) {
          EXPECT_EQ(ipiv, ipiv_first) << what;
          EXPECT_EQ(std::memcmp(f.data(), first.data(), f.size() * sizeof(double)), 0)
              << what << " rounded differently";
        } else {
          EXPECT_LT(lu_check::lu_residual(n, n, a0, f, n, ipiv), 10.0) << what;
        }
      }
    }
  }
  cpu_type(0);
}
#endif

TEST_F(TeamLu, TallAndSkinnyIsOnePanelOfOneTeam) {
  struct tall_case {
    zmt_int m, n, P;
  };
  const tall_case cases[] = {{900, 20, 6}, {kEmulated ? 20000 : 100000, 100, 8}};
  for (const tall_case& c : cases) {
    zmt_test::ScopedTeamGemm gemm;
    const run_result r = factor(c.m, c.n, 2, c.P, 3);
    EXPECT_EQ(r.info, 0) << c.m;
    EXPECT_EQ(r.ipiv, r.want) << c.m;
    EXPECT_LT(lu_check::lu_residual_along(c.m, c.n, r.a0, r.f, c.m, r.ipiv), 10.0) << c.m;
    EXPECT_EQ(zmt_test::team_gemm_log.init.load(), 0) << "the tall path makes no team GEMM";
  }
}

// Exactly zero columns: info is the first, wherever it and later ones fall;
// the factorisation completes.
TEST_F(TeamLu, ZeroPivotGivesTheFirstZeroColumn) {
  cpu_type(kAvx2Type);
  const zmt_int n = kEmulated ? 600 : 1000;
  const zmt_int nb = ask(1, n, n, 4);
  ASSERT_GE(nb, 8);
  ASSERT_LT(nb, 100);
  const zmt_int last = (n - 1) / nb * nb + 5;  // in the last diagonal block
  struct zero_case {
    std::vector<zmt_int> zero;
    zmt_int info;
    const char* where;
  };
  const zero_case cases[] = {
      {{5, 300}, 5, "panel 1"},
      {{100, 101, 400}, 100, "panel tasks"},
      {{last}, last, "last block"},
  };
  // The 32-bit program makes no team GEMM: its stand-in would repeat the
  // same factorisations there.
  for (bool light : {false, true}) {
    if (light && !kTeamGemm) continue;
    for (const zero_case& c : cases) {
      zmt_test::ScopedTeamGemm* gemm = light ? new zmt_test::ScopedTeamGemm : nullptr;
      const run_result r = factor(n, n, 2, 4, 6, c.zero);
      delete gemm;
      EXPECT_EQ(r.info, c.info) << c.where << (light ? ", team GEMM" : "");
      EXPECT_EQ(r.ipiv, r.want) << c.where;
      EXPECT_LT(lu_check::lu_residual_along(n, n, r.a0, r.f, n, r.ipiv), 10.0) << c.where;
    }
  }
}

// ---- stops ----------------------------------------------------------------------

std::atomic<int> g_stop_step{0}, g_stop_thread{-1}, g_stop_calls{0};
int stop_at(const int32_t* thread, const int32_t* step, const char*, int) {
  if (g_stop_step.load() == 0 || *step < g_stop_step.load()) return 0;
  if (g_stop_thread.load() >= 0 && *thread != g_stop_thread.load()) return 0;
  g_stop_calls.fetch_add(1);
  return 1;
}

// Every stop ends in -1002, without a hang (the test's timeout), with the
// team GEMM's slots freed and no block left behind.
TEST_F(TeamLu, ProgressCallbackStopsEveryPartWithoutAHang) {
  cpu_type(kAvx2Type);
  struct stop_case {
    zmt_int m, n, T, P;
    int step, thread;
    const char* where;
  };
  const zmt_int n = kEmulated ? 600 : 1000;
  const zmt_int nb = ask(1, n, n, 4);
  ASSERT_LT(nb, 100);
  const int last_block = int((n - 1) / nb * nb) + 1;  // steps above H come from the last block
  const stop_case cases[] = {
      {n, n, 1, 8, 1, -1, "first call (panel 1)"},
      {n, n, 2, 4, 200, -1, "a panel task"},
      {n, n, 2, 4, last_block, -1, "the last block"},
      {4000, 40, 2, 8, 16, -1, "the tall path"},
      {n, n, 2, 2, 200, 1, "one member of a team (the only team)"},
      {n, n, 4, 8, 8, 2, "one member of the first panel's group"},
  };
  const zmt_progress_fn saved = zmt_serv_set_progress(stop_at);
  for (bool light : {true, false}) {
    if (light && !kTeamGemm) continue;  // the same runs in the 32-bit program
    for (const stop_case& c : cases) {
      const int before = live_blocks();
      g_stop_step = c.step;
      g_stop_thread = c.thread;
      g_stop_calls = 0;
      {
        zmt_test::ScopedTeamGemm* gemm = light ? new zmt_test::ScopedTeamGemm : nullptr;
        const run_result r = factor(c.m, c.n, c.T, c.P, 2);
        EXPECT_EQ(r.info, -1002) << c.where;
        EXPECT_GE(g_stop_calls.load(), 1) << c.where;
        if (gemm != nullptr) {
          EXPECT_EQ(zmt_test::team_gemm_log.init.load(),
                    zmt_test::team_gemm_log.slot_arrays_freed.load())
              << c.where << ": every slot array made is freed";
        }
        delete gemm;
      }
      EXPECT_EQ(live_blocks(), before) << c.where << (light ? ", team GEMM" : "");
    }
  }
  zmt_serv_set_progress(saved);
}

// ---- fallbacks ----------------------------------------------------------------

TEST_F(TeamLu, WithoutMemoryThePerPanelLuRunsAndAStopIsStillReported) {
  const zmt_int n = kEmulated ? 300 : 800;
  std::vector<zmt_int> want;
  const auto a0 = lu_check::dominant_matrix(n, n, n, 9, want);
  auto f = a0;
  std::vector<zmt_int> ipiv(static_cast<size_t>(n));
  zmt_int info = -5, nn = n;
  {
    zmt_test::NoMemory no_memory;
    zmt_lapack_dgetrf_int_team(&nn, &nn, f.data(), &nn, ipiv.data(), &info, 2, 4);
  }
  EXPECT_EQ(info, 0);
  EXPECT_EQ(ipiv, want);
  EXPECT_LT(lu_check::lu_residual_along(n, n, a0, f, n, ipiv), 10.0);

  const zmt_progress_fn saved = zmt_serv_set_progress(stop_at);
  g_stop_step = 1;
  g_stop_thread = -1;
  f = a0;
  {
    zmt_test::NoMemory no_memory;
    zmt_lapack_dgetrf_int_team(&nn, &nn, f.data(), &nn, ipiv.data(), &info, 2, 4);
  }
  zmt_serv_set_progress(saved);
  EXPECT_EQ(info, -1002) << "a stop in the per-panel LU";
}

#if ZMT_BITS == 64  // the 32-bit program never uses a team GEMM
// A team GEMM that cannot be built or cannot pack: every product is the
// per-member GEMM, the result is the same, and what was built is freed.
TEST_F(TeamLu, FailingTeamGemmFallsBackToPerMemberProducts) {
  const zmt_int n = 1000;
  for (int which = 0; which < 2; ++which) {
    const int before = live_blocks();
    {
      zmt_test::ScopedTeamGemm gemm;
      (which == 0 ? zmt_test::team_gemm_fail_init : zmt_test::team_gemm_fail_copy) = true;
      const run_result r = factor(n, n, 2, 4, 12);
      EXPECT_EQ(r.info, 0) << which;
      EXPECT_EQ(r.ipiv, r.want) << which;
      EXPECT_LT(lu_check::lu_residual_along(n, n, r.a0, r.f, n, r.ipiv), 10.0) << which;
      EXPECT_EQ(zmt_test::team_gemm_log.packed.load(), 0) << which;
      EXPECT_EQ(zmt_test::team_gemm_log.unpacked.load(), 0) << which << ": not in use";
      EXPECT_EQ(zmt_test::team_gemm_log.slot_arrays_freed.load(), 1) << which;
      EXPECT_EQ(zmt_test::team_gemm_log.copy.load(), which) << "none, or panel 1 only";
    }
    EXPECT_EQ(live_blocks(), before) << which;
  }
}
#endif

// Called from a user's parallel region, the LU's region gets one thread:
// the per-panel LU does the work.
TEST_F(TeamLu, InsideAParallelRegionWithOneThread) {
  const int saved_levels = omp_get_max_active_levels();
  omp_set_max_active_levels(1);
  const zmt_int n = kEmulated ? 300 : 700;
  run_result r;
  int granted = 0;
#pragma omp parallel num_threads(2)
  {
#pragma omp master
    {
      zmt_test::ScopedTeamGemm gemm;
      r = factor(n, n, 2, 8, 14);
#pragma omp parallel num_threads(4)
      granted = omp_get_num_threads();
    }
  }
  omp_set_max_active_levels(saved_levels);
  EXPECT_EQ(granted, 1) << "nested regions are not granted threads";
  EXPECT_EQ(r.info, 0);
  EXPECT_EQ(r.ipiv, r.want);
  EXPECT_LT(lu_check::lu_residual_along(n, n, r.a0, r.f, n, r.ipiv), 10.0);
}

// ---- the driver ---------------------------------------------------------------

// With a set of kernel API 2 the driver hands large matrices to the team
// LU; on the AVX-512 sets (whose own team GEMM is used when they have one)
// the whole call runs through the driver.
TEST_F(TeamLu, DriverRoutesLargeMatricesToTheTeamLu) {
  zmt_int n = 4001;
  {
    zmt_test::ScopedTeamGemm gemm;
    const int saved = zmt_serv_set_num_threads_local(8);
    EXPECT_EQ(zmt_lapack_dgetrf_choice(n, n).path, dgetrf_path::team);
    zmt_serv_set_num_threads_local(saved);
  }
#if ZMT_BITS == 64
  // The 32-bit program's LU makes no team GEMM.
  // The AVX-512 set (CPU type 7) and, in the current 64-bit program, the
  // many-core set (CPU type 6), each on its own team GEMM.
  const struct {
    int type;
    bool runs;
    const char* missing;
  } sets[] = {
      {7, zmt_test::host_cpu().avx512, "this processor cannot run the AVX-512 set"},
#if ZMT_KSET_BUILT_avx512_hc
      {6, zmt_test::host_cpu().avx512fcd, "this processor cannot run the many-core set"},
#endif
  };
  std::string skipped;
  for (const auto& s : sets) {
    if (!s.runs) {
      skipped += std::string(s.missing) + "; ";
      continue;
    }
    SCOPED_TRACE("CPU type " + std::to_string(s.type));
    cpu_type(s.type);
    ASSERT_EQ(zmt_blas_get_kernel_api_version(), 2);
    std::vector<zmt_int> want;
    const auto a0 = lu_check::dominant_matrix(n, n, n, 31, want);
    auto f = a0;
    std::vector<zmt_int> ipiv(static_cast<size_t>(n));
    zmt_int info = -5;
    const int saved = zmt_serv_set_num_threads_local(8);
    EXPECT_EQ(zmt_lapack_dgetrf_choice(n, n).path, dgetrf_path::team);
    zmt_lapack_dgetrf(&n, &n, f.data(), &n, ipiv.data(), &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(ipiv, want);
    EXPECT_LT(lu_check::lu_residual_along(n, n, a0, f, n, ipiv), 10.0);

    // A stop in a panel task: -1002, and the set's team GEMM is freed.
    const int before = live_blocks();
    const zmt_progress_fn saved_progress = zmt_serv_set_progress(stop_at);
    g_stop_step = 1000;
    g_stop_thread = -1;
    f = a0;
    zmt_lapack_dgetrf(&n, &n, f.data(), &n, ipiv.data(), &info);
    zmt_serv_set_progress(saved_progress);
    zmt_serv_set_num_threads_local(saved);
    EXPECT_EQ(info, -1002);
    EXPECT_EQ(live_blocks(), before);
  }
  cpu_type(0);
  if (!skipped.empty()) GTEST_SKIP() << skipped;
#endif
}

// Eight threads finish and stop; CTest also runs this case pinned to two
// cores.
TEST_F(TeamLu, EightThreadsFinish) {
  // Under the emulator, where eight spinning threads on two cores cost most,
  // 200 (NB 16: still a block column or more for each of the eight teams).
  const zmt_int n = kEmulated ? 200 : 1200;
  zmt_test::ScopedTeamGemm gemm;
  for (zmt_int T : {1, 2, 4}) {
    const run_result r = factor(n, n, T, 8, 40);
    EXPECT_EQ(r.info, 0) << T;
    EXPECT_EQ(r.ipiv, r.want) << T;
  }
  const zmt_progress_fn saved = zmt_serv_set_progress(stop_at);
  g_stop_step = kEmulated ? 150 : 300;  // whichever team factors the panel that reaches it
  g_stop_thread = -1;
  const run_result r = factor(n, n, 2, 8, 41);
  zmt_serv_set_progress(saved);
  EXPECT_EQ(r.info, -1002);
}

}  // namespace
