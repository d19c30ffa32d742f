// DAG-scheduled blocked LU. The calling thread factors the first panel; the
// threads of one region then take tasks from the full DAG scheduler (updates
// of runs of block columns by factored panels, and panel tasks that bring
// the next panel column up to date and factor it, so panels are factored
// ahead of the bulk of the updates); the calling thread factors the last
// diagonal block, and a second region applies the deferred interchanges to
// the left of each panel.
#include <omp.h>

#include <atomic>

#include "blas/blas.h"
#include "lapack/lu/dag1d.h"
#include "lapack/lu/dgetrf_path.h"
#include "lapack/lapack.h"
#include "lapack/team/spin_wait.h"
#include "service/memory/memory.h"

namespace {

struct dag_lu {
  zmt_int m, n, lda, nb;
  zmt_int columns;     // C, block columns
  zmt_int last_panel;  // L, panels factored under the scheduler
  double* a;
  zmt_int* ipiv;
  zmt_int* info;
  zmt_int* state;
  int team = 1;  // the team size the first region was granted
  // Set by a thread whose panel factorisation the progress callback stopped;
  // every worker checks it before each request, waiting ones on every poll.
  std::atomic<int> stop{0};
  // Raised by every commit of a finished task: a worker told to wait asks
  // again once it has moved (only a commit can release a waiting worker).
  std::atomic<zmt_int> commits{0};

  double* at(zmt_int i, zmt_int j) const { return a + (i - 1) + (j - 1) * lda; }
};

constexpr double kOne = 1.0, kMinusOne = -1.0;

// Panels fp..lp, in order, applied to columns i+1..i+w.
void apply_panels(const dag_lu& lu, zmt_int fp, zmt_int lp, zmt_int i, zmt_int w) {
  static const zmt_int inc1 = 1;
  for (zmt_int p = fp; p <= lp; ++p) {
    const zmt_int J = (p - 1) * lu.nb + 1, k2 = J + lu.nb - 1;
    zmt_lapack_dlaswp(&w, lu.at(1, i + 1), &lu.lda, &J, &k2, lu.ipiv, &inc1);
    zmt_blas_dtrsm("Left", "Lower", "No transpose", "Unit", &lu.nb, &w, &kOne, lu.at(J, J),
                   &lu.lda, lu.at(J, i + 1), &lu.lda);
    if (J + lu.nb <= lu.m) {
      const zmt_int rows = lu.m - J - lu.nb + 1;
#if ZMT_PREV_RELEASE
      zmt_blas_dgemm("No transpose", "No transpose", &rows, &w, &lu.nb, &kMinusOne,
                     lu.at(J + lu.nb, J), &lu.lda, lu.at(J, i + 1), &lu.lda, &kOne,
                     lu.at(J + lu.nb, i + 1), &lu.lda);
#else
      zmt_blas_xdgemm("No transpose", "No transpose", &rows, &w, &lu.nb, &kMinusOne,
                      lu.at(J + lu.nb, J), &lu.lda, lu.at(J, i + 1), &lu.lda, &kOne,
                      lu.at(J + lu.nb, i + 1), &lu.lda, 12, 12);
#endif
    }
  }
}

// Factors block column fc (columns i+1..i+w) from its diagonal down. Only
// one panel task runs at a time, in panel order, so info needs no lock.
void factor_panel(dag_lu& lu, zmt_int t, zmt_int i, zmt_int w) {
  const zmt_int rows = lu.m - i;
  zmt_int local_info = 0;
  if (zmt_lapack_dgetrf_local(&rows, &w, lu.at(i + 1, i + 1), &lu.lda, lu.ipiv + i, &local_info,
                              &t, &i) != 0)
    lu.stop.store(1, std::memory_order_release);
  if (*lu.info == 0 && local_info > 0) *lu.info = local_info + i;
  for (zmt_int r = i; r < i + w; ++r) lu.ipiv[r] += i;
}

void task_loop(dag_lu& lu) {
  zmt_lapack_omp_parallel_enter();
  const zmt_int t = omp_get_thread_num();
#pragma omp single
  {
    zmt_int p = omp_get_num_threads();
    lu.team = int(p);
    const zmt_int ispec_k = 17, ispec_r = 18, none = -1;
    const zmt_int k = zmt_lapack_ilaenv(&ispec_k, "DGETRF", " ", &lu.m, &lu.n, &p, &none, 6, 1);
    const zmt_int r = zmt_lapack_ilaenv(&ispec_r, "DGETRF", " ", &lu.m, &lu.n, &p, &none, 6, 1);
    zmt_lapack_dag1d_init(&p, &lu.columns, &lu.last_panel, &k, &r, lu.state);
  }  // the single's barrier publishes the state
  zmt_int task[5];
  const zmt_int first = zmt_lapack_dag1d_task_init(&t, lu.state, task);
#pragma omp barrier
  zmt_lu::spin_wait pause;
  while (first >= 0 && lu.stop.load(std::memory_order_acquire) == 0) {
    zmt_int kind, seen;
#pragma omp critical
    {
      const bool finished = task[0] > 0;
      kind = zmt_lapack_dag1d_task_commit_assign(&t, lu.state, task);
      if (finished) lu.commits.fetch_add(1, std::memory_order_release);
      seen = lu.commits.load(std::memory_order_relaxed);
    }
    if (kind < 0) break;
    if (kind == 0) {
      // Outside the critical section, so the worker that will release this
      // one can commit; the stop flag is polled too, since a stopped panel
      // is never committed.
      while (lu.commits.load(std::memory_order_acquire) == seen &&
             lu.stop.load(std::memory_order_acquire) == 0)
        pause();
      continue;
    }
    pause.reset();
    zmt_int fp, lp, fc, lc;
    zmt_lapack_dag1d_task_query(task, &fp, &lp, &fc, &lc);
    const zmt_int i = (fc - 1) * lu.nb;
    const zmt_int right = (kind == 1 ? lc : fc) * lu.nb;
    const zmt_int w = (right < lu.n ? right : lu.n) - i;
    apply_panels(lu, fp, lp, i, w);
    if (kind == 2) factor_panel(lu, t, i, w);
  }
  zmt_lapack_omp_parallel_exit();
}

// Every interchange right of block column b applied to its columns, block
// columns handed out from the first (the most rows to exchange).
void final_interchanges(const dag_lu& lu) {
  zmt_lapack_omp_parallel_enter();
  static const zmt_int inc1 = 1;
  const zmt_int k = lu.m < lu.n ? lu.m : lu.n;
#pragma omp for schedule(dynamic, 1)
  for (zmt_int i = lu.last_panel; i >= 1; --i) {
    const zmt_int b = lu.last_panel - i + 1;
    const zmt_int k1 = b * lu.nb + 1;
    zmt_lapack_dlaswp(&lu.nb, lu.at(1, (b - 1) * lu.nb + 1), &lu.lda, &k1, &k, lu.ipiv, &inc1);
  }
  zmt_lapack_omp_parallel_exit();
}

}  // namespace

zmt_int zmt_lapack_dgetrf_dag(const zmt_int* m, const zmt_int* n, double* a, const zmt_int* lda,
                              zmt_int* ipiv, zmt_int* info, zmt_int threads, zmt_int nb) {
  dag_lu lu;
  lu.m = *m;
  lu.n = *n;
  lu.lda = *lda;
  lu.nb = nb;
  lu.a = a;
  lu.ipiv = ipiv;
  lu.info = info;
  lu.columns = (lu.n - 1) / nb + 1;
  lu.last_panel = ((lu.m < lu.n ? lu.m : lu.n) - 1) / nb;

  lu.state = static_cast<zmt_int*>(
      zmt_serv_allocate(sizeof(zmt_int) * size_t((lu.n - 1) / nb + 8), 128));
  if (lu.state == nullptr) {
    static const zmt_int thread0 = 0, offset0 = 0;
    const zmt_int stopped = zmt_lapack_dgetrf_ib(m, n, a, lda, ipiv, info, &thread0, &offset0);
    if (stopped != 0) *info = -1002;
    return stopped;
  }
  // A stop leaves the matrix partly factored, without the final interchanges,
  // and says so in info.
  auto stopped = [&] {
    *info = -1002;
    zmt_serv_deallocate(lu.state);
    return zmt_int(1);
  };

  static const zmt_int thread0 = 0, offset0 = 0;
  if (zmt_lapack_dgetrf_local(m, &lu.nb, a, lda, ipiv, info, &thread0, &offset0) != 0)
    return stopped();

#pragma omp parallel num_threads(int(threads))
  task_loop(lu);
  if (lu.stop.load(std::memory_order_acquire) != 0) return stopped();

  const zmt_int h = lu.last_panel * nb;
  const zmt_int rows = lu.m - h, cols = lu.n - h;
  zmt_int last_info = 0;
  if (zmt_lapack_dgetrf_local(&rows, &cols, lu.at(h + 1, h + 1), lda, ipiv + h, &last_info,
                              &thread0, &h) != 0)
    return stopped();
  if (*info == 0 && last_info > 0) *info = last_info + h;
  const zmt_int k = lu.m < lu.n ? lu.m : lu.n;
  for (zmt_int r = h; r < k; ++r) ipiv[r] += h;

#pragma omp parallel num_threads(lu.team)
  final_interchanges(lu);
  zmt_serv_deallocate(lu.state);
  return 0;
}
