/*
 * Checks the spin lock, the compare-exchange and the suppression brackets that lock and unlock
 * open and close around a held lock. The brackets are observed from outside, through push and pop
 * counters in a small notification library that the code under test loads on first use. Those
 * counters run on for the whole process, so tests compare differences, or pushes with pops, while
 * the search count starts afresh with each reset.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <thread>
#include <vector>

#include "service/threads/spinlock.h"
#include "service/threads/spinlock_internal.h"

namespace {

// Counters of the stand-in notification library, read from the copy the
// suppression bracket loaded.
struct NotifyCounts {
  // These defaults are what a caller sees when the library is not loaded; a mask of -1 means none
  // was read.
  int pushes = 0, pops = 0, mask = -1;
};

NotifyCounts notify_counts() {
  NotifyCounts c;
  // RTLD_NOLOAD yields a handle only if the library is already in the process, so looking at the
  // counters cannot load it and hide a failed search. The handle still adds a reference, which
  // dlclose gives back.
  void* lib = dlopen("libnqtnotify.so", RTLD_NOW | RTLD_NOLOAD);
  if (lib == nullptr) return c;
  c.pushes = reinterpret_cast<int (*)()>(dlsym(lib, "nqtnotify_push_count"))();
  c.pops = reinterpret_cast<int (*)()>(dlsym(lib, "nqtnotify_pop_count"))();
  c.mask = reinterpret_cast<int (*)()>(dlsym(lib, "nqtnotify_last_mask"))();
  dlclose(lib);
  return c;
}

TEST(SpinLock, TrylockTakesOnlyAFreeLock) {
  int lock = 0;
  EXPECT_EQ(zmt_serv_trylock(&lock), 1);
  EXPECT_EQ(lock, 1);
  EXPECT_EQ(zmt_serv_trylock(&lock), 0);
  EXPECT_EQ(lock, 1);
}

TEST(SpinLock, AnyThreadMayRelease) {
  int lock = 0;
  zmt_serv_lock(&lock);
  std::thread([&] { zmt_serv_unlock(&lock); }).join();
  EXPECT_EQ(lock, 0);
  EXPECT_EQ(zmt_serv_trylock(&lock), 1);
  lock = 0;  // trylock opened no bracket, so no unlock
}

// More threads than a small machine has cores, so waiters reach the yield.
TEST(SpinLock, LockExcludesOtherThreads) {
  int lock = 0;
  long counter = 0;  // deliberately not atomic: only the lock protects it
  constexpr int kThreads = 6, kRounds = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        zmt_serv_lock(&lock);
        long seen = counter;
        if (i % 64 == 0) zmt_serv_thread_yield();  // widen the window a race would need
        counter = seen + 1;
        zmt_serv_unlock(&lock);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
  EXPECT_EQ(lock, 0);
}

TEST(SpinLock, CompareExchangeReturnsPreviousValue) {
  // All bits set, shifted right once, is the largest intptr_t. On a 64-bit machine its low half
  // equals that of -1, so an exchange that stored only 32 bits would leave -1 in place and fail
  // the third row.
  const intptr_t big = static_cast<intptr_t>(~uintptr_t{0} >> 1);  // widest positive word
  struct Case {
    intptr_t target, expected, desired, after;
  } cases[] = {
      {5, 5, 9, 9},
      {5, 4, 9, 5},
      {-1, -1, big, big},
      {big, big - 1, 0, big},
  };
  for (const Case& c : cases) {
    intptr_t target = c.target, expected = c.expected, desired = c.desired;
    // The old value comes back whether or not the swap took place; a caller learns of success by
    // comparing it with expected.
    EXPECT_EQ(zmt_serv_cmpxchg(&target, &expected, &desired), c.target);
    EXPECT_EQ(target, c.after);
    EXPECT_EQ(expected, c.expected) << "the expected word is never written";
  }
}

TEST(Suppression, BracketsReachTheNotificationLibraryInPairs) {
  zmt_serv_auditra_reset_for_tests(nullptr);
  int lock = 0;
  // This first pair makes the library load before the baseline is read, since notify_counts does
  // not load it.
  zmt_serv_lock(&lock);
  zmt_serv_unlock(&lock);
  NotifyCounts base = notify_counts();
  ASSERT_GE(base.pushes, 1) << "libnqtnotify.so was not loaded from the fixture directory";
  EXPECT_EQ(base.mask, 255);
  EXPECT_EQ(base.pushes, base.pops);

  // Nested: a lock inside an explicit bracket; trylock opens none.
  zmt_serv_auditra_suppress();
  zmt_serv_lock(&lock);
  EXPECT_EQ(zmt_serv_trylock(&lock), 0);
  zmt_serv_unlock(&lock);
  EXPECT_EQ(zmt_serv_trylock(&lock), 1);
  lock = 0;
  NotifyCounts inside = notify_counts();
  // The explicit bracket and the lock each pushed once, but only the unlock has popped; the outer
  // bracket is still open.
  EXPECT_EQ(inside.pushes - base.pushes, 2);
  EXPECT_EQ(inside.pops - base.pops, 1);
  zmt_serv_auditra_unsuppress();
  NotifyCounts after = notify_counts();
  EXPECT_EQ(after.pushes, after.pops);
  EXPECT_EQ(zmt_serv_auditra_search_count_for_tests(), 1);
}

TEST(Suppression, ManyFirstBracketsSearchOnce) {
  zmt_serv_auditra_reset_for_tests(nullptr);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // The threads spin until all have been started, so that their first brackets compete for the
      // one search.
      while (!go.load()) {
      }
      int lock = 0;
      for (int i = 0; i < 100; ++i) {
        zmt_serv_lock(&lock);
        zmt_serv_unlock(&lock);
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(zmt_serv_auditra_search_count_for_tests(), 1);
  NotifyCounts c = notify_counts();
  // Eight threads with 100 rounds make 800 pushes; more are possible because earlier tests in the
  // same process count too.
  EXPECT_GE(c.pushes, 800);
  EXPECT_EQ(c.pushes, c.pops);
}

TEST(Suppression, MissingLibraryIsLookedForOnceAndNeverCalled) {
  const NotifyCounts before = notify_counts();  // other tests may have loaded the stand-in
  zmt_serv_auditra_reset_for_tests("libnqtnotify-absent.so");
  int lock = 0;
  for (int i = 0; i < 3; ++i) {
    zmt_serv_lock(&lock);
    zmt_serv_unlock(&lock);
  }
  zmt_serv_auditra_suppress();
  zmt_serv_auditra_unsuppress();
  // Four brackets were opened, so a failed search must be remembered just as a successful one is.
  EXPECT_EQ(zmt_serv_auditra_search_count_for_tests(), 1);
  EXPECT_EQ(notify_counts().pushes, before.pushes) << "no bracket may reach a library";
  EXPECT_EQ(notify_counts().pops, before.pops);
}

}  // namespace
