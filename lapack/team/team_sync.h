// Barrier points of a team factoring a panel on its team_panel_sync record,
// and the small helpers the team LU's units share.
#pragma once

#include <algorithm>
#include <cstdint>

#include "lapack/team/spin_wait.h"
#include "lapack/team/team_lu.h"
#include "service/base/numeric.h"

namespace zmt_lu {

// A barrier point with release value `value`: the members other than rank 0
// mark their arrival in their magnitude slot (2.0 when `stop` asks the team
// to stop, else 1.0) and wait for phase to read `value`; rank 0 waits for
// every slot to fill, empties it, and releases. Returns the team's verdict:
// true when any member asked to stop. Consecutive points of a record must
// use different values (a waiting member compares for equality).
inline bool panel_point(team_panel_sync* s, zmt_int rank, zmt_int members, zmt_int value,
                        bool stop = false) {
  if (rank != 0) {
    s->cand_mag[rank].store(stop ? 2.0 : 1.0, std::memory_order_release);
    spin_wait pause;
    while (s->phase.load(std::memory_order_acquire) != value) pause();
    return s->verdict.load(std::memory_order_relaxed) != 0;
  }
  bool any = stop;
  for (zmt_int r = 1; r < members; ++r) {
    spin_wait pause;
    double v;
    // A NaN counts as arrived: wait only while the slot reads below zero.
    while ((v = s->cand_mag[r].load(std::memory_order_acquire)) < 0.0) pause();
    if (v >= 2.0) any = true;
    s->cand_mag[r].store(-1.0, std::memory_order_relaxed);
  }
  s->verdict.store(any ? 1 : 0, std::memory_order_relaxed);
  s->phase.store(value, std::memory_order_release);
  return any;
}

// Where a leaf reports its progress: the caller's thread number and the
// step (columns of the whole factorisation finished when the leaf is).
struct leaf_report {
  zmt_int thread;
  zmt_int step;
};

// The team's unblocked LU (zmt_lapack_dgetf2_team). With a report, every
// member calls the progress callback once its part of the leaf is done, and
// the leaf's exit point makes the team agree: 1 when any member's callback
// asked to stop, else 0.
int team_unblocked(team_panel_sync* s, zmt_int rank, zmt_int members, zmt_int m, zmt_int n,
                   double* a, zmt_int lda, zmt_int* ipiv, zmt_int* info,
                   const leaf_report* report);

// Shares of the service splits, in this program's integer width.
struct share {
  zmt_int first, count;
};
inline share split_even(zmt_int who, zmt_int among, zmt_int items) {
  const int64_t t = who, p = among, n = items;
  int64_t len = 0;
  const int64_t first = zmt_serv_divbythreads(&t, &p, &n, &len);
  return {zmt_int(first), zmt_int(len)};
}
inline share split_units(zmt_int who, zmt_int among, zmt_int items, zmt_int unit) {
  const int64_t t = who, p = among, n = items, u = unit;
  int64_t len = 0;
  const int64_t first = zmt_serv_divbythreadsnb(&t, &p, &n, &u, &len);
  return {zmt_int(first), zmt_int(len)};
}

// Rows of the unblocked team LU owned by a member: one band each, ordered
// by rank; rank 0's is 2n rows shorter than an even share in units of 8,
// for its serial work on the pivot rows.
inline share leaf_band(zmt_int rank, zmt_int members, zmt_int m, zmt_int n) {
  if (members < 2) return {0, m};
  const zmt_int r0 = std::max<zmt_int>(split_units(0, members, m, 8).count - 2 * n, 0);
  if (rank == 0) return {0, r0};
  const share band = split_units(rank - 1, members - 1, std::max<zmt_int>(m - r0, 0), 8);
  return {r0 + band.first, band.count};
}

}  // namespace zmt_lu
