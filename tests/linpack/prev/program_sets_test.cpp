// The earlier programs run as a user runs them, with a CPU type forced that
// binds one of their older kernel sets (the tx set: type 1 in the 64-bit
// program, 3 in the 32-bit one; the 32-bit one's sx set: type 4), on two
// threads. The list's sizes take the LU through the set's packed GEMM and
// its triangular solve on the trailing blocks (an odd order and a leading
// dimension above it included); the program's own verdict, its residual
// checks, must pass for every size.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>

namespace {

struct ForcedType {
  const char* type;
  const char* set;
};
void PrintTo(const ForcedType& f, std::ostream* os) { *os << "type" << f.type << "_" << f.set; }

class ProgramOnForcedType : public ::testing::TestWithParam<ForcedType> {};

#if ZMT_BITS == 32
INSTANTIATE_TEST_SUITE_P(Sets, ProgramOnForcedType,
                         ::testing::Values(ForcedType{"3", "tx"}, ForcedType{"4", "sx"}));
#else
INSTANTIATE_TEST_SUITE_P(Sets, ProgramOnForcedType, ::testing::Values(ForcedType{"1", "tx"}));
#endif

TEST_P(ProgramOnForcedType, PassesTheResidualChecks) {
  char dir[] = "/tmp/linbench_sets_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string list = std::string(dir) + "/list.txt";
  std::ofstream(list) << "Forced type\nOlder set\n2\n200 601\n200 608\n1 1\n4 0\n";
  const std::string emu = ZMT_TEST_EMULATOR;
  const std::string command = std::string("cd ") + ZMT_PROGRAM_DIR +
                              " && ZMT_DEBUG_CPU_TYPE=" + GetParam().type +
                              " OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive " +
                              (emu.empty() ? "" : emu + " ") + ZMT_PROGRAM_PATH + " " + list +
                              " 2>&1";
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, got);
  const int status = pclose(p);
  std::remove(list.c_str());
  rmdir(dir);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  // One line per size with the check's verdict, and the summary verdict.
  for (const char* size : {"200    200    4  ", "601    608    0  "})
    EXPECT_TRUE(std::regex_search(out, std::regex(std::string("\n") + size +
                                                  " +[0-9.]+ +[0-9.]+ +[0-9.e+-]+ +[0-9.e+-]+ +pass\n")))
        << size << "\n" << out;
  EXPECT_NE(out.find("\nResidual checks PASSED\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("fail"), std::string::npos) << out;
}

}  // namespace
