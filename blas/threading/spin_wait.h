// Busy waits for a condition another thread makes true: PAUSE for a bounded
// number of polls, then give up the processor before every further poll, so
// a waiter never starves the thread it waits for when threads outnumber
// cores. Conditions read their words with acquire loads.
#pragma once

#include <immintrin.h>
#include <sched.h>

#include "service/threads/spinlock.h"

// Polls spent with PAUSE before a waiter starts yielding.
constexpr int kZmtSpinsBeforeYield = 5000;

// One poll's wait, for loops that do more than test a condition.
class zmt_spin_wait {
 public:
  void operator()() {
    if (polls_ < kZmtSpinsBeforeYield) {
      ++polls_;
      _mm_pause();
    } else {
      sched_yield();
    }
  }
  void reset() { polls_ = 0; }

 private:
  int polls_ = 0;
};

template <class Ready>
static inline void zmt_spin_until(Ready ready) {
  zmt_spin_wait pause;
  while (!ready()) pause();
}

