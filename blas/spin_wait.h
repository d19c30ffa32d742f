// Busy wait for a condition another thread makes true: PAUSE for a bounded
// number of polls, then give up the processor before every further poll,
// so waiters stay correct and keep going when threads outnumber cores.
// The condition reads its words with acquire loads.
#pragma once

#include <immintrin.h>

#include "service/spinlock.h"

// Polls spent with PAUSE before a waiter starts yielding.
constexpr int kZmtSpinsBeforeYield = 5000;

template <class Ready>
static inline void zmt_spin_until(Ready ready) {
  int spins = 0;
  while (!ready()) {
    if (spins < kZmtSpinsBeforeYield) {
      ++spins;
      _mm_pause();
    } else {
      zmt_serv_thread_yield();
    }
  }
}
