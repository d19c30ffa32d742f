// The aligned layer, the system layer's block header and the routing of
// zmt_serv_allocate between the buffer cache and the aligned layer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "service/memory/memory.h"
#include "service/memory/memory_internal.h"

namespace {

using zmt_mm::aligned_block_header;
using zmt_mm::block_header;
using zmt_mm::kAlignedHeader;
using zmt_mm::kSysHeader;

const aligned_block_header* aligned_header(void* p) {
  return reinterpret_cast<const aligned_block_header*>(static_cast<char*>(p) - kAlignedHeader);
}
const block_header* sys_header(uintptr_t block) {
  return reinterpret_cast<const block_header*>(block - kSysHeader);
}

class AlignedLayer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(zmt_mm::reset_for_tests()); }
  void TearDown() override {
    zmt_serv_peak_mem_usage(0);
    ASSERT_TRUE(zmt_mm::reset_for_tests());
  }
};

TEST_F(AlignedLayer, AlignmentIsNormalisedAndHeaderDescribesTheBlock) {
  struct Case {
    int asked;
    int used;
  };
  const Case cases[] = {{48, 64}, {-128, 64}, {0, 64}, {1, 64}, {63, 64}, {64, 64},
                        {96, 64}, {128, 128}, {4096, 4096}, {1 << 16, 1 << 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    void* p = zmt_serv_malloc(100, c.asked);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.used, 0u);
    const aligned_block_header* h = aligned_header(p);
    EXPECT_EQ(h->alignment, c.used);
    EXPECT_EQ(h->reserved, 0);
    EXPECT_EQ(h->total, 100u + c.used + kAlignedHeader);
    // The whole request lies inside the underlying block.
    EXPECT_GE(reinterpret_cast<uintptr_t>(p), h->block + kAlignedHeader);
    EXPECT_LE(reinterpret_cast<uintptr_t>(p) + 100, h->block + h->total);
    // The built-in system layer's header in front of that block.
    const block_header* s = sys_header(h->block);
    EXPECT_EQ(s->raw, h->block - kSysHeader);
    EXPECT_EQ(s->hbw, 0);
    EXPECT_EQ(s->total, h->total + kSysHeader);
    EXPECT_EQ(s->page_size, 4096u);
    std::memset(p, 0xab, 100);
    zmt_serv_free(p);
  }
}

TEST_F(AlignedLayer, RequestsThatCannotBeSatisfiedGiveNull) {
  const size_t max = std::numeric_limits<size_t>::max();
  EXPECT_EQ(zmt_serv_malloc(0, 64), nullptr);
  EXPECT_EQ(zmt_serv_allocate(0, 64), nullptr);
  EXPECT_EQ(zmt_serv_calloc(0, 8, 64), nullptr);
  EXPECT_EQ(zmt_serv_calloc(8, 0, 64), nullptr);
  // Sizes whose header and alignment arithmetic would wrap around.
  const size_t wrapping[] = {max, max - 10, max - 64 - kAlignedHeader + 1,
                            max - 64 - kAlignedHeader - kSysHeader + 1};
  for (size_t n : wrapping) {
    SCOPED_TRACE(n);
    EXPECT_EQ(zmt_serv_malloc(n, 64), nullptr);
    EXPECT_EQ(zmt_serv_allocate(n, 64), nullptr);
  }
  // count * size beyond the address range.
  EXPECT_EQ(zmt_serv_calloc(max / 2 + 1, 2, 64), nullptr);
  EXPECT_EQ(zmt_serv_calloc(size_t{1} << (sizeof(size_t) * 4), size_t{1} << (sizeof(size_t) * 4), 64),
            nullptr);
  // A realloc that would wrap keeps the old block valid.
  void* p = zmt_serv_malloc(16, 64);
  ASSERT_NE(p, nullptr);
  std::memset(p, 7, 16);
  EXPECT_EQ(zmt_serv_realloc(p, max - 8), nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(p)[15], 7);
  zmt_serv_free(p);
  zmt_serv_free(nullptr);
  zmt_serv_deallocate(nullptr);
}

TEST_F(AlignedLayer, CallocZeroFills) {
  // Dirty the heap first so a zero result is not luck.
  void* d = zmt_serv_malloc(4096, 64);
  std::memset(d, 0xff, 4096);
  zmt_serv_free(d);
  auto* p = static_cast<unsigned char*>(zmt_serv_calloc(100, 40, 256));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 256, 0u);
  for (int i = 0; i < 4000; ++i) ASSERT_EQ(p[i], 0) << i;
  zmt_serv_free(p);
}

TEST_F(AlignedLayer, ReallocKeepsContentsAlignmentAndStatistics) {
  zmt_serv_peak_mem_usage(1);
  // Null pointer: same as zmt_serv_malloc(n, 64).
  auto* p = static_cast<unsigned char*>(zmt_serv_realloc(nullptr, 100));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(aligned_header(p)->alignment, 64);
  EXPECT_EQ(aligned_header(p)->total, 100u + 64 + kAlignedHeader);
  zmt_serv_free(p);

  p = static_cast<unsigned char*>(zmt_serv_malloc(1000, 1024));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 1000; ++i) p[i] = static_cast<unsigned char>(i * 7);
  const intptr_t before = zmt_serv_peak_mem_usage(2);
  // Smaller, or still within the block: the same pointer, no statistics change.
  EXPECT_EQ(zmt_serv_realloc(p, 10), p);
  EXPECT_EQ(zmt_serv_realloc(p, 1000), p);
  EXPECT_EQ(zmt_serv_peak_mem_usage(2), before);
  // Growing far enough to move.
  auto* q = static_cast<unsigned char*>(zmt_serv_realloc(p, 1 << 20));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 1024, 0u);
  EXPECT_EQ(aligned_header(q)->alignment, 1024);
  EXPECT_EQ(aligned_header(q)->total, (1u << 20) + 1024 + kAlignedHeader);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7)) << i;
  std::memset(q, 1, 1 << 20);
  int blocks = 0;
  EXPECT_EQ(zmt_serv_mem_stat(&blocks), static_cast<intptr_t>((1 << 20) + 1024 + kAlignedHeader));
  EXPECT_EQ(blocks, 1);
  zmt_serv_free(q);
  EXPECT_EQ(zmt_serv_mem_stat(&blocks), 0);
  EXPECT_EQ(blocks, 0);
}

TEST_F(AlignedLayer, HeaderWithoutBlockIsIgnored) {
  alignas(64) unsigned char area[128] = {};
  void* fake = area + 64;
  // A zero block field: the release ignores it and realloc refuses it.
  zmt_serv_free(fake);
  EXPECT_EQ(zmt_serv_realloc(fake, 10), nullptr);
}

TEST_F(AlignedLayer, AllocateRoutesByCacheLimit) {
  // At the limit the block comes from the cache (no aligned header of its
  // own); one byte more goes to the aligned layer, and its release reaches
  // zmt_serv_free.
  zmt_serv_peak_mem_usage(1);
  const size_t limit = zmt_mm::kCacheLimit;
  void* cached = zmt_serv_allocate(limit, 64);
  ASSERT_NE(cached, nullptr);
  zmt_mm::cache_view v{};
  ASSERT_TRUE(zmt_mm::view_own_cache(&v));
  EXPECT_EQ(v.count, 1);
  EXPECT_EQ(v.aligned[0], reinterpret_cast<uintptr_t>(cached));
  EXPECT_EQ(v.capacity[0], limit + 64);
  EXPECT_EQ(v.uncached_blocks, 0);

  void* big = zmt_serv_allocate(limit + 1, 64);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(aligned_header(big)->total, limit + 1 + 64 + kAlignedHeader);
  ASSERT_TRUE(zmt_mm::view_own_cache(&v));
  EXPECT_EQ(v.count, 1);
  EXPECT_EQ(v.uncached_blocks, 1);
  zmt_serv_deallocate(big);
  ASSERT_TRUE(zmt_mm::view_own_cache(&v));
  EXPECT_EQ(v.uncached_blocks, 0);
  EXPECT_EQ(v.uncached_bytes, 0);
  zmt_serv_deallocate(cached);
  ASSERT_TRUE(zmt_mm::view_own_cache(&v));
  EXPECT_EQ(v.in_use[0], 0u);
  // A cached block stays held until the caches are emptied.
  EXPECT_EQ(zmt_serv_peak_mem_usage(2), static_cast<intptr_t>(limit + 1 + 64 + kAlignedHeader + limit + 64));
}

TEST_F(AlignedLayer, PointersFromMallocMayGoBackThroughDeallocate) {
  void* p = zmt_serv_malloc(300, 128);
  ASSERT_NE(p, nullptr);
  int blocks = 0;
  zmt_serv_mem_stat(&blocks);
  EXPECT_EQ(blocks, 1);
  zmt_serv_deallocate(p);
  zmt_serv_mem_stat(&blocks);
  EXPECT_EQ(blocks, 0);
}

// The flags of the mapping holding address p ("hg": large pages advised), or
// "-" when /proc shows no mapping holding it.
std::string mapping_flags(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t lo = 0, hi = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
      inside = lo <= a && a < hi;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "-";
}

TEST_F(AlignedLayer, LargeBlocksAreAdvisedLargePages) {
  if (std::string(ZMT_TEST_EMULATOR).size() > 0)
    GTEST_SKIP() << "runs under an emulator, which does not pass madvise on to the kernel";
  std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(thp, modes);
  if (modes.empty() || modes.find("[never]") != std::string::npos)
    GTEST_SKIP() << "transparent large pages are switched off on this machine";
  const size_t bytes = size_t(16) << 20;
  auto* p = static_cast<char*>(zmt_serv_malloc(bytes, 64));
  ASSERT_NE(p, nullptr);
  const std::string flags = mapping_flags(p + bytes / 2);
  ASSERT_NE(flags, "-");
  EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
  std::memset(p, 1, bytes);  // still ordinary memory
  zmt_serv_free(p);
}

}  // namespace
