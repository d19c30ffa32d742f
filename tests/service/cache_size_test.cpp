#include "service/cpu/cache_size.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "tests/service/cpu_detect_test.h"

namespace {

using namespace zmt_cpu_test;
using CacheSizeTest = ProcessorTest;
using Sizes = std::array<zmt_cache_word, 5>;

// One leaf-4 description: type (1 data, 2 instruction, 3 unified), level,
// ways, line size, sets (one partition).
struct CacheLeaf {
  uint32_t eax, ebx, ecx;
};
constexpr CacheLeaf leaf4(uint32_t type, uint32_t level, uint32_t ways, uint32_t line,
                          uint32_t sets, uint32_t partitions = 1) {
  return {type | (level << 5), ((ways - 1) << 22) | ((partitions - 1) << 12) | (line - 1),
          sets - 1};
}
constexpr CacheLeaf kL1d = leaf4(1, 1, 8, 64, 64);        // 32 KiB
constexpr CacheLeaf kL1i = leaf4(2, 1, 8, 64, 64);
constexpr CacheLeaf kL2 = leaf4(3, 2, 16, 64, 1024);      // 1 MiB
constexpr CacheLeaf kL3 = leaf4(3, 3, 16, 64, 16384);     // 16 MiB

Cpu with_caches(Cpu cpu, std::initializer_list<CacheLeaf> leaves) {
  uint32_t sub = 0;
  for (const CacheLeaf& l : leaves) cpu.cache(sub++, l.eax, l.ebx, l.ecx);
  return cpu;
}

Sizes info() {
  Sizes s;
  s.fill(-7);
  zmt_serv_cache_info(s.data());
  return s;
}

TEST_F(CacheSizeTest, DataAndUnifiedLevelsInTheProcessorsOrder) {
  use(with_caches(avx2(), {kL1d, kL1i, kL2, kL3}));
  EXPECT_EQ(info(), (Sizes{3, 32768, 1048576, 16777216, 0}));
  EXPECT_EQ(zmt_serv_get_cache_size(0), 16777216);
  EXPECT_EQ(zmt_serv_get_cache_size(1), 32768);
  EXPECT_EQ(zmt_serv_get_cache_size(2), 1048576);
  EXPECT_EQ(zmt_serv_get_cache_size(3), 16777216);
  for (int level : {4, 5, -1}) EXPECT_EQ(zmt_serv_get_cache_size(level), -1) << level;
}

TEST_F(CacheSizeTest, UnusualLeafFourLists) {
  struct Case {
    const char* what;
    Cpu cpu;
    Sizes sizes;
  };
  const CacheLeaf kAbove4GiB = leaf4(3, 4, 16, 64, 4194304 + 32);  // 4 GiB + 32 KiB
  const CacheLeaf kPartitioned = leaf4(1, 1, 4, 64, 32, 2);  // 16 KiB
  // One set (ECX 0): fully associative, 16 x 64 bytes.
  const CacheLeaf kOneSet = leaf4(1, 1, 16, 64, 1);
  // A data cache whose EBX reads 0: one way of one line in 1024 sets.
  const CacheLeaf kZeroEbx = {1 | (2 << 5), 0, 1023};
  // The earlier programs end the walk at a subleaf whose EBX or ECX is 0
  // (an instruction cache's too); the current ones count it.
  constexpr bool prev = ZMT_PREV_RELEASE;
  const Case cases[] = {
      // This machine's other-maker processor reads leaf 4 as zeros.
      {"leaf 4 all zeros", avx2(), {0, 0, 0, 0, 0}},
      {"highest leaf below 4", with_caches(avx2(), {kL1d, kL2}).with_max_leaf(3), {0, 0, 0, 0, 0}},
      {"only instruction caches", with_caches(avx2(), {kL1i, kL1i}), {0, 0, 0, 0, 0}},
      {"five data levels, four kept", with_caches(avx2(), {kL1d, kL1d, kL2, kL3, kL3, kL2}),
       {4, 32768, 32768, 1048576, 16777216}},
      // The earlier programs' sizes wrap at 32 bits.
      {"size above 32 bits", with_caches(avx2(), {kL1d, kAbove4GiB}),
       prev ? Sizes{2, 32768, 32768, 0, 0}
            : Sizes{2, 32768, zmt_cache_word((int64_t(1) << 32) + 32768), 0, 0}},
      {"ECX 0 after a level", with_caches(avx2(), {kL1d, kOneSet, kL2}),
       prev ? Sizes{1, 32768, 0, 0, 0} : Sizes{3, 32768, 1024, 1048576, 0}},
      {"ECX 0 first", with_caches(avx2(), {kOneSet, kL1d}),
       prev ? Sizes{0, 0, 0, 0, 0} : Sizes{2, 1024, 32768, 0, 0}},
      {"EBX 0", with_caches(avx2(), {kL1d, kZeroEbx, kL2}),
       prev ? Sizes{1, 32768, 0, 0, 0} : Sizes{3, 32768, 1024, 1048576, 0}},
      {"instruction cache with ECX 0",
       with_caches(avx2(), {kL1d, {2 | (1 << 5), kL1i.ebx, 0}, kL2}),
       prev ? Sizes{1, 32768, 0, 0, 0} : Sizes{2, 32768, 1048576, 0, 0}},
      {"partitions count", with_caches(avx2(), {kPartitioned}), {1, 16384, 0, 0, 0}},
      {"list ends at the first type 0", with_caches(avx2(), {kL1d, {0, 0, 0}, kL2}),
       {1, 32768, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    use(c.cpu);
    EXPECT_EQ(info(), c.sizes) << c.what;
  }
}

TEST_F(CacheSizeTest, NoLevelFound) {
  use(avx2());
  EXPECT_EQ(zmt_serv_get_cache_size(0), 0);
  EXPECT_EQ(zmt_serv_get_cache_size(1), -1);
}

// A leaf 4 that never ends its list of instruction caches must not hang.
TEST_F(CacheSizeTest, EndlessInstructionCacheListEnds) {
  Cpu cpu = avx2();
  cpu.extra.set_any(4, kL1i.eax, kL1i.ebx, kL1i.ecx, 0);
  use(cpu);
  EXPECT_EQ(info(), (Sizes{0, 0, 0, 0, 0}));
}

TEST_F(CacheSizeTest, FixedSizesUnderAReproducibilityBranch) {
  struct Case {
    Cpu cpu;
    const char* cbwr;
    Sizes sizes;
  };
  const Sizes three = {3, 32768, 262144, 4194304, 0};
  const Sizes two = {2, 32768, 262144, 0, 0};
  const Cpu big = with_caches(avx512(), {kL1d, kL2, kL3});
  const Case cases[] = {
      {big, "AVX2", three},
      {big, "SSE4_2", three},
      {big, "SSE4_1", two},
      {big, "SSE2", two},
      {big, "COMPATIBLE", two},
      {big, "AUTO", three},
      {with_caches(ssse3(), {kL1d, kL2, kL3}), "AUTO", two},
      {with_caches(sse4_2(), {kL1d, kL2, kL3}), "AUTO", three},
      {with_caches(amd(sse4_2()), {kL1d, kL2, kL3}), "AUTO", by_bits(0, 1) ? three : two},
      // The earlier programs keep no COMPATIBLE on another maker's processor:
      // AUTO, which has three levels on the 32-bit program's SSE4.2 type.
      {with_caches(amd(avx2()), {kL1d, kL2, kL3}), "COMPATIBLE",
       ZMT_PREV_RELEASE && ZMT_BITS == 32 ? three : two},
  };
  for (const Case& c : cases) {
    use(c.cpu);
    env("ZMT_CBWR", c.cbwr);
    EXPECT_EQ(info(), c.sizes) << c.cbwr;
  }
  use(big);
  env("ZMT_CBWR", "SSE2");
  EXPECT_EQ(zmt_serv_get_cache_size(3), -1);
  EXPECT_EQ(zmt_serv_get_cache_size(0), 262144);
}

// The sizes are read once: a later branch does not change them.
TEST_F(CacheSizeTest, ReadOncePerProcess) {
  use(with_caches(avx2(), {kL1d, kL2}));
  EXPECT_EQ(zmt_serv_get_cache_size(0), 1048576);
  env("ZMT_CBWR", "SSE2");
  EXPECT_EQ(zmt_serv_get_cache_size(0), 1048576);
}

TEST_F(CacheSizeTest, NullOutputOnlyFills) {
  use(with_caches(avx2(), {kL1d, kL2}));
  zmt_serv_cache_info(nullptr);
  EXPECT_EQ(zmt_serv_get_cache_size(2), 1048576);
}

// Whatever this processor's leaf 4 holds (zeros on some makers' processors),
// the sizes come out consistent.
TEST(CacheSizeHere, DefaultLayerGivesConsistentSizes) {
  reset_processor_services();
  Sizes s;
  zmt_serv_cache_info(s.data());
  ASSERT_GE(s[0], 0);
  ASSERT_LE(s[0], 4);
  for (int64_t level = 1; level <= 4; ++level) {
    if (level <= s[0])
      EXPECT_GT(s[level], 0) << level;
    else
      EXPECT_EQ(s[level], 0) << level;
  }
  EXPECT_EQ(zmt_serv_get_cache_size(0), s[s[0]]);
  reset_processor_services();
}

TEST_F(CacheSizeTest, ConcurrentFirstQueriesAgree) {
  use(with_caches(avx2(), {kL1d, kL1i, kL2, kL3}));
  std::atomic<bool> go{false};
  std::vector<int64_t> seen(8, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) {
      }
      seen[i] = zmt_serv_get_cache_size(0);
    });
  go = true;
  for (auto& t : threads) t.join();
  for (int64_t v : seen) EXPECT_EQ(v, 16777216);
}

}  // namespace
