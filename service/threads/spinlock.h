// Spin locks, processor yield and the analysis-tool suppression bracket.
// Service units take their locks through service_lock.h.
//
// A lock is a plain 32-bit integer owned by its user: 0 free, 1 held,
// statically zero. It has no owner and is not recursive; any thread may
// release it. Every zmt_serv_lock/zmt_serv_unlock pair also opens and closes
// one suppression bracket of the optional threading-analysis tool, whose
// notification library ("libnqtnotify.so") is looked for once per process.
#pragma once
#include <cstdint>

extern "C" {

#if ZMT_PREV_RELEASE
// The earlier programs have one service lock: a word taken by
// compare-and-swap in a plain loop (no PAUSE, no yield, no limit) and
// released by a store of 0. There is no other lock entry and no bracket.
void zmt_serv_lock(void);
void zmt_serv_unlock(void);
#else

// Gives up the processor (sched_yield); callers ignore the result.
int zmt_serv_thread_yield(void);

// 1 when the caller now holds the lock, else 0. Never waits, opens no bracket.
int zmt_serv_trylock(int* lock);

// Opens a suppression bracket, then waits until the caller holds the lock:
// up to ZMT_BARRIER_YIELD_MAX_CYCLES PAUSE spins, then a yield before every
// further attempt.
void zmt_serv_lock(int* lock);

// Releases the lock (whoever holds it) and closes a suppression bracket.
void zmt_serv_unlock(int* lock);

// Suppression bracket of the analysis tool; brackets nest and must pair.
void zmt_serv_auditra_suppress(void);
void zmt_serv_auditra_unsuppress(void);

// One atomic compare-and-exchange of the pointer-sized word at target with
// *expected and *desired. Returns the value the target held before (equal to
// *expected exactly when the exchange took place); *expected is not written.
intptr_t zmt_serv_cmpxchg(intptr_t* target, const intptr_t* expected, const intptr_t* desired);
#endif
}
