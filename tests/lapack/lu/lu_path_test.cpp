// The LU driver's decision table, driven through a fake that records which
// facts the choice asked for.
#include <gtest/gtest.h>

#include <string>

#include "lapack/lu/dgetrf_path.h"

namespace {

// Drives the path choice with preset facts instead of the real machine's. Each query appends one
// letter to a log before it answers, so a table row fixes both the path chosen and the facts
// consulted, in order. The test loads a row into a new fake, makes the choice and compares the
// two.
struct fake_inputs : dgetrf_inputs {
  zmt_int nx1 = 64, p = 8, nx2 = 64, nb = 24;
  int api = 1, branch = 1;
  std::string asked;
  zmt_int sequential_crossover() override { asked += "x"; return nx1; }
  zmt_int threads() override { asked += "p"; return p; }
  // Capital X keeps this query apart from the sequential crossover's x. The size argument is
  // ignored, so the table can't tell which size was passed.
  zmt_int parallel_crossover(zmt_int) override { asked += "X"; return nx2; }
  zmt_int block_size(zmt_int) override { asked += "b"; return nb; }
  int kernel_api_version() override { asked += "a"; return api; }
  int reproducibility_branch() override { asked += "r"; return branch; }
};

// One row: the matrix shape, the answers the fake gives, then the expected path and query log. A
// short log means an early decision: "xp" says that a single thread settles it before any block
// size is asked for.
struct path_case {
  const char* what;
  zmt_int m, n;
  zmt_int nx1, p, nx2, nb;
  int api, branch;
  dgetrf_path expected;
  const char* asked;
};

// The earlier release has no small-matrix path: its small shapes take the
// next rows of the table. Nor has it teams: it never asks for the kernel
// API version or the branch, and takes the DAG.
constexpr bool kPrev = ZMT_PREV_RELEASE;

// Several rows sit on a boundary. 5000 x 64 with nx1 = 64 is sequential, so equality counts as
// below the crossover; 100 x 1000 with nb = 100 is unblocked, so a block as large as min(m, n) is
// too large.
const path_case kCases[] = {
    {"16 is small whatever the threads", 16, 16, 64, 8, 64, 24, 2, 1,
     kPrev ? dgetrf_path::sequential : dgetrf_path::small, kPrev ? "x" : ""},
    {"0 x 0 is small", 0, 0, 64, 8, 64, 24, 1, 1, kPrev ? dgetrf_path::empty : dgetrf_path::small,
     ""},
    {"0 rows with 17 columns is empty", 0, 17, 64, 8, 64, 24, 1, 1, dgetrf_path::empty, ""},
    {"17 x 0 is empty", 17, 0, 64, 8, 64, 24, 1, 1, dgetrf_path::empty, ""},
    {"17 below the sequential crossover", 17, 17, 64, 8, 64, 24, 1, 1, dgetrf_path::sequential, "x"},
    {"tall matrix compares crossovers with n", 5000, 64, 64, 8, 64, 24, 1, 1, dgetrf_path::sequential, "x"},
    {"one thread", 1000, 1000, 64, 1, 64, 24, 2, 1, dgetrf_path::sequential, "xp"},
    {"below the parallel crossover", 3000, 3000, 64, 8, 4000, 24, 1, 1, dgetrf_path::per_panel, "xpX"},
    {"block size 1", 1000, 1000, 64, 8, 64, 1, 1, 1, dgetrf_path::unblocked, "xpXb"},
    {"block size 0", 1000, 1000, 64, 8, 64, 0, 1, 1, dgetrf_path::unblocked, "xpXb"},
    {"block size reaches min(m, n) of a wide matrix", 100, 1000, 64, 8, 64, 100, 1, 1, dgetrf_path::unblocked, "xpXb"},
    {"API 1 takes the DAG", 1000, 1000, 64, 8, 64, 24, 1, 1,
     dgetrf_path::dag, kPrev ? "xpXb" : "xpXba"},
    {"API 2 with reproducibility off", 1000, 1000, 64, 8, 64, 24, 2, 1,
     kPrev ? dgetrf_path::dag : dgetrf_path::team, kPrev ? "xpXb" : "xpXbar"},
    {"API 2 under AUTO", 1000, 1000, 64, 8, 64, 24, 2, 2,
     kPrev ? dgetrf_path::dag : dgetrf_path::team, kPrev ? "xpXb" : "xpXbar"},
    {"API 2 under COMPATIBLE", 1000, 1000, 64, 8, 64, 24, 2, 3,
     dgetrf_path::dag, kPrev ? "xpXb" : "xpXbar"},
    {"API 2 under AVX", 1000, 1000, 64, 8, 64, 24, 2, 9,
     dgetrf_path::dag, kPrev ? "xpXb" : "xpXbar"},
    {"API 2 under AVX2", 1000, 1000, 64, 8, 64, 24, 2, 10,
     kPrev ? dgetrf_path::dag : dgetrf_path::team, kPrev ? "xpXb" : "xpXbar"},
    {"API 2 under AVX512_E1", 1000, 1000, 64, 8, 64, 24, 2, 14,
     kPrev ? dgetrf_path::dag : dgetrf_path::team, kPrev ? "xpXb" : "xpXbar"},
};

TEST(LuPath, DecisionTable) {
  for (const path_case& c : kCases) {
    // A new fake for each row starts with an empty log; reusing one would carry over the previous
    // row's letters.
    fake_inputs in;
    in.nx1 = c.nx1;
    in.p = c.p;
    in.nx2 = c.nx2;
    in.nb = c.nb;
    in.api = c.api;
    in.branch = c.branch;
    const dgetrf_choice choice = choose_dgetrf_path(c.m, c.n, in);
    EXPECT_EQ(choice.path, c.expected) << c.what;
    // Compares text, not pointers: a missing, extra or reordered query fails even when the path is
    // right.
    EXPECT_EQ(in.asked, c.asked) << c.what << ": facts asked in order";
  }
}

}  // namespace
