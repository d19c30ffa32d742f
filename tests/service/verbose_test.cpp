// Call tracing: the mode, the output file, the banner and the call line.
#include "service/messages/verbose.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "service/threads/threads.h"
#include "service/threads/threads_internal.h"
#include "service/messages/verbose_internal.h"

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace {

// A file that cannot be opened gives an empty string, so a missing trace shows up as a failed
// match in the caller.
std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The count includes the entries . and .. and the descriptor that opendir itself holds, so it is
// meaningful only in comparison with another call.
int open_descriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class Tracing : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ZMT_VERBOSE");
    unsetenv("ZMT_VERBOSE_OUTPUT_FILE");
    zmt_verbose_reset_for_tests();
    char dir[] = "/tmp/zmt_verbose_XXXXXX";
    dir_ = mkdtemp(dir);
  }
  void TearDown() override {
    unsetenv("ZMT_VERBOSE");
    unsetenv("ZMT_VERBOSE_OUTPUT_FILE");
    zmt_verbose_reset_for_tests();
    // ThreadSettingsInTheLine changes the thread counts; left in place they would alter the NThr
    // field in later tests.
    zmt_threads_reset_for_tests();
    std::system(("rm -rf " + dir_).c_str());
  }
  // Writes one call line with the banner already out, returning stdout.
  static std::string line_of(const char* call, double seconds) {
    ::testing::internal::CaptureStdout();
    // Printing does not depend on the mode, which is still 0 in the tests that use this helper. A
    // banner not yet printed would be part of the returned text.
    zmt_serv_print_verbose_info(0, call, seconds);
    return ::testing::internal::GetCapturedStdout();
  }
  std::string dir_;
};

TEST_F(Tracing, ModeFromTheEnvironment) {
  struct Case {
    const char* value;
    int mode;
  };
  // The value is read as a number with optional leading blanks and base prefix, and nothing may
  // follow it: " 1" and "0x1" give 1 but "1 " gives 0. Another number, such as 2, leaves tracing
  // off.
  const Case cases[] = {{"1", 1},   {"0x1", 1}, {"01", 1},  {"1 ", 0},   {" 1", 1},
                        {"2", 0},   {"", 0},    {"yes", 0}, {"0", 0},
                        {nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      setenv("ZMT_VERBOSE", c.value, 1);
    else
      unsetenv("ZMT_VERBOSE");
    zmt_verbose_reset_for_tests();
    EXPECT_EQ(*zmt_serv_verbose_mode(), c.mode);
    EXPECT_EQ(zmt_serv_verbose_mode(), zmt_serv_verbose_mode());
  }
}

TEST_F(Tracing, SetterOverridesTheEnvironment) {
  // The setter returns the mode it stored, or -1 for a refused value, which leaves the current
  // mode alone.
  EXPECT_EQ(zmt_serv_verbose(2), -1);
  EXPECT_EQ(*zmt_serv_verbose_mode(), 0);
  EXPECT_EQ(zmt_serv_verbose(1), 1);
  EXPECT_EQ(*zmt_serv_verbose_mode(), 1);
  EXPECT_EQ(zmt_serv_verbose(-1), -1);
  EXPECT_EQ(*zmt_serv_verbose_mode(), 1);

  setenv("ZMT_VERBOSE", "1", 1);
  zmt_verbose_reset_for_tests();
  // The mode has not been read since the reset, so the read below must not load the environment's
  // 1 over this 0.
  EXPECT_EQ(zmt_serv_verbose(0), 0);
  EXPECT_EQ(*zmt_serv_verbose_mode(), 0);
}

TEST_F(Tracing, ElapsedTimeUnits) {
  // The expression below has to match the whole captured text, so a banner in front of the first
  // line would fail it.
  line_of("warm-up", 0.0);  // the banner
  struct Case {
    double seconds;
    const char* text;
  };
  // A unit includes its upper limit: 0.000001 s still prints as 1000ns and 1.0 s as 1000.00ms,
  // while 2.5 s moves on to seconds. Zero and negative times print as 0.00s.
  const Case cases[] = {{0.0000005, "500ns"}, {0.0025, "2.50ms"},  {1.0, "1000.00ms"},
                        {0.0, "0.00s"},       {-3.0, "0.00s"},     {2.5, "2.50s"},
                        {0.0000025, "2.50us"}, {0.000001, "1000ns"}, {1e-9, "1ns"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(line_of("CALL(1)", c.seconds),
                MatchesRegex(std::string("ZMT_VERBOSE CALL\\(1\\) ") + c.text + " CNR:.*\n"));
  }
}

TEST_F(Tracing, BranchNames) {
  struct Case {
    int branch;
    const char* name;
  };
  // A number without a name prints as ? and its hexadecimal digits, taken as unsigned 32-bit: 14
  // gives ?e and -1 gives ?ffffffff.
  const Case cases[] = {{1, "OFF"},         {2, "AUTO"},   {3, "COMPATIBLE"}, {4, "SSE2"},
                        {5, "?5"},          {6, "SSSE3"},  {7, "SSE4_1"},     {8, "SSE4_2"},
                        {9, "AVX"},         {10, "AVX2"},  {11, "AVX512_HC"}, {12, "AVX512"},
                        {13, "AVX512_HC_E1"}, {14, "?e"},  {-1, "?ffffffff"}};
  for (const Case& c : cases) EXPECT_STREQ(zmt_verbose_branch_name(c.branch), c.name) << c.branch;
}

TEST_F(Tracing, ThreadSettingsInTheLine) {
  line_of("warm-up", 0.0);
  // With the flag on, the counts set below could be cut to the core count of the test machine.
  zmt_serv_set_dynamic(0);
  zmt_serv_set_num_threads(2);
  EXPECT_THAT(line_of("A()", 0.0), MatchesRegex(".* Dyn:0 FastMM:[01] TID:0  NThr:2\n"));
  zmt_serv_domain_set_num_threads(3, ZMT_DOMAIN_BLAS);
  zmt_serv_domain_set_num_threads(5, ZMT_DOMAIN_SPARSE);
  // A domain is listed when its count differs from the general one, so FFT at 2 is left out here
  // and appears once it is 4. The listing order is fixed: VMATH is set last but printed before
  // SPARSE.
  zmt_serv_domain_set_num_threads(2, ZMT_DOMAIN_FFT);
  EXPECT_THAT(line_of("A()", 0.0), MatchesRegex(".* NThr:2,BLAS:3,SPARSE:5\n"));
  zmt_serv_domain_set_num_threads(4, ZMT_DOMAIN_FFT);
  zmt_serv_domain_set_num_threads(6, ZMT_DOMAIN_VMATH);
  EXPECT_THAT(line_of("A()", 0.0), MatchesRegex(".* NThr:2,BLAS:3,FFT:4,VMATH:6,SPARSE:5\n"));
}

TEST_F(Tracing, OneBannerFromConcurrentFirstCalls) {
  ::testing::internal::CaptureStdout();
  int threads = 1;
#pragma omp parallel num_threads(8)
  {
#pragma omp single
    // The runtime may grant fewer than 8 threads, so the expected number of call lines comes from
    // the actual team.
    threads = omp_get_num_threads();
    char call[32];
    std::snprintf(call, sizeof call, "CALL(%d)", omp_get_thread_num());
    // No banner has been printed since the reset, so the threads compete for it; one must finish
    // it before any call line goes out.
    zmt_serv_print_verbose_info(1, call, 0.002);
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(count_of(out, "ZMT_VERBOSE Zolta(R) ZMT"), 1) << out;
  EXPECT_EQ(count_of(out, "ZMT_VERBOSE CALL("), threads) << out;
  EXPECT_EQ(out.find("ZMT_VERBOSE Zolta(R) ZMT"), 0u) << out;
  EXPECT_THAT(out, HasSubstr("ZMT_VERBOSE CALL(0) 2.00ms CNR:"));
  if (threads > 1) {  // one thread inside an active region
    EXPECT_THAT(out, HasSubstr(" TID:0  NThr:1"));
    EXPECT_THAT(out, HasSubstr(" TID:1  NThr:1"));
  }
}

TEST_F(Tracing, BannerNamesTheInterface) {
  struct Case {
    int iface;
    const char* name;
  };
  // Interface 0 adds no word, so the frequency stands directly before zolta_thread; the unknown 7
  // is printed as iface7.
  const Case cases[] = {{1, " lp64 zolta_thread"}, {2, " ilp64 zolta_thread"},
                        {-1, " cdecl zolta_thread"}, {-2, " stdcall zolta_thread"},
                        {0, "GHz zolta_thread"},     {7, " iface7 zolta_thread"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iface);
    // The banner comes out once per reset, so each case needs its own.
    zmt_verbose_reset_for_tests();
    ::testing::internal::CaptureStdout();
    zmt_serv_print_verbose_info(c.iface, "X()", 0.0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, MatchesRegex("ZMT_VERBOSE Zolta\\(R\\) ZMT 2018\\.0 Update 3 Product build "
                                  "20180406 for [^\n]*, Lnx [0-9]+\\.[0-9][0-9]GHz[^\n]*\n"
                                  "ZMT_VERBOSE X\\(\\) 0\\.00s .*\n"));
    EXPECT_THAT(out.substr(0, out.find('\n')), ::testing::EndsWith(c.name));
  }
}

TEST_F(Tracing, OutputFileFromTheEnvironment) {
  const std::string file = dir_ + "/trace.txt";
  setenv("ZMT_VERBOSE_OUTPUT_FILE", file.c_str(), 1);
  const int before = open_descriptors();
  EXPECT_EQ(std::string(zmt_serv_verbose_output_file_mode()), file);
  EXPECT_EQ(open_descriptors(), before);  // the probe closes what it opened
  ::testing::internal::CaptureStdout();
  zmt_serv_print_verbose_info(1, "FIRST()", 0.0);
  zmt_serv_print_verbose_info(1, "SECOND()", 0.0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // Nothing stays open after the calls, yet the text below holds the banner and both lines, so a
  // later open must append and not truncate.
  EXPECT_EQ(open_descriptors(), before);
  const std::string text = read_file(file);
  EXPECT_THAT(text, MatchesRegex("ZMT_VERBOSE Zolta[^\n]*\nZMT_VERBOSE FIRST\\(\\) [^\n]*\n"
                                 "ZMT_VERBOSE SECOND\\(\\) [^\n]*\n"));
}

TEST_F(Tracing, UnwritableOutputFileWarnsAndUsesStandardOutput) {
  setenv("ZMT_VERBOSE_OUTPUT_FILE", (dir_ + "/missing/trace.txt").c_str(), 1);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  zmt_serv_print_verbose_info(1, "FIRST()", 0.0);
  zmt_serv_print_verbose_info(1, "SECOND()", 0.0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // One warning covers both lines: the failed probe drops the file name, as the empty name below
  // shows, and output then goes straight to stdout.
  EXPECT_EQ(err, "ZMT_VERBOSE WARNING: Unable to open verbose output file.\n");
  EXPECT_THAT(out, MatchesRegex("ZMT_VERBOSE Zolta[^\n]*\nZMT_VERBOSE FIRST\\(\\) [^\n]*\n"
                                "ZMT_VERBOSE SECOND\\(\\) [^\n]*\n"));
  EXPECT_STREQ(zmt_serv_verbose_output_file_mode(), "");
}

TEST_F(Tracing, FileThatDisappearsWarnsForEveryLine) {
  const std::string sub = dir_ + "/sub";
  // The file gets a directory of its own that is removed with it; if the directory stayed, opening
  // for output could create the file again.
  mkdir(sub.c_str(), 0700);
  const std::string file = sub + "/trace.txt";
  EXPECT_EQ(zmt_serv_verbose_output_file(file.c_str()), 0);
  unlink(file.c_str());
  rmdir(sub.c_str());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  zmt_serv_print_verbose_info(1, "FIRST()", 0.0);
  zmt_serv_print_verbose_info(1, "SECOND()", 0.0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string warning = "ZMT_VERBOSE WARNING: unable to open output file. Print to STDOUT\n";
  // Unlike a failed probe, a failed open while printing keeps the file name, so the next output
  // tries the file again.
  EXPECT_EQ(err, warning + warning + warning);  // banner and two lines
  EXPECT_EQ(count_of(out, "ZMT_VERBOSE "), 3) << out;
}

TEST_F(Tracing, OutputFileSetter) {
  struct Case {
    std::string name;
    int result;
    const char* warning;
  };
  // The accepted name comes last because the write after the loop goes to it.
  const Case cases[] = {
      {"", 1, "incorrect output filename: too long or empty"},
      {std::string(4096, 'x'), 1, "incorrect output filename: too long or empty"},
      {dir_ + "/missing/trace.txt", 1, "Unable to open verbose output file."},
      {dir_ + "/trace.txt", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 60));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(zmt_serv_verbose_output_file(c.name.c_str()), c.result);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.warning ? std::string("ZMT_VERBOSE WARNING: ") + c.warning + "\n" : "");
    EXPECT_EQ(std::string(zmt_serv_verbose_output_file_mode()), c.result ? "" : c.name);
  }
  ::testing::internal::CaptureStdout();
  zmt_serv_print_verbose_info(0, "INTO_FILE()", 0.0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_THAT(read_file(dir_ + "/trace.txt"), HasSubstr("ZMT_VERBOSE INTO_FILE() 0.00s"));
}

}  // namespace
