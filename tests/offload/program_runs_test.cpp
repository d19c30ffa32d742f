// The earlier 64-bit program run as a user would, with the stand-in card
// library found through LD_LIBRARY_PATH (two cards) or absent.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "build_paths.h"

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
  // multiplies in plain loops. One host thread: the factorisation is the
  // sequential one, whose products are all offered from the top level; the
  // one thread drives a card with its share and computes the rest itself.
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

// At the default thread count (every processor) the factorisation's updates
// are called from inside its parallel regions, on one thread each: a
// granted update is driven on the one card the model picks (equal cards:
// either), the host being offered no thread. An update narrower than the
// card's column block (128 columns) is computed on the host by the thread
// that holds the cards, so a wider one arriving meanwhile is refused: with
// every product offered a run may give the cards nothing. The thresholds
// therefore offer only updates of more than 127 columns; every one of them
// that is granted goes to a card. The stand-in worker counts the calls
// each card ran.
TEST(OffloadProgram, DefaultThreadCountGivesTheWideUpdatesToACard) {
  char counts_template[] = "/tmp/linbench_offload_counts_XXXXXX";
  const int fd = mkstemp(counts_template);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string counts = counts_template;
  // Waiting threads sleep: on a loaded machine spinning ones stretch the
  // run many times over.
  const run_result r =
      run("-u OMP_NUM_THREADS OMP_WAIT_POLICY=passive LD_LIBRARY_PATH=" + kFixtures +
              " HC_LD_LIBRARY_PATH=" + kFixtures + " AO_WORKER_FIXTURE_COUNTS=" + counts +
              " ZMT_HC_ENABLE=1 ZMT_HC_THRESHOLDS_DGEMM=0,127,0 OFFLOAD_REPORT=1",
          "2000", 1);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Residual checks PASSED"), std::string::npos) << r.out;
  int card_products = 0;
  std::ifstream in(counts);
  std::string hc, function;
  int device = 0, calls = 0;
  while (in >> hc >> device >> function >> calls)
    if (function == "zmt_blas_dgemm_ao_worker") card_products += calls;
  std::remove(counts.c_str());
  EXPECT_GT(card_products, 0) << "no card multiplied\n" << r.out;
  const std::string line = "[ZMT] [HC --] [AO DGEMM Workdivision]\t";
  EXPECT_TRUE(r.out.find(line + "0.00 1.00 0.00\n") != std::string::npos ||
              r.out.find(line + "0.00 0.00 1.00\n") != std::string::npos)
      << "a card took a whole update\n"
      << r.out;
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
