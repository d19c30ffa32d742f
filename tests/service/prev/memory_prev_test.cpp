// The earlier programs' memory manager: slot rules of the five-slot caches,
// the thread table, the aligned layer's header, the switch and the census.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "service/memory/memory.h"
#include "service/memory/prev/memory_prev_internal.h"
#include "support/no_memory.h"

namespace {

namespace mm = zmt_mm_prev;

struct Census {
  intptr_t bytes;
  int blocks;
  bool operator==(const Census&) const = default;
};
void PrintTo(const Census& c, std::ostream* os) {
  *os << "{" << c.bytes << " bytes, " << c.blocks << " blocks}";
}
Census census() {
  Census c{0, -1};
  c.bytes = zmt_serv_mem_stat(&c.blocks);
  EXPECT_EQ(zmt_serv_mem_stat(nullptr), c.bytes) << "a null count still gives the bytes";
  return c;
}

mm::cache_view own_view() {
  mm::cache_view v{};
  EXPECT_TRUE(mm::view_entry(mm::own_entry(), &v));
  return v;
}

// Slot of the calling thread's cache that handed out p; -1 when none.
int slot_of(void* p) {
  const mm::cache_view v = own_view();
  for (int i = 0; i < v.count; ++i)
    if (v.aligned[i] == reinterpret_cast<uintptr_t>(p)) return i;
  return -1;
}

class PrevMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ZMT_MM_DISABLE");
    unsetenv("ZMT_DISABLE_FAST_MM");
    mm::reset();
  }
  void TearDown() override {
    unsetenv("ZMT_MM_DISABLE");
    mm::reset();
  }
};

TEST_F(PrevMemory, SlotRulesAndCensus) {
  // need = request + alignment (64).
  void* a0 = zmt_serv_allocate(2000, 64);  // slot 0, 2064
  void* a1 = zmt_serv_allocate(1000, 64);  // slot 1, 1064
  void* a2 = zmt_serv_allocate(1500, 64);  // slot 2, 1564
  ASSERT_EQ(slot_of(a0), 0);
  ASSERT_EQ(slot_of(a1), 1);
  ASSERT_EQ(slot_of(a2), 2);
  EXPECT_EQ(census(), (Census{2064 + 1064 + 1564, 3}));
  for (void* p : {a0, a1, a2}) zmt_serv_deallocate(p);
  EXPECT_EQ(census(), (Census{2064 + 1064 + 1564, 3})) << "free cached blocks stay held";

  // The equal capacity wins over an earlier larger one, then the least
  // larger one, then any larger one.
  void* b1 = zmt_serv_allocate(1000, 64);
  void* b2 = zmt_serv_allocate(900, 64);
  void* b0 = zmt_serv_allocate(10, 64);
  EXPECT_EQ(slot_of(b1), 1);
  EXPECT_EQ(slot_of(b2), 2);
  EXPECT_EQ(slot_of(b0), 0);
  for (void* p : {b0, b1, b2}) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);

  // New slots up to five; then the first smaller free slot is refilled.
  void* c3 = zmt_serv_allocate(100, 64);
  void* c4 = zmt_serv_allocate(100, 128);  // need 228
  EXPECT_EQ(slot_of(c3), 3);
  EXPECT_EQ(slot_of(c4), 4);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c4) % 128, 0u);
  EXPECT_EQ(census(), (Census{2064 + 1064 + 1564 + 164 + 228, 5}));
  zmt_serv_deallocate(c3);
  zmt_serv_deallocate(b1);
  void* big = zmt_serv_allocate(5000, 64);
  EXPECT_EQ(slot_of(big), 1);
  EXPECT_EQ(own_view().capacity[1], 5064u);
  EXPECT_EQ(census(), (Census{2064 + 5064 + 1564 + 164 + 228, 5}));

  // Every slot handed out: uncached (request + alignment + two words).
  void* d = zmt_serv_allocate(3000, 64);
  c3 = zmt_serv_allocate(100, 64);
  void* u = zmt_serv_allocate(100, 64);
  EXPECT_EQ(slot_of(d), 3);
  EXPECT_EQ(slot_of(c3), -1);
  EXPECT_EQ(slot_of(u), -1);
  const intptr_t cached = 2064 + 5064 + 1564 + 3064 + 228;
  const intptr_t uncached = 2 * intptr_t(100 + 64 + mm::kHeader);
  EXPECT_EQ(census(), (Census{cached + uncached, 7}));
  EXPECT_EQ(own_view().uncached_blocks, 2);

  for (void* p : {b0, b2, c4, big, d, c3, u}) zmt_serv_deallocate(p);
  EXPECT_EQ(census(), (Census{cached, 5}));
  zmt_serv_thread_free_buffers();
  EXPECT_EQ(own_view().count, 0);
  EXPECT_EQ(census(), (Census{0, 0}));
}

TEST_F(PrevMemory, LimitsSwitchAndZeroSizes) {
  EXPECT_EQ(zmt_serv_allocate(0, 64), nullptr);
  void* at_limit = zmt_serv_allocate(mm::kCacheLimit, 64);
  void* above = zmt_serv_allocate(mm::kCacheLimit + 1, 64);
  ASSERT_NE(at_limit, nullptr);
  ASSERT_NE(above, nullptr);
  EXPECT_EQ(slot_of(at_limit), 0) << "the limit is inclusive";
  EXPECT_EQ(slot_of(above), -1);
  zmt_serv_deallocate(at_limit);
  zmt_serv_deallocate(above);
  EXPECT_EQ(own_view().uncached_blocks, 0);
  mm::reset();

  setenv("ZMT_MM_DISABLE", "1", 1);
  EXPECT_EQ(zmt_serv_get_fast_mm_status(), 1);
  void* p = zmt_serv_allocate(100, 64);
  EXPECT_EQ(census(), (Census{intptr_t(100 + 64 + mm::kHeader), 1})) << "served uncached";
  zmt_serv_deallocate(p);
  EXPECT_EQ(census(), (Census{0, 0}));
  EXPECT_EQ(zmt_serv_disable_fast_mm(), 0) << "the settings were read";
  mm::reset();
  unsetenv("ZMT_MM_DISABLE");
  EXPECT_EQ(zmt_serv_disable_fast_mm(), 1);
  EXPECT_EQ(zmt_serv_get_fast_mm_status(), 1);
}

std::atomic<int> g_reallocs{0};
void* counting_realloc(void* p, size_t n) {
  ++g_reallocs;
  return std::realloc(p, n);
}

TEST_F(PrevMemory, AlignedLayer) {
  for (int a : {0, 63, 64, 100, 256, 4096}) {
    SCOPED_TRACE(a);
    const int want = a < 64 || (a & (a - 1)) ? 64 : a;
    void* p = zmt_serv_malloc(1000, a);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % want, 0u);
    const uintptr_t* h = static_cast<uintptr_t*>(p) - 2;
    EXPECT_EQ(h[1], 1000 + want + mm::kHeader);
    EXPECT_GE(reinterpret_cast<uintptr_t>(h), h[0]);
    EXPECT_LE(reinterpret_cast<uintptr_t>(p) + 1000, h[0] + h[1]);
    EXPECT_EQ(census(), (Census{intptr_t(h[1]), 1}));
    zmt_serv_free(p);
    EXPECT_EQ(census(), (Census{0, 0}));
  }
  // Sizes that overflow with the alignment and the header.
  EXPECT_EQ(zmt_serv_malloc(SIZE_MAX - 70, 64), nullptr);
  EXPECT_EQ(zmt_serv_malloc(SIZE_MAX - 8, 4096), nullptr);
  EXPECT_EQ(zmt_serv_allocate(SIZE_MAX - 8, 64), nullptr);
  EXPECT_EQ(zmt_serv_calloc(SIZE_MAX / 2, 3, 64), nullptr);
  EXPECT_EQ(zmt_serv_calloc(0, 8, 64), nullptr);
  EXPECT_EQ(census(), (Census{0, 0}));

  auto* z = static_cast<unsigned char*>(zmt_serv_calloc(7, 9, 64));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 63; ++i) ASSERT_EQ(z[i], 0);
  zmt_serv_free(z);

  // Shrinking still goes through i_realloc; the contents and the counts follow.
  auto saved = i_realloc;
  i_realloc = counting_realloc;
  auto* r = static_cast<char*>(zmt_serv_malloc(4000, 64));
  std::memset(r, 7, 4000);
  const uintptr_t offset = reinterpret_cast<uintptr_t>(r) - (reinterpret_cast<uintptr_t*>(r) - 2)[0];
  g_reallocs = 0;
  r = static_cast<char*>(zmt_serv_realloc(r, 100));
  EXPECT_EQ(g_reallocs, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r[99], 7);
  EXPECT_EQ(census(), (Census{intptr_t(100 + offset), 1}));
  i_realloc = saved;
  zmt_serv_free(r);
  EXPECT_EQ(census(), (Census{0, 0}));
}

TEST_F(PrevMemory, RefusedSlotBlockReturnsNullAndStaysCounted) {
  void* first = zmt_serv_allocate(100, 64);
  {
    zmt_test::NoMemory none;
    EXPECT_EQ(zmt_serv_allocate(200, 64), nullptr);
    EXPECT_EQ(zmt_serv_malloc(200, 64), nullptr);
  }
  const mm::cache_view v = own_view();
  EXPECT_EQ(v.count, 2);
  EXPECT_EQ(v.in_use[1], 1) << "out of play until the cache is emptied";
  EXPECT_EQ(v.raw[1], 0u);
  EXPECT_EQ(census(), (Census{164, 2}));
  zmt_serv_deallocate(first);
  zmt_serv_thread_free_buffers();
  EXPECT_EQ(census(), (Census{0, 2})) << "both slots still count, the empty one in use";
}

TEST_F(PrevMemory, ThreadTable) {
  // A block of another thread's cache goes back to that cache.
  void* theirs = nullptr;
  int their_entry = 0;
  std::thread([&] {
    theirs = zmt_serv_allocate(1000, 64);
    their_entry = mm::own_entry();
  }).join();
  ASSERT_GT(their_entry, 0);
  mm::cache_view v{};
  ASSERT_TRUE(mm::view_entry(their_entry, &v));
  EXPECT_EQ(v.in_use[0], 1);
  zmt_serv_deallocate(theirs);
  ASSERT_TRUE(mm::view_entry(their_entry, &v));
  EXPECT_EQ(v.in_use[0], 0);
  EXPECT_EQ(census(), (Census{1064, 1}));

  // With nothing handed out the table starts again; threads register anew.
  void* mine = zmt_serv_allocate(64, 64);
  const int registrations = mm::registrations();
  zmt_serv_free_buffers();
  EXPECT_EQ(mm::entries_in_use(), 2) << "a block is handed out";
  zmt_serv_deallocate(mine);
  zmt_serv_free_buffers();
  EXPECT_EQ(mm::entries_in_use(), 0);
  EXPECT_EQ(census(), (Census{0, 0}));
  EXPECT_EQ(mm::own_entry(), 0);
  zmt_serv_deallocate(zmt_serv_allocate(64, 64));
  EXPECT_EQ(mm::own_entry(), 1);
  EXPECT_EQ(mm::registrations(), registrations + 1);

  // 1024 entries: the 1025th thread gets uncached blocks.
  while (mm::entries_in_use() < mm::kEntries)
    std::thread([] { zmt_serv_deallocate(zmt_serv_allocate(64, 64)); }).join();
  int last_entry = -1;
  intptr_t held = -1;
  std::thread([&] {
    void* p = zmt_serv_allocate(64, 64);
    last_entry = mm::own_entry();
    held = zmt_serv_mem_stat(nullptr);
    zmt_serv_deallocate(p);
  }).join();
  EXPECT_EQ(last_entry, 0);
  EXPECT_EQ(held, intptr_t(mm::kEntries) * 128) << "a thread without entry is not counted";
  EXPECT_EQ(census(), (Census{intptr_t(mm::kEntries) * 128, mm::kEntries}));
}

// Threads keep allocating from their caches, and releasing each other's
// blocks, while their caches are emptied and the table is reset: every
// block stays its holder's alone (its pattern survives) and nothing is lost.
TEST_F(PrevMemory, ReleaseOfEveryCacheWhileThreadsAllocate) {
  constexpr int kThreads = 8;
  std::atomic<bool> stop{false};
  std::atomic<int> faults{0};
  std::atomic<void*> handoff{nullptr};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        const size_t n = 64 + size_t((i * 7 + t) % 5) * 300;
        auto* p = static_cast<unsigned char*>(zmt_serv_allocate(n, 64));
        if (p == nullptr) continue;
        std::memset(p, t + 1, n);
        std::this_thread::yield();
        for (size_t k = 0; k < n; k += 61)
          if (p[k] != t + 1) ++faults;
        // Every fourth block goes to another thread to release.
        if (i % 4 == 0) p = static_cast<unsigned char*>(handoff.exchange(p));
        zmt_serv_deallocate(p);
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    zmt_serv_free_buffers();
    std::this_thread::yield();
  }
  stop = true;
  for (auto& t : threads) t.join();
  zmt_serv_deallocate(handoff.exchange(nullptr));
  EXPECT_EQ(faults, 0);
  zmt_serv_free_buffers();
  EXPECT_EQ(census(), (Census{0, 0}));
}

// The table is reset again and again while threads take their first blocks
// and give them back at once (a reset needs every slot free, so short
// holds let it through often): a thread between finding its cache and
// claiming a slot, or growing it, must never be left holding a block its
// cache no longer lists, nor share a slot with another holder.
TEST_F(PrevMemory, TableResetsWhileThreadsTakeFirstBlocks) {
  constexpr int kThreads = 8, kRounds = 4000;
  std::atomic<int> running{kThreads};
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const size_t n = 64 + size_t((i + t) % 3) * 200;
        auto* p = static_cast<unsigned char*>(zmt_serv_allocate(n, 64));
        if (p == nullptr) continue;
        std::memset(p, t + 1, n);
        for (size_t k = 0; k < n; k += 31)
          if (p[k] != t + 1) ++faults;
        zmt_serv_deallocate(p);
        if (i % 64 == 63) zmt_serv_thread_free_buffers();
      }
      --running;
    });
  }
  while (running.load() > 0) zmt_serv_free_buffers();
  for (auto& t : threads) t.join();
  EXPECT_EQ(faults, 0);
  zmt_serv_free_buffers();
  EXPECT_EQ(census(), (Census{0, 0}));
}

}  // namespace
