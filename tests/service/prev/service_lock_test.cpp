// The earlier programs' single service lock, and the first calls of every
// service that takes it, from many threads in many orders: a service that
// reached another locking service while holding the lock would never finish.
#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

#include "service/cpu/cache_size.h"
#include "service/cpu/cache_size_internal.h"
#include "service/cpu/cbwr.h"
#include "service/cpu/cbwr_internal.h"
#include "service/cpu/cpu_detect.h"
#include "service/cpu/cpu_detect_internal.h"
#include "service/memory/memory.h"
#include "service/memory/prev/memory_prev_internal.h"
#include "service/threads/core_counts.h"
#include "service/threads/spinlock.h"
#include "service/threads/threads.h"
#include "service/threads/threads_internal.h"

namespace {

TEST(PrevServiceLock, ExcludesEveryOtherHolder) {
  constexpr int kThreads = 8, kRounds = 20000;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        zmt_serv_lock();
        const long seen = counter;
        if (i % 97 == 0) std::this_thread::yield();  // widen the window a race would need
        counter = seen + 1;
        zmt_serv_unlock();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, long(kThreads) * kRounds);
}

using Service = void (*)();
const Service kServices[] = {
    [] { zmt_serv_cpu_detect(); },
    [] { zmt_serv_cbwr_get(1); },
    [] { zmt_serv_cbwr_set(2); },
    [] { zmt_serv_get_cache_size(2); },
    [] { zmt_serv_get_ncpus(); },
    [] { zmt_serv_get_max_threads(); },
    [] { zmt_serv_deallocate(zmt_serv_allocate(1000, 64)); },
    [] { zmt_serv_free(zmt_serv_malloc(100, 64)); },
    [] { zmt_serv_free_buffers(); },
    [] { zmt_serv_mem_stat(nullptr); },
    [] { zmt_serv_peak_mem_usage(1); },
};
constexpr int kCount = sizeof kServices / sizeof kServices[0];

TEST(PrevServiceLock, FirstCallsOfEveryLockingServiceFinish) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 24; ++round) {
    zmt_serv_cpu_detect_reset();
    zmt_serv_cbwr_reset();
    zmt_serv_cache_size_reset();
    zmt_threads_reset_for_tests();
    zmt_mm_prev::reset();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([round, t] {
        // Each thread its own order: a start and a stride coprime to the
        // number of services.
        const int stride = 1 + (round + t) % (kCount - 1);
        for (int i = 0, k = (round * 5 + t * 3) % kCount; i < kCount; ++i) {
          kServices[k]();
          k = (k + (std::gcd(stride, kCount) == 1 ? stride : 1)) % kCount;
        }
      });
    for (auto& t : threads) t.join();
  }
  zmt_serv_cbwr_reset();
  zmt_serv_cpu_detect_reset();
  zmt_mm_prev::reset();
  SUCCEED();
}

}  // namespace
