// The parallel LUs (DAG-scheduled and per-panel), called directly and through
// the driver's choice on the baseline kernel set: residuals, pivots equal to
// the sequential LU's, zero pivots, stops by the progress callback from any
// thread, and teams smaller than asked.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "lapack/lu/dgetrf_path.h"
#include "lapack/lapack.h"
#include "tests/lapack/lu/lu_check.h"
#include "service/messages/error_handler.h"
#include "service/threads/threads.h"
#include "support/no_memory.h"

namespace {

using lu_check::lu_residual;

// The emulated 32-bit program is much slower: smaller matrices there.
constexpr bool kEmulated = ZMT_BITS == 32;

enum class algo { dag, per_panel };

struct factored {
  std::vector<double> a0, f;
  std::vector<zmt_int> ipiv;
  zmt_int info = -99, result = -99;
};

// Factors a with the chosen algorithm on `threads` threads (the DAG LU with
// block size nb, the per-panel LU with its own).
void run(algo which, zmt_int m, zmt_int n, zmt_int lda, int threads, zmt_int nb, factored& r) {
  r.f = r.a0;
  r.ipiv.assign(size_t(std::max<zmt_int>(std::min(m, n), 1)), 0);
  if (which == algo::dag) {
    r.info = 0;
    r.result = zmt_lapack_dgetrf_dag(&m, &n, r.f.data(), &lda, r.ipiv.data(), &r.info, threads, nb);
  } else {
    const int saved = zmt_serv_set_num_threads_local(threads);
    const zmt_int thread0 = 0, offset0 = 0;
    r.result = zmt_lapack_dgetrf_ib(&m, &n, r.f.data(), &lda, r.ipiv.data(), &r.info, &thread0,
                                    &offset0);
    zmt_serv_set_num_threads_local(saved);
  }
}

std::vector<zmt_int> sequential_pivots(zmt_int m, zmt_int n, zmt_int lda,
                                       const std::vector<double>& a0) {
  auto f = a0;
  std::vector<zmt_int> ipiv(static_cast<size_t>(std::min(m, n)));
  zmt_int info = 0;
  zmt_lapack_xdgetrf(&m, &n, f.data(), &lda, ipiv.data(), &info);
  return ipiv;
}

struct shape_case {
  algo which;
  zmt_int m, n, lda, nb;
  int threads;
  const char* what;
};

const shape_case kShapes[] = {
    {algo::dag, 300, 300, 301, 32, 4, "n not a multiple of NB, shared tail"},
    {algo::dag, 256, 256, 256, 32, 8, "n a multiple of NB, no shared tail"},
    {algo::dag, 200, 450, 200, 48, 3, "wide: the last block completes the right columns"},
    {algo::dag, 450, 200, 460, 48, 4, "tall: the last block is tall"},
    {algo::dag, 100, 100, 100, 64, 4, "two block columns: no panel task"},
    {algo::dag, 130, 130, 130, 64, 8, "more threads than block columns"},
    {algo::dag, 400, 400, 400, 16, 1, "one thread runs the whole graph"},
    {algo::per_panel, 60, 60, 60, 0, 4, "below the crossover: the recursive LU"},
    {algo::per_panel, 300, 300, 300, 0, 4, "panels factored after the regions"},
    {algo::per_panel, 600, 600, 603, 0, 2, "the master factors panels in the regions"},
    {algo::per_panel, 300, 700, 300, 0, 3, "wide: the last panel reaches the right columns"},
    {algo::per_panel, 700, 300, 700, 0, 3, "tall"},
    {algo::per_panel, 130, 300, 130, 0, 8, "block size 128 reaches min(m, n) + 2"},
};

TEST(LuParallel, ShapesPivotLikeTheSequentialLu) {
  unsigned seed = 1;
  for (const shape_case& c : kShapes) {
    factored r;
    r.a0 = lu_check::clear_pivot_matrix(c.m, c.n, c.lda, seed++);
    run(c.which, c.m, c.n, c.lda, c.threads, c.nb, r);
    const std::string what = std::string(c.which == algo::dag ? "DAG " : "per-panel ") +
                             std::to_string(c.m) + "x" + std::to_string(c.n) + ": " + c.what;
    EXPECT_EQ(r.info, 0) << what;
    EXPECT_EQ(r.result, 0) << what;
    EXPECT_EQ(r.ipiv, sequential_pivots(c.m, c.n, c.lda, r.a0)) << what;
    EXPECT_LT(lu_residual(c.m, c.n, r.a0, r.f, c.lda, r.ipiv), 10.0) << what;
  }
}

// Random matrices (pivots decided by rounding) still factor accurately.
TEST(LuParallel, RandomMatricesFactorAccurately) {
  const zmt_int n = kEmulated ? 500 : 1100;
  for (algo which : {algo::dag, algo::per_panel}) {
    factored r;
    r.a0 = lu_check::random_matrix(n, n, n, 77);
    run(which, n, n, n, 3, 64, r);
    EXPECT_EQ(r.info, 0);
    EXPECT_LT(lu_residual(n, n, r.a0, r.f, n, r.ipiv), 10.0) << int(which);
  }
}

// Exactly zero columns: the first one's index, whichever part of the
// factorisation meets it; the factorisation completes.
TEST(LuParallel, ZeroPivotGivesTheFirstZeroColumn) {
  struct zero_case {
    algo which;
    zmt_int first, second;
    const char* where;
  };
  // 256 x 256 with NB 32 for the DAG LU: panel 1 is columns 1..32, the last
  // block starts after column 224. The per-panel LU's first panel is 128 wide.
  const zero_case cases[] = {
      {algo::dag, 5, 200, "first panel"},
      {algo::dag, 70, 100, "panel task"},
      {algo::dag, 230, 250, "last block"},
      {algo::per_panel, 40, 250, "first panel"},
      {algo::per_panel, 140, 160, "panel after a step region"},
  };
  const zmt_int n = 256;
  for (const zero_case& c : cases) {
    factored r;
    r.a0 = lu_check::random_matrix(n, n, n, 5);
    for (zmt_int i = 0; i < n; ++i) r.a0[i + (c.first - 1) * n] = r.a0[i + (c.second - 1) * n] = 0.0;
    run(c.which, n, n, n, 4, 32, r);
    EXPECT_EQ(r.info, c.first) << c.where;
    EXPECT_LT(lu_residual(n, n, r.a0, r.f, n, r.ipiv), 10.0) << c.where;
  }
}

// A zero column in the master's panel of a step region: 600 x 600 on two
// threads factors columns 129..256 inside the first step region.
TEST(LuParallel, ZeroPivotInAPanelFactoredInsideAStepRegion) {
  const zmt_int n = 600;
  factored r;
  r.a0 = lu_check::random_matrix(n, n, n, 15);
  for (zmt_int i = 0; i < n; ++i) r.a0[i + 199 * n] = 0.0;
  run(algo::per_panel, n, n, n, 2, 0, r);
  EXPECT_EQ(r.info, 200);
  EXPECT_LT(lu_residual(n, n, r.a0, r.f, n, r.ipiv), 10.0);
}

std::atomic<int> g_stop_step{0}, g_stop_calls{0}, g_stop_thread{-1};
int stop_from_step(const int32_t* thread, const int32_t* step, const char*, int) {
  if (*step < g_stop_step.load()) return 0;
  g_stop_calls.fetch_add(1);
  g_stop_thread.store(*thread);
  return 1;
}

// The progress callback stops the factorisation wherever it is asked first:
// -1002 (the per-panel LU leaves that to its caller and returns 1), and every
// thread gets out, also those waiting for the stopped panel.
TEST(LuParallel, ProgressCallbackStopsFromAnyPartWithoutAHang) {
  struct stop_case {
    algo which;
    int threads;
    int step;
    bool zero_pivot_first;
    const char* where;
  };
  const stop_case cases[] = {
      {algo::dag, 8, 1, false, "first panel"},
      {algo::dag, 8, 80, false, "fifth panel task, other threads waiting"},
      {algo::dag, 3, 100, true, "panel task after a zero pivot"},
      {algo::dag, 4, 250, false, "last block"},
      {algo::per_panel, 4, 1, false, "first panel"},
      {algo::per_panel, 2, 200, true, "panel inside a step region after a zero pivot"},
      {algo::per_panel, 8, 200, false, "panel after a step region"},
  };
  const zmt_progress_fn saved = zmt_serv_set_progress(stop_from_step);
  for (const stop_case& c : cases) {
    const zmt_int n = c.which == algo::dag ? 256 : 600;
    factored r;
    r.a0 = lu_check::random_matrix(n, n, n, 3);
    if (c.zero_pivot_first)
      for (zmt_int i = 0; i < n; ++i) r.a0[i + 9 * n] = 0.0;
    g_stop_step = c.step;
    g_stop_calls = 0;
    run(c.which, n, n, n, c.threads, 16, r);
    EXPECT_EQ(r.result, 1) << c.where;
    EXPECT_GE(g_stop_calls.load(), 1) << c.where;
    if (c.which == algo::dag)
      EXPECT_EQ(r.info, -1002) << c.where;
    else
      EXPECT_EQ(r.info, c.zero_pivot_first ? 10 : 0) << c.where;
  }
  zmt_serv_set_progress(saved);
}

// When the runtime grants one thread where more were asked (here: regions
// nested in an active one), that thread does all of each step.
TEST(LuParallel, ATeamOfOneThreadDoesEverything) {
  const int saved_levels = omp_get_max_active_levels();
  omp_set_max_active_levels(1);
  // Past the crossover (64) with several panels and blocks either way.
  const zmt_int n = kEmulated ? 300 : 600;
  for (algo which : {algo::per_panel, algo::dag}) {
    factored r;
    r.a0 = lu_check::clear_pivot_matrix(n, n, n, 9);
    int team = 0;
#pragma omp parallel num_threads(2)
    {
#pragma omp master
      {
        run(which, n, n, n, 4, 48, r);
#pragma omp parallel num_threads(4)
        team = omp_get_num_threads();
      }
    }
    EXPECT_EQ(team, 1) << "nested regions are not granted threads";
    EXPECT_EQ(r.info, 0) << int(which);
    EXPECT_EQ(r.ipiv, sequential_pivots(n, n, n, r.a0)) << int(which);
    EXPECT_LT(lu_residual(n, n, r.a0, r.f, n, r.ipiv), 10.0) << int(which);
  }
  omp_set_max_active_levels(saved_levels);
}

TEST(LuParallel, DagLuWithoutSchedulerMemoryRunsThePerPanelLu) {
  const zmt_int n = 300;
  factored r;
  r.a0 = lu_check::clear_pivot_matrix(n, n, n, 4);
  {
    zmt_test::NoMemory no_memory;
    run(algo::dag, n, n, n, 3, 32, r);
  }
  EXPECT_EQ(r.info, 0);
  EXPECT_EQ(r.ipiv, sequential_pivots(n, n, n, r.a0));
  EXPECT_LT(lu_residual(n, n, r.a0, r.f, n, r.ipiv), 10.0);

  const zmt_progress_fn saved = zmt_serv_set_progress(stop_from_step);
  g_stop_step = 1;
  {
    zmt_test::NoMemory no_memory;
    run(algo::dag, n, n, n, 3, 32, r);
  }
  zmt_serv_set_progress(saved);
  EXPECT_EQ(r.info, -1002) << "a stop in the fallback";
}

// The driver on the baseline set (the test program runs with it forced):
// the path for each thread count and size, and the factorisation it runs.
TEST(LuParallel, DriverChoosesAndRunsTheParallelPaths) {
#if !ZMT_PREV_RELEASE
  ASSERT_EQ(zmt_blas_get_kernel_api_version(), 1) << "the baseline set is forced for this test";
#endif
  struct driver_case {
    int threads;
    zmt_int n;
    dgetrf_path path;
  };
  const driver_case cases[] = {
      {8, 2800, dgetrf_path::dag},       {8, 2801, dgetrf_path::per_panel},
      {8, 4000, dgetrf_path::per_panel}, {8, 4001, dgetrf_path::dag},
      {3, 3000, dgetrf_path::dag},       {2, 200, dgetrf_path::dag},
      {1, 3000, dgetrf_path::sequential},
  };
  for (const driver_case& c : cases) {
    const int saved = zmt_serv_set_num_threads_local(c.threads);
    EXPECT_EQ(zmt_lapack_dgetrf_choice(c.n, c.n).path, c.path)
        << c.threads << " threads, n = " << c.n;
    zmt_serv_set_num_threads_local(saved);
  }
  // The per-panel path's size is too slow under emulation.
  const zmt_int sizes[] = {kEmulated ? 200 : 2801, kEmulated ? 300 : 1500};
  const int threads[] = {8, 3};
  for (int i = 0; i < 2; ++i) {
    zmt_int n = sizes[i], info = -5;
    const auto a0 = lu_check::clear_pivot_matrix(n, n, n, 31);
    auto f = a0;
    std::vector<zmt_int> ipiv(static_cast<size_t>(n));
    const int saved = zmt_serv_set_num_threads_local(threads[i]);
    zmt_lapack_dgetrf(&n, &n, f.data(), &n, ipiv.data(), &info);
    zmt_serv_set_num_threads_local(saved);
    EXPECT_EQ(info, 0) << n;
    EXPECT_EQ(ipiv, sequential_pivots(n, n, n, a0)) << n;
    EXPECT_LT(lu_residual(n, n, a0, f, n, ipiv), 10.0) << n;
  }
}

// Eight threads finish; CTest also runs this case pinned to two cores.
TEST(LuParallel, EightThreadsFinish) {
  const zmt_int n = kEmulated ? 300 : 900;
  for (algo which : {algo::dag, algo::per_panel}) {
    factored r;
    r.a0 = lu_check::random_matrix(n, n, n, 12);
    run(which, n, n, n, 8, 32, r);
    EXPECT_EQ(r.info, 0);
    EXPECT_LT(lu_residual(n, n, r.a0, r.f, n, r.ipiv), 10.0) << int(which);
  }
  const zmt_progress_fn saved = zmt_serv_set_progress(stop_from_step);
  g_stop_step = 200;
  factored r;
  r.a0 = lu_check::random_matrix(n, n, n, 13);
  run(algo::dag, n, n, n, 8, 32, r);
  zmt_serv_set_progress(saved);
  EXPECT_EQ(r.info, -1002);
}

}  // namespace
