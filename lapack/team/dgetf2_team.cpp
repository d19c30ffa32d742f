// The team's unblocked LU, Crout form: each member owns a band of rows,
// brings its rows of column j up to date, offers its largest element as a
// pivot candidate and scales its rows; rank 0 picks the pivot (the first row
// of largest magnitude: bands are ordered by rank and a tie keeps the lower
// rank), exchanges the rows and builds row j of U. Rows and columns are
// counted from 0 here; pivot rows stay 1-based.
#include <algorithm>
#include <cmath>

#include "blas/blas.h"
#include "lapack/lapack.h"
#include "lapack/team/team_sync.h"
#include "service/messages/error_handler.h"

namespace zmt_lu {

int team_unblocked(team_panel_sync* s, zmt_int rank, zmt_int T, zmt_int m, zmt_int n, double* a,
                   zmt_int lda, zmt_int* ipiv, zmt_int* info, const leaf_report* report) {
  auto A = [&](zmt_int i, zmt_int j) -> double& { return a[i + j * lda]; };
  static const zmt_int inc1 = 1;
  static const double minus_one = -1.0, one = 1.0;

  // Entry point; row_ready is cleared first, so a worker never finds a
  // release of an earlier leaf on the same record.
  if (rank == 0) s->row_ready.store(0, std::memory_order_relaxed);
  panel_point(s, rank, T, -1);

  const share band = leaf_band(rank, T, m, n);
  zmt_int start = band.first, cnt = band.count;
  if (rank == 0) *info = 0;
  const double sfmin = zmt_lapack_dlamch("Safe minimum", 12);

  const zmt_int k = std::min(m, n);
  for (zmt_int j = 0; j < k; ++j) {
    if (start < j) {  // the diagonal has passed the band's first row
      cnt = std::max<zmt_int>(cnt - 1, 0);
      start = j;
    }
    if (j > 0 && cnt > 0)
      zmt_blas_xdgemv("N", &cnt, &j, &minus_one, &A(start, 0), &lda, &A(0, j), &inc1, &one,
                      &A(start, j), &inc1, 1);
    if (cnt > 0) {
      const zmt_int p = start + zmt_int(zmt_blas_idamax(&cnt, &A(start, j), &inc1));
      s->cand_row[rank] = p;
      s->cand_mag[rank].store(std::fabs(A(p - 1, j)), std::memory_order_release);
    } else {
      s->cand_row[rank] = j + 1;
      s->cand_mag[rank].store(0.0, std::memory_order_release);
    }

    zmt_int piv = 0;
    if (rank == 0) {
      double best = s->cand_mag[0].load(std::memory_order_relaxed);
      zmt_int winner = 0;
      for (zmt_int r = 1; r < T; ++r) {
        spin_wait pause;
        double v;
        while ((v = s->cand_mag[r].load(std::memory_order_acquire)) < 0.0) pause();
        s->cand_mag[r].store(-1.0, std::memory_order_relaxed);
        if (v > best) {  // strict: a tie keeps the lower rank, a NaN never wins
          best = v;
          winner = r;
        }
      }
      piv = std::max(s->cand_row[winner], j + 1);
      ipiv[j] = piv;
      std::swap(A(j, j), A(piv - 1, j));
      s->phase.store(j + 1, std::memory_order_release);
      if (piv - 1 != j) {
        zmt_blas_xdswap(&j, &A(j, 0), &lda, &A(piv - 1, 0), &lda);
        if (j < n - 1) std::swap(A(j, j + 1), A(piv - 1, j + 1));
      }
      if (j > 0 && j < n - 1) A(j, j + 1) -= zmt_blas_xddot(&j, &A(0, j + 1), &inc1, &A(j, 0), &lda);
      s->row_ready.store(j + 1, std::memory_order_release);
    } else {
      spin_wait pause;
      while (s->phase.load(std::memory_order_acquire) != j + 1) pause();
    }

    const double d = A(j, j);
    if (d != 0.0) {  // a NaN counts as not equal
      if (j + 1 < m) {
        if (start <= j) {
          cnt = std::max<zmt_int>(cnt - 1, 0);
          start = j + 1;
        }
        if (std::fabs(d) >= sfmin) {
          const double r = 1.0 / d;
          zmt_blas_dscal(&cnt, &r, &A(start, j), &inc1);
        } else {
          for (zmt_int i = start; i < start + cnt; ++i) A(i, j) /= d;
        }
      }
    } else if (rank == 0 && *info == 0) {
      *info = j + 1;
    }

    if (rank == 0) {
      const zmt_int c2 = n - j - 2;
      if (piv - 1 != j && c2 > 0) zmt_blas_xdswap(&c2, &A(j, j + 2), &lda, &A(piv - 1, j + 2), &lda);
      if (j > 0 && j < n - 1 && c2 > 0)
        zmt_blas_xdgemv("T", &j, &c2, &minus_one, &A(0, j + 2), &lda, &A(j, 0), &lda, &one,
                        &A(j, j + 2), &lda, 1);
    } else {
      spin_wait pause;
      while (s->row_ready.load(std::memory_order_acquire) != j + 1) pause();
    }
  }

  if (report == nullptr) {
    panel_point(s, rank, T, 0);
    return 0;
  }
  int thread_number = int(uint32_t(report->thread));
  int step = int(uint32_t(report->step));
  const bool stop = zmt_serv_progress(&thread_number, &step, "DGETRF", 6) != 0;
  return panel_point(s, rank, T, 0, stop) ? 1 : 0;
}

}  // namespace zmt_lu

extern "C" int zmt_lapack_dgetf2_team(team_panel_sync* sync, const zmt_int* rank,
                                      const zmt_int* nthreads, const zmt_int* m, const zmt_int* n,
                                      double* a, const zmt_int* lda, zmt_int* ipiv,
                                      zmt_int* info) {
  zmt_lu::team_unblocked(sync, *rank, *nthreads, *m, *n, a, *lda, ipiv, info, nullptr);
  return 0;
}

void zmt_team_panel_sync_idle(team_panel_sync* sync, zmt_int members) {
  for (zmt_int r = 0; r < members && r < ZMT_TEAM_PANEL_MAX; ++r) {
    sync->cand_row[r] = 0;
    sync->cand_mag[r].store(-1.0, std::memory_order_relaxed);
  }
  sync->phase.store(0, std::memory_order_relaxed);
  sync->row_ready.store(0, std::memory_order_relaxed);
  sync->verdict.store(0, std::memory_order_release);
}
