// The team-based parallel LU: a team of threads factors a panel together
// (recursive, left-looking, with an unblocked Crout leaf whose row bands
// belong to the members), and the teams of one region take block-column
// tasks from the DAG scheduler, applying factored panels through the kernel
// set's team GEMM when it is in use.
//
// Room lapack/team: may include lapack/, lapack/lu, blas/blas.h, blas/level3
// (the team GEMM), blas/threading/spin_wait.h, blas/kernel/common and
// service/.
#pragma once

#include <atomic>
#include <cstdint>

#include "blas/kernel/common/kset_interface.h"

// Most members one panel record serves.
constexpr int ZMT_TEAM_PANEL_MAX = 288;

// Shared record of one team factoring a panel. Every word one member polls
// and another writes is atomic: release stores, acquire polls. Idle state:
// phase 0, row_ready 0, every cand_mag slot of ranks 1 and up at -1.0.
struct team_panel_sync {
  // Candidate row of each member in the current step (1-based within the
  // leaf's block); published by the member's cand_mag store.
  zmt_int cand_row[ZMT_TEAM_PANEL_MAX];
  // Candidate magnitude (never negative) or -1.0 for an empty slot; at the
  // barrier points 1.0 (go on) or 2.0 (the member asks to stop) marks the
  // arrival. Rank 0 empties the others' slots after reading them.
  std::atomic<double> cand_mag[ZMT_TEAM_PANEL_MAX];
  // Release words, written by rank 0 only.
  alignas(64) std::atomic<zmt_int> phase;
  alignas(64) std::atomic<zmt_int> row_ready;
  // Rank 0's verdict at a barrier point that agrees on a stop (1: leave),
  // written before the release of that point.
  alignas(64) std::atomic<zmt_int> verdict;
};

// Makes the record idle for `members` members (the owner, before the first
// factorisation).
void zmt_team_panel_sync_idle(team_panel_sync* sync, zmt_int members);

// Where one thread of a team LU region stands: the teams of T threads
// (the last one enlarged by the N mod T spare threads), the thread's team,
// rank and its team's size, and the size G of the group that factors the
// first panel (threads 0 .. G-1).
struct team_place {
  zmt_int teams, team, rank, tsize, group;
};
team_place zmt_lapack_team_place(zmt_int thread, zmt_int threads, zmt_int team_size);

// Largest region of the tall-and-skinny path (one team, one panel record).
constexpr zmt_int ZMT_TEAM_TALL_MAX = ZMT_TEAM_PANEL_MAX;

extern "C" {

// Factors the m x n panel a with partial pivoting on a team: every member
// calls with the same arguments but its rank (0 .. nthreads-1, at most
// 288). info must be 0 on entry. 0 when factored, 1 when the progress
// callback asked any member to stop (the whole team then returns 1).
int zmt_lapack_dgetrf_local_team(team_panel_sync* sync, const zmt_int* rank,
                                 const zmt_int* nthreads, const zmt_int* m, const zmt_int* n,
                                 double* a, const zmt_int* lda, zmt_int* ipiv, zmt_int* info,
                                 const zmt_int* thread, const zmt_int* offset);
// The team's unblocked (Crout) LU of an m x n block; rank 0 sets info.
int zmt_lapack_dgetf2_team(team_panel_sync* sync, const zmt_int* rank, const zmt_int* nthreads,
                           const zmt_int* m, const zmt_int* n, double* a, const zmt_int* lda,
                           zmt_int* ipiv, zmt_int* info);

// Team-based parallel LU with the tuned team size and thread count; info 0,
// +j or -1002.
void zmt_lapack_dgetrf_int(const zmt_int* m, const zmt_int* n, double* a, const zmt_int* lda,
                           zmt_int* ipiv, zmt_int* info);
}

// The same with the team size T and the region size P given (P > 0, T > 0).
void zmt_lapack_dgetrf_int_team(const zmt_int* m, const zmt_int* n, double* a,
                                const zmt_int* lda, zmt_int* ipiv, zmt_int* info, zmt_int T,
                                zmt_int P);
