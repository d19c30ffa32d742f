// The team-based parallel LU around its main region: the tall-and-skinny
// path (the whole matrix one panel of one team), the sizes and records of
// the blocked path, its fallbacks, the last diagonal block, the deferred
// interchanges and the release of the team GEMM.
#include <omp.h>

#include <algorithm>

#include "blas/blas.h"
#include "lapack/lapack.h"
#include "lapack/team/team_lu_call.h"
#include "service/memory/memory.h"
#include "service/threads/threads.h"

namespace {

zmt_int ask(zmt_int ispec, const zmt_int* m, const zmt_int* n, zmt_int threads) {
  const zmt_int none = -1;
  return zmt_lapack_ilaenv(&ispec, "DGETRF", " ", m, n, &threads, &none, 6, 1);
}

// The per-panel parallel LU for the whole call; a stop there is -1002 too.
void per_panel(const zmt_int* m, const zmt_int* n, double* a, const zmt_int* lda, zmt_int* ipiv,
               zmt_int* info) {
  static const zmt_int thread0 = 0, offset0 = 0;
  if (zmt_lapack_dgetrf_ib(m, n, a, lda, ipiv, info, &thread0, &offset0) != 0) *info = -1002;
}

// One team of all the region's threads factors the matrix as one panel.
void tall_and_skinny(const zmt_int* m, const zmt_int* n, double* a, const zmt_int* lda,
                     zmt_int* ipiv, zmt_int* info, zmt_int P) {
  zmt_int threads = *m + *n < 1000 ? std::min<zmt_int>(P, 6)
                    : *m + *n < 2000 ? std::min<zmt_int>(P, 12)
                                     : P;
  threads = std::min(threads, ZMT_TEAM_TALL_MAX);  // one panel record's capacity
  alignas(64) team_panel_sync sync;
  std::atomic<int> stopped{0};
#pragma omp parallel num_threads(int(threads))
  {
    zmt_lapack_omp_parallel_enter();
    const zmt_int t = omp_get_thread_num(), N = omp_get_num_threads();
    if (t == 0) zmt_team_panel_sync_idle(&sync, N);
#pragma omp barrier
    static const zmt_int offset0 = 0;
    if (zmt_lapack_dgetrf_local_team(&sync, &t, &N, m, n, a, lda, ipiv, info, &t, &offset0) != 0)
      stopped.store(1, std::memory_order_relaxed);
    zmt_lapack_omp_parallel_exit();
  }
  if (stopped.load() != 0) *info = -1002;
}

// Every interchange of the later panels and of the last block applied to
// block columns 1 .. L, block column 1 (the most to exchange) handed out
// first.
void final_interchanges(const team_lu_call& c, zmt_int P) {
  static const zmt_int inc1 = 1;
  const zmt_int k = std::min(c.m, c.n);
#pragma omp parallel num_threads(int(P))
  {
    zmt_lapack_omp_parallel_enter();
#pragma omp for schedule(dynamic, 1)
    for (zmt_int b = 0; b < c.last; ++b) {
      const zmt_int j = 1 + b * c.nb, k1 = j + c.nb;
      zmt_lapack_dlaswp(&c.nb, c.at(1, j), &c.lda, &k1, &k, c.ipiv, &inc1);
    }
    zmt_lapack_omp_parallel_exit();
  }
}

}  // namespace

void zmt_lapack_dgetrf_int_team(const zmt_int* m, const zmt_int* n, double* a,
                                const zmt_int* lda, zmt_int* ipiv, zmt_int* info, zmt_int T,
                                zmt_int P) {
  *info = 0;
  if (*m == 0 || *n == 0) return;
  P = std::max<zmt_int>(P, 1);
  // The enlarged last team (at most 2T - 1 members) must fit its record.
  T = std::clamp<zmt_int>(T, 1, ZMT_TEAM_PANEL_MAX / 2);

  const zmt_int q = std::max<zmt_int>(36 / P, 1);
  if (*m > 3 * q * *n) {
    tall_and_skinny(m, n, a, lda, ipiv, info, P);
    return;
  }

  const zmt_int k = std::min(*m, *n);
  const zmt_int nb = ask(1, m, n, P);
  if (nb <= 1 || nb >= k) {
    zmt_lapack_dgetf2(m, n, a, lda, ipiv, info);
    return;
  }

  const zmt_int teams = P / T;
  alignas(64) team_lu_call c;
  c.m = *m;
  c.n = *n;
  c.lda = *lda;
  c.a = a;
  c.ipiv = ipiv;
  c.info = info;
  c.nb = nb;
  c.T = T;
  c.columns = (c.n - 1) / nb + 1;
  c.last = (k - 1) / nb;
  c.slots_n = std::min<zmt_int>(c.last, 2);
  const zmt_int H = c.last * nb;

  // No team can form when the region would be smaller than one team.
  if (teams < 1) {
    per_panel(m, n, a, lda, ipiv, info);
    return;
  }
  c.teams = static_cast<lu_team*>(zmt_serv_allocate(size_t(teams) * sizeof(lu_team), 64));
  c.state = static_cast<zmt_int*>(zmt_serv_allocate(size_t(16 * c.columns + 48), 64));
  auto release = [&] {
    zmt_serv_deallocate(c.state);
    zmt_serv_deallocate(c.teams);
  };
  if (c.teams == nullptr || c.state == nullptr) {
    release();
    per_panel(m, n, a, lda, ipiv, info);
    return;
  }

#if ZMT_BITS == 32
  c.light = 0;  // no team GEMM in the 32-bit program
#else
  c.light = zmt_blas_get_kernel_api_version() > 1 && k > 2 * nb ? 1 : 0;
#endif
  c.gemm_in_use.store(c.light);
  zmt_team_panel_sync_idle(&c.shared_sync, T);

#pragma omp parallel num_threads(int(P))
  zmt_lapack_team_lu_region(c);

  // Frees the team GEMM's slots when they were made, after every region.
  auto free_gemm = [&] {
    if (c.gemm_ready.load() != 1) return;
    static const team_gemm_op gemm_op_free = 4;
    static const double one = 1.0, minus_one = -1.0;
    const zmt_int rows = c.m - nb, slot0 = 0, team0 = 0, rank0 = 0;
    zmt_blas_xdgemm_internal_team("No transpose", "No transpose", &rows, &nb, &nb, &minus_one, a,
                                  lda, a, lda, &one, a, lda, &gemm_op_free, &c.slots, &slot0,
                                  &c.slots_n, &team0, &teams, &rank0, &teams, &c.first_copy, 1,
                                  1);
  };

  if (c.too_few.load() != 0) {  // nothing was made in the region
    release();
    per_panel(m, n, a, lda, ipiv, info);
    return;
  }
  if (c.stop.load() != 0) {
    *info = -1002;
    release();
    free_gemm();
    return;
  }

  // The last diagonal block, on the calling thread.
  static const zmt_int thread0 = 0;
  const zmt_int rows = c.m - H, cols = c.n - H;
  zmt_int local = 0;
  if (zmt_lapack_dgetrf_local(&rows, &cols, c.at(H + 1, H + 1), lda, ipiv + H, &local, &thread0,
                              &H) != 0) {
    *info = -1002;
    release();
    free_gemm();
    return;
  }
  if (*info == 0 && local > 0) *info = H + local;
  for (zmt_int r = H; r < k; ++r) ipiv[r] += H;

  final_interchanges(c, P);
  release();
  free_gemm();
}

extern "C" void zmt_lapack_dgetrf_int(const zmt_int* m, const zmt_int* n, double* a,
                                      const zmt_int* lda, zmt_int* ipiv, zmt_int* info) {
  const zmt_int P = zmt_serv_get_max_threads();
  zmt_lapack_dgetrf_int_team(m, n, a, lda, ipiv, info, ask(20, m, n, P), P);
}
