// Threaded square in-place transposition: checks the tile preconditions
// and lets every thread of one OpenMP region run the caller's set's team
// routine. Answers 1 when the matrix was transposed, 0 when it declined
// and left the matrix untouched.
#if ZMT_PREV_RELEASE && ZMT_BITS == 64

#include <omp.h>

#include "service/threads/threads.h"
#include "trans/trans.h"

namespace {

using u64 = std::uint64_t;

int square_par(u64 tile, u64 n, void* ab, u64 lda, zmt_trans_team_fn team) {
  const int threads = zmt_serv_domain_get_max_threads(0);
  if (n % tile != 0 || reinterpret_cast<std::uintptr_t>(ab) % 64 != 0 || lda % tile != 0)
    return 0;
  const u64 nb = n / tile;
  int done = 0;
#pragma omp parallel num_threads(threads)
  {
    const int t = omp_get_thread_num();
    const int p = omp_get_num_threads();
    if (p >= 2 && nb % static_cast<u64>(p) == 0) {
      team(n, ab, lda, t, p);
      if (t == 0) done = 1;
    }
  }
  return done;
}

}  // namespace

#define ZMT_TRANS_SQPAR_(p, T)                                                             \
  extern "C" int zmt_trans_zmt_##p##imatcopy_square_t_par(u64 n, T* ab, u64 lda,         \
                                                          zmt_trans_team_fn team) {      \
    return square_par(64 / sizeof(T), n, ab, lda, team);                                   \
  }
ZMT_TRANS_SQPAR_(s, float)
ZMT_TRANS_SQPAR_(d, double)
ZMT_TRANS_SQPAR_(c, zmt_trans_c8)
ZMT_TRANS_SQPAR_(z, zmt_trans_z16)

#endif
