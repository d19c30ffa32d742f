// The team spin barrier: workers add one arrival and poll the generation;
// the master polls the arrivals and publishes the new generation. Waits
// spin with PAUSE for a bounded count, then yield, so a group keeps going
// when it has more threads than free cores.
#include "blas/level3/level3.h"
#include "blas/threading/spin_wait.h"

extern "C" void zmt_barrier_wait(team_barrier* b, zmt_int rank, zmt_int nthreads) {
  if (nthreads == 1) return;
#if !ZMT_PREV_RELEASE
  zmt_serv_auditra_suppress();
#endif
  const std::uint64_t target = b->generation.load(std::memory_order_acquire) +
                               static_cast<std::uint64_t>(nthreads) - 1;
  if (rank != 0) {
    b->count.fetch_add(1, std::memory_order_release);
    zmt_spin_until([&] { return b->generation.load(std::memory_order_acquire) >= target; });
  } else {
    zmt_spin_until([&] { return b->count.load(std::memory_order_acquire) >= target; });
    b->generation.store(target, std::memory_order_release);
  }
#if !ZMT_PREV_RELEASE
  zmt_serv_auditra_unsuppress();
#endif
}
