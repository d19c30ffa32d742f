// The tuning enquiry's frame and its LU tables, on every CPU type (forced
// through ZMT_DEBUG_CPU_TYPE).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lapack/lapack.h"
#include "service/frontends/lapack_iface.h"
#include "service/cpu/cpu_detect.h"
#include "service/cpu/cpu_detect_internal.h"
#include "service/cpu/cbwr_internal.h"
#include "service/cpu/cache_size.h"
#include "service/cpu/cpu_model.h"
#include "service/threads/core_counts.h"

namespace {

// Codes of this program for the 64-bit type numbers the tables are written on.
int program_code(int type64) { return ZMT_BITS == 32 ? type64 + 2 : type64; }

class Ilaenv : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("ZMT_DEBUG_CPU_TYPE");
    unsetenv("ZMT_CBWR");
    zmt_serv_cpu_detect_reset();
    zmt_serv_cbwr_reset();
  }
  // False when this program cannot take the type.
  bool force(int type64) {
    if (ZMT_BITS == 32 && type64 == 6) return false;  // no many-core set there
    if (ZMT_PREV_RELEASE && type64 == 7) return false;  // no avx512 set there
    if (!ZMT_PREV_RELEASE && type64 == 1) return false;  // no SSE3-level set there
    const std::string code = std::to_string(program_code(type64));
    setenv("ZMT_DEBUG_CPU_TYPE", code.c_str(), 1);
    zmt_serv_cpu_detect_reset();
    return zmt_serv_cpu_detect() == program_code(type64);
  }
  // The processor's own cache answer, read while a type is forced.
  static bool reports_small_l2() {
    zmt_cache_word caches[5] = {};
    zmt_serv_cache_info(caches);
    return zmt_serv_cpuhasjqw() && caches[0] >= 1 && caches[2] <= 3145728;
  }
  static zmt_int ask(zmt_int ispec, const char* name, const char* opts, zmt_int n1, zmt_int n2,
                     zmt_int n3) {
    const zmt_int n4 = -1;
    return zmt_lapack_ilaenv(&ispec, name, opts, &n1, &n2, &n3, &n4, 6, 1);
  }
};

TEST_F(Ilaenv, BlockSizesOnTheBenchmarksRoad) {
  const bool many_cores = zmt_serv_get_ncorespercpu() > 8;
  const bool eight_cores = zmt_serv_get_ncorespercpu() == 8;
  struct row { int type; zmt_int n; zmt_int nb[4]; };  // at 4, 8, 16, 32 threads
  // The earlier release: one AVX2 table for every thread count, and the
  // AVX rules (without their many-core entries) on the many-core type.
  const row rows[] = {
      {0, 1000, {64, 24, 16, 16}},    {2, 1000, {64, 24, 16, 16}},  {3, 1000, {64, 24, 16, 16}},
      ZMT_PREV_RELEASE ? row{5, 1000, {64, 64, 64, 64}} : row{5, 1000, {24, 24, 24, 24}},
      ZMT_PREV_RELEASE ? row{6, 1000, {40, 24, 16, 16}} : row{6, 1000, {48, 48, 48, 48}},
      {7, 1000, {48, 48, 48, 48}},
      {0, 20000, {200, 400, 200, 200}}, {2, 20000, {200, 400, 200, 200}},
      {3, 20000, {200, 400, 192, 160}},
      ZMT_PREV_RELEASE ? row{5, 20000, {360, 360, 360, 360}} : row{5, 20000, {240, 240, 160, 160}},
      ZMT_PREV_RELEASE ? row{6, 20000, {400, 400, 192, 160}} : row{6, 20000, {336, 336, 336, 336}},
      {7, 20000, {336, 336, 336, 336}},
      {4, 1000, {40, 24, 16, 16}},
      {4, 20000, {400, 400, 192, 160}},
  };
  const zmt_int threads[] = {4, 8, 16, 32};
  int forced = 0;
  for (const row& r : rows) {
    if (!force(r.type)) continue;
    ++forced;
    for (int t = 0; t < 4; ++t) {
      zmt_int expected = r.nb[t];
      if (r.type == 4 && many_cores) expected = r.n == 1000 ? 16 : (t < 2 ? 256 : 240);
      if (r.type == 4 && eight_cores && r.n == 20000 && t >= 2) expected = 368;
      // Up to 8 threads the SSSE3-level type keeps 200 past N = 10000 when
      // the processor (with SSE4.1) reports a second-level cache of at most
      // 3 MiB; 400 otherwise.
      if (r.type == 2 && r.n == 20000 && threads[t] <= 8 && reports_small_l2()) expected = 200;
      EXPECT_EQ(ask(1, "DGETRF", " ", r.n, r.n, threads[t]), expected)
          << "type " << r.type << " N " << r.n << " T " << threads[t];
    }
  }
  EXPECT_GE(forced, 10) << "most CPU types must be forcible for this test to mean anything";
}

TEST_F(Ilaenv, CrossoversAndRecursiveSplits) {
  ASSERT_TRUE(force(0));
  EXPECT_EQ(ask(3, "DGETRF", " ", 3000, 3000, 8), 4000);
  EXPECT_EQ(ask(3, "DGETRF", "P", 3000, 3000, 8), 4000);
  EXPECT_EQ(ask(3, "DGETRF", " ", 3000, 3000, 7), 64);
  EXPECT_EQ(ask(3, "DGETRF", " ", 3000, 3000, 9), 64);
  EXPECT_EQ(ask(3, "DGETRF", " ", 2800, 2800, 8), 64);
  EXPECT_EQ(ask(3, "SGETRF", " ", 3000, 3000, 8), 64);
  EXPECT_EQ(ask(3, "DGETRF", " ", 3000, 3000, -1), 64);
  const zmt_int split[][2] = {{8, 1}, {100, 32}, {200, 128}, {1000, 512}, {20000, 16384}, {40000, 32768}};
  for (const auto& s : split) EXPECT_EQ(ask(1, "DGETRF", "S", s[0], s[0], -1), s[1]) << s[0];
  EXPECT_EQ(ask(1, "DGETRF", "s", 1000, 1000, -1), 1) << "options compare in upper case only";
  EXPECT_EQ(ask(1, "DGETRF", " ", 1000, 1000, 1), 1);
  EXPECT_EQ(ask(1, "SGETRF", " ", 1000, 1000, 1), 64);
  EXPECT_EQ(ask(1, "DGETRF", "P", 100, 100, 1), 32);

  if (!ZMT_PREV_RELEASE && force(5)) {
    EXPECT_EQ(ask(3, "DGETRF", " ", 3000, 3000, 8), 64);
    const zmt_int split5[][2] = {{1000, 24}, {2000, 128}, {2500, 160}, {9000, 240}};
    for (const auto& s : split5) EXPECT_EQ(ask(1, "DGETRF", "S", s[0], s[0], -1), s[1]) << s[0];
  }
  if (force(7)) {
    const zmt_int split7[][2] = {{1000, 48}, {3000, 96}, {5000, 224}, {20000, 336}};
    for (const auto& s : split7) EXPECT_EQ(ask(1, "DGETRF", "S", s[0], s[0], -1), s[1]) << s[0];
  }
  if (force(3) && zmt_serv_get_ncorespercpu() <= 8) {
    EXPECT_EQ(ask(1, "DGETRF", " ", 7000, 7000, 32), 32);
    EXPECT_EQ(ask(1, "DGETRF", " ", 6000, 6000, 32), 80);
    EXPECT_EQ(ask(1, "DGETRF", " ", 5000, 5000, 32), 72);
    EXPECT_EQ(ask(1, "DGETRF", " ", 4000, 4000, 32), 40);
  }
}

TEST_F(Ilaenv, TeamSizesAndSchedulerParameters) {
  ASSERT_TRUE(force(0));
  if (!ZMT_PREV_RELEASE) {  // the earlier release has no team sizes
    EXPECT_EQ(ask(20, "DGETRF", " ", 20000, 20000, 53), 2);
    EXPECT_EQ(ask(20, "DGETRF", " ", 20000, 20000, 54), 4);
    EXPECT_EQ(ask(20, "DGETRF", " ", 2000, 2000, 8), 1);
    EXPECT_EQ(ask(20, "DGETRF", " ", 8000, 8000, 16), 4);
  }
  EXPECT_EQ(ask(17, "DGETRF", " ", 1000, 1000, 1), 1);
  EXPECT_EQ(ask(18, "DGETRF", " ", 1000, 1000, 1), 0);
  EXPECT_EQ(ask(17, "DGETRF", " ", 2000, 2000, 4), 3);
  EXPECT_EQ(ask(18, "DGETRF", " ", 3500, 3500, 4), 16);
  EXPECT_EQ(ask(18, "DGETRF", " ", 10000, 10000, 12), 1000000);
  EXPECT_EQ(ask(18, "DGETRF", " ", 1000, 1000, 12), 12);
  EXPECT_EQ(ask(17, "DPOTRF", " ", 1000, 1000, 8), 1);
  EXPECT_EQ(ask(18, "DPOTRF", " ", 1000, 1000, 8), 0);
  if (force(7)) {
    EXPECT_EQ(ask(20, "DGETRF", " ", 20000, 20000, 32), 8);
    EXPECT_EQ(ask(20, "DGETRF", " ", 20000, 20000, 16), 2);
    EXPECT_EQ(ask(18, "DGETRF", " ", 20000, 20000, 16), 16);
  }
}

TEST_F(Ilaenv, FrameAnswers) {
  ASSERT_TRUE(force(0));
  const int cpu = zmt_serv_cpu_detect();
  EXPECT_EQ(ask(0, "CPU", " ", 1000, 1000, 8), cpu);
  EXPECT_EQ(ask(19, "DGETRF", " ", 1000, 1000, 8), cpu);
  EXPECT_EQ(ask(3, "DGETRF", " ", 10, 10, 8), 22);
  EXPECT_EQ(ask(3, "DGETRF", " ", 10, -1, 8), 32);
  EXPECT_EQ(ask(17, "DGETRF", " ", 10, 10, 8), -1);
  EXPECT_EQ(ask(1, "DGETRF", " ", 10, 10, 8), 1);
  EXPECT_EQ(ask(3, "DGETRF", " ", 11, 10, 8), 64);
  EXPECT_EQ(ask(21, "DGETRF", " ", 1000, 1000, 8), -1);
  EXPECT_EQ(ask(6, "DGETRF", " ", 1000, 700, 8), 1120);
  EXPECT_EQ(ask(4, "XGETRF", " ", 1000, 700, 8), 6);
  EXPECT_EQ(ask(1, "XGETRF", " ", 1000, 1000, 8), 1) << "no precision letter";
  EXPECT_EQ(ask(1, "dgetrf", " ", 1000, 1000, 8), 1) << "names are upper case";
  EXPECT_EQ(ask(12, "DGETRF", " ", 1000, 1000, 8), 16);
  EXPECT_EQ(ask(12, "DHSEQR", " ", 1000, 1000, 8), 75);
  EXPECT_EQ(ask(12, "DGEQRF", "P", 1000, 1000, 8), 64);
  EXPECT_EQ(ask(12, "DGEQRF", " ", 1000, 1000, 8), 16);
  EXPECT_EQ(ask(2, "DGETRF", " ", 1000, 1000, 8), 2);
  EXPECT_EQ(ask(7, "DGETRF", " ", 1000, 1000, 8), 1);
}

// The front end's names reach the tables whole, the seventh letter of the
// two seven-letter names included.
TEST_F(Ilaenv, SevenLetterNamesThroughTheFrontEnd) {
  ASSERT_TRUE(force(0));
  const int ispec = 1, n = 4001, t = 8, n4 = -1;
  EXPECT_EQ(ILAENV(&ispec, "DSYTRI2", "U", &n, &n, &t, &n4, 7, 1), 512);
  EXPECT_EQ(ILAENV(&ispec, "DSYTRI", "U", &n, &n, &t, &n4, 6, 1), 1);
}

TEST_F(Ilaenv, GeneralisedEigenproblemBlockSize) {
  const zmt_int q1 = 1, n1 = 5000, n2 = 1, n3 = 8, n4 = -1, small = 999, big = 1000;
  if (force(5)) {
    EXPECT_EQ(zmt_lapack_ilaenv_sygst(&q1, "dsygst", "L", &n1, &n2, &n3, &n4, 6, 1), 256);
    EXPECT_EQ(zmt_lapack_ilaenv_sygst(&q1, "DSYGST", "L", &n1, &n2, &n3, &n4, 6, 1), 256);
    const zmt_int mid = 3500;
    EXPECT_EQ(zmt_lapack_ilaenv_sygst(&q1, "DSYGST", "L", &mid, &n2, &n3, &n4, 6, 1), 256);
    EXPECT_EQ(zmt_lapack_ilaenv_sygst(&q1, "DSYGST", "l", &mid, &n2, &n3, &n4, 6, 1), 128)
        << "a lower-case triangle letter is another triangle";
    EXPECT_EQ(zmt_lapack_ilaenv_sygst(&q1, "XSYGST", "L", &n1, &n2, &n3, &n4, 6, 1), 1);
    EXPECT_EQ(zmt_lapack_ilaenv_sygst(&q1, "DSYGST", "L", &small, &n2, &n3, &n4, 6, 1), 64);
  }
  if (force(0)) {
    EXPECT_EQ(zmt_lapack_ilaenv_sygst(&q1, "DSYGST", "L", &big, &n2, &n3, &n4, 6, 1), 128);
  }
  const zmt_int q7 = 7, q6 = 6;
  EXPECT_EQ(zmt_lapack_ilaenv_sygst(&q7, "DSYGST", "L", &big, &n2, &n3, &n4, 6, 1), -1);
  EXPECT_EQ(zmt_lapack_ilaenv_sygst(&q6, "DSYGST", "L", &big, &n2, &n3, &n4, 6, 1),
            zmt_serv_cpu_detect());
}

#if ZMT_PREV_RELEASE
// The earlier release's LU rows. The AVX2 type with threads and results
// not reproducible: one table for every precision and shape; without
// threads the recursive split and rule D; reproducible, the AVX rules. The
// large crossover on every type, no team sizes, and the 32-bit program's
// SSE3-level type with rows of its own above 8 threads.
TEST_F(Ilaenv, EarlierReleaseTables) {
  ASSERT_TRUE(force(5));
  const zmt_int steps[][2] = {{1200, 64},  {1201, 128}, {2499, 128}, {2500, 232},
                              {3500, 232}, {3501, 240}, {5500, 240}, {5501, 224},
                              {8500, 224}, {8501, 240}, {17500, 240}, {17501, 360}};
  for (const auto& s : steps)
    for (zmt_int t : {2, 4, 9, 64})
      EXPECT_EQ(ask(1, "DGETRF", " ", s[0], s[0], t), s[1]) << "N " << s[0] << " T " << t;
  // No corrections for narrow panels or complex names.
  EXPECT_EQ(ask(1, "ZGETRF", " ", 1000, 1000, 8), 64);
  EXPECT_EQ(ask(1, "CGETRF", " ", 3000, 3000, 4), 232);
  EXPECT_EQ(ask(1, "DGETRF", " ", 1000, 400, 4), 64);
  EXPECT_EQ(ask(1, "DGETRF", " ", 1000, 1000, 1), 1);
  EXPECT_EQ(ask(1, "SGETRF", " ", 1000, 1000, 1), 64);
  const zmt_int split[][2] = {{100, 32}, {1000, 512}, {9000, 8192}};
  for (const auto& s : split) EXPECT_EQ(ask(1, "DGETRF", "S", s[0], s[0], -1), s[1]) << s[0];
  for (int type : {0, 2, 3, 4, 5, 6}) {
    if (!force(type)) continue;
    EXPECT_EQ(ask(3, "DGETRF", " ", 3000, 3000, 8), 4000) << "type " << type;
    EXPECT_EQ(ask(3, "DGETRF", " ", 2800, 2800, 8), 64) << "type " << type;
    EXPECT_EQ(ask(3, "SGETRF", " ", 3000, 3000, 8), 64) << "type " << type;
    EXPECT_EQ(ask(20, "DGETRF", " ", 20000, 20000, 32), 1) << "type " << type;
  }
  // Reproducible results: the AVX type's rows, not its many-core entries.
  setenv("ZMT_CBWR", "COMPATIBLE", 1);
  zmt_serv_cbwr_reset();
  ASSERT_TRUE(force(5));
  EXPECT_EQ(ask(1, "DGETRF", " ", 1000, 1000, 4), 40);
  EXPECT_EQ(ask(1, "DGETRF", " ", 20000, 20000, 16), 192);
  if (force(6)) {
    EXPECT_EQ(ask(1, "DGETRF", " ", 20000, 20000, 32), 160);
  }
  unsetenv("ZMT_CBWR");
  zmt_serv_cbwr_reset();

  // The SSE3-level type: the 32-bit program's own rows above 8 threads; the
  // 64-bit program's take the baseline rules.
  ASSERT_TRUE(force(1));
  constexpr zmt_int all = 1000000;
  const struct { zmt_int n, t, nb64, nb32, chunk, tail64, tail32; } sse3[] = {
      {500, 12, 16, 16, 1, 12, 12},   {500, 16, 16, 16, 1, 0, 0},
      {1000, 16, 16, 48, 1, 0, 16},   {3000, 16, 32, 80, 1, 0, 16},
      {5000, 9, 120, 120, 1, 0, 9},   {7000, 16, 128, 128, 1, all, 16},
      {9000, 16, 200, 240, 1, all, 16}, {1000, 8, 24, 24, 2, 0, 0},
  };
  for (const auto& c : sse3) {
    const bool bits32 = ZMT_BITS == 32;
    EXPECT_EQ(ask(1, "DGETRF", " ", c.n, c.n, c.t), bits32 ? c.nb32 : c.nb64) << "N " << c.n << " T " << c.t;
    EXPECT_EQ(ask(17, "DGETRF", " ", c.n, c.n, c.t), c.chunk) << "N " << c.n << " T " << c.t;
    EXPECT_EQ(ask(18, "DGETRF", " ", c.n, c.n, c.t), bits32 ? c.tail32 : c.tail64) << "N " << c.n << " T " << c.t;
  }
}
#endif

}  // namespace
