/*
 * Checks the questions that name a processor family or generation, and how a fixed reproducibility
 * branch or an instruction cap changes their answers. Each case installs a CPUID table with use(),
 * sets or unsets its variables, and compares integer answers with a table. Answers may differ by
 * build width, written by_bits, and by release, written by_release or a separate column. Several
 * questions are asked twice, since a remembered answer must equal the first one.
 */
#include "service/cpu/cpu_model.h"

#include <gtest/gtest.h>

#include "tests/service/cpu_detect_test.h"
#include "service/cpu/cbwr.h"
#include "service/cpu/cpu_detect.h"
#include "service/cpu/cpu_facts.h"

namespace {

using namespace zmt_cpu_test;
using CpuModelTest = ProcessorTest;

// The other maker's family 10h and its AVX processors with FMA4.
constexpr uint32_t kFamily10h = 0x00100f42;
// The CPUID family is the base family in bits 8 to 11 plus, when that is 0xf, the extended family
// from bit 20 up: 0xf + 0x1 = 0x10 for the value above and 0xf + 0x6 = 0x15 for this one.
constexpr uint32_t kFamily15h = 0x00600f12;

TEST_F(CpuModelTest, FixedBranchAnswersInsteadOfTheProcessor) {
  // The last three fields are the expected answers of the three calls in the loop. A null cbwr
  // means the variable is unset.
  struct Case {
    Cpu cpu;
    const char* cbwr;
    int zolta, jqw, vqx;
  };
  // A fixed branch can hide what the processor has: avx2() under SSSE3 answers 0 for jqw and vqx,
  // though both are 1 with the branch off. COMPATIBLE also turns the maker question to 0 on the
  // maker's own processor.
  const Case cases[] = {
      {avx2(), "SSE4_1", 1, 1, 0},
      {ssse3_sse4_1(), "SSE4_1", 1, 1, 0},
      {avx2(), "SSSE3", 1, 0, 0},
      // The earlier programs answer no to SSE4.2 under every fixed branch.
      {avx2(), "SSE4_2", 1, 1, by_release(1, 0)},
      {avx2(), "COMPATIBLE", 0, 0, 0},
      // ... and another maker's processor keeps no COMPATIBLE there: AUTO.
      {amd(avx2()), "COMPATIBLE", 0, by_release(0, 1), by_release(0, by_bits(0, 1))},
      // Off and AUTO ask the processor.
      {avx2(), nullptr, 1, 1, 1},
      {avx2(), "AUTO", 1, 1, 1},
      {ssse3(), nullptr, 1, 0, 0},
      {sse4_2(), nullptr, 1, 1, 1},
      {amd(avx2()), nullptr, 0, 1, by_bits(0, 1)},
  };
  for (const Case& c : cases) {
    use(c.cpu);
    env("ZMT_CBWR", c.cbwr);
    const char* what = c.cbwr ? c.cbwr : "off";
    EXPECT_EQ(zmt_serv_zolta_cpu(), c.zolta) << what;
    EXPECT_EQ(zmt_serv_cpuhasjqw(), c.jqw) << what;
    EXPECT_EQ(zmt_serv_cpuhasvqx(), c.vqx) << what;
  }
  use(ssse3());
  env("ZMT_CBWR", "COMPATIBLE");
  EXPECT_EQ(zmt_serv_cpuhasjqw_true(), 0) << "the _true form ignores the branch";
  // The SSSE3 processor would give 0 with or without the branch. This one has SSE4.1, so the 1 can
  // come from the processor alone.
  use(ssse3_sse4_1());
  env("ZMT_CBWR", "COMPATIBLE");
  EXPECT_EQ(zmt_serv_cpuhasjqw_true(), 1);
}

TEST_F(CpuModelTest, OtherMakersFamilies) {
  struct Case {
    const char* what;
    Cpu cpu;
    const char* cbwr;
    int barcelona, bulldozer;
  };
  // The first answer needs the family 10h signature together with another maker's vendor, and is 1
  // in the 64-bit build only. The second needs AVX and FMA4 together on a processor not of the
  // maker; the rows take away one condition at a time and expect 0.
  const Case cases[] = {
      {"family 10h", amd(sse4_2()).with_signature(kFamily10h), nullptr, by_bits(1, 0), 0},
      {"family 10h, AUTO", amd(sse4_2()).with_signature(kFamily10h), "AUTO", by_bits(1, 0), 0},
      // The earlier programs turn COMPATIBLE into AUTO on another maker's
      // processor.
      {"family 10h, COMPATIBLE", amd(sse4_2()).with_signature(kFamily10h), "COMPATIBLE",
       by_release(0, by_bits(1, 0)), 0},
      {"family 10h signature, maker's vendor", sse4_2().with_signature(kFamily10h), nullptr, 0,
       0},
      {"AVX with FMA4", amd(avx()).with_signature(kFamily15h).ext(bit::FMA4), nullptr, 0, 1},
      {"AVX with FMA4, COMPATIBLE", amd(avx()).with_signature(kFamily15h).ext(bit::FMA4),
       "COMPATIBLE", 0, by_release(0, 1)},
      {"FMA4 without AVX", amd(sse4_2()).with_signature(kFamily15h).ext(bit::FMA4), nullptr, 0,
       0},
      {"AVX without FMA4", amd(avx()).with_signature(kFamily15h), nullptr, 0, 0},
      {"maker's vendor with FMA4", avx().ext(bit::FMA4), nullptr, 0, 0},
      // The earlier programs take every processor not of the maker.
      {"invented vendor, AVX with FMA4", avx().with_vendor("InventedCpu!").ext(bit::FMA4),
       nullptr, 0, by_release(0, 1)},
      {"invented vendor, AVX without FMA4", avx().with_vendor("InventedCpu!"), nullptr, 0, 0},
  };
  // The signature, vendor and feature bits all sit in the installed table, so each row needs its
  // own use() before the first question.
  for (const Case& c : cases) {
    use(c.cpu);
    env("ZMT_CBWR", c.cbwr);
    EXPECT_EQ(zmt_serv_cpuisitbarcelona(), c.barcelona) << c.what;
    EXPECT_EQ(zmt_serv_cpuisbulldozer(), c.bulldozer) << c.what;
    EXPECT_EQ(zmt_serv_cpuisbulldozer(), c.bulldozer) << c.what << " (cached)";
  }
}

TEST_F(CpuModelTest, MicroarchitectureCode) {
  struct Case {
    const char* what;
    Cpu cpu;
    const char* cbwr;
    int code;
  };
  // AES lifts the SSE4.2 code from 64 to 66 only while the variable is unset; even AUTO, which
  // fixes no branch, gives 64. SSE4.1 turns the SSSE3 code 32 into 33. Generations from AVX2 up
  // have code 0, yet avx2() under the AVX branch gives 128, because the branch's type is used in
  // place of the processor's.
  const Case cases[] = {
      {"SSE4.2 with AES", sse4_2().ecx1(bit::AES), nullptr, 66},
      {"SSE4.2 with AES, AUTO", sse4_2().ecx1(bit::AES), "AUTO", 64},
      {"SSE4.2", sse4_2(), nullptr, 64},
      {"SSSE3 with SSE4.1", ssse3_sse4_1(), nullptr, 33},
      {"SSSE3", ssse3(), nullptr, 32},
      {"AVX", avx(), nullptr, 128},
      {"SSE2", sse2(), nullptr, 0},
      {"AVX2", avx2(), nullptr, 0},
      {"AVX-512", avx512(), nullptr, 0},
      {"many-core AVX-512", avx512_hc(), nullptr, 0},
      {"other maker, SSE4.2", amd(sse4_2().ecx1(bit::AES)), nullptr, 0},
      // A fixed branch: the type of the branch, and SSE4.1 from the branch.
      {"AVX2 under SSE4_1", avx2(), "SSE4_1", 33},
      {"AVX2 under SSSE3", avx2(), "SSSE3", 32},
      {"AVX2 under SSE4_2", avx2().ecx1(bit::AES), "SSE4_2", 64},
      {"AVX2 under AVX", avx2(), "AVX", 128},
      {"AVX2 under COMPATIBLE", avx2(), "COMPATIBLE", 0},
  };
  for (const Case& c : cases) {
    use(c.cpu);
    env("ZMT_CBWR", c.cbwr);
    EXPECT_EQ(zmt_serv_get_microarchitecture(), c.code) << c.what;
    EXPECT_EQ(zmt_serv_get_microarchitecture(), c.code) << c.what << " (cached)";
  }
}

// The earlier programs take the SSE4.2 code from ZMT_DEBUG_CPU_MA when it
// names one (64 or 66, in decimal); the current ones ignore the variable.
TEST_F(CpuModelTest, MicroarchitectureCodeFromTheEnvironment) {
  // Both answers stand in each row, prev_code for the earlier programs and code for the current
  // ones, so a row also shows where the variable makes a difference.
  struct Case {
    const char* what;
    Cpu cpu;
    const char* ma;
    int prev_code, code;
  };
  // "0x42" equals 66, but a decimal reading stops at the x with 0, so the processor decides and
  // gives 64. "66 fast" does count, because text after the number is ignored. 65 is neither of the
  // two codes, so AES decides and gives 66.
  const Case cases[] = {
      {"66 without AES", sse4_2(), "66", 66, 64},
      {"64 with AES", sse4_2().ecx1(bit::AES), "64", 64, 66},
      {"65: the processor decides", sse4_2().ecx1(bit::AES), "65", 66, 66},
      {"hexadecimal 66 is no decimal 66", sse4_2(), "0x42", 64, 64},
      {"text after the number", sse4_2(), "66 fast", 66, 64},
      {"empty", sse4_2(), "", 64, 64},
      {"only SSE4.2 processors", avx(), "66", 128, 128},
      {"other maker", amd(sse4_2()), "66", 0, 0},
  };
  for (const Case& c : cases) {
    use(c.cpu);
    env("ZMT_DEBUG_CPU_MA", c.ma);
    const int want = ZMT_PREV_RELEASE ? c.prev_code : c.code;
    EXPECT_EQ(zmt_serv_get_microarchitecture(), want) << c.what;
    EXPECT_EQ(zmt_serv_get_microarchitecture(), want) << c.what << " (cached)";
  }
}

#if !ZMT_PREV_RELEASE  // the earlier programs know no E1 generation or cap
TEST_F(CpuModelTest, E1Generations) {
  // wqz and qzj are the expected answers; a null cbwr or cap leaves that variable unset.
  struct Case {
    const char* what;
    Cpu cpu;
    const char* cbwr;
    const char* cap;
    int wqz, qzj;
  };
  // The many-core E1 answer comes from the processor's facts, and the AVX512_HC branch or cap
  // takes it away. Server VNNI is different: it answers 0 until the AVX512_E1 cap names the
  // generation, and a fixed AVX512 branch turns the answer back to 0 even with that cap.
  const Case cases[] = {
      {"many-core E1", avx512_hc_e1(), nullptr, nullptr, by_bits(1, 0), 0},
      {"many-core E1, AUTO", avx512_hc_e1(), "AUTO", nullptr, by_bits(1, 0), 0},
      {"many-core E1, AVX512_HC_E1", avx512_hc_e1(), "AVX512_HC_E1", nullptr, by_bits(1, 0), 0},
      {"many-core E1, AVX512_HC", avx512_hc_e1(), "AVX512_HC", nullptr, 0, 0},
      {"many-core E1 capped to AVX512_HC", avx512_hc_e1(), nullptr, "AVX512_HC", 0, 0},
      {"many-core", avx512_hc(), nullptr, nullptr, 0, 0},
      {"server VNNI", avx512_vnni(), nullptr, nullptr, 0, 0},
      {"server VNNI, cap AVX512_E1", avx512_vnni(), nullptr, "AVX512_E1", 0, 1},
      {"server VNNI, cap AVX512_E1, AVX512", avx512_vnni(), "AVX512", "AVX512_E1", 0, 0},
      {"server VNNI, cap AVX512_E1, AVX512_E1", avx512_vnni(), "AVX512_E1", "AVX512_E1", 0, 1},
  };
  for (const Case& c : cases) {
    use(c.cpu);
    // Both variables are written on every pass, null included, so the cap of one row cannot reach
    // the next.
    env("ZMT_CBWR", c.cbwr);
    env("ZMT_ENABLE_INSTRUCTIONS", c.cap);
    EXPECT_EQ(zmt_serv_cpuiswqz(), c.wqz) << c.what;
    EXPECT_EQ(zmt_serv_cpuisqzj(), c.qzj) << c.what;
  }
}
#endif

#if !ZMT_PREV_RELEASE
// The earlier programs have neither test.
TEST_F(CpuModelTest, LowPowerGenerationsAndMpx) {
  struct Case {
    const char* what;
    Cpu cpu;
    const char* cbwr;
    int nimb_sse4_2, nimb_ssse3, zqv;
  };
  // OSXSAVE is set without AVX, since the enabled MPX state has to be readable through XCR0. The
  // value 0x1b holds the SSE state plus the two MPX states and no YMM state.
  const Cpu mpx = sse4_2().ecx1(bit::AES | bit::OSXSAVE).ebx7(bit::MPX).with_xcr0(0x1b);
  // MOVBE comes in with ssse3(), so each later generation has it as well. The first two answers do
  // not exclude larger processors: the AVX-512 row still expects 1 for both. The zqv answer does,
  // going from 1 to 0 once AVX512DQ is there beside MPX. A fixed branch makes all three 0.
  const Case cases[] = {
      {"SSE4.2 with AES and MOVBE", sse4_2().ecx1(bit::AES), nullptr, 1, 1, 0},
      {"SSE4.2 without AES", sse4_2(), nullptr, 0, 1, 0},
      {"SSSE3 with MOVBE", ssse3(), nullptr, 0, 1, 0},
      {"SSE2", sse2(), nullptr, 0, 0, 0},
      {"other maker", amd(sse4_2().ecx1(bit::AES)), nullptr, 0, 0, 0},
      {"fixed branch", sse4_2().ecx1(bit::AES), "SSE2", 0, 0, 0},
      {"MPX", mpx, nullptr, 1, 1, 1},
      {"MPX, fixed branch", mpx, "SSE2", 0, 0, 0},
      {"MPX with AVX512DQ", avx512().ebx7(bit::MPX).with_xcr0(0xff), nullptr, 1, 1, 0},
  };
  // The branch is set after use() and before the first question, so no answer can be remembered
  // from the previous row.
  for (const Case& c : cases) {
    use(c.cpu);
    env("ZMT_CBWR", c.cbwr);
    EXPECT_EQ(zmt_serv_cpuisnimbsse4_2(), c.nimb_sse4_2) << c.what;
    EXPECT_EQ(zmt_serv_cpuisnimbssse3(), c.nimb_ssse3) << c.what;
    EXPECT_EQ(zmt_serv_cpuiszqv(), c.zqv) << c.what;
  }
}

#endif

}  // namespace
