/*
 * Implements spinning locks on int words, where 0 is free and 1 is held. Taking one has acquire
 * ordering and freeing it release ordering, so a new holder sees what the previous one wrote. One
 * build has a single lock for everyone; the other takes a word from the caller and brackets each
 * hold with calls into an optional notification library, searched for at the first lock. No owner
 * is recorded, so a thread that takes the same lock twice waits forever.
 */
#include "service/threads/spinlock.h"

#include <atomic>
#include <dlfcn.h>
#include <immintrin.h>
#include <sched.h>

#include "service/threads/spinlock_internal.h"

#if ZMT_PREV_RELEASE

namespace {
int LOCKER_1 = 0;
}  // namespace

extern "C" {

void zmt_serv_lock(void) {
  std::atomic_ref<int> word(LOCKER_1);
  int expected = 0;
  // A failed exchange puts the value it saw into expected. Without the reset to 0 the next try
  // would compare 1 with 1 and succeed on a held lock.
  while (!word.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                     std::memory_order_relaxed))
    expected = 0;
}

void zmt_serv_unlock(void) { std::atomic_ref<int>(LOCKER_1).store(0, std::memory_order_release); }

}  // extern "C"

#else

namespace {

constexpr const char* kNotifyLibrary = "libnqtnotify.so";
constexpr int kSuppressAllReports = 255;

using push_fn = void (*)(int);
using pop_fn = void (*)();

std::atomic<int> search_done{0};
int nqt_locker = 0;
std::atomic<push_fn> ZMT_Auditra_Suppress_Push{nullptr};
std::atomic<pop_fn> ZMT_Auditra_Suppress_Pop{nullptr};

// PAUSE spins a waiter makes before it starts yielding.
int ZMT_BARRIER_YIELD_MAX_CYCLES = 5000;

const char* notify_library_name = kNotifyLibrary;
int search_count = 0;

std::atomic_ref<int> word(int* lock) { return std::atomic_ref<int>(*lock); }

// The wait of zmt_serv_lock without the bracket: PAUSE spins first, then a
// yield before every further attempt (the counter is never reset).
void acquire(int* lock) {
  int spins = 0;
  while (!zmt_serv_trylock(lock)) {
    if (spins < ZMT_BARRIER_YIELD_MAX_CYCLES) {
      ++spins;
      _mm_pause();
    } else {
      zmt_serv_thread_yield();
    }
  }
}

void search_notify_library() {
  ++search_count;
  // The handle is never closed, so the function pointers stay valid. If the library is not found
  // both stay null and the bracket does nothing.
  void* lib = dlopen(notify_library_name, RTLD_LAZY | RTLD_GLOBAL);
  if (lib != nullptr) {
    ZMT_Auditra_Suppress_Push.store(reinterpret_cast<push_fn>(dlsym(lib, "__nqt_suppress_push")),
                                    std::memory_order_release);
    ZMT_Auditra_Suppress_Pop.store(reinterpret_cast<pop_fn>(dlsym(lib, "__nqt_suppress_pop")),
                                   std::memory_order_release);
  }
}

}  // namespace

extern "C" {

int zmt_serv_thread_yield(void) { return sched_yield(); }

int zmt_serv_trylock(int* lock) {
  auto w = word(lock);
  // A held lock is seen with a plain load, without a locked instruction.
  if (w.load(std::memory_order_relaxed) != 0) return 0;
  int expected = 0;
  // The strong form does not fail spuriously, so 0 means the lock was really held.
  return w.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                   std::memory_order_relaxed)
             ? 1
             : 0;
}

// Each call needs one matching zmt_serv_unlock, which keeps the library's pushes and pops
// balanced.
void zmt_serv_lock(int* lock) {
  zmt_serv_auditra_suppress();
  acquire(lock);
}

void zmt_serv_unlock(int* lock) {
  // The word is freed before the pop, so this store still lies inside the bracket.
  word(lock).store(0, std::memory_order_release);
  zmt_serv_auditra_unsuppress();
}

void zmt_serv_auditra_suppress(void) {
  if (search_done.load(std::memory_order_acquire) == 0) {
    // Taken with acquire, because zmt_serv_lock would call back into this function.
    acquire(&nqt_locker);
    if (search_done.load(std::memory_order_relaxed) == 0) {
      search_notify_library();
      // Set whether or not the library was found, so the search is not repeated; it comes last so
      // that other threads see the pointers first.
      search_done.store(1, std::memory_order_release);
    }
    word(&nqt_locker).store(0, std::memory_order_release);
  }
  if (push_fn push = ZMT_Auditra_Suppress_Push.load(std::memory_order_acquire)) {
    push(kSuppressAllReports);
  }
}

void zmt_serv_auditra_unsuppress(void) {
  if (pop_fn pop = ZMT_Auditra_Suppress_Pop.load(std::memory_order_acquire)) pop();
}

// Returns the value found in the target, so the exchange took place when the result equals
// *expected. With 5 expected and 9 desired, a target of 5 becomes 9 and 5 is returned; a target of
// 7 stays and 7 is returned.
intptr_t zmt_serv_cmpxchg(intptr_t* target, const intptr_t* expected, const intptr_t* desired) {
  intptr_t previous = *expected;
  std::atomic_ref<intptr_t>(*target).compare_exchange_strong(previous, *desired,
                                                             std::memory_order_seq_cst);
  return previous;
}

void zmt_serv_auditra_reset_for_tests(const char* library_name) {
  search_done.store(0);
  ZMT_Auditra_Suppress_Push.store(nullptr);
  ZMT_Auditra_Suppress_Pop.store(nullptr);
  // Only the pointer is kept, so the name must stay valid until the next search.
  notify_library_name = library_name != nullptr ? library_name : kNotifyLibrary;
  search_count = 0;
}

int zmt_serv_auditra_search_count_for_tests(void) { return search_count; }
}

#endif  // ZMT_PREV_RELEASE
