// The team spin barrier: counters after episodes, a group of one, more
// threads than cores, and visibility of writes made before arrival.
#include <cstdlib>
#include <gtest/gtest.h>
#include <omp.h>
#include <sched.h>

#include <vector>

#include "blas/level3/level3.h"
#include "support/blas_values.h"

namespace {

struct Barrier {
  team_barrier b;
  Barrier() {
    b.count.store(0);
    b.generation.store(0);
  }
};

TEST(TeamBarrier, GroupOfOneTouchesNothing) {
  Barrier x;
  x.b.count.store(7);
  x.b.generation.store(5);
  zmt_barrier_wait(&x.b, 0, 1);
  EXPECT_EQ(x.b.count.load(), 7u);
  EXPECT_EQ(x.b.generation.load(), 5u);
}

TEST(TeamBarrier, CountersGrowByMembersLessOnePerEpisode) {
  Barrier x;
  for (int episodes : {1, 9}) {
#pragma omp parallel num_threads(4)
    for (int e = 0; e < episodes; ++e) zmt_barrier_wait(&x.b, omp_get_thread_num(), 4);
  }
  // 1 episode: 3 and 3; after ten in all: 30 and 30.
  EXPECT_EQ(x.b.count.load(), 30u);
  EXPECT_EQ(x.b.generation.load(), 30u);
}

TEST(TeamBarrier, WordsOnSeparateCacheLines) {
  team_barrier b;
  const auto line = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p) / 64; };
  EXPECT_NE(line(&b.count), line(&b.generation));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&b.count) % 64, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&b.generation) % 64, 0u);
}

// Sixteen threads on two cores: each episode, every member writes its slot
// before arriving and reads all slots after leaving. 2000 episodes by
// default: a loaded machine needs up to 10 ms per episode of sixteen threads
// on two cores. ZMT_TEST_BARRIER_EPISODES asks for a longer run (10^5 for a
// soak test by hand). Under the emulator, where an episode costs some ten
// times more, 500 by default: the same checks over fewer repeats.
TEST(TeamBarrier, SixteenThreadsOnTwoCoresSeeEveryWriteMadeBeforeArrival) {
  constexpr int kThreads = 16;
  const char* asked = std::getenv("ZMT_TEST_BARRIER_EPISODES");
  const long kEpisodes = asked != nullptr && std::atol(asked) >= 2 ? std::atol(asked) / 2 * 2
                         : zmt_test::under_emulator()           ? 500
                                                                : 2000;
  cpu_set_t two;
  CPU_ZERO(&two);
  CPU_SET(0, &two);
  CPU_SET(1, &two);
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);  // before the team exists
  Barrier x;
  std::vector<long> slot(kThreads, -1);
  int bad = 0, n = 0;
#pragma omp parallel num_threads(kThreads) reduction(+ : bad)
  {
    const int t = omp_get_thread_num();
#pragma omp single
    n = omp_get_num_threads();
    for (long e = 0; e < kEpisodes; e += 2) {
      slot[t] = e;
      zmt_barrier_wait(&x.b, t, n);
      for (int u = 0; u < n; ++u) bad += slot[u] != e;
      zmt_barrier_wait(&x.b, t, n);  // nobody writes the next value before all have read
    }
  }
  EXPECT_EQ(n, kThreads);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(x.b.generation.load(), static_cast<std::uint64_t>(kEpisodes) * (kThreads - 1));
}

}  // namespace
