/*
 * Feeds made-up CPUID tables to the CPU type detection and compares the answers with tables of
 * expected types. A case calls use(), which resets the processor services and installs the table,
 * then sets environment variables, and only then asks for a type, because the first successful
 * detection is stored. use() leaves the variables alone; the fixture clears them around each test,
 * so a loop has to set or unset its variables on every pass. Many expected types are by_bits
 * pairs, the 64-bit answer first. The last test runs on the real processor and does its own
 * resets.
 */
#include "service/cpu/cpu_detect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/cpu_detect_test.h"
#include "service/cpu/cbwr.h"
#include "service/base/cleanup.h"
#include "service/cpu/cpu_facts.h"
#include "service/cpu/cpu_features.h"
#include "support/cpuid_table.h"

namespace {

using namespace zmt_cpu_test;

// Records the exit status instead of ending the process, so a case can
// look at what happened before the exit and after a returning handler.
std::vector<int> g_exits;
// The handler is a plain function with no context argument, so the codes go into a namespace-level
// vector and not into the recorder object.
void record_exit(int code) { g_exits.push_back(code); }

// Has to be alive around any call that may exit, or the handler is not in place. Construction
// empties the list, so a recorder made inside a loop starts every pass with no exits. The death
// tests below do without it, since they need the process to end.
struct ExitRecorder {
  ExitRecorder() {
    g_exits.clear();
    zmt_serv_set_exit_handler(record_exit);
  }
  ~ExitRecorder() { zmt_serv_set_exit_handler(nullptr); }
};

// Compared together with kNeedSse2, in that order, against the whole captured output, so an extra
// line or a changed order fails the test.
constexpr const char* kNotMinimum =
    "Zolta ZMT FATAL ERROR: This system does not meet the minimum requirements for use of "
    "the Zolta(R) Zemtrix.\n";
constexpr const char* kNeedSse2 =
    "The processor must support the Zolta(R) Streaming SIMD 2 Extensions (Zolta(R) SSE2) "
    "instructions.\n";

// ---------------------------------------------------------------- feature word

using FeatureWordTest = ProcessorTest;

// Both wide groups are expected because avx512() builds on avx2() and also enables the AVX-512
// state in XCR0. It never sets the ER bit, so that fact must stay clear.
TEST_F(FeatureWordTest, ReadsEachFactFromItsLeafAndNeverReadsZero) {
  use(avx512());
  const uint64_t f = zmt_serv_cpu_features();
  EXPECT_TRUE(f & ZMT_FEATURE_FILLED);
  EXPECT_TRUE(f & ZMT_FEATURE_SSE2);
  EXPECT_TRUE(f & ZMT_FEATURE_SSE4_1);
  EXPECT_EQ(f & ZMT_FEATURES_AVX2_GROUP, ZMT_FEATURES_AVX2_GROUP);
  EXPECT_EQ(f & ZMT_FEATURES_AVX512_GROUP, ZMT_FEATURES_AVX512_GROUP);
  EXPECT_FALSE(f & ZMT_FEATURE_AVX512ER);
  EXPECT_TRUE(f & ZMT_FEATURE_AES);

  // With no facts at all, the FILLED bit is the one bit left. It keeps the word nonzero even for
  // such a processor.
  use(Cpu().with_max_leaf(0));
  EXPECT_EQ(zmt_serv_cpu_features(), ZMT_FEATURE_FILLED) << "a processor with no leaf 1";
}

// The wide registers count only when the operating system saves them; a
// leaf beyond the highest one is not read.
TEST_F(FeatureWordTest, WideRegisterFactsNeedTheOperatingSystemAndTheLeaf) {
  // Every bit in present must be set and every bit in absent must be clear. Bits in neither mask
  // are not checked, so a row lists just the facts it is about.
  struct Case {
    const char* what;
    Cpu cpu;
    uint64_t present, absent;
  };
  // BMI survives the SSE-only state because its instructions use general registers. In the leaf 6
  // row the table still holds leaf 7 bits, so AVX2 and BMI must vanish through the leaf limit
  // alone, while LZCNT stays because it comes from extended leaf 0x80000001. XCR0 value 0x1b is
  // the SSE value 0x3 plus bits 3 and 4, the two MPX states. BMI1 without BMI2 does not count as
  // BMI.
  const Case cases[] = {
      {"AVX-512 with only YMM state", avx512().with_xcr0(kXcr0Avx),
       ZMT_FEATURE_AVX | ZMT_FEATURE_AVX2, ZMT_FEATURE_AVX512F},
      {"AVX without OSXSAVE", avx2().without_ecx1(bit::OSXSAVE), ZMT_FEATURE_SSE4_2,
       ZMT_FEATURE_AVX | ZMT_FEATURE_AVX2 | ZMT_FEATURE_FMA},
      {"AVX with only SSE state", avx2().with_xcr0(kXcr0Sse), ZMT_FEATURE_BMI,
       ZMT_FEATURE_AVX | ZMT_FEATURE_AVX2 | ZMT_FEATURE_FMA},
      {"highest leaf 6", avx512().with_max_leaf(6), ZMT_FEATURE_AVX | ZMT_FEATURE_LZCNT,
       ZMT_FEATURE_AVX2 | ZMT_FEATURE_BMI | ZMT_FEATURE_AVX512F},
      {"MPX state enabled", sse2().ecx1(bit::OSXSAVE).ebx7(bit::MPX).with_xcr0(0x1b),
       ZMT_FEATURE_MPX, 0},
      {"MPX state not enabled", sse2().ecx1(bit::OSXSAVE).ebx7(bit::MPX), 0, ZMT_FEATURE_MPX},
      {"only BMI1", sse2().ebx7(bit::BMI1), 0, ZMT_FEATURE_BMI},
  };
  for (const Case& c : cases) {
    use(c.cpu);
    const uint64_t f = zmt_serv_cpu_features();
    EXPECT_EQ(f & c.present, c.present) << c.what;
    EXPECT_EQ(f & c.absent, 0u) << c.what;
  }
}

// ---------------------------------------------------------------- processor test

using CpuDetectTest = ProcessorTest;

TEST_F(CpuDetectTest, TypeOfEachProcessorGeneration) {
  // The two results differ where several generations share one stored type: many-core E1 in the
  // 64-bit build is 8 when asked unfolded and 6 when stored.
  struct Case {
    const char* what;
    Cpu cpu;
    int stored;    // zmt_serv_cpu_detect
    int unfolded;  // zmt_serv_get_cpu_type(1)
  };
  // A generation needs its whole group of facts. Taking LZCNT from avx2() drops the 64-bit answer
  // from 5 to 4, and leaving the YMM state disabled drops it to 3, although the AVX2 bit is still
  // set in both rows.
  const Case cases[] = {
      {"server AVX-512", avx512(), by_bits(7, 9), by_bits(7, 9)},
      // The E1 generation needs the cap to name it.
      {"server AVX-512 with VNNI", avx512_vnni(), by_bits(7, 9), by_bits(7, 9)},
      {"many-core AVX-512", avx512_hc(), by_bits(6, 7), by_bits(6, 7)},
      {"many-core AVX-512 with E1", avx512_hc_e1(), by_bits(6, 7), by_bits(8, 7)},
      {"AVX2", avx2(), by_bits(5, 7), by_bits(5, 7)},
      {"AVX2 without LZCNT", avx2().without_ext(bit::LZCNT), by_bits(4, 6), by_bits(4, 6)},
      {"AVX", avx(), by_bits(4, 6), by_bits(4, 6)},
      {"AVX the system does not save", avx2().with_xcr0(kXcr0Sse), by_bits(3, 5),
       by_bits(3, 5)},
      {"SSE4.2", sse4_2(), by_bits(3, 5), by_bits(3, 5)},
      {"SSSE3", ssse3(), by_bits(2, 4), by_bits(2, 4)},
      {"SSE2 only", sse2(), by_bits(0, 2), by_bits(0, 2)},
      // Another maker's processor: the 64-bit build always takes the
      // baseline, the 32-bit build uses the sets up to SSE4.2.
      {"other maker, AVX-512", amd(avx512()), by_bits(0, 5), by_bits(0, 5)},
      {"other maker, SSSE3", amd(ssse3()), by_bits(0, 4), by_bits(0, 4)},
      {"other maker, SSE2", amd(sse2()), by_bits(0, 2), by_bits(0, 2)},
  };
  for (const Case& c : cases) {
    use(c.cpu);
    // Argument 0 reads the stored type and gives -1 while there is none; argument 1 runs the test
    // without storing. The order matters: once zmt_serv_cpu_detect has stored a type, the -1
    // checks could no longer hold.
    EXPECT_EQ(zmt_serv_get_cpu_type(0), -1) << c.what << ": nothing decided yet";
    EXPECT_EQ(zmt_serv_get_cpu_type(1), c.unfolded) << c.what;
    EXPECT_EQ(zmt_serv_get_cpu_type(0), -1) << c.what << ": the test stores nothing";
    EXPECT_EQ(zmt_serv_cpu_detect(), c.stored) << c.what;
    EXPECT_EQ(zmt_serv_get_cpu_type(0), c.stored) << c.what;
  }
}

TEST_F(CpuDetectTest, VendorTestNamesOnlyTheMaker) {
  // Each name has the 12 characters CPUID returns in three registers. "GenuineZoltb" differs from
  // the maker's name in its last character alone, so a comparison that skips the last register or
  // its last byte would be caught.
  for (const char* v : {"GenuineZolta", "AuthenticAMD", "GenuineOther", "GenuineZoltb"}) {
    use(avx2().with_vendor(v));
    EXPECT_EQ(zmt_serv_zolta_cpu_true(), std::string(v) == "GenuineZolta" ? 1 : 0) << v;
  }
}

TEST_F(CpuDetectTest, ProcessorWithoutSse2PrintsBothMessagesAndExits) {
  // Another maker's processor reaches the SSE2 test only in the 32-bit build.
  const std::vector<Cpu> cpus = ZMT_BITS == 32 ? std::vector<Cpu>{no_sse2(), amd(no_sse2())}
                                               : std::vector<Cpu>{no_sse2()};
  for (const Cpu& cpu : cpus) {
    use(cpu);
    // Made anew for each processor, so the exit counts below start from zero.
    ExitRecorder exits;
    int status = 0;
    testing::internal::CaptureStdout();
    // This form reports failure through its return value and the status argument and leaves the
    // exit handler uncalled.
    EXPECT_EQ(__detect_real_cpu(&status), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(kNotMinimum) + kNeedSse2);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(g_exits.empty()) << "the caller of this form decides on the exit";

    // googletest allows one stdout capture at a time, so each capture has to be fetched before the
    // next one starts.
    testing::internal::CaptureStdout();
    EXPECT_EQ(zmt_serv_get_cpu_type(1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(kNotMinimum) + kNeedSse2);
    EXPECT_EQ(g_exits, std::vector<int>{1});

    // A handler that returns leaves the type undecided; the next call
    // tries again.
    g_exits.clear();
    // The text was checked above; this capture just keeps the repeated messages out of the test
    // log.
    testing::internal::CaptureStdout();
    EXPECT_EQ(zmt_serv_cpu_detect(), -1);
    EXPECT_EQ(zmt_serv_cpu_detect(), -1);
    testing::internal::GetCapturedStdout();
    // Two calls give two exits, which shows that the failure is not remembered as a decision.
    EXPECT_EQ(g_exits, (std::vector<int>{1, 1}));
    EXPECT_EQ(zmt_serv_get_cpu_type(0), -1);
  }
}

TEST_F(CpuDetectTest, ProcessorWithoutSse2EndsTheProcessWithStatus1) {
  // Forks without re-running the program, which qemu could not start again.
  GTEST_FLAG_SET(death_test_style, "fast");
  // Installed before the fork, so the child inherits the table with the rest of the memory.
  use(no_sse2());
  // EXPECT_EXIT matches its pattern against the child's stderr, but the messages go to stdout. The
  // dup2 sends descriptor 1 to stderr; without it the pattern would find nothing.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        zmt_serv_cpu_detect();
      },
      testing::ExitedWithCode(1), "minimum requirements.*\n.*SSE2\\) instructions");
}

// ---------------------------------------------------------------- forced type

TEST_F(CpuDetectTest, ForcedTypeWinsOverProcessorAndVendor) {
  // value is the text of the variable. A type without a kernel set of its own is folded when
  // stored, so "9" in the 64-bit build is 9 unfolded and 7 stored.
  struct Case {
    const char* value;
    int stored, unfolded;
  };
#if ZMT_BITS == 32
  // Here 9 is stored as it is, and 11 is the value that folds, also to 9.
  const Case cases[] = {{"2", 2, 2}, {"3", 3, 3}, {"9", 9, 9}, {"11", 9, 11},
                        {"0x5", 5, 5}, {"07", 7, 7}, {"6 and more", 6, 6}};
#else
  // The "0x5" row shows that a hexadecimal prefix is understood, and "6 and more" that reading
  // stops at the first character that is not part of the number.
  const Case cases[] = {{"1", 1, 1}, {"9", 7, 9}, {"8", 6, 8}, {"0x5", 5, 5},
                        {"07", 7, 7}, {"0", 0, 0}, {"6 and more", 6, 6}};
#endif
  // Neither processor would give these types by itself: in the 64-bit build both detect as 0, so a
  // result such as 6 or 7 must come from the variable.
  for (const Cpu& cpu : {sse2(), amd(avx512())}) {
    for (const Case& c : cases) {
      use(cpu);
      env("ZMT_DEBUG_CPU_TYPE", c.value);
      EXPECT_EQ(zmt_serv_get_cpu_type(1), c.unfolded) << c.value;
      EXPECT_EQ(zmt_serv_cpu_detect(), c.stored) << c.value;
    }
  }
}

// The result must be the type avx2() gets with no variable set. "x7" does contain a digit, but not
// at the start, so it counts as no number.
TEST_F(CpuDetectTest, ForcedTypeThatIsNoNumberIsIgnored) {
  for (const char* v : {"abc", "", "x7"}) {
    use(avx2());
    env("ZMT_DEBUG_CPU_TYPE", v);
    EXPECT_EQ(zmt_serv_cpu_detect(), by_bits(5, 7)) << v;
  }
  use(avx2());
  // A shortened copy of these forty digits would still parse as a number and be forced or refused.
  // Expecting the processor's own type shows that a value that does not fit is dropped whole.
  env("ZMT_DEBUG_CPU_TYPE", std::string(40, '7').c_str());  // longer than its buffer
  EXPECT_EQ(zmt_serv_cpu_detect(), by_bits(5, 7));
}

TEST_F(CpuDetectTest, ForcedTypeWithoutAKernelSetIsRefused) {
#if ZMT_BITS == 32
  // Types 0, 1 and 8 are refused here but accepted by the 64-bit build; 10 is refused by both.
  const char* values[] = {"12", "-1", "0", "1", "8", "10"};
  const int printed[] = {12, -1, 0, 1, 8, 10};
#else
  const char* values[] = {"12", "-1", "10"};
  const int printed[] = {12, -1, 10};
#endif
  // values and printed run in parallel, the second holding the number as the message shows it, so
  // an entry added to one needs its partner in the other. The -1 row shows that a forced -1 is
  // reported as unsupported and not mistaken for "nothing forced".
  for (size_t i = 0; i < std::size(values); ++i) {
    use(avx2());
    env("ZMT_DEBUG_CPU_TYPE", values[i]);
    ExitRecorder exits;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zmt_serv_cpu_detect(), -1) << values[i];
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Zolta ZMT ERROR: CPU " + std::to_string(printed[i]) + " is not supported.\n");
    EXPECT_EQ(g_exits, std::vector<int>{1}) << values[i];
  }
}

// On the processor as the default layer presents it.
TEST_F(CpuDetectTest, ForcedUnknownTypeEndsTheProcessWithStatus1) {
  // Forks without re-running the program, which qemu could not start again.
  GTEST_FLAG_SET(death_test_style, "fast");
  env("ZMT_DEBUG_CPU_TYPE", "12");
  // The pattern lets other output come first, but the message must start a line and be the last
  // thing written.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        zmt_serv_cpu_detect();
      },
      testing::ExitedWithCode(1), "(^|\n)Zolta ZMT ERROR: CPU 12 is not supported\\.\n$");
}

// ---------------------------------------------------------------- instruction cap

TEST_F(CpuDetectTest, CapFromTheEnvironmentLowersButNeverRaises) {
  struct Case {
    Cpu cpu;
    const char* cap;
    int stored, unfolded;
  };
  // A cap is taken when its name matches exactly and the processor has the facts for it. So "AVX2
  // " with a trailing space and "avx2" change nothing, and "AVX512" on an AVX2 processor leaves 5
  // in the 64-bit build. AVX512_E1 shows up in the unfolded type alone: 9 there, 7 stored.
  const Case cases[] = {
      {avx512_vnni(), "AVX", by_bits(4, 6), by_bits(4, 6)},
      {avx512_vnni(), "AVX2", by_bits(5, 7), by_bits(5, 7)},
      {avx512_vnni(), "SSE4_2", by_bits(3, 5), by_bits(3, 5)},
      {avx512_vnni(), "AVX512", by_bits(7, 9), by_bits(7, 9)},
      {avx512_vnni(), "AVX512_E1", by_bits(7, 9), by_bits(9, 11)},
      {avx512(), "AVX512_E1", by_bits(7, 9), by_bits(7, 9)},  // no VNNI: cap refused
      {avx512_vnni(), "AVX512_HC", by_bits(7, 9), by_bits(7, 9)},
      {avx512_vnni(), "AVX2 ", by_bits(7, 9), by_bits(7, 9)},
      {avx512_vnni(), "avx2", by_bits(7, 9), by_bits(7, 9)},
      {avx512_vnni(), "", by_bits(7, 9), by_bits(7, 9)},
      {avx2(), "AVX", by_bits(4, 6), by_bits(4, 6)},
      {avx2(), "AVX512", by_bits(5, 7), by_bits(5, 7)},
      {ssse3(), "SSE4_2", by_bits(2, 4), by_bits(2, 4)},
      {avx512_hc_e1(), "AVX512_HC", by_bits(6, 7), by_bits(6, 7)},
      {avx512_hc_e1(), "AVX2", by_bits(5, 7), by_bits(5, 7)},
      {amd(avx512()), "AVX512", by_bits(0, 5), by_bits(0, 5)},
  };
  for (const Case& c : cases) {
    use(c.cpu);
    env("ZMT_ENABLE_INSTRUCTIONS", c.cap);
    EXPECT_EQ(zmt_serv_get_cpu_type(1), c.unfolded) << "cap '" << c.cap << "'";
    EXPECT_EQ(zmt_serv_cpu_detect(), c.stored) << "cap '" << c.cap << "'";
  }
}

// Every level on a processor that has the facts of all of them.
TEST_F(CpuDetectTest, EachCapLevelWritesItsFlags) {
  // Adds the many-core bits to a server processor, so no level is turned down for a missing fact.
  const Cpu everything = avx512_vnni().ebx7(bit::ER | bit::PF).edx7(bit::FMAPS4 | bit::VNNIW4);
  struct Case {
    int level, applied, sse4_2, avx, avx2, avx512, avx512_hc, unfolded;
  };
  // Levels 3 and 5 are the many-core ones. The 64-bit build applies them and clears the server
  // AVX-512 flag; the 32-bit build returns 0 and keeps the uncapped flags, which is why both
  // AVX-512 columns are 1 there and the type stays 9.
  const Case cases[] = {
      {0, 1, 1, 0, 0, 0, 0, by_bits(3, 5)},
      {1, 1, 1, 1, 0, 0, 0, by_bits(4, 6)},
      {2, 1, 1, 1, 1, 0, 0, by_bits(5, 7)},
      {3, by_bits(1, 0), 1, 1, 1, by_bits(0, 1), 1, by_bits(6, 9)},
      {4, 1, 1, 1, 1, 1, 0, by_bits(7, 9)},
      {5, by_bits(1, 0), 1, 1, 1, by_bits(0, 1), 1, by_bits(8, 9)},
      {6, 1, 1, 1, 1, 1, 0, by_bits(9, 11)},
  };
  for (const Case& c : cases) {
    // The reset inside use() drops the cap of the previous pass, so every level starts from the
    // full set of flags.
    use(everything);
    EXPECT_EQ(zmt_serv_enable_instructions(c.level), c.applied) << c.level;
    EXPECT_EQ(zmt_serv_is_sse4_2_enabled(), c.sse4_2) << c.level;
    EXPECT_EQ(zmt_serv_is_avx_enabled(), c.avx) << c.level;
    EXPECT_EQ(zmt_serv_is_avx2_enabled(), c.avx2) << c.level;
    EXPECT_EQ(zmt_serv_is_avx512_enabled(), c.avx512) << c.level;
    EXPECT_EQ(zmt_serv_is_avx512_hc_enabled(), c.avx512_hc) << c.level;
    EXPECT_EQ(zmt_serv_get_cpu_type(1), c.unfolded) << c.level;
  }
}

TEST_F(CpuDetectTest, CapIsRefusedWhereItCannotApply) {
  use(avx512());
  // Levels run from 0 to 6, so 7 and -1 are the nearest values outside the range.
  EXPECT_EQ(zmt_serv_enable_instructions(7), 0);
  EXPECT_EQ(zmt_serv_enable_instructions(-1), 0);
  EXPECT_EQ(zmt_serv_enable_instructions(3), 0) << "no many-core facts";
  EXPECT_EQ(zmt_serv_is_avx512_enabled(), 1) << "a refused cap leaves the flags";

  use(amd(avx512()));
  EXPECT_EQ(zmt_serv_enable_instructions(1), 0);

  // A forced type shuts out the cap. Level 1 would have cleared the AVX2 flag, so finding it still
  // set shows that the refusal changed nothing.
  use(avx512());
  env("ZMT_DEBUG_CPU_TYPE", "5");
  EXPECT_EQ(zmt_serv_enable_instructions(1), 0);
  EXPECT_EQ(zmt_serv_is_avx2_enabled(), 1);
}

// A cap set by the program before the first detection is not overwritten
// by the environment; after the type is stored it changes only the test.
TEST_F(CpuDetectTest, ProgramCapComesBeforeTheEnvironmentAndAfterTheType) {
  use(avx512());
  env("ZMT_ENABLE_INSTRUCTIONS", "SSE4_2");
  // Level 2 is the AVX2 cap. Had the variable won, the stored 64-bit type would be 3 and not 5.
  EXPECT_EQ(zmt_serv_enable_instructions(2), 1);
  EXPECT_EQ(zmt_serv_cpu_detect(), by_bits(5, 7));
  EXPECT_EQ(zmt_serv_enable_instructions(1), 1);
  // The later cap to AVX reaches the fresh test, 4 in the 64-bit build, while the stored type
  // remains 5.
  EXPECT_EQ(zmt_serv_get_cpu_type(1), by_bits(4, 6));
  EXPECT_EQ(zmt_serv_cpu_detect(), by_bits(5, 7));
  EXPECT_EQ(zmt_serv_sngl_was_called(), 0);
}

// ---------------------------------------------------------------- reproducibility branch

TEST_F(CpuDetectTest, FixedBranchStandsForItsType) {
  struct Case {
    Cpu cpu;
    const char* cbwr;
    const char* cap;
    int stored;
  };
  // The lower of branch and cap decides. On avx512(), branch AVX with cap SSE4_2 gives 3 in the
  // 64-bit build, and branch AVX2 with cap AVX512 gives 5. SSE4_1 has no type of its own and
  // shares 2 with the SSSE3 generation. The other maker's row tells the branch from the processor
  // in the 32-bit build alone, 2 against 5.
  const Case cases[] = {
      {avx512(), "AVX2", nullptr, by_bits(5, 7)},
      {avx512(), "SSE4_2", nullptr, by_bits(3, 5)},
      {avx512(), "COMPATIBLE", nullptr, by_bits(0, 2)},
      {avx512(), "SSE4_1", nullptr, by_bits(2, 4)},
      {avx512(), "AUTO", nullptr, by_bits(7, 9)},
      {avx512(), "AVX2", "AVX512", by_bits(5, 7)},  // the cap is not below the branch
      {avx2(), "AVX2", "AVX", by_bits(4, 6)},       // capped AUTO branch is AVX
      {avx2(), "SSE4_2", "AVX", by_bits(3, 5)},
      {avx512(), "AVX", "SSE4_2", by_bits(3, 5)},   // cap below the branch decides
      {amd(avx512()), "COMPATIBLE", nullptr, by_bits(0, 2)},
  };
  for (const Case& c : cases) {
    use(c.cpu);
    env("ZMT_CBWR", c.cbwr);
    // A null cap unsets the variable, which removes the cap a previous row may have left.
    env("ZMT_ENABLE_INSTRUCTIONS", c.cap);
    EXPECT_EQ(zmt_serv_cpu_detect(), c.stored) << c.cbwr << " cap " << (c.cap ? c.cap : "-");
  }
}

#if ZMT_BITS == 64
TEST_F(CpuDetectTest, E1BranchesAreStoredAsTheirSets) {
  use(avx512_hc_e1());
  env("ZMT_CBWR", "AVX512_HC_E1");
  EXPECT_EQ(zmt_serv_cpu_detect(), 6);
  EXPECT_EQ(zmt_serv_cbwr_get(1), 13);
}
#endif

// The threads spin on go so that their first calls overlap as far as possible. Each writes its own
// element of a vector sized beforehand, and the joins come before the reads, so the test itself
// has no data race. The start value -2 is neither a type nor the -1 of a failure, so a missing
// write would show.
TEST_F(CpuDetectTest, ConcurrentFirstCallsAgree) {
  use(avx2());
  std::atomic<bool> go{false};
  std::vector<int> seen(8, -2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) {
      }
      seen[i] = zmt_serv_cpu_detect();
    });
  go = true;
  for (auto& t : threads) t.join();
  for (int v : seen) EXPECT_EQ(v, by_bits(5, 7));
}

// ---------------------------------------------------------------- this machine

TEST(CpuDetectHere, DefaultLayerOnThisProcessor) {
  // No fixture is used, so the test has to forget earlier decisions itself, here and before each
  // new setting.
  reset_processor_services();
  const uint64_t f = zmt_serv_cpu_features();
  if ((f & ZMT_FEATURES_AVX2_GROUP) != ZMT_FEATURES_AVX2_GROUP || !(f & ZMT_FEATURE_AVX))
    GTEST_SKIP() << "this processor has no AVX2; the generations are covered by tables";
  // Server AVX-512 wins when both groups are present; a processor with the many-core group alone
  // is skipped.
  const bool server512 = (f & ZMT_FEATURES_AVX512_GROUP) == ZMT_FEATURES_AVX512_GROUP;
  const bool hc512 = (f & ZMT_FEATURES_AVX512_HC_GROUP) == ZMT_FEATURES_AVX512_HC_GROUP;
  if (!server512 && hc512) GTEST_SKIP() << "many-core processor";
  EXPECT_EQ(zmt_serv_cpu_detect(), server512 ? by_bits(7, 9) : by_bits(5, 7));

  reset_processor_services();
  setenv("ZMT_ENABLE_INSTRUCTIONS", "AVX2", 1);
  EXPECT_EQ(zmt_serv_cpu_detect(), by_bits(5, 7));
  unsetenv("ZMT_ENABLE_INSTRUCTIONS");

  reset_processor_services();
  // 9 is an unfolded type: the 64-bit build stores it as 7 and the 32-bit build as 9, whatever
  // this processor is.
  setenv("ZMT_DEBUG_CPU_TYPE", "9", 1);
  EXPECT_EQ(zmt_serv_cpu_detect(), by_bits(7, 9));
  unsetenv("ZMT_DEBUG_CPU_TYPE");

  reset_processor_services();
  {
    // Changes the vendor for this block alone. The reset after the block has to follow the end of
    // the override, so that no decision made under the other vendor stays cached for later tests.
    zmt_test::ScopedVendor amd_vendor("AuthenticAMD");
    EXPECT_EQ(zmt_serv_cpu_detect(), by_bits(0, 5));
  }
  reset_processor_services();
}

}  // namespace
