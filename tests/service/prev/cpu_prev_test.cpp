// Processor type, forced type, enable levels and reproducibility branch of
// the earlier programs: their own type codes (with an SSE3 level), no
// instruction cap, a many-core type only once it is enabled, and the branch
// words with "SSE3" as a code of its own.
#include <gtest/gtest.h>

#include "service/cpu/cbwr.h"
#include "service/cpu/cpu_detect.h"
#include "service/cpu/cpu_facts.h"
#include "service/cpu/cpu_model.h"
#include "tests/service/cpu_detect_test.h"

namespace {

using namespace zmt_cpu_test;
using EarlierCpuTest = ProcessorTest;

// The earlier programs' type codes, 64- and 32-bit.
constexpr int kDef = by_bits(0, 2), kTx = by_bits(1, 3), kSx = by_bits(2, 4),
              kSx3 = by_bits(3, 5), kAvx = by_bits(4, 6), kAvx2 = by_bits(5, 7);
constexpr int kManyCore = 6;  // 64-bit only
constexpr bool k64 = ZMT_BITS == 64;

Cpu sse2_only() { return sse2().without_ecx1(bit::SSE3); }

TEST_F(EarlierCpuTest, TypeOfEachProcessorGeneration) {
  struct Case {
    const char* what;
    Cpu cpu;
    int type;
  };
  const Case cases[] = {
      // The many-core set waits for level 2 or a forced type.
      {"many-core AVX-512", avx512_hc(), kAvx2},
      {"server AVX-512", avx512(), kAvx2},
      {"AVX2", avx2(), kAvx2},
      {"AVX2 without LZCNT", avx2().without_ext(bit::LZCNT), kAvx},
      {"AVX", avx(), kAvx},
      {"AVX the system does not save", avx2().with_xcr0(kXcr0Sse), kSx3},
      {"SSE4.2", sse4_2(), kSx3},
      {"SSSE3", ssse3(), kSx},
      {"SSE3", sse2(), kTx},
      {"SSE2 only", sse2_only(), kDef},
      // Another maker's processor: the 64-bit program takes the baseline,
      // the 32-bit one every set below AVX.
      {"other maker, AVX2", amd(avx2()), by_bits(0, kSx3)},
      {"other maker, SSSE3", amd(ssse3()), by_bits(0, kSx)},
      {"other maker, SSE3", amd(sse2()), by_bits(0, kTx)},
      {"other maker, SSE2", amd(sse2_only()), kDef},
  };
  for (const Case& c : cases) {
    use(c.cpu);
    EXPECT_EQ(zmt_serv_get_cpu_type(0), -1) << c.what;
    EXPECT_EQ(zmt_serv_get_cpu_type(1), c.type) << c.what;
    EXPECT_EQ(zmt_serv_cpu_detect(), c.type) << c.what;
    EXPECT_EQ(zmt_serv_get_cpu_type(0), c.type) << c.what;
  }
}

TEST_F(EarlierCpuTest, ProcessorWithoutSse2EndsTheProcessWithStatus1) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        use(no_sse2());
        zmt_serv_cpu_detect();
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(
      {
        use(no_sse2());
        zmt_serv_get_cpu_type(1);
      },
      ::testing::ExitedWithCode(1), "");
}

// ZMT_DEBUG_CPU_TYPE is read with atoi: the program's own codes only, any
// other value or text ignored without a message. The processor test
// itself never looks at it.
TEST_F(EarlierCpuTest, ForcedTypes) {
  struct Case {
    const char* value;
    int type;
  };
  const Case cases[] = {
      {"1", by_bits(kTx, kSx3)},   // 32-bit: no code, the processor decides
      {"3", 3},                     // a code of both programs (sx3 / tx)
      {" 4xyz", 4},                 // atoi: leading blanks, trailing text
      {"+2", 2},
      {"0x5", by_bits(0, kSx3)},    // atoi reads 0: the 32-bit program has no code 0
      {"7", by_bits(kSx3, 7)},      // only the 32-bit program has a 7
      {"8", kSx3},
      {"-1", kSx3},
      {"abc", kSx3},
      {"", kSx3},
  };
  for (const Case& c : cases) {
    use(sse4_2());
    env("ZMT_DEBUG_CPU_TYPE", c.value);
    EXPECT_EQ(zmt_serv_cpu_detect(), c.type) << '"' << c.value << '"';
    EXPECT_EQ(zmt_serv_get_cpu_type(1), kSx3) << '"' << c.value << '"';
  }
  // A forced type wins over a fixed branch.
  use(avx2());
  env("ZMT_DEBUG_CPU_TYPE", "4");
  env("ZMT_CBWR", "SSE2");
  EXPECT_EQ(zmt_serv_cpu_detect(), 4);
  EXPECT_EQ(zmt_serv_cbwr_get(1), 4);
}

#if ZMT_BITS == 64  // the 32-bit earlier program has no many-core set
TEST_F(EarlierCpuTest, ManyCoreTypeOnlyOnceEnabled) {
  use(avx512_hc());
  EXPECT_EQ(zmt_serv_is_avx512_hc_enabled(), 0);
  env("ZMT_DEBUG_CPU_TYPE", "6");
  EXPECT_EQ(zmt_serv_cpu_detect(), kManyCore);
  EXPECT_EQ(zmt_serv_is_avx512_hc_enabled(), 1) << "a forced 6 enables the set";
  EXPECT_EQ(zmt_serv_get_cpu_type(1), kManyCore);

  use(avx512_hc());
  env("ZMT_DEBUG_CPU_TYPE", nullptr);
  EXPECT_EQ(zmt_serv_enable_instructions(2), 1);
  EXPECT_EQ(zmt_serv_is_avx512_hc_enabled(), 1);
  EXPECT_EQ(zmt_serv_cpu_detect(), kManyCore);

  use(avx512());
  EXPECT_EQ(zmt_serv_enable_instructions(2), 1);
  EXPECT_EQ(zmt_serv_cpu_detect(), kAvx2) << "the server processor has no many-core group";
}
#endif

TEST_F(EarlierCpuTest, EnableLevels) {
  struct Case {
    int level, result, hc_enabled;
  };
  const Case cases[] = {{1, 1, 0}, {2, 1, 1}, {0, 0, 0}, {3, 0, 0},
                        {6, 0, 0}, {-1, 0, 0}, {1535, 0, 0}, {1537, 0, 0}};
  for (const Case& c : cases) {
    use(avx2());
    EXPECT_EQ(zmt_serv_enable_instructions(c.level), c.result) << c.level;
    EXPECT_EQ(zmt_serv_is_avx512_hc_enabled(), c.hc_enabled) << c.level;
    EXPECT_EQ(zmt_serv_is_avx512_enabled(), 0) << c.level;
    EXPECT_EQ(zmt_serv_sngl_was_called(), 0) << c.level;
    EXPECT_EQ(zmt_serv_cbwr_get(-1), 0) << c.level;
  }

  // 1536 asks for one code path: the COMPATIBLE branch.
  use(avx2());
  EXPECT_EQ(zmt_serv_enable_instructions(1536), 1);
  EXPECT_EQ(zmt_serv_sngl_was_called(), 1);
  EXPECT_EQ(zmt_serv_cbwr_get(1), 3);
  EXPECT_EQ(zmt_serv_cpu_detect(), kDef);

  // ... and is refused once the branch is frozen otherwise.
  use(avx2());
  EXPECT_EQ(zmt_serv_cpu_detect(), kAvx2);
  EXPECT_EQ(zmt_serv_enable_instructions(1536), 0);
  EXPECT_EQ(zmt_serv_sngl_was_called(), 0);
  EXPECT_EQ(zmt_serv_cbwr_get(1), 1);

  // Another maker's processor cannot keep COMPATIBLE here.
  use(amd(avx2()));
  EXPECT_EQ(zmt_serv_enable_instructions(1536), 0);
  EXPECT_EQ(zmt_serv_sngl_was_called(), 0);
}

TEST_F(EarlierCpuTest, AutomaticBranchOfEachProcessor) {
  struct Case {
    const char* what;
    Cpu cpu;
    int branch;
  };
  const Case cases[] = {
      {"SSE2 only", sse2_only(), 4},
      {"SSE3", sse2(), 5},
      {"SSSE3", ssse3(), 6},
      {"SSSE3 with SSE4.1", ssse3_sse4_1(), 7},
      {"SSE4.2", sse4_2(), 8},
      {"AVX", avx(), 9},
      {"AVX2", avx2(), 10},
      {"server AVX-512", avx512(), 10},
      {"many-core AVX-512", avx512_hc(), 10},
      {"other maker", amd(avx2()), 2},
  };
  for (const Case& c : cases) {
    use(c.cpu);
    EXPECT_EQ(zmt_serv_cbwr_get_auto_branch(), c.branch) << c.what;
  }
  if (k64) {
    use(avx512_hc());
    zmt_serv_enable_instructions(2);
    EXPECT_EQ(zmt_serv_cbwr_get_auto_branch(), 11) << "many-core, enabled";
  }
}

// The words of ZMT_CBWR, the branch each keeps and the type it stands for.
TEST_F(EarlierCpuTest, BranchWordsAndTheirTypes) {
  struct Case {
    const char* what;
    Cpu cpu;
    const char* word;
    int branch, type;
  };
  const Case cases[] = {
      {"AVX2", avx2(), "SSE3", 5, kTx},
      {"AVX2", avx2(), "BRANCH=SSE3", 5, kTx},
      {"AVX2", avx2(), "SSE2", 4, kDef},
      {"AVX2", avx2(), "COMPATIBLE", 3, kDef},
      {"AVX2", avx2(), "SSSE3", 6, kSx},
      {"AVX2", avx2(), "SSE4_1", 7, kSx},
      {"AVX2", avx2(), "SSE4_2", 8, kSx3},
      {"AVX2", avx2(), "AVX", 9, kAvx},
      {"AVX2", avx2(), "AVX2", 10, kAvx2},
      {"AVX2", avx2(), "AUTO", 2, kAvx2},
      {"AVX2", avx2(), "AVX512_HC", 2, kAvx2},
      {"AVX2", avx2(), "AVX512", 2, kAvx2},
      {"AVX2", avx2(), "AVX512_E1", 2, kAvx2},
      {"AVX2", avx2(), "sse3", 2, kAvx2},
      {"AVX", avx(), "AVX2", 2, kAvx},
      {"SSE3", sse2(), "SSE3", 5, kTx},
      {"SSE3", sse2(), "SSSE3", 2, kTx},
      {"SSE2 only", sse2_only(), "SSE3", 2, kDef},
      {"SSE2 only", sse2_only(), "SSE2", 4, kDef},
      {"SSE2 only", sse2_only(), "COMPATIBLE", 3, kDef},
      // Another maker's automatic branch is AUTO itself: every word, even
      // COMPATIBLE, becomes AUTO.
      {"other maker", amd(avx2()), "COMPATIBLE", 2, by_bits(0, kSx3)},
      {"other maker", amd(avx2()), "SSE2", 2, by_bits(0, kSx3)},
  };
  for (const Case& c : cases) {
    use(c.cpu);
    env("ZMT_CBWR", c.word);
    const std::string what = std::string(c.what) + " " + c.word;
    EXPECT_EQ(zmt_serv_cbwr_get(1), c.branch) << what;
    EXPECT_EQ(zmt_serv_cpu_detect(), c.type) << what;
    // Every model test answers no to SSE4.2 under a fixed branch.
    if (c.branch > 2) {
      EXPECT_EQ(zmt_serv_cpuhasvqx(), 0) << what;
    }
  }
  if (k64) {
    use(avx512_hc());
    zmt_serv_enable_instructions(2);
    env("ZMT_CBWR", "AVX512_HC");
    EXPECT_EQ(zmt_serv_cbwr_get(1), 11);
    EXPECT_EQ(zmt_serv_cpu_detect(), kManyCore);
  }
}

TEST_F(EarlierCpuTest, SetterResults) {
  struct Case {
    const char* what;
    Cpu cpu;
    int code, result, stored;
  };
  const Case cases[] = {
      {"SSE3 level on AVX2", avx2(), 5, 0, 5},
      {"AVX2 on AVX2", avx2(), 10, 0, 10},
      {"low six bits", avx2(), 64 + 9, 0, 9},
      {"AVX512_HC on AVX2", avx2(), 11, -3, 0},
      {"AVX512 code", avx2(), 12, -4, 0},
      {"beyond every branch", avx2(), 20, -4, 0},
      {"AVX on SSE4.2", sse4_2(), 9, -3, 0},
      {"other maker, COMPATIBLE", amd(avx2()), 3, -3, 0},
      {"other maker, SSE2", amd(avx2()), 4, -3, 0},
      {"other maker, AUTO", amd(avx2()), 2, 0, 2},
      {"off", avx2(), 1, 0, 0},
  };
  for (const Case& c : cases) {
    use(c.cpu);
    EXPECT_EQ(zmt_serv_cbwr_set(c.code), c.result) << c.what;
    EXPECT_EQ(zmt_serv_cbwr_get(-1), c.stored) << c.what;
  }
  // Frozen once the type is stored.
  use(avx2());
  EXPECT_EQ(zmt_serv_cbwr_set(5), 0);
  EXPECT_EQ(zmt_serv_cpu_detect(), kTx);
  EXPECT_EQ(zmt_serv_cbwr_set(5), 0);
  EXPECT_EQ(zmt_serv_cbwr_set(4), -8);
}

}  // namespace
