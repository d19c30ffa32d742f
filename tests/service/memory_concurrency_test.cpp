// Many threads using the memory manager at once: allocating, releasing
// their own and each other's blocks, ending with blocks outstanding, while
// others take the census and empty the caches.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "service/memory/memory.h"
#include "service/memory/memory_internal.h"

namespace {

constexpr int kThreads = 8;

// A block whose every byte carries a tag, so a block handed out twice or
// overwritten shows up when it is checked.
struct Tagged {
  unsigned char* p = nullptr;
  size_t n = 0;
  unsigned char tag = 0;
  int kind = 0;  // 0 cached (allocate), 1 aligned layer (malloc/calloc/realloc)
};

void fill(Tagged& b) { std::memset(b.p, b.tag, b.n); }

// Samples every 61st byte and the last one, which keeps the check cheap on 200000 byte blocks. n
// must be at least 1, or b.n - 1 would wrap.
bool intact(const Tagged& b) {
  for (size_t i = 0; i < b.n; i += 61)
    if (b.p[i] != b.tag) return false;
  return b.p[b.n - 1] == b.tag;
}

void release(const Tagged& b) {
  if (b.kind == 0)
    zmt_serv_deallocate(b.p);
  else
    zmt_serv_free(b.p);
}

// Blocks passed between threads.
class Exchange {
 public:
  void put(const Tagged& b) {
    std::lock_guard<std::mutex> g(m_);
    q_.push_back(b);
  }
  // Never waits for a block: an empty queue gives false and leaves the caller's Tagged as it was.
  // On true, the duty to release the block passes to the caller.
  bool take(Tagged* b) {
    std::lock_guard<std::mutex> g(m_);
    if (q_.empty()) return false;
    *b = q_.back();
    q_.pop_back();
    return true;
  }

 private:
  std::mutex m_;
  std::vector<Tagged> q_;
};

// The rng draws come in a fixed order, size, alignment, then entry, so a seed repeats the same
// mix. Draws 2 and 3 both fall to the default, which makes about half the blocks cached ones. A
// refused block comes back with p null for the caller to check.
Tagged make(std::mt19937& rng, unsigned char tag) {
  static const size_t sizes[] = {8, 100, 1000, 4096, 5000, 65536, 200000};
  static const int aligns[] = {0, 16, 64, 128, 4096};
  Tagged b;
  b.n = sizes[rng() % 7];
  b.tag = tag;
  const int a = aligns[rng() % 5];
  switch (rng() % 4) {
    case 0:
      b.kind = 1;
      b.p = static_cast<unsigned char*>(zmt_serv_malloc(b.n, a));
      break;
    case 1:
      b.kind = 1;
      b.p = static_cast<unsigned char*>(zmt_serv_calloc(b.n, 1, a));
      if (b.p) {
        EXPECT_EQ(b.p[b.n / 2], 0);
      }
      break;
    default:
      b.p = static_cast<unsigned char*>(zmt_serv_allocate(b.n, a));
  }
  // Alignments below 64, 0 included, are raised to 64.
  const int eff = a < 64 ? 64 : a;
  if (b.p) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.p) % eff, 0u);
  }
  return b;
}

class MemoryConcurrency : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(zmt_mm::reset_for_tests()); }
  void TearDown() override {
    zmt_serv_peak_mem_usage(0);
    ASSERT_TRUE(zmt_mm::reset_for_tests());
  }
};

TEST_F(MemoryConcurrency, ThreadsAllocateAndReleaseOwnAndForeignBlocks) {
  zmt_serv_peak_mem_usage(1);
  Exchange ex;
  std::atomic<int> corrupt{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(1234 + t);
      std::vector<Tagged> mine;
      for (int i = 0; i < 1500; ++i) {
        // Of the ten values, 0 to 4 allocate, 5 and 6 release the newest own block, 7 hands it to
        // the exchange, 8 takes one from there and 9 grows the newest if it is an aligned-layer
        // block. An empty list forces an allocation, so mine.back() below is valid.
        const unsigned r = rng() % 10;
        if (r < 5 || mine.empty()) {
          Tagged b = make(rng, static_cast<unsigned char>(t * 31 + i));
          if (b.p == nullptr) {
            ++failed;
            continue;
          }
          fill(b);
          mine.push_back(b);
        } else if (r < 7) {
          Tagged b = mine.back();
          mine.pop_back();
          if (!intact(b)) ++corrupt;
          release(b);
        } else if (r < 8) {
          ex.put(mine.back());  // some other thread releases it
          mine.pop_back();
        } else if (r < 9) {
          Tagged b;
          if (ex.take(&b)) {
            if (!intact(b)) ++corrupt;
            release(b);
          }
        } else if (mine.back().kind == 1 && mine.back().n < (1u << 20)) {
          // Grow an aligned-layer block in place or by moving it.
          Tagged& b = mine.back();
          // The limit above allows growth only below 1 MiB, so a block ends at 2097151 bytes at
          // most.
          const size_t n = b.n * 2 + 1;
          auto* q = static_cast<unsigned char*>(zmt_serv_realloc(b.p, n));
          // A refused growth leaves the old block and its size in mine, so it is still checked and
          // released at the end.
          if (q == nullptr) {
            ++failed;
            continue;
          }
          for (size_t k = 0; k < b.n; k += 61)
            if (q[k] != b.tag) ++corrupt;
          b.p = q;
          b.n = n;
          // The bytes past the old size carry no tag yet, and intact() reads up to the new end.
          fill(b);
        }
      }
      for (const Tagged& b : mine) {
        if (!intact(b)) ++corrupt;
        release(b);
      }
    });
  }
  for (auto& th : threads) th.join();
  Tagged b;
  // Blocks can be left in the exchange after all workers end; the census below is zero only once
  // they are back.
  while (ex.take(&b)) {
    if (!intact(b)) ++corrupt;
    release(b);
  }
  EXPECT_EQ(corrupt.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  // Every block is back: the ended threads' caches were retired, and
  // releases by other threads balance in the sum.
  int blocks = -1;
  EXPECT_EQ(zmt_serv_mem_stat(&blocks), 0);
  EXPECT_EQ(blocks, 0);
  EXPECT_GT(zmt_serv_peak_mem_usage(2), 0);
  zmt_serv_free_buffers();
  EXPECT_EQ(zmt_mm::registry_thread_count(), 0);
}

TEST_F(MemoryConcurrency, ThreadsEndWithCachedBlocksOutstanding) {
  Exchange ex;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(99 + t);
      for (int i = 0; i < 5; ++i) {
        Tagged b;
        b.n = 1000 * (i + 1);
        b.tag = static_cast<unsigned char>(t * 5 + i);
        b.p = static_cast<unsigned char*>(zmt_serv_allocate(b.n, 64));
        ASSERT_NE(b.p, nullptr);
        fill(b);
        // Even i, so 0, 2 and 4, go out: three blocks a thread and 24 in all.
        if (i % 2 == 0)
          ex.put(b);  // outstanding when the thread ends
        else
          zmt_serv_deallocate(b.p);
      }
    });
  }
  for (auto& th : threads) th.join();
  int blocks = 0;
  zmt_serv_mem_stat(&blocks);
  EXPECT_EQ(blocks, kThreads * 3) << "only the handed-out blocks remain";
  // Several threads release the orphans' blocks at once; the last release
  // of each cache retires it.
  std::atomic<int> corrupt{0};
  std::vector<std::thread> releasers;
  for (int t = 0; t < 4; ++t) {
    releasers.emplace_back([&] {
      Tagged b;
      // The three blocks of one ended thread can go to different releasers, so the last release of
      // its cache may race with the others.
      while (ex.take(&b)) {
        if (!intact(b)) ++corrupt;
        zmt_serv_deallocate(b.p);
      }
    });
  }
  for (auto& th : releasers) th.join();
  EXPECT_EQ(corrupt.load(), 0);
  EXPECT_EQ(zmt_serv_mem_stat(&blocks), 0);
  EXPECT_EQ(blocks, 0);
  zmt_serv_free_buffers();
  EXPECT_EQ(zmt_mm::registry_thread_count(), 0) << "no orphaned cache is left";
}

TEST_F(MemoryConcurrency, CensusAndReleaseEntriesRunWhileThreadsWork) {
  std::atomic<bool> stop{false};
  std::atomic<int> corrupt{0};
  std::thread observer([&] {
    int blocks = 0;
    while (!stop.load()) {
      // A single account may go below zero when its thread releases blocks of others, but the sum
      // must not, even while workers are busy.
      EXPECT_GE(zmt_serv_mem_stat(&blocks), 0);
      zmt_serv_free_buffers();
      zmt_serv_peak_mem_usage(1);
      zmt_serv_peak_mem_usage(-1);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(7 + t);
      for (int i = 0; i < 400; ++i) {
        Tagged held[3];
        for (auto& b : held) {
          b = make(rng, static_cast<unsigned char>(i + t));
          ASSERT_NE(b.p, nullptr);
          fill(b);
        }
        // Runs at i = 0, 50 and so on with three blocks held, whose contents must survive;
        // intact() checks that just below.
        if (i % 50 == 0) zmt_serv_thread_free_buffers();
        for (auto& b : held) {
          if (!intact(b)) ++corrupt;
          release(b);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // Set after the join, so the observer keeps emptying caches for as long as a worker runs.
  stop = true;
  observer.join();
  EXPECT_EQ(corrupt.load(), 0);
  int blocks = -1;
  EXPECT_EQ(zmt_serv_mem_stat(&blocks), 0);
  EXPECT_EQ(blocks, 0);
}

}  // namespace
