/*
 * Checks which reproducibility branch is in force when it can come from the processor, from
 * ZMT_CBWR or from the setter, and how that branch feeds back into CPU detection. Most cases
 * install a simulated processor with use(), set variables and then query; the variables have to be
 * in place before the first query that reads them. In by_bits(a, b), a is the 64-bit build's value
 * and b the 32-bit one's.
 */
#include "service/cpu/cbwr.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/service/cpu_detect_test.h"
#include "service/cpu/cpu_detect.h"

namespace {

using namespace zmt_cpu_test;
using CbwrTest = ProcessorTest;

// Query 1 reads the environment and reports the branch in force, while -1 reports the stored
// value, so off shows as 1 through the first and 0 through the second.
TEST_F(CbwrTest, UnsetMeansOffAndOnlyTwoQueriesExist) {
  use(avx2());
  EXPECT_EQ(zmt_serv_cbwr_get(-1), 0) << "nothing stored before the environment is read";
  EXPECT_EQ(zmt_serv_cbwr_get(1), 1);
  EXPECT_EQ(zmt_serv_cbwr_get(-1), 0);
  for (int which : {0, 2, -2, 14}) EXPECT_EQ(zmt_serv_cbwr_get(which), -2) << which;
  EXPECT_EQ(zmt_serv_cbwr_get_nolock(1), 1);
  EXPECT_EQ(zmt_serv_cbwr_get_nolock(3), -2);
}

// The codes are no ranking: 12 is the server AVX-512 branch, while 11 and 13 are many-core ones.
// Another maker's processor stays at AUTO (2) even with AVX-512.
TEST_F(CbwrTest, AutomaticBranchOfEachProcessor) {
  struct Case {
    const char* what;
    Cpu cpu;
    int branch;
  };
  const Case cases[] = {
      {"SSE2", sse2(), 4},
      {"SSSE3", ssse3(), 6},
      {"SSSE3 with SSE4.1", ssse3_sse4_1(), 7},
      {"SSE4.2", sse4_2(), 8},
      {"AVX", avx(), 9},
      {"AVX2", avx2(), 10},
      {"server AVX-512", avx512_vnni(), 12},
      {"many-core AVX-512", avx512_hc(), by_bits(11, 10)},
      {"many-core AVX-512 with E1", avx512_hc_e1(), by_bits(13, 10)},
      {"other maker", amd(avx512()), 2},
  };
  for (const Case& c : cases) {
    use(c.cpu);
    EXPECT_EQ(zmt_serv_cbwr_get_auto_branch(), c.branch) << c.what;
  }
}

TEST_F(CbwrTest, AutomaticBranchFollowsForcedTypeAndCap) {
  use(sse2());
  env("ZMT_DEBUG_CPU_TYPE", by_bits(7, 9) == 7 ? "7" : "9");
  EXPECT_EQ(zmt_serv_cbwr_get_auto_branch(), 12);
  use(sse2());
  env("ZMT_DEBUG_CPU_TYPE", "3");
  // Forced type 3 stands for different instruction sets in the two builds: it leads to SSE4_2 (8)
  // in 64 bits but to SSE2 (4) in 32.
  EXPECT_EQ(zmt_serv_cbwr_get_auto_branch(), by_bits(8, 4));
  use(avx512());
  env("ZMT_DEBUG_CPU_TYPE", nullptr);
  env("ZMT_ENABLE_INSTRUCTIONS", "AVX");
  EXPECT_EQ(zmt_serv_cbwr_get_auto_branch(), 9);
}

// A word has to match exactly, case included, after at most one BRANCH= prefix. An unknown word,
// or one the processor cannot run, falls back to AUTO (2), while an empty or overlong value leaves
// the branch off (1). SSE3 shares SSE2's code 4.
TEST_F(CbwrTest, WordsOfTheEnvironment) {
  struct Case {
    Cpu cpu;
    const char* value;
    int branch;
  };
  const std::string too_long(128, 'A');
  const Case cases[] = {
      {avx2(), "AVX2", 10},
      {avx512(), "AVX2", 10},
      {avx512(), "BRANCH=AVX2", 10},
      {avx(), "AVX2", 2},  // above the processor
      {avx2(), "avx2", 2},
      {avx2(), "AVX2,STRICT", 2},
      {avx2(), "BRANCH=", 2},
      {avx2(), "BRANCH=BRANCH=AVX2", 2},
      {avx2(), "AUTO", 2},
      {avx2(), "", 1},
      {avx2(), too_long.c_str(), 1},  // too long for its buffer
      {sse2(), "SSE3", 4},
      {sse2(), "SSE2", 4},
      {sse2(), "COMPATIBLE", 3},
      {sse2(), "SSSE3", 2},
      {ssse3(), "SSE4_1", 2},
      {ssse3_sse4_1(), "SSE4_1", 7},
      {ssse3_sse4_1(), "SSSE3", 6},
      {avx512(), "SSE4_2", 8},
      {avx512(), "AVX512", 12},
      {avx512(), "AVX512_HC", 2},  // the other AVX-512 family
      {avx512_vnni(), "AVX512_E1", 2},
      {amd(avx512()), "COMPATIBLE", 3},
      {amd(avx512()), "SSE2", 2},
      {amd(avx512()), "AUTO", 2},
#if ZMT_BITS == 64
      {avx512_hc_e1(), "AVX512", 2},
      {avx512_hc_e1(), "AVX512_HC", 11},
      {avx512_hc_e1(), "AVX512_HC_E1", 13},
      {avx512_hc(), "AVX512_HC_E1", 2},
#else
      // No many-core set in the 32-bit build: these processors run AVX2.
      {avx512_hc_e1(), "AVX512_HC", 2},
      {avx512_hc_e1(), "AVX2", 10},
#endif
  };
  for (const Case& c : cases) {
    use(c.cpu);
    env("ZMT_CBWR", c.value);
    EXPECT_EQ(zmt_serv_cbwr_get(1), c.branch) << "'" << c.value << "'";
    EXPECT_EQ(zmt_serv_cbwr_get(-1), c.branch == 1 ? 0 : c.branch) << "'" << c.value << "'";
  }
}

// Without the cap this word falls back to 2. With it the branch is 14, while the type stays the
// one that gives branch 12 when forced.
TEST_F(CbwrTest, E1BranchNeedsTheCapThatNamesIt) {
  use(avx512_vnni());
  env("ZMT_CBWR", "AVX512_E1");
  env("ZMT_ENABLE_INSTRUCTIONS", "AVX512_E1");
  EXPECT_EQ(zmt_serv_cbwr_get(1), 14);
  EXPECT_EQ(zmt_serv_cpu_detect(), by_bits(7, 9));
}

// Words are checked against the forced type, not the SSE2 processor underneath, so AVX512 is
// accepted here. AVX512_HC still falls back to 2 because it belongs to the other family.
TEST_F(CbwrTest, ForcedTypeBindsTheWords) {
  for (const char* word : {"AVX512", "AVX2", "SSE2", "COMPATIBLE"}) {
    use(sse2());
    env("ZMT_DEBUG_CPU_TYPE", by_bits(7, 9) == 7 ? "7" : "9");
    env("ZMT_CBWR", word);
    EXPECT_NE(zmt_serv_cbwr_get(1), 2) << word << " stays";
  }
  use(sse2());
  env("ZMT_DEBUG_CPU_TYPE", by_bits(7, 9) == 7 ? "7" : "9");
  env("ZMT_CBWR", "AVX512_HC");
  EXPECT_EQ(zmt_serv_cbwr_get(1), 2);
}

// Result 0 accepts, -4 rejects a code that is no branch, and -3 rejects a real branch this
// processor cannot run; a rejected call leaves the branch off. Masking comes first: 74 & 63 is 10,
// while -1 & 63 is 63 and gets -4.
TEST_F(CbwrTest, SetterResults) {
  struct Case {
    Cpu cpu;
    int code, result, branch;
  };
  const Case cases[] = {
      {avx2(), 10, 0, 10},     {avx2(), 2, 0, 2},       {avx2(), 3, 0, 3},
      {avx2(), 1, 0, 1},       {avx2(), 0, 0, 1},       {avx2(), 5, 0, 5},
      {avx2(), 64 + 10, 0, 10},  // only the low six bits form the code
      {avx2(), 20, -4, 1},     {avx2(), 15, -4, 1},     {avx2(), -1, -4, 1},
      {avx2(), 14, -3, 1},     {avx2(), 12, -3, 1},     {avx512(), 11, -3, 1},
      {amd(avx2()), 3, 0, 3},  {amd(avx2()), 4, -3, 1}, {amd(avx2()), 20, -4, 1},
  };
  for (const Case& c : cases) {
    use(c.cpu);
    EXPECT_EQ(zmt_serv_cbwr_set(c.code), c.result) << c.code;
    EXPECT_EQ(zmt_serv_cbwr_get(1), c.branch) << c.code;
  }
}

// A branch set before the environment is read is final; one set after it
// may change until the CPU type is stored.
TEST_F(CbwrTest, SetterFreezing) {
  use(avx2());
  env("ZMT_CBWR", "SSE2");
  EXPECT_EQ(zmt_serv_cbwr_set(10), 0);
  EXPECT_EQ(zmt_serv_cbwr_set(9), -8);
  EXPECT_EQ(zmt_serv_cbwr_set(10), 0) << "the same code is no change";
  EXPECT_EQ(zmt_serv_cbwr_get(1), 10) << "the environment is never read";
  env("ZMT_CBWR", nullptr);

  use(avx2());
  EXPECT_EQ(zmt_serv_cbwr_get(1), 1);
  EXPECT_EQ(zmt_serv_cbwr_set(10), 0);
  EXPECT_EQ(zmt_serv_cbwr_set(9), 0);
  EXPECT_EQ(zmt_serv_cbwr_get(1), 9);
  // Detection follows the branch set to 9, so it stores the AVX type although the processor has
  // AVX2.
  EXPECT_EQ(zmt_serv_cpu_detect(), by_bits(4, 6));
  EXPECT_EQ(zmt_serv_cbwr_set(10), -8) << "the type is stored";
  EXPECT_EQ(zmt_serv_cbwr_set(9), 0);

  use(avx2());
  EXPECT_EQ(zmt_serv_cpu_detect(), by_bits(5, 7));
  EXPECT_EQ(zmt_serv_cbwr_set(0), 0) << "off is stored as 0";
  // The new code is compared with the stored 0, so 1 counts as a change and is refused although
  // both mean off.
  EXPECT_EQ(zmt_serv_cbwr_set(1), -8);
  EXPECT_EQ(zmt_serv_cbwr_set(2), -8);

  // Off set first marks the environment as read: later calls may change.
  use(avx2());
  EXPECT_EQ(zmt_serv_cbwr_set(1), 0);
  EXPECT_EQ(zmt_serv_cbwr_set(2), 0);
  EXPECT_EQ(zmt_serv_cbwr_set(8), 0);
  EXPECT_EQ(zmt_serv_cbwr_get(1), 8);

  // AUTO set first leaves the environment unread and the branch final.
  use(avx2());
  EXPECT_EQ(zmt_serv_cbwr_set(2), 0);
  EXPECT_EQ(zmt_serv_cbwr_set(10), -8);
}

TEST_F(CbwrTest, SetBranchDecidesTheType) {
  use(avx512());
  EXPECT_EQ(zmt_serv_cbwr_set(10), 0);
  EXPECT_EQ(zmt_serv_cpu_detect(), by_bits(5, 7));
  use(avx512());
  EXPECT_EQ(zmt_serv_cbwr_set(5), 0);
  EXPECT_EQ(zmt_serv_cpu_detect(), by_bits(0, 2));
}

// A code without a name prints as ? and its value in hex, so 14 gives ?e. A short buffer
// truncates: four bytes hold COM and the terminator.
TEST(CbwrNames, TracingNameOfEachBranch) {
  const char* names[] = {"?0",     "OFF",    "AUTO", "COMPATIBLE", "SSE2",
                         "?5",     "SSSE3",  "SSE4_1", "SSE4_2",   "AVX",
                         "AVX2",   "AVX512_HC", "AVX512", "AVX512_HC_E1", "?e"};
  char buf[32];
  for (int b = 0; b <= 14; ++b) EXPECT_STREQ(zmt_serv_cbwr_branch_name(b, buf, sizeof buf), names[b]);
  EXPECT_STREQ(zmt_serv_cbwr_branch_name(-2, buf, sizeof buf), "?fffffffe");
  char small[4];
  EXPECT_STREQ(zmt_serv_cbwr_branch_name(3, small, sizeof small), "COM");
}

}  // namespace
