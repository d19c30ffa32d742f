// Team formation of the team LU's main region.
#include "lapack/team/team_lu.h"

team_place zmt_lapack_team_place(zmt_int t, zmt_int N, zmt_int T) {
  team_place p{};
  p.teams = N / T;
  p.team = t / T;
  p.rank = t % T;
  p.tsize = T;
  const zmt_int spare = N % T;
  if (spare > 0) {
    // The spare threads join the last team as its highest ranks.
    if (p.team >= p.teams) {
      p.team = p.teams - 1;
      p.rank += T;
    }
    if (p.team == p.teams - 1) p.tsize = T + spare;
  }
  // The first panel's group leaves the last thread free to build the team
  // GEMM's slots meanwhile; beyond 4 threads it is a multiple of 4, at most 72.
  if (N <= 4)
    p.group = N - 1;
  else if (N <= 72)
    p.group = (N - 1) / 4 * 4;
  else
    p.group = 72;
  return p;
}
