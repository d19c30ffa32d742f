// The lock of one thread group of the BLAS layer (one word per group): the
// service lock on that word in the current programs. The earlier programs'
// single service lock belongs to the services, so there a group spins on
// its own word: PAUSE for a bounded number of polls, then a yield before
// every further one.
#pragma once

#include <immintrin.h>
#include <sched.h>

#include <atomic>

#include "service/threads/spinlock.h"

inline void zmt_group_lock(int* word) {
#if ZMT_PREV_RELEASE
  std::atomic_ref<int> w(*word);
  int polls = 0;
  int expected = 0;
  while (!w.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                  std::memory_order_relaxed)) {
    expected = 0;
    if (polls < 5000) {
      ++polls;
      _mm_pause();
    } else {
      sched_yield();
    }
  }
#else
  zmt_serv_lock(word);
#endif
}

inline void zmt_group_unlock(int* word) {
#if ZMT_PREV_RELEASE
  std::atomic_ref<int>(*word).store(0, std::memory_order_release);
#else
  zmt_serv_unlock(word);
#endif
}
