// The earlier 64-bit program run as a user would, with the stand-in card
// library found through LD_LIBRARY_PATH (two cards) or absent.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

struct run_result {
  int status = -1;
  std::string out;
};

// Runs the program on a list file of the given sizes with the environment
// assignments in front.
run_result run(const std::string& environment, const std::string& sizes, int count) {
  char dir_template[] = "/tmp/linbench_offload_XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string list = dir + "/list.txt";
  std::ofstream(list) << "comment\nOffloaded run\n"
                      << count << "\n" << sizes << "\n" << sizes << "\n1 1\n4 4\n";
  const std::string line = "cd " + dir + " && env -u ZMT_HC_ENABLE -u OFFLOAD_REPORT " +
                           environment + " " + ZMT_PROGRAM_PATH + " list.txt 2>&1";
  run_result r;
  FILE* p = popen(line.c_str(), "r");
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, got);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
  std::remove(list.c_str());
  rmdir(dir.c_str());
  return r;
}

const std::string kFixtures = std::string(ZMT_FIXTURE_DIR) + "/offload";

TEST(OffloadProgram, SharesTheUpdatesWithTwoStandInCardsAndPasses) {
  // Every DGEMM is offered; the card share is small since the stand-in
  // multiplies in plain loops. One host thread: with more, how many of the
  // factorisation's updates are called from inside its parallel regions
  // (where nothing is offloaded) depends on the threads' timing, and a run
  // may offer none.
  const run_result r = run("OMP_NUM_THREADS=1 LD_LIBRARY_PATH=" + kFixtures +
                               " HC_LD_LIBRARY_PATH=" + kFixtures +
                               " ZMT_HC_ENABLE=1 ZMT_HC_THRESHOLDS_DGEMM=always"
                               " ZMT_HC_WORKDIVISION=0.05 OFFLOAD_REPORT=1",
                           "500", 1);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Residual checks PASSED"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[ZMT] [HC --] [AO Function]\tDGEMM"), std::string::npos)
      << "the report shows offloaded calls";
}

TEST(OffloadProgram, WithoutTheLibraryAndNoFallbackTheFirstProductAborts) {
  const run_result r = run("LD_LIBRARY_PATH=/nonexistent ZMT_HC_ENABLE=1"
                           " ZMT_HC_DISABLE_HOST_FALLBACK=1 ZMT_HC_THRESHOLDS_DGEMM=always",
                           "200", 1);
  EXPECT_EQ(r.status, 128 + SIGABRT) << r.out;
  EXPECT_NE(r.out.find("AO library failed to initialize!"), std::string::npos) << r.out;
}

TEST(OffloadProgram, OffloadOffOrNoLibraryPrintsNothingMore) {
  auto strip = [](const run_result& r) {
    // The lines that carry no time or rate.
    std::string kept;
    size_t at = 0;
    while (at < r.out.size()) {
      size_t end = r.out.find('\n', at);
      if (end == std::string::npos) end = r.out.size();
      const std::string line = r.out.substr(at, end - at);
      if (line.find("Current date") == std::string::npos && line.find("200 ") != 0 &&
          line.find("CPU frequency") == std::string::npos)
        kept += line + "\n";
      at = end + 1;
    }
    return kept;
  };
  const run_result plain = run("", "200", 1);
  const run_result no_lib = run("LD_LIBRARY_PATH=/nonexistent ZMT_HC_ENABLE=1 OFFLOAD_REPORT=1"
                                " ZMT_HC_THRESHOLDS_DGEMM=always",
                                "200", 1);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(no_lib.status, 0);
  EXPECT_EQ(strip(plain), strip(no_lib));
}

}  // namespace
