// Version record and version sentence.
#include "service/messages/version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "service/cpu/cbwr_internal.h"
#include "service/cpu/cpu_detect_internal.h"
#include "service/cpu/cpu_model_internal.h"
#include "support/cpuid_table.h"

namespace {

#if ZMT_BITS == 64
// kSentence is built from this text, so the length and content checks further down follow the
// build's word size without separate tables.
const std::string kPlatform = "Zolta(R) 64 architecture";
#else
const std::string kPlatform = "32-bit";
#endif
const std::string kSentence =
    "Zolta(R) Zemtrix Version 2018.0.3 Product Build 20180406 for " + kPlatform + " applications";
const std::string kGeneric = "Zolta(R) Architecture processors";

// Resets the three pieces of processor state together. The tests call it after changing the
// environment or the vendor and before asking for the version, so that a description worked out
// under an earlier setting cannot answer for the new one.
void forget_processor() {
  zmt_serv_cpu_detect_reset();
  zmt_serv_cbwr_reset();
  zmt_serv_cpu_model_reset();
}

class Version : public ::testing::Test {
 protected:
  // The variables are removed before the reset, so that a detection started by a later test no
  // longer sees the forced type or branch.
  void TearDown() override {
    unsetenv("ZMT_DEBUG_CPU_TYPE");
    unsetenv("ZMT_CBWR");
    forget_processor();
  }
};

TEST_F(Version, RecordFields) {
  version_record v{};
  zmt_serv_get_version(&v);
  EXPECT_EQ(v.major, 2018);
  EXPECT_EQ(v.minor, 0);
  EXPECT_EQ(v.update, 3);
  EXPECT_STREQ(v.product_status, "Product");
  EXPECT_STREQ(v.build, "20180406");
  EXPECT_EQ(v.platform, kPlatform);
  // This test forces no CPU type, so the text depends on the machine and only its presence is
  // checked.
  ASSERT_NE(v.processor, nullptr);
  zmt_serv_get_version(nullptr);  // nothing happens
}

// The forced numbers mean different things in the two builds: "4" selects the AVX text in the
// 64-bit table but the SSSE3 text in the 32-bit one. A new processor type therefore needs an entry
// in each table that supports it.
TEST_F(Version, ProcessorDescriptionFollowsTheCpuType) {
  const std::string avx512 = "Zolta(R) Advanced Vector Extensions 512 (Zolta(R) AVX-512)";
  struct Case {
    const char* forced;
    std::string description;
  };
#if ZMT_BITS == 64
  const Case cases[] = {
      {"0", "Zolta(R) Streaming SIMD Extensions 2 (Zolta(R) SSE2) enabled processors"},
      {"1", kGeneric},
      {"2", "Zolta(R) Supplemental Streaming SIMD Extensions 3 (Zolta(R) SSSE3) enabled processors"},
      {"3", "Zolta(R) Streaming SIMD Extensions 4.2 (Zolta(R) SSE4.2) enabled processors"},
      {"4", "Zolta(R) Advanced Vector Extensions (Zolta(R) AVX) enabled processors"},
      {"5", "Zolta(R) Advanced Vector Extensions 2 (Zolta(R) AVX2) enabled processors"},
      {"6", avx512 + " for Zolta(R) Halcyne Architecture (Zolta(R) HC Architecture) enabled "
                     "processors"},
      {"7", avx512 + " enabled processors"},
      {"8", avx512 + " for Zolta(R) Halcyne Architecture (Zolta(R) HC Architecture) with support "
                     "of AVX512_4FMAPS and AVX512_4VNNIW instruction groups enabled processors"},
      {"9", avx512 + " with support of Vector Neural Network Instructions enabled processors"},
  };
#else
  const Case cases[] = {
      {"2", "Zolta(R) Streaming SIMD Extensions 2 (Zolta(R) SSE2) enabled processors"},
      {"4", "Zolta(R) Supplemental Streaming SIMD Extensions 3 (Zolta(R) SSSE3) enabled processors"},
      {"5", "Zolta(R) Streaming SIMD Extensions 4.2 (Zolta(R) SSE4.2) enabled processors"},
      {"6", "Zolta(R) Advanced Vector Extensions (Zolta(R) AVX) enabled processors"},
      {"7", "Zolta(R) Advanced Vector Extensions 2 (Zolta(R) AVX2) enabled processors"},
      {"9", avx512 + " enabled processors"},
      {"11", avx512 + " with support of Vector Neural Network Instructions enabled processors"},
  };
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forced);
    setenv("ZMT_DEBUG_CPU_TYPE", c.forced, 1);
    forget_processor();
    version_record v{};
    zmt_serv_get_version(&v);
    EXPECT_EQ(v.processor, c.description);
  }
}

TEST_F(Version, OtherMakersGetTheGeneralDescription) {
  // Both numbers select the AVX2 text in the previous test, so getting the general text here shows
  // that the maker overrides the forced type.
  setenv("ZMT_DEBUG_CPU_TYPE", ZMT_BITS == 64 ? "5" : "7", 1);
  {
    zmt_test::ScopedVendor vendor("AuthenticXYZ");
    forget_processor();
    version_record v{};
    zmt_serv_get_version(&v);
    EXPECT_EQ(v.processor, kGeneric);
  }
  // The compatible reproducibility branch reads as another maker too.
  setenv("ZMT_CBWR", "COMPATIBLE", 1);
  // The vendor override has gone out of scope by now, so this second query depends on ZMT_CBWR
  // alone.
  forget_processor();
  version_record v{};
  zmt_serv_get_version(&v);
  EXPECT_EQ(v.processor, kGeneric);
}

// With the 64-bit sentence of 98 characters, a length of 103 gives the sentence and five blanks,
// while a length of 10 gives "Zolta(R) Z". The length counts text only, and zero writes nothing.
TEST_F(Version, FortranSentenceIsBlankPadded) {
  const int n = int(kSentence.size());
  struct Case {
    int len;
    std::string expected;
  };
  const Case cases[] = {{n + 5, kSentence + "     "},
                        {n, kSentence},
                        {10, kSentence.substr(0, 10)},
                        {1, "Z"},
                        {0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    char buf[600];
    std::memset(buf, '#', sizeof buf);
    zmt_serv_get_version_string(buf, c.len);
    EXPECT_EQ(std::string(buf, c.expected.size()), c.expected);
    // The buffer was filled with '#', so a surviving '#' right after the expected text proves that
    // the write stopped at the given length.
    EXPECT_EQ(buf[c.expected.size()], '#');  // no terminator
  }
  zmt_serv_get_version_string(nullptr, 20);
}

// Here the length includes the terminator, so a length of 10 leaves room for nine characters and a
// length equal to the sentence's size loses its last one. Zero and negative lengths must leave the
// buffer alone.
TEST_F(Version, CSentenceIsTerminated) {
  const int n = int(kSentence.size());
  struct Case {
    int len;
    std::string expected;  // "#" marks an untouched buffer
  };
  const Case cases[] = {{n + 40, kSentence},           {n + 1, kSentence},
                        {n, kSentence.substr(0, n - 1)}, {10, kSentence.substr(0, 9)},
                        {1, ""},                       {0, "#"},
                        {-5, "#"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    char buf[600];
    std::memset(buf, '#', sizeof buf);
    // Keeps the string comparison below inside the buffer even if the call writes no terminator.
    buf[sizeof buf - 1] = '\0';
    zmt_serv_get_version_string_c(buf, c.len);
    if (c.expected == "#")
      EXPECT_EQ(buf[0], '#');
    else
      EXPECT_STREQ(buf, c.expected.c_str());
  }
  zmt_serv_get_version_string_c(nullptr, 20);
}

}  // namespace
