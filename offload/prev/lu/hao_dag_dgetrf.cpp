// The hybrid DAG LU: the host factors every panel; tile columns between the
// host's lead and tail zones live on the cards, which apply each new panel to
// them and hand them back as the factorisation front approaches. Host threads
// run one scheduling loop each (the unnamed critical section, the same lock
// as the host DAG LU's scheduler); device calls go through "ueaa_ts".
//
// Failures end with a negative status and the caller's matrix as it came in:
// a copy is taken just before the first panel and put back.
#if ZMT_BITS == 64
#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "blas/blas.h"
#include "lapack/lapack.h"
#include "offload/prev/device/ueaa.h"
#include "offload/prev/lu/ao_lu.h"
#include "service/memory/memory.h"
#include "service/threads/threads.h"

namespace zmt_ao_lu {
int fail_at_for_tests = 0;
}

namespace {

struct worker_args {
  int64_t w[16];
};
static_assert(sizeof(worker_args) == 128);

struct driver {
  ao_dag* d;
  double* a;
  int64_t lda, m, n, nb;
  int64_t* ipiv;
  int64_t* info;
  uint64_t* bases;
  uint64_t* pivots;
  int64_t* status;
  int64_t kept_distribution;

  int dev(int64_t c) const { return static_cast<int>(d->dev_list[c]); }
  uint64_t columns(int64_t c) const {
    const ao_card& k = d->cards[c - 1];
    return bases[c - 1] + static_cast<uint64_t>(8 * nb * lda * (6 + k.first_slot));
  }
};

void stop_all(ao_dag* d, int64_t code) {
#pragma omp critical
  if (d->stop_all == 0) d->stop_all = code;
}

// Writes the card's bundles, packed from the start of its column area, while
// the copy state stays positive (state starts at 0). Answers false when a
// write failed (the copying goes on).
bool copy_bundles(driver& r, int64_t c) {
  bool ok = true;
  int64_t state = 0, start = 0, width = 0;
  int64_t slot = 0;
  const ao_card& k = r.d->cards[c - 1];
  if (k.cur_bundle < 1 || k.cur_bundle > k.nbundles) return true;
  do {
    zmt_lapack_ao_BundleCopyTo(c, r.d, &state, &start, &width);
    const uint64_t to = r.bases[c - 1] + static_cast<uint64_t>(8 * r.nb * r.lda * (6 + slot));
    int rc;
#pragma omp critical(ueaa_ts)
    rc = zmt_ueaa_write(r.lda, width * r.nb, r.a + start * r.nb * r.lda, r.lda, to, r.lda, 8,
                        r.dev(c));
    if (rc != 0) {
      ok = false;
    } else {
      zmt_lapack_ao_SetStagesCopyTo(c, r.d, state, start, width);
    }
    slot += width;
  } while (state > 0);
  return ok;
}

// Invokes the update of the card's next panel on all its columns; answers 0,
// -110 (panel in no slot) or -108.
int64_t invoke_update(driver& r, int64_t c) {
  ao_dag* d = r.d;
  const ao_card& k = d->cards[c - 1];
  const int64_t q = -k.progress - 1;
  const int64_t s = zmt_lapack_ao_GetFactorIndex(c, d);
  if (s < 0) return -110;
  const int64_t pr = q * r.nb;
  const int64_t ncols = r.nb * k.tiles_on_card;
  worker_args w{{ncols, r.m - pr - r.nb, r.nb, r.lda, r.lda, r.lda, r.nb, ncols, r.lda, r.lda,
                 ncols, r.lda, pr + 1, pr + r.nb, pr + r.nb, r.m}};
  const uint64_t cols = r.columns(c);
  const uint64_t slot = r.bases[c - 1] + static_cast<uint64_t>(8 * s * r.nb * r.lda);
  const uint64_t addr[7] = {cols,
                            r.pivots[c - 1],
                            slot + static_cast<uint64_t>(8 * pr),
                            cols + static_cast<uint64_t>(8 * pr),
                            slot + static_cast<uint64_t>(8 * (pr + r.nb)),
                            cols + static_cast<uint64_t>(8 * pr),
                            cols + static_cast<uint64_t>(8 * (pr + r.nb))};
  int rc;
#pragma omp critical(ueaa_ts)
  rc = zmt_ueaa_invoke("zmt_lapack_dgetrf_worker", &w, sizeof w, addr, 7, r.dev(c));
  return rc == 0 ? 0 : -108;
}

// The card task of thread t: update, return, receive, commit. Answers 0 or a
// failure code.
int64_t card_task(driver& r, ao_task* task, int64_t t) {
  ao_dag* d = r.d;
  int64_t failure = 0;
  for (int64_t c = 1; c < d->ndev; ++c) {
    if (d->card_owner[c - 1] != t + 1) continue;
    if (c == d->returning_card || c == d->receiving_card) continue;
    const int64_t rc = invoke_update(r, c);
    if (rc != 0 && failure == 0) failure = rc;
  }
  for (int64_t c = 1; c < d->ndev; ++c) {
    if (d->card_owner[c - 1] != t + 1 || c != d->returning_card) continue;
    int64_t start, width;
    zmt_lapack_ao_BundleCopyFrom(c, d, &start, &width);
    int rc;
#pragma omp critical(ueaa_ts)
    rc = zmt_ueaa_read(r.lda, width * r.nb, r.columns(c), r.lda, r.a + start * r.nb * r.lda,
                       r.lda, 8, r.dev(c));
    if (rc != 0) return -106;
#pragma omp critical
    zmt_lapack_ao_SetStagesCopyFrom(c, d, start, width);
  }
  for (int64_t c = 1; c < d->ndev; ++c) {
    if (d->card_owner[c - 1] != t + 1 || c != d->receiving_card) continue;
    int64_t answer;
#pragma omp critical
    {
      if (d->zebra == 1) {
        answer = r.kept_distribution;
      } else {
        answer = zmt_lapack_ao_MatrixDistribution(d, task);
        r.kept_distribution = answer;
      }
    }
    if (answer != 0) continue;
    bool ok;
#pragma omp critical
    ok = copy_bundles(r, c);
    if (!ok) return -105;
    const int64_t rc = invoke_update(r, c);
    if (rc != 0) return rc;
  }
#pragma omp critical
  zmt_lapack_ao_TaskCardCommit(d, task, t);
  task->idle = 1;
  return failure;
}

// The host task: apply panel p to tile column j, and factor column j's panel
// when it is the next one. Answers 0 or -110 (the panel was stopped).
int64_t host_task(driver& r, ao_task* task) {
  const int64_t j = task->col, p = task->panel;
  if (p < 0) return 0;
  const int64_t c0 = j * r.nb, row = p * r.nb;
  const int64_t w = std::min(r.nb, r.n - c0);
  const int64_t k1 = row + 1, k2 = row + r.nb, one = 1;
  double* col = r.a + c0 * r.lda;
  zmt_lapack_dlaswp(&w, col, &r.lda, &k1, &k2, r.ipiv, &one);
  const double unit = 1.0, minus = -1.0;
  zmt_blas_dtrsm("L", "L", "N", "U", &r.nb, &w, &unit, r.a + row + row * r.lda, &r.lda,
                 col + row, &r.lda);
  if (row + r.nb < r.m) {
    const int64_t rows = r.m - row - r.nb;
    zmt_blas_dgemm("N", "N", &rows, &w, &r.nb, &minus, r.a + row + r.nb + row * r.lda, &r.lda,
                   col + row, &r.lda, &unit, col + row + r.nb, &r.lda);
  }
  task->panel = p + 1;
  if (j == p + 1) {
    const int64_t rows = r.m - c0;
    int64_t local = 0;
    zmt_lapack_xdgetrf(&rows, &w, col + c0, &r.lda, r.ipiv + c0, &local);
    if (local == -1002) return -110;  // stopped: handled as a failed panel
    if (*r.info == 0 && local > 0) *r.info = local + c0;
    for (int64_t i = 0; i < w; ++i) r.ipiv[c0 + i] += c0;
  }
  return 0;
}

void task_loop(driver& r) {
  ao_dag* d = r.d;
  const int64_t t = omp_get_thread_num();
  ao_task* task = nullptr;
  int64_t failure = 0;
  if (zmt_lapack_ao_TaskInit(&task) != 0 ||
      (zmt_ao_lu::fail_at_for_tests == 2 && t == omp_get_num_threads() - 1)) {
    r.status[t] = -101;
    stop_all(d, -101);
    zmt_lapack_ao_Task_deallocate(task);
    return;
  }
#pragma omp single nowait
  {
    for (int64_t c = 1; c < d->ndev; ++c) {
      bool ok;
#pragma omp critical
      ok = copy_bundles(r, c);
      if (!ok) {
        failure = -105;
        stop_all(d, -105);
      }
#pragma omp critical
      d->card_owner[c - 1] = 0;
    }
  }
  while (task->stop == 0) {
#pragma omp critical
    {
      if (task->on_card == 0) zmt_lapack_ao_TaskHostCommit(d, task);
      if (failure != 0) {
        task->stop = 1;
        task->idle = 1;
      } else {
        zmt_lapack_ao_GetTask(d, task, t);
      }
    }
    if (task->stop != 0 && task->idle != 0) break;
    if (task->idle == 0) {
      int64_t rc = 0;
      if (task->on_card != 0) {
        rc = card_task(r, task, t);
        if (rc != 0) {
          // Release the cards this thread holds; their work is lost anyway.
#pragma omp critical
          zmt_lapack_ao_TaskCardCommit(d, task, t);
          task->idle = 1;
        }
      } else {
        rc = host_task(r, task);
      }
      if (rc != 0) {
        failure = rc;
        stop_all(d, rc);
      }
    } else {
      sched_yield();
    }
    // A failed factor write would be retried at the next pass; the card
    // cannot be called back meanwhile, so a card that keeps refusing would
    // hold the loop for ever: the first failure ends the call instead.
    if (task->drop_card != 0 && failure == 0 &&
        zmt_lapack_ao_DropFactorsOnCard_LU(d, task, r.a, r.bases, r.ipiv, r.pivots, 8) != 0) {
      failure = -105;
      stop_all(d, failure);
    }
  }
  if (task->drop_card != 0) {
#pragma omp critical
    {
      d->cards[task->drop_card - 1].dropper = 0;
      task->drop_card = 0;
    }
  }
  if (failure != 0) r.status[t] = failure;
  zmt_lapack_ao_Task_deallocate(task);
}

// The pivot fix-up: every tile column but the last gets the interchanges of
// all later panels.
void pivot_fixup(driver& r, int64_t mn, int threads) {
  const int64_t last = (mn - 1) / r.nb;
  const int64_t one = 1;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
  for (int64_t k = 0; k < last; ++k) {
    const int64_t k1 = k * r.nb + r.nb + 1;
    zmt_lapack_dlaswp(&r.nb, r.a + k * r.nb * r.lda, &r.lda, &k1, &mn, r.ipiv, &one);
  }
}

}  // namespace

extern "C" int64_t zmt_lapack_hao_dag_dgetrf_offload(const int64_t* pm, const int64_t* pn,
                                                     double* a, const int64_t* plda,
                                                     int64_t* ipiv, int64_t* info) {
  const int64_t m = *pm, n = *pn, lda = *plda;
  *info = 0;
  const int threads = std::max(1, zmt_serv_get_max_threads());
  const int64_t mn = std::min(m, n);
  if (mn <= 0) return 0;
  const int64_t nb = zmt_lapack_ao_ilaenv(1, "DGETRF", ' ', m, n, threads, -1);
  if (nb <= 0 || nb >= mn) {
    zmt_lapack_xdgetrf(&m, &n, a, &lda, ipiv, info);
    return *info;
  }
  ao_dag* d = nullptr;
  int64_t status = zmt_lapack_ao_DAGInit(m, n, lda, nb, "DGETRF", " ", threads, &d);
  if (status != 0) return status;
  driver r{d, a, lda, m, n, nb, ipiv, info, nullptr, nullptr, nullptr, 0};
  double* saved = nullptr;
  bool touched = false;
  int64_t ncards = 0;
  status = zmt_lapack_ao_DAGCardsInit(0, d);
  if (status == 0) {
    ncards = d->ndev - 1;
    r.bases = static_cast<uint64_t*>(zmt_serv_malloc(8 * ncards, 64));
    r.pivots = static_cast<uint64_t*>(zmt_serv_malloc(8 * ncards, 64));
    if (r.bases == nullptr || r.pivots == nullptr) status = -101;
    else std::memset(r.bases, 0, 8 * ncards);
  }
  if (status == 0) {
    const uint64_t column_bytes = static_cast<uint64_t>(8 * nb * lda);
    const int64_t p7 = static_cast<int32_t>(zmt_lapack_ao_ilaenv(7, "DGETRF", ' ', m, n, threads, ncards));
    for (int64_t c = 1; c <= ncards && status == 0; ++c) {
      ao_card& k = d->cards[c - 1];
      const uint64_t mem = static_cast<uint64_t>(k.mem_bytes);
      const uint64_t fixed = static_cast<uint64_t>(8 * m) + 6 * column_bytes;
      uint64_t cap = mem > fixed ? (mem - fixed) / column_bytes : 0;
      cap = static_cast<uint64_t>(static_cast<double>(p7) * static_cast<double>(cap) / 100.0);
      if (cap > static_cast<uint64_t>(d->ntiles)) cap = d->ntiles + 1;
      k.capacity = static_cast<int64_t>(cap);
      const uint64_t bytes = column_bytes * (6 + cap) + static_cast<uint64_t>(8 * m);
      if (zmt_ueaa_alloc(&r.bases[c - 1], 1, bytes, r.dev(c)) != 0 || r.bases[c - 1] == 0) {
        r.bases[c - 1] = 0;
        status = -107;
      }
      r.pivots[c - 1] = r.bases[c - 1] + column_bytes * (6 + cap);
    }
  }
  if (status == 0) {
    // A distribution that leaves the cards nothing, or the host zones
    // nothing, ends the call before A is touched.
    r.kept_distribution = zmt_lapack_ao_InitialMatrixDistribution(d);
    if (r.kept_distribution != 0) status = r.kept_distribution == -101 ? -101 : -110;
    for (int64_t c = 0; c < ncards; ++c) d->card_owner[c] = -1;
  }
  if (status == 0) {
    saved = static_cast<double*>(zmt_serv_malloc(static_cast<size_t>(8 * m * n), 64));
    if (saved == nullptr) status = -101;
    else
      for (int64_t j = 0; j < n; ++j) std::memcpy(saved + j * m, a + j * lda, 8 * m);
  }
  if (status == 0) {
    touched = true;
    zmt_lapack_xdgetrf(&m, &nb, a, &lda, ipiv, info);
    if (*info != 0) status = -110;
  }
  for (int64_t c = 1; c <= ncards && status == 0; ++c) {
    int rc;
#pragma omp critical(ueaa_ts)
    {
      rc = zmt_ueaa_write(lda, nb, a, lda, r.bases[c - 1], lda, 8, r.dev(c));
      if (rc == 0) rc = zmt_ueaa_write(m, 1, ipiv, m, r.pivots[c - 1], m, 8, r.dev(c));
    }
    if (rc != 0) status = -105;
  }
  if (status == 0) {
    r.status = static_cast<int64_t*>(zmt_serv_malloc(8 * static_cast<size_t>(threads), 64));
    if (r.status == nullptr || zmt_ao_lu::fail_at_for_tests == 1) status = -101;
    else std::memset(r.status, 0, 8 * threads);
  }
  if (status == 0) {
#pragma omp parallel num_threads(threads)
    task_loop(r);
    for (int t = 0; t < threads; ++t)
      if (r.status[t] < 0) status = -110;
    if (d->stop_all != 0) status = -110;
  }
  if (status == 0) pivot_fixup(r, mn, threads);
  // Clean-up. A card may still run an update after a failure: wait for it
  // (answer ignored) before its buffer goes.
  for (int64_t c = 1; c <= ncards; ++c) {
    if (r.bases == nullptr || r.bases[c - 1] == 0) continue;
    zmt_ueaa_sync(r.dev(c));
    zmt_ueaa_free(r.bases[c - 1], r.dev(c));
  }
  if (status < 0 && touched) {
    for (int64_t j = 0; j < n; ++j) std::memcpy(a + j * lda, saved + j * m, 8 * m);
    *info = 0;
  }
  zmt_serv_free(saved);
  zmt_serv_free(r.bases);
  zmt_serv_free(r.pivots);
  zmt_serv_free(r.status);
  zmt_lapack_ao_DAG_deallocate(d);
  return status;
}
#endif
