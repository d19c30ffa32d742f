// Settings of the memory manager (cache switch, high-bandwidth budget) and
// its statistics.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/base/env.h"
#include "service/memory/memory.h"
#include "service/memory/memory_internal.h"

namespace {

constexpr const char* kDisable = "ZMT_DISABLE_FAST_MM";
constexpr const char* kLimit = "ZMT_FAST_MEMORY_LIMIT";
constexpr size_t kUnlimited = ~size_t{0};
constexpr size_t kMiB = size_t{1} << 20;
constexpr intptr_t kAlignedHeader = static_cast<intptr_t>(zmt_mm::kAlignedHeader);

void set_or_unset(const char* name, const char* value) {
  if (value == nullptr)
    unsetenv(name);
  else
    setenv(name, value, 1);
}

class MemorySettings : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv(kDisable);
    unsetenv(kLimit);
    ASSERT_TRUE(zmt_mm::reset_for_tests());
  }
  void TearDown() override {
    unsetenv(kDisable);
    unsetenv(kLimit);
    zmt_serv_set_envmode_variable(0);
    zmt_serv_peak_mem_usage(0);
    ASSERT_TRUE(zmt_mm::reset_for_tests());
  }
};

TEST_F(MemorySettings, EnvironmentFixesCacheSwitchAndBudget) {
  const std::string long_value(32, '1');
  struct Case {
    const char* disable;
    const char* limit;
    int status;
    size_t budget;
  };
  const Case cases[] = {
      {nullptr, nullptr, 0, kUnlimited},
      {"0", nullptr, 1, kUnlimited},  // any value turns the cache off
      {"yes", nullptr, 1, kUnlimited},
      {"", nullptr, 0, kUnlimited},
      {long_value.c_str(), nullptr, 0, kUnlimited},  // too long for its buffer
      {nullptr, "1024", 0, 1024 * kMiB},
      {nullptr, "-5", 0, kUnlimited},
      {nullptr, "0", 0, 0},
      {nullptr, "abc", 0, 0},
      {nullptr, "12abc", 0, 12 * kMiB},
      {nullptr, "", 0, kUnlimited},
      {nullptr, long_value.c_str(), 0, kUnlimited},
      // Beyond the byte range: the budget saturates instead of wrapping.
      {nullptr, "99999999999999999999", 0, static_cast<size_t>(INTPTR_MAX)},
      {nullptr, sizeof(void*) == 8 ? "17592186044416" : "4096", 0, static_cast<size_t>(INTPTR_MAX)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.disable ? c.disable : "(unset)") + " / " + (c.limit ? c.limit : "(unset)"));
    set_or_unset(kDisable, c.disable);
    set_or_unset(kLimit, c.limit);
    ASSERT_TRUE(zmt_mm::reset_for_tests());
    EXPECT_EQ(zmt_serv_check_fast_memory_size(), kUnlimited) << "read lazily";
    EXPECT_EQ(zmt_serv_get_fast_mm_status(), c.status);
    EXPECT_EQ(zmt_serv_check_fast_memory_size(), c.budget);
    // Fixed once: later changes of the environment are not seen.
    setenv(kDisable, "1", 1);
    EXPECT_EQ(zmt_serv_get_fast_mm_status(), c.status);
  }
}

TEST_F(MemorySettings, RestrictedEnvironmentModeHidesTheSettings) {
  setenv(kDisable, "1", 1);
  setenv(kLimit, "5", 1);
  zmt_serv_set_envmode_variable(1);
  EXPECT_EQ(zmt_serv_get_fast_mm_status(), 0);
  EXPECT_EQ(zmt_serv_check_fast_memory_size(), kUnlimited);
}

TEST_F(MemorySettings, DisableActsOnlyBeforeTheSettingsAreRead) {
  // Before anything: turns the cache off, and the environment is never read.
  setenv(kLimit, "7", 1);
  EXPECT_EQ(zmt_serv_disable_fast_mm(), 1);
  EXPECT_EQ(zmt_serv_disable_fast_mm(), 0);
  EXPECT_EQ(zmt_serv_get_fast_mm_status(), 1);
  void* p = zmt_serv_allocate(10, 64);
  zmt_serv_deallocate(p);
  EXPECT_EQ(zmt_serv_check_fast_memory_size(), kUnlimited);

  // After a first allocation the settings are fixed.
  ASSERT_TRUE(zmt_mm::reset_for_tests());
  zmt_serv_free(zmt_serv_malloc(10, 64));
  EXPECT_EQ(zmt_serv_disable_fast_mm(), 0);
  EXPECT_EQ(zmt_serv_get_fast_mm_status(), 0);

  // After a settings read likewise.
  ASSERT_TRUE(zmt_mm::reset_for_tests());
  EXPECT_EQ(zmt_serv_get_fast_mm_status(), 0);
  EXPECT_EQ(zmt_serv_disable_fast_mm(), 0);
}

TEST_F(MemorySettings, MemoryLimitNeedsHighBandwidthMemory) {
  // This process runs without memkind (no many-core processor presented).
  struct Case {
    int kind;
    size_t mib;
  };
  for (Case c : {Case{1, 256}, Case{2, 256}, Case{0, 1}, Case{1, 0}}) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(zmt_serv_set_memory_limit(c.kind, c.mib), 0);
    EXPECT_EQ(zmt_serv_check_fast_memory_size(), kUnlimited);
  }
}

TEST_F(MemorySettings, PeakUsageModes) {
  EXPECT_EQ(zmt_serv_peak_mem_usage(2), -1);
  EXPECT_EQ(zmt_serv_peak_mem_usage(-1), -1);
  for (int mode : {3, -2, 100}) EXPECT_EQ(zmt_serv_peak_mem_usage(mode), -1) << mode;

  EXPECT_EQ(zmt_serv_peak_mem_usage(1), 0);
  EXPECT_EQ(zmt_serv_peak_mem_usage(2), 0);
  void* a = zmt_serv_malloc(100, 64);
  EXPECT_EQ(zmt_serv_peak_mem_usage(2), 100 + 64 + kAlignedHeader);
  void* b = zmt_serv_malloc(1000, 128);
  const intptr_t both = 100 + 64 + 1000 + 128 + 2 * kAlignedHeader;
  EXPECT_EQ(zmt_serv_peak_mem_usage(2), both);
  zmt_serv_free(b);
  EXPECT_EQ(zmt_serv_peak_mem_usage(2), both) << "the peak stays";
  // -1 hands out the peak and restarts it from the current holding.
  EXPECT_EQ(zmt_serv_peak_mem_usage(-1), both);
  EXPECT_EQ(zmt_serv_peak_mem_usage(2), 100 + 64 + kAlignedHeader);

  // Disabled: nothing is counted; enabling again keeps the current holding.
  EXPECT_EQ(zmt_serv_peak_mem_usage(0), 0);
  EXPECT_EQ(zmt_serv_peak_mem_usage(2), -1);
  void* c = zmt_serv_malloc(5000, 64);
  EXPECT_EQ(zmt_serv_peak_mem_usage(1), 0);
  EXPECT_EQ(zmt_serv_peak_mem_usage(2), 0) << "restarted";
  void* d = zmt_serv_malloc(1, 64);
  EXPECT_EQ(zmt_serv_peak_mem_usage(2), 100 + 64 + 1 + 64 + 2 * kAlignedHeader);
  for (void* p : {a, c, d}) zmt_serv_free(p);
}

TEST_F(MemorySettings, NegativeRunningTotalNeverBecomesThePeak) {
  // A block obtained before the statistics were enabled and released after.
  void* early = zmt_serv_malloc(4000, 64);
  EXPECT_EQ(zmt_serv_peak_mem_usage(1), 0);
  zmt_serv_free(early);
  EXPECT_EQ(zmt_serv_peak_mem_usage(2), 0);
  void* p = zmt_serv_malloc(10, 64);
  EXPECT_EQ(zmt_serv_peak_mem_usage(2), 0) << "still below the start";
  zmt_serv_free(p);
}

TEST_F(MemorySettings, CensusCountsCachedAndUncachedBlocks) {
  EXPECT_EQ(zmt_serv_mem_stat(nullptr), 0);
  int blocks = -1;
  EXPECT_EQ(zmt_serv_mem_stat(&blocks), 0);
  EXPECT_EQ(blocks, 0);
  void* cached = zmt_serv_allocate(1000, 64);
  zmt_serv_deallocate(cached);  // free but still held by the cache
  void* u = zmt_serv_malloc(100, 64);
  EXPECT_EQ(zmt_serv_mem_stat(&blocks), 1064 + 100 + 64 + kAlignedHeader);
  EXPECT_EQ(blocks, 2);
  EXPECT_EQ(zmt_serv_mem_stat(nullptr), 0);
  zmt_serv_thread_free_buffers();
  EXPECT_EQ(zmt_serv_mem_stat(&blocks), 100 + 64 + kAlignedHeader);
  EXPECT_EQ(blocks, 1);
  zmt_serv_free(u);
}

}  // namespace
