// The LAPACK parallel-region bracket: the thread's own BLAS thread count is 1
// inside and what it was before afterwards.
#include <gtest/gtest.h>
#include <omp.h>

#include <thread>
#include <vector>

#include "lapack/lu/dgetrf_path.h"
#include "lapack/lapack.h"
#include "service/threads/threads.h"

namespace {

// The calling thread's own count, read without changing it.
int own_count() {
  const int v = zmt_serv_set_num_threads_local(0);
  zmt_serv_set_num_threads_local(v);
  return v;
}

// Must run before any bracket of the process is entered (CTest runs each case
// in its own process; in a whole-program run it is the first case).
TEST(OmpGuard, ExitWithoutAnyEnterLeavesNoCountOfItsOwn) {
  zmt_serv_set_num_threads_local(5);
  zmt_lapack_omp_parallel_exit();
  EXPECT_EQ(own_count(), -1);
  zmt_serv_set_num_threads_local(0);
}

TEST(OmpGuard, InsideOneThreadAfterwardsTheOldCount) {
  const int saved = zmt_serv_set_num_threads_local(4);
  zmt_lapack_omp_parallel_enter();
  EXPECT_EQ(zmt_serv_get_max_threads(), 1);
  EXPECT_EQ(zmt_lapack_dgetrf_choice(1000, 1000).path, dgetrf_path::sequential)
      << "an LU called inside takes the sequential path";
  zmt_lapack_omp_parallel_exit();
  EXPECT_EQ(own_count(), 4);

  // Brackets do not nest: the second enter saved 1.
  zmt_lapack_omp_parallel_enter();
  zmt_lapack_omp_parallel_enter();
  zmt_lapack_omp_parallel_exit();
  EXPECT_EQ(own_count(), 1);
  zmt_serv_set_num_threads_local(saved);

  // A thread that never had a count of its own has none afterwards.
  int after = -7;
  std::thread([&] {
    zmt_lapack_omp_parallel_enter();
    zmt_lapack_omp_parallel_exit();
    after = own_count();
  }).join();
  EXPECT_EQ(after, 0);
}

TEST(OmpGuard, EveryThreadOfARegionRestoresItsOwnCount) {
  std::vector<int> inside(4, 0), after(4, -9);
#pragma omp parallel num_threads(4)
  {
    const int t = omp_get_thread_num();
    zmt_serv_set_num_threads_local(t + 2);
    zmt_lapack_omp_parallel_enter();
    inside[t] = zmt_serv_get_max_threads();
    zmt_lapack_omp_parallel_exit();
    after[t] = own_count();
    zmt_serv_set_num_threads_local(0);
  }
  for (int t = 0; t < int(inside.size()); ++t) {
    EXPECT_EQ(inside[t], 1) << "thread " << t;
    EXPECT_EQ(after[t], t + 2) << "thread " << t;
  }
}

}  // namespace
