// The per-thread buffer cache: slot choice, reuse, eviction, blocks released
// by other threads, thread exit, and the release entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "service/memory/memory.h"
#include "service/memory/memory_internal.h"

namespace {

using zmt_mm::cache_view;

cache_view own_view() {
  cache_view v{};
  EXPECT_TRUE(zmt_mm::view_own_cache(&v));
  return v;
}

// Matches the aligned address, which is what the caller was given, and skips slots with raw 0
// because those hold no block. A result of -1 means that no cached block starts at p.
int slot_of(const cache_view& v, void* p) {
  for (int i = 0; i < v.count; ++i)
    if (v.aligned[i] == reinterpret_cast<uintptr_t>(p) && v.raw[i] != 0) return i;
  return -1;
}

int own_number() {
  int n = 0, g = 0;
  zmt_mm::thread_identity(&n, &g);
  return n;
}

class BufferCache : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(zmt_mm::reset_for_tests()); }
  void TearDown() override {
    zmt_serv_peak_mem_usage(0);
    ASSERT_TRUE(zmt_mm::reset_for_tests());
  }
};

TEST_F(BufferCache, SameFiveSizesTakeNoFurtherBlocks) {
  // The five needs, size plus alignment after 16 is raised to 64, are 1064, 74096, 67, 4224 and
  // 1048640. They all differ, so from the second round on each request finds its own slot by equal
  // capacity, and the raw addresses must repeat.
  const size_t sizes[5] = {1000, 70000, 3, 4096, 1 << 20};
  const int aligns[5] = {64, 4096, 16, 128, 64};
  uintptr_t first_raw[5] = {};
  for (int round = 0; round < 4; ++round) {
    void* p[5];
    for (int i = 0; i < 5; ++i) {
      p[i] = zmt_serv_allocate(sizes[i], aligns[i]);
      ASSERT_NE(p[i], nullptr);
      const int a = aligns[i] < 64 ? 64 : aligns[i];
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p[i]) % a, 0u);
      std::memset(p[i], round, sizes[i]);
    }
    cache_view v = own_view();
    EXPECT_EQ(v.count, 5);
    for (int i = 0; i < 5; ++i) {
      if (round == 0) first_raw[i] = v.raw[i];
      EXPECT_EQ(v.raw[i], first_raw[i]) << "slot " << i << " round " << round;
      EXPECT_EQ(v.requested[i], sizes[i]);
      EXPECT_EQ(v.in_use[i], 1u);
    }
    for (void* q : p) zmt_serv_deallocate(q);
  }
  EXPECT_EQ(own_view().uncached_blocks, 0);
}

// Five blocks of needs 1064, 564, 864, 564, 264 (size + alignment 64), all
// given back; then a request picks a slot.
TEST_F(BufferCache, SlotChoicePrefersEqualThenLeastLargerThenEvictsFirstSmaller) {
  struct Case {
    const char* what;
    int held;  // slot kept handed out before the request, or -1
    size_t request;
    int expected_slot;
    bool refilled;  // the slot got a new block of exactly the new need
  };
  // The need is the request plus 64. 800 gives 864, equal to slot 2 although slot 0 with 1064
  // comes first. 600 gives 664, which fits 1064 and 864, so slot 2 again. 400 gives 464 and ties
  // between the 564s in slots 1 and 3. 2000 gives 2064, which fits nowhere, and slot 0 goes
  // although slot 4 is the smallest.
  const Case cases[] = {
      {"equal capacity wins over an earlier larger one", -1, 800, 2, false},
      {"least larger capacity", -1, 600, 2, false},
      {"least larger, earlier slot on a tie", -1, 400, 1, false},
      {"nothing fits: first smaller slot is evicted", -1, 2000, 0, true},
      {"first smaller free slot when slot 0 is handed out", 0, 2000, 1, true},
  };
  const size_t sizes[5] = {1000, 500, 800, 500, 200};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs an empty cache, because the expected slot numbers rely on the five blocks
    // filling slots 0 to 4 in order.
    ASSERT_TRUE(zmt_mm::reset_for_tests());
    zmt_serv_peak_mem_usage(1);
    void* p[5];
    for (int i = 0; i < 5; ++i) p[i] = zmt_serv_allocate(sizes[i], 64);
    for (int i = 0; i < 5; ++i)
      if (i != c.held) zmt_serv_deallocate(p[i]);
    const cache_view before = own_view();
    // The baseline for the eviction check: replacing the 1064 bytes of slot 0 by 2064 must raise
    // it by 1000, and replacing the 564 bytes of slot 1 must raise it by 1500.
    const intptr_t held_before = zmt_serv_peak_mem_usage(2);

    void* q = zmt_serv_allocate(c.request, 64);
    ASSERT_NE(q, nullptr);
    const cache_view after = own_view();
    EXPECT_EQ(slot_of(after, q), c.expected_slot);
    EXPECT_EQ(after.count, 5);
    EXPECT_EQ(after.uncached_blocks, 0);
    const int s = c.expected_slot;
    EXPECT_EQ(after.requested[s], c.request);
    if (c.refilled) {
      EXPECT_EQ(after.capacity[s], c.request + 64);
      // The evicted block left the statistics, the new one entered.
      EXPECT_EQ(zmt_serv_peak_mem_usage(-1),
                held_before - static_cast<intptr_t>(before.capacity[s]) + static_cast<intptr_t>(c.request + 64));
    } else {
      // A reused block keeps its capacity, so a need of 664 leaves slot 2 at 864 while its
      // requested size becomes 600.
      EXPECT_EQ(after.raw[s], before.raw[s]);
      EXPECT_EQ(after.capacity[s], before.capacity[s]);
    }
    zmt_serv_deallocate(q);
    if (c.held >= 0) zmt_serv_deallocate(p[c.held]);
    zmt_serv_peak_mem_usage(0);
  }
}

TEST_F(BufferCache, SixthBufferHeldAtOnceIsNotCached) {
  void* p[6];
  for (int i = 0; i < 6; ++i) {
    // All are the same size, so the sixth would fit any slot; it goes uncached because all five
    // are handed out and none may be reused or evicted.
    p[i] = zmt_serv_allocate(256, 64);
    ASSERT_NE(p[i], nullptr);
  }
  cache_view v = own_view();
  EXPECT_EQ(v.count, 5);
  EXPECT_EQ(slot_of(v, p[5]), -1);
  EXPECT_EQ(v.uncached_blocks, 1);
  zmt_serv_deallocate(p[5]);
  v = own_view();
  EXPECT_EQ(v.uncached_blocks, 0);
  EXPECT_EQ(v.uncached_bytes, 0);
  for (int i = 0; i < 5; ++i) zmt_serv_deallocate(p[i]);
}

TEST_F(BufferCache, BlockReleasedByAnotherThreadIsReusedByItsOwner) {
  std::promise<void*> handed;
  std::promise<void> released;
  std::promise<void*> again;
  int owner = 0;
  std::thread a([&] {
    void* p = zmt_serv_allocate(5000, 256);
    // Set before the promise is fulfilled, so main, which reads it after get() has returned, sees
    // the value without a race.
    owner = own_number();
    handed.set_value(p);
    released.get_future().wait();
    // The owner looks at its own slot after main's release, so in_use 0 shows that a release from
    // another thread reaches the owner's cache.
    cache_view v = own_view();
    EXPECT_EQ(v.in_use[0], 0u);
    void* q = zmt_serv_allocate(5000, 256);
    again.set_value(q);
    zmt_serv_deallocate(q);
  });
  void* p = handed.get_future().get();
  ASSERT_NE(p, nullptr);
  zmt_serv_deallocate(p);  // main thread: not its own cache
  EXPECT_NE(own_number(), owner);
  released.set_value();
  EXPECT_EQ(again.get_future().get(), p);
  a.join();
  int blocks = 0;
  zmt_serv_mem_stat(&blocks);
  EXPECT_EQ(blocks, 0);  // the ended thread's cache was retired
}

TEST_F(BufferCache, OwnerEndingWithBlockHandedOutOrphansItsCache) {
  void* kept = nullptr;
  void* uncached = nullptr;
  int owner = 0;
  std::thread a([&] {
    kept = zmt_serv_allocate(10000, 64);
    // The 10000 byte block in slot 0 is still handed out, so this one lands in slot 1 and is free
    // when the thread ends.
    zmt_serv_deallocate(zmt_serv_allocate(20000, 64));
    uncached = zmt_serv_malloc(100, 64);
    owner = own_number();
  });
  a.join();
  ASSERT_NE(kept, nullptr);
  // An aligned-layer block counts its size, its alignment and its header, unlike a cached one,
  // which counts size plus alignment, here 10064.
  const intptr_t uncached_total = 100 + 64 + zmt_mm::kAlignedHeader;
  cache_view v{};
  ASSERT_TRUE(zmt_mm::view_cache_of(owner, &v));
  EXPECT_EQ(v.orphaned, 1);
  EXPECT_EQ(v.raw[1], 0u) << "the free block goes back at thread exit";
  EXPECT_NE(v.raw[0], 0u);
  EXPECT_EQ(v.uncached_blocks, 0) << "uncached counters move to the discarded totals";
  int blocks = 0;
  EXPECT_EQ(zmt_serv_mem_stat(&blocks), 10064 + uncached_total);
  EXPECT_EQ(blocks, 2);
  // While the orphan exists the registry cannot be emptied.
  zmt_serv_free_buffers();
  EXPECT_NE(zmt_mm::registry_thread_count(), 0);
  // The last release retires the orphaned cache.
  zmt_serv_deallocate(kept);
  EXPECT_FALSE(zmt_mm::view_cache_of(owner, &v));
  EXPECT_EQ(zmt_serv_mem_stat(&blocks), uncached_total);
  EXPECT_EQ(blocks, 1);
  // Released by another thread: its account goes negative, the sum is zero.
  zmt_serv_free(uncached);
  EXPECT_EQ(zmt_serv_mem_stat(&blocks), 0);
  EXPECT_EQ(blocks, 0);
}

TEST_F(BufferCache, FreeBuffersKeepsWhatIsHandedOut) {
  void* held = zmt_serv_allocate(1000, 64);
  zmt_serv_deallocate(zmt_serv_allocate(2000, 64));
  std::promise<void> filled, done_check;
  int other = 0;
  std::thread t([&] {
    zmt_serv_deallocate(zmt_serv_allocate(3000, 64));
    other = own_number();
    filled.set_value();
    done_check.get_future().wait();
  });
  // The other thread stays alive until done_check is set, so its cache is removed by the call
  // below and not by thread exit.
  filled.get_future().wait();
  // The held block keeps the registry from being emptied, so the first call leaves the generation
  // alone; the second, with nothing handed out, raises it by one.
  const int generation = zmt_mm::registry_generation();
  zmt_serv_free_buffers();
  cache_view v{};
  EXPECT_FALSE(zmt_mm::view_cache_of(other, &v)) << "a cache with nothing handed out is retired";
  v = own_view();
  EXPECT_NE(v.raw[0], 0u);
  EXPECT_EQ(v.raw[1], 0u);
  EXPECT_EQ(zmt_mm::registry_generation(), generation);
  int blocks = 0;
  EXPECT_EQ(zmt_serv_mem_stat(&blocks), 1064);
  EXPECT_EQ(blocks, 1);
  done_check.set_value();
  t.join();

  zmt_serv_deallocate(held);
  zmt_serv_free_buffers();
  EXPECT_EQ(zmt_mm::registry_generation(), generation + 1);
  EXPECT_EQ(zmt_mm::registry_thread_count(), 0);
  EXPECT_FALSE(zmt_mm::registry_chunk_present(0));
  // The next call registers again from number 1.
  zmt_serv_deallocate(zmt_serv_allocate(10, 64));
  EXPECT_EQ(own_number(), 1);
}

TEST_F(BufferCache, ThreadFreeBuffersEmptiesOnlyTheCallersFreeBlocks) {
  // A thread that never allocated: nothing happens, it does not register.
  std::thread([] { zmt_serv_thread_free_buffers(); }).join();
  EXPECT_EQ(zmt_mm::registry_thread_count(), 0);

  // Slot 0 stays handed out, slot 1 is free, and u lives outside the cache, which makes three
  // blocks.
  void* a = zmt_serv_allocate(100, 64);
  zmt_serv_deallocate(zmt_serv_allocate(200, 64));
  void* u = zmt_serv_malloc(50, 64);
  int blocks = 0;
  zmt_serv_mem_stat(&blocks);
  EXPECT_EQ(blocks, 3);
  zmt_serv_thread_free_buffers();
  cache_view v = own_view();
  EXPECT_EQ(v.count, 2) << "a block is still handed out";
  EXPECT_EQ(v.raw[1], 0u);
  zmt_serv_deallocate(a);
  zmt_serv_thread_free_buffers();
  v = own_view();
  EXPECT_EQ(v.count, 0);
  EXPECT_EQ(zmt_serv_mem_stat(&blocks), static_cast<intptr_t>(50 + 64 + zmt_mm::kAlignedHeader));
  EXPECT_EQ(blocks, 1) << "only the uncached block remains";
  zmt_serv_free(u);
}

TEST_F(BufferCache, HighThreadNumbersUseLaterChunks) {
  struct Case {
    int registered_before;
    int number;
    int chunk;
  };
  // The first three rows sit at chunk edges: 1025 and 2048 are in chunk 1, 2049 is in chunk 2.
  // Chunks of 1024 throughout would put 5001 in chunk 4, so the expected 3 fits chunks that
  // double, with 1025 to 2048, 2049 to 4096 and 4097 to 8192.
  const Case cases[] = {{1024, 1025, 1}, {2047, 2048, 1}, {2048, 2049, 2}, {5000, 5001, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    ASSERT_TRUE(zmt_mm::reset_for_tests());
    // Sets the count instead of starting thousands of threads; the next thread to register takes
    // the number after it.
    zmt_mm::set_thread_count_for_tests(c.registered_before);
    int got = 0;
    void* p = nullptr;
    std::thread([&] {
      p = zmt_serv_allocate(64, 64);
      got = own_number();
      cache_view v = own_view();
      EXPECT_EQ(slot_of(v, p), 0);
      zmt_serv_deallocate(p);
    }).join();
    EXPECT_EQ(got, c.number);
    EXPECT_TRUE(zmt_mm::registry_chunk_present(c.chunk));
    // The block was cached and given back when the thread ended.
    int blocks = -1;
    EXPECT_EQ(zmt_serv_mem_stat(&blocks), 0);
    EXPECT_EQ(blocks, 0);
  }
}

TEST_F(BufferCache, CachingIsOffWhenDisabled) {
  ASSERT_EQ(zmt_serv_disable_fast_mm(), 1);
  void* p = zmt_serv_allocate(100, 64);
  ASSERT_NE(p, nullptr);
  // An aligned-layer block: its header is there and no cache slot holds it.
  auto* h = reinterpret_cast<zmt_mm::aligned_block_header*>(static_cast<char*>(p) - zmt_mm::kAlignedHeader);
  EXPECT_EQ(h->total, 100u + 64 + zmt_mm::kAlignedHeader);
  cache_view v{};
  // Having no cache at all is as good as an empty one here.
  if (zmt_mm::view_own_cache(&v)) {
    EXPECT_EQ(v.count, 0);
  }
  zmt_serv_deallocate(p);
  int blocks = 0;
  zmt_serv_mem_stat(&blocks);
  EXPECT_EQ(blocks, 0);
}

}  // namespace
