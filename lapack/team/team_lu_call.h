// The records one call of the team-based LU shares with its main region.
#pragma once

#include <atomic>

#include "blas/level3/level3.h"
#include "lapack/team/team_lu.h"

// One team's record: three cache lines, the barrier first.
struct alignas(64) lu_team {
  team_barrier barrier;
  team_panel_sync* sync;    // the record the team factors its panels with
  zmt_int task[5];          // the team's current scheduler task
  std::atomic<zmt_int> kind;  // -1 done, 0 wait, 1 update, 2 panel
};
static_assert(sizeof(lu_team) == 192, "three cache lines per team");

struct team_lu_call {
  zmt_int m, n, lda;
  double* a;
  zmt_int* ipiv;
  zmt_int* info;
  zmt_int nb;        // block size
  zmt_int T;         // team size
  zmt_int columns;   // C, block columns
  zmt_int last;      // L, the last panel factored in the region
  zmt_int slots_n;   // S, slots of the team GEMM's ring
  zmt_int light;     // light scheduler and team GEMM
  lu_team* teams;    // one record per team of the requested region
  zmt_int* state;    // scheduler state

  team_panel_sync shared_sync;  // teams of exactly T members
  team_panel_sync last_sync;    // the enlarged last team
  team_panel_sync first_sync;   // the first panel's group
  team_barrier first_copy;      // the whole region packing panel 1
  team_gemm_slot* slots = nullptr;
  std::atomic<zmt_int> stop{0};
  std::atomic<zmt_int> gemm_ready{0};
  std::atomic<zmt_int> gemm_in_use{0};
  std::atomic<zmt_int> first_copy_failed{0};
  std::atomic<zmt_int> too_few{0};  // the region had fewer than max(T, 2) threads

  double* at(zmt_int i, zmt_int j) const { return a + (i - 1) + (j - 1) * lda; }
};

// The main region's body, run by every thread of the region.
void zmt_lapack_team_lu_region(team_lu_call& call);
