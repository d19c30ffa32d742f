// Allocation hooks a program installs before its first call into the
// library, including hooks that refuse every request.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "service/memory/memory.h"
#include "service/memory/memory_internal.h"

namespace {

// A hook allocator that remembers what it handed out and can refuse
// requests of at least `refuse_from` bytes.
struct HookState {
  std::mutex m;
  std::set<uintptr_t> live;
  size_t refuse_from = ~size_t{0};
  int mallocs = 0, reallocs = 0, frees = 0, callocs = 0;
} hooks;

void* hook_malloc(size_t n) {
  std::lock_guard<std::mutex> g(hooks.m);
  ++hooks.mallocs;
  if (n >= hooks.refuse_from) return nullptr;
  void* p = std::malloc(n);
  if (p) hooks.live.insert(reinterpret_cast<uintptr_t>(p));
  return p;
}
void* hook_calloc(size_t c, size_t n) {
  std::lock_guard<std::mutex> g(hooks.m);
  ++hooks.callocs;
  return nullptr;
}
void* hook_realloc(void* p, size_t n) {
  std::lock_guard<std::mutex> g(hooks.m);
  ++hooks.reallocs;
  if (n >= hooks.refuse_from) return nullptr;
  const uintptr_t old = reinterpret_cast<uintptr_t>(p);
  void* q = std::realloc(p, n);
  if (q) {
    hooks.live.erase(old);
    hooks.live.insert(reinterpret_cast<uintptr_t>(q));
  }
  return q;
}
void hook_free(void* p) {
  std::lock_guard<std::mutex> g(hooks.m);
  ++hooks.frees;
  if (p) {
    EXPECT_EQ(hooks.live.erase(reinterpret_cast<uintptr_t>(p)), 1u) << "freed a block the hook never gave";
  }
  std::free(p);
}

bool hook_gave(uintptr_t block) {
  std::lock_guard<std::mutex> g(hooks.m);
  return hooks.live.count(block) != 0;
}
size_t hook_live() {
  std::lock_guard<std::mutex> g(hooks.m);
  return hooks.live.size();
}

const zmt_mm::aligned_block_header* aligned_header(void* p) {
  return reinterpret_cast<const zmt_mm::aligned_block_header*>(static_cast<char*>(p) - zmt_mm::kAlignedHeader);
}

class AllocationHooks : public ::testing::Test {
 protected:
  // Installs the hooks "before the first call": the manager is put back into
  // its start state first.
  void install(size_t refuse_from) {
    ASSERT_TRUE(zmt_mm::reset_for_tests());
    hooks.refuse_from = refuse_from;
    hooks.mallocs = hooks.reallocs = hooks.frees = hooks.callocs = 0;
    i_malloc = hook_malloc;
    i_calloc = hook_calloc;
    i_realloc = hook_realloc;
    i_free = hook_free;
  }
  void TearDown() override {
    ASSERT_TRUE(zmt_mm::reset_for_tests());
    EXPECT_EQ(hook_live(), 0u) << "every hook block went back";
    i_malloc = malloc;
    i_calloc = calloc;
    i_realloc = realloc;
    i_free = free;
    ASSERT_TRUE(zmt_mm::reset_for_tests());
  }
};

TEST_F(AllocationHooks, HooksReceiveEveryBlock) {
  install(~size_t{0});
  void* m = zmt_serv_malloc(100, 256);
  ASSERT_NE(m, nullptr);
  // No system-layer header: the underlying block is the hook's own pointer.
  EXPECT_TRUE(hook_gave(aligned_header(m)->block));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m) % 256, 0u);

  void* c = zmt_serv_calloc(10, 10, 64);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(hook_gave(aligned_header(c)->block));
  EXPECT_EQ(hooks.callocs, 0) << "the calloc hook is never called";

  void* r = zmt_serv_realloc(c, 1 << 16);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(hooks.reallocs, 1);
  EXPECT_TRUE(hook_gave(aligned_header(r)->block));

  // Cached buffers, the cache record and the registry come from the hook too.
  const size_t live_before = hook_live();
  void* a = zmt_serv_allocate(5000, 64);
  ASSERT_NE(a, nullptr);
  zmt_mm::cache_view v{};
  ASSERT_TRUE(zmt_mm::view_own_cache(&v));
  EXPECT_TRUE(hook_gave(v.raw[0]));
  EXPECT_EQ(v.raw[0] % 64 == 0 ? v.raw[0] : (v.raw[0] | 63) + 1, v.aligned[0]);
  EXPECT_GE(hook_live(), live_before + 1);

  std::thread([] { zmt_serv_deallocate(zmt_serv_allocate(300, 64)); }).join();
  zmt_serv_deallocate(a);
  zmt_serv_free(m);
  zmt_serv_free(r);
  zmt_serv_free_buffers();
  EXPECT_EQ(hook_live(), 0u);
  EXPECT_GT(hooks.frees, 0);
}

TEST_F(AllocationHooks, HooksReplacedAfterTheFirstCallAreNotUsed) {
  ASSERT_TRUE(zmt_mm::reset_for_tests());
  zmt_serv_free(zmt_serv_malloc(10, 64));  // the first call fixes the system layer
  hooks.mallocs = 0;
  i_malloc = hook_malloc;
  i_calloc = hook_calloc;
  i_realloc = hook_realloc;
  i_free = hook_free;
  void* p = zmt_serv_malloc(100, 64);
  void* a = zmt_serv_allocate(100, 64);
  zmt_serv_deallocate(a);
  zmt_serv_free(p);
  EXPECT_EQ(hooks.mallocs, 0);
  // Back to the C library before the teardown resets the manager.
  i_malloc = malloc;
  i_calloc = calloc;
  i_realloc = realloc;
  i_free = free;
}

TEST_F(AllocationHooks, RefusingHookMakesEveryEntryReturnNull) {
  install(0);
  EXPECT_EQ(zmt_serv_malloc(100, 64), nullptr);
  EXPECT_EQ(zmt_serv_calloc(4, 4, 64), nullptr);
  EXPECT_EQ(zmt_serv_realloc(nullptr, 100), nullptr);
  EXPECT_EQ(zmt_serv_allocate(100, 64), nullptr);
  EXPECT_EQ(zmt_serv_allocate(zmt_mm::kCacheLimit + 1, 64), nullptr);
  std::thread([] { EXPECT_EQ(zmt_serv_allocate(100, 64), nullptr); }).join();
  zmt_serv_deallocate(nullptr);
  zmt_serv_thread_free_buffers();
  zmt_serv_free_buffers();
  int blocks = -1;
  EXPECT_EQ(zmt_serv_mem_stat(&blocks), 0);
  EXPECT_EQ(blocks, 0);
  EXPECT_GT(hooks.mallocs, 0);
}

TEST_F(AllocationHooks, RefusedLargeBlocksLeaveSmallOnesWorking) {
  install(1 << 20);
  void* small = zmt_serv_allocate(1000, 64);
  ASSERT_NE(small, nullptr);
  // A cache slot whose block is refused: null, and the cache is unchanged.
  EXPECT_EQ(zmt_serv_allocate(2 << 20, 64), nullptr);
  zmt_mm::cache_view v{};
  ASSERT_TRUE(zmt_mm::view_own_cache(&v));
  EXPECT_EQ(v.count, 1);
  EXPECT_EQ(zmt_serv_malloc(2 << 20, 64), nullptr);
  // A refused growth keeps the old block and its contents.
  auto* m = static_cast<unsigned char*>(zmt_serv_malloc(100, 64));
  ASSERT_NE(m, nullptr);
  std::memset(m, 9, 100);
  EXPECT_EQ(zmt_serv_realloc(m, 2 << 20), nullptr);
  EXPECT_EQ(m[99], 9);
  EXPECT_EQ(aligned_header(m)->total, 100u + 64 + zmt_mm::kAlignedHeader);
  zmt_serv_free(m);
  zmt_serv_deallocate(small);
}

}  // namespace
