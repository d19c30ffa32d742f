// The waiting policy of the LU's spinning waits: PAUSE before each of the
// first polls, then give up the processor before every further one, so a
// waiter never starves the thread it waits for when threads outnumber cores.
#pragma once

#include <immintrin.h>

#include "service/spinlock.h"

namespace zmt_lu {

constexpr int kPausePolls = 5000;

class spin_wait {
 public:
  void operator()() {
    if (polls_ < kPausePolls) {
      ++polls_;
      _mm_pause();
    } else {
      zmt_serv_thread_yield();
    }
  }
  void reset() { polls_ = 0; }

 private:
  int polls_ = 0;
};

}  // namespace zmt_lu
