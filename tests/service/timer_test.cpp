// Timers and clock rates: brand-string parsing, the /proc/cpuinfo and
// measured fallbacks, the counter rate and its conversion to seconds.
#include "service/base/timer.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "service/base/timer_internal.h"
#include "support/cpuid_table.h"

namespace {

// A processor whose brand string ends with the 16 characters of `tail`
// (none when tail is null).
zmt_test::CpuidTable brand_table(const char* tail) {
  zmt_test::CpuidTable t;
  t.vendor("GenuineZolta", 0xd);
  t.set(1, 0, 0, 0, 0, 1u << 26);
  if (!tail) {
    t.set(0x80000000u, 0, 0x80000000u, 0, 0, 0);
    return t;
  }
  t.set(0x80000000u, 0, 0x80000008u, 0, 0, 0);
  uint32_t r[4] = {};
  std::memcpy(r, tail, std::min<size_t>(16, std::strlen(tail)));
  t.set(0x80000004u, 0, r[0], r[1], r[2], r[3]);
  return t;
}

std::string write_file(const std::string& text) {
  char path[] = "/tmp/zmt_timer_cpuinfo_XXXXXX";
  FILE* f = fdopen(mkstemp(path), "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  return path;
}

uint64_t frozen_counter() { return 123456789; }

double monotonic() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

class Timer : public ::testing::Test {
 protected:
  void TearDown() override {
    zmt_timer_set_counter_reader(nullptr);
    zmt_timer_set_cpuinfo_path(nullptr);
    zmt_timer_reset_for_tests();
    if (!file_.empty()) unlink(file_.c_str());
  }
  void use_cpuinfo(const std::string& text) {
    file_ = write_file(text);
    zmt_timer_set_cpuinfo_path(file_.c_str());
  }
  std::string file_;
};

TEST_F(Timer, BrandStringFrequency) {
  struct Case {
    const char* tail;
    double ghz;
  };
  const Case cases[] = {
      {"CPU Z5 @ 2.60GHz", 2.6},
      {"Proc. @ 1600MHz ", 1.6},
      {"   @ 3.40GHz    ", 3.4},
      {"Future @ 1.50THz", 1500.0},
      {"Chip @ 1.60MHz  ", 0.001},  // a point before MHz keeps the integer digit
      {"Chip @ 3.4GHz   ", 0.0},    // one decimal: the digits read as blanks
      {"Chip @ 2100kHz  ", 0.0},    // only M, G and T are units
      {"0.25GHz and more", 0.25},   // the earliest position of the unit letter
      {"9.5GHz and more ", 0.0},    // too early for four characters before it
      {"1.00kHz 2.20GHz ", 2.2},   // an "Hz" with another letter is passed over
      {"no frequency    ", 0.0},
      {"", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    char tail[16] = {};
    std::memcpy(tail, c.tail, std::min<size_t>(16, std::strlen(c.tail)));
    EXPECT_NEAR(zmt_timer_brand_frequency(tail), c.ghz, 1e-12);
  }
  zmt_test::ScopedCpuid cpu(brand_table("CPU Z5 @ 2.60GHz"));
  EXPECT_NEAR(zmt_serv_get_max_cpu_frequency(), 2.6, 1e-12);
}

TEST_F(Timer, CpuinfoGivesTheFrequencyWithoutABrand) {
  zmt_test::ScopedCpuid cpu(brand_table(nullptr));
  use_cpuinfo("processor\t: 0\ncpu family\t: 6\ncpu MHz\t\t: 2394.454\ncpu MHz\t\t: 1000.0\n");
  EXPECT_NEAR(zmt_serv_get_max_cpu_frequency(), 2.394454, 1e-12);
}

TEST_F(Timer, MeasuredFrequencyIsTheLastFallback) {
  zmt_test::ScopedCpuid cpu(brand_table("no frequency    "));
  use_cpuinfo("processor\t: 0\ncpu MHz\t\t: 0\n");
  const double ghz = zmt_serv_get_max_cpu_frequency();
  EXPECT_GT(ghz, 0.0);
  EXPECT_TRUE(std::isfinite(ghz));
}

TEST_F(Timer, FrozenCounterFallsBackToTheNominalFrequency) {
  zmt_test::ScopedCpuid cpu(brand_table("CPU Z5 @ 2.60GHz"));
  zmt_timer_set_counter_reader(frozen_counter);
  zmt_timer_reset_for_tests();
  EXPECT_DOUBLE_EQ(zmt_serv_get_clocks_frequency(), 2.6);
  EXPECT_DOUBLE_EQ(zmt_serv_dsecnd(), 123456789 / 2.6e9);
  EXPECT_FLOAT_EQ(zmt_serv_second(), float(123456789 / 2.6e9));
}

TEST_F(Timer, NoRateAnywhereStillEnds) {
  // Frozen counter, no brand, no /proc/cpuinfo: the fallback chain comes
  // back to the measured frequency, which must not wait for the counter rate
  // being measured.
  zmt_test::ScopedCpuid cpu(brand_table(nullptr));
  zmt_timer_set_cpuinfo_path("/nonexistent/cpuinfo");
  zmt_timer_set_counter_reader(frozen_counter);
  zmt_timer_reset_for_tests();
  const double rate = zmt_serv_get_clocks_frequency();
  EXPECT_GT(rate, 0.0);
  EXPECT_TRUE(std::isfinite(rate));
  EXPECT_TRUE(std::isfinite(zmt_serv_dsecnd()));
  EXPECT_EQ(zmt_serv_get_clocks_frequency(), rate);  // measured once
}

TEST_F(Timer, SecondsFollowTheWallClock) {
  uint64_t c0 = 0, c1 = 0;
  zmt_serv_get_cpu_clocks(&c0);
  zmt_serv_get_cpu_clocks(nullptr);
  zmt_serv_get_cpu_clocks(&c1);
  EXPECT_GT(c1, c0);

  const double rate = zmt_serv_get_clocks_frequency();
  EXPECT_GT(rate, 0.0);
  const double wall0 = monotonic(), t0 = zmt_serv_dsecnd();
  usleep(20000);
  const double wall1 = monotonic(), t1 = zmt_serv_dsecnd();
  const double ratio = (t1 - t0) / (wall1 - wall0);
  EXPECT_GT(ratio, 0.8);
  EXPECT_LT(ratio, 1.25);
}

}  // namespace
