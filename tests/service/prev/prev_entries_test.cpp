// The earlier programs' own small entries: the timer's Fortran names, the
// raw CPUID query, ZMT_VSMP and the two entries that do nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "service/base/prev/timer_entries.h"
#include "service/base/prev/vsmp.h"
#include "service/base/timer.h"
#include "service/cpu/prev/cpu_regs.h"
#include "support/cpuid_table.h"

namespace {

// The four names are called one after another, so their readings may be equal but cannot go down;
// equality is allowed because two calls can fall within one clock tick.
TEST(PrevEntries, TimerNamesReadTheWallClock) {
  const double a = DSECND();
  const double b = zmt_serv_dsecnd();
  const double c = dsecnd();
  const double d = dsecnd_();
  EXPECT_GT(a, 0.0);
  EXPECT_LE(a, b);
  EXPECT_LE(b, c);
  EXPECT_LE(c, d);
  zmt_serv_set_cpu_frequency();
}

TEST(PrevEntries, CpuidRegistersOfLeafAndSubleaf) {
  zmt_test::CpuidTable t;
  // The second number given to set is the subleaf: leaf 4 answers 1 to 4 for subleaf 0 and 5 to 8
  // for subleaf 1, so mixing up the two shows in every register.
  t.vendor("GenuineZolta", 0xd).set(4, 0, 1, 2, 3, 4).set(4, 1, 5, 6, 7, 8);
  zmt_test::ScopedCpuid cpu(t);
  uint32_t r[4];
  __zmt_get_cpuid_regs(4, 1, &r[0], &r[1], &r[2], &r[3]);
  EXPECT_EQ(r[0], 5u);
  EXPECT_EQ(r[1], 6u);
  EXPECT_EQ(r[2], 7u);
  EXPECT_EQ(r[3], 8u);
  __zmt_get_cpuid_regs(4, 0, &r[0], &r[1], &r[2], &r[3]);
  EXPECT_EQ(r[0], 1u);
  EXPECT_EQ(r[3], 4u);
}

TEST(PrevEntries, VsmpIsReadOnce) {
  struct Case {
    const char* value;
    int expected;
  };
  const std::string too_long(32, '7');
  // Leading digits count and the rest is dropped, so "12abc" gives 12, while text without a number
  // gives 0, as does a 32-character value.
  const Case cases[] = {
      {"4", 4}, {"abc", 0}, {"12abc", 12}, {"-3", -3}, {"", 0}, {nullptr, 0},
      {too_long.c_str(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      setenv("ZMT_VSMP", c.value, 1);
    else
      unsetenv("ZMT_VSMP");
    zmt_serv_vsmp_reset_for_tests();
    EXPECT_EQ(zmt_serv_get_env_zmt_vsmp(), c.expected);
    // The value was read by the call above, so this change must go unseen until the next reset.
    setenv("ZMT_VSMP", "9", 1);
    EXPECT_EQ(zmt_serv_get_env_zmt_vsmp(), c.expected) << "kept for the process";
  }
  unsetenv("ZMT_VSMP");
  zmt_serv_vsmp_reset_for_tests();
}

}  // namespace
