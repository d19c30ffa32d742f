// Executable memory for generated code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "service/memory/memory.h"
#include "service/memory/memory_internal.h"

namespace {

// Permissions of the mapping that holds p, as /proc/self/maps shows them
// ("rw-p", "r-xp", ...); empty when p is in no mapping.
std::string protection_of(const void* p) {
  // The kernel writes one mapping per line, beginning with "lo-hi perms" and the addresses in hex
  // without a 0x prefix.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  while (std::getline(maps, line)) {
    unsigned long long lo = 0, hi = 0;
    // %7s stores up to 7 characters and a terminator, which fills these 8 bytes exactly.
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %7s", &lo, &hi, perms) != 3) continue;
    // The end address is exclusive: a p equal to hi belongs to the next mapping, if one starts
    // there.
    if (a >= lo && a < hi) return perms;
  }
  return "";
}

class JitMemory : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(zmt_mm::reset_for_tests()); }
  // Peak counting is switched off before the reset, so a test that enabled it leaves it off for
  // the next one.
  void TearDown() override {
    zmt_serv_peak_mem_usage(0);
    ASSERT_TRUE(zmt_mm::reset_for_tests());
  }
};

TEST_F(JitMemory, LengthsAreWholePagesAndCounted) {
  struct Case {
    size_t size;
    intptr_t length;
  };
  // Sizes round up to the next multiple of 4096: 4096 stays one page, 4097 takes two, and 12293
  // takes four, 16384 bytes.
  const Case cases[] = {{1, 4096}, {4096, 4096}, {4097, 8192}, {3 * 4096 + 5, 4 * 4096}};
  zmt_serv_peak_mem_usage(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    int blocks_before = 0;
    const intptr_t bytes_before = zmt_serv_mem_stat(&blocks_before);
    zmt_serv_peak_mem_usage(-1);  // the peak restarts from the holding, 0
    auto* p = static_cast<unsigned char*>(zmt_serv_jit_alloc(c.size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
    EXPECT_EQ(protection_of(p).substr(0, 3), "rw-");
    // Every byte of the rounded length is usable.
    std::memset(p, 0xcc, static_cast<size_t>(c.length));
    int blocks = 0;
    EXPECT_EQ(zmt_serv_mem_stat(&blocks), bytes_before + c.length);
    EXPECT_EQ(blocks, blocks_before + 1);
    EXPECT_EQ(zmt_serv_peak_mem_usage(2), c.length);
    // The release gets the requested size, not the rounded length. The totals return to their old
    // values only if both sides round alike, for example 4097 to 8192.
    zmt_serv_jit_free(p, c.size);
    EXPECT_EQ(zmt_serv_mem_stat(&blocks), bytes_before);
    EXPECT_EQ(blocks, blocks_before);
    EXPECT_EQ(protection_of(p), "") << "unmapped";
  }
  EXPECT_EQ(zmt_serv_jit_alloc(0), nullptr);
  zmt_serv_jit_free(nullptr, 4096);
  // Starting at -1 shows that the 0 expected below was really stored by the call.
  int blocks = -1;
  EXPECT_EQ(zmt_serv_mem_stat(&blocks), 0);
  EXPECT_EQ(blocks, 0);
}

TEST_F(JitMemory, CodePlacedThereRunsAndIsNeverWritableAndExecutable) {
  // x86 machine code of "return 42" (mov eax, 42; ret), valid in both modes.
  const unsigned char code[] = {0xb8, 42, 0, 0, 0, 0xc3};
  void* p = zmt_serv_jit_alloc(sizeof code);
  ASSERT_NE(p, nullptr);
  std::memcpy(p, code, sizeof code);
  ASSERT_EQ(zmt_serv_jit_set_exec(p, sizeof code, 1), 1);
  EXPECT_EQ(protection_of(p).substr(0, 3), "r-x");
  auto fn = reinterpret_cast<int (*)()>(p);
  EXPECT_EQ(fn(), 42);
  // Back to writable: no longer executable.
  ASSERT_EQ(zmt_serv_jit_set_exec(p, 4096, 0), 1);
  EXPECT_EQ(protection_of(p).substr(0, 3), "rw-");
  // Byte 1 is the low byte of the little-endian immediate of mov. The other three are zero, so the
  // function now returns 7.
  static_cast<unsigned char*>(p)[1] = 7;
  ASSERT_EQ(zmt_serv_jit_set_exec(p, 4096, 1), 1);
  EXPECT_EQ(fn(), 7);
  zmt_serv_jit_free(p, sizeof code);
}

TEST_F(JitMemory, ProtectionChangeOfNoMappingIsRefused) {
  alignas(16) static char not_page_aligned[32];
  // The buffer is aligned to 16, so one byte past its start can never be a page boundary.
  EXPECT_EQ(zmt_serv_jit_set_exec(not_page_aligned + 1, 8, 0), 0);
  if (std::string(ZMT_TEST_EMULATOR).size() != 0)
    GTEST_SKIP() << "the emulator accepts protection changes of unmapped guest pages";
  void* p = zmt_serv_jit_alloc(4096);
  ASSERT_NE(p, nullptr);
  zmt_serv_jit_free(p, 4096);
  // p serves only as an address here; nothing is read or written through it after the release.
  EXPECT_EQ(zmt_serv_jit_set_exec(p, 4096, 1), 0);
}

}  // namespace
