// Per-panel parallel blocked LU: a right-looking blocked LU that opens one
// parallel region per block step. The team applies the previous panel to the
// trailing columns, split into contiguous ranges; the master's range is
// shorter by about half a block and it then factors the next panel inside
// the same region, so the panel hides behind the other threads' updates.
// Panels factored outside a region, and the first, go through this routine
// again, so wide panels are themselves factored in parallel.
#include <omp.h>

#include <atomic>
#include <cstdint>

#include "blas/blas.h"
#include "lapack/lapack.h"
#include "service/messages/error_handler.h"
#include "service/threads/threads.h"

namespace {

constexpr double kOne = 1.0, kMinusOne = -1.0;
constexpr zmt_int kInc1 = 1;

zmt_int ask(zmt_int ispec, zmt_int m, zmt_int n) {
  const zmt_int none = -1;
  return zmt_lapack_ilaenv(&ispec, "DGETRF", "P", &m, &n, &none, &none, 6, 1);
}

zmt_int down4(zmt_int v) { return v / 4 * 4; }

// One block step: the panel at column j (width jb) is factored after the
// previous panel (columns j - nb .. j - 1) has been applied to columns j..n.
struct step {
  zmt_int m, n, lda, nb, j, jb, offset;
  zmt_int lookahead;  // q: the master's share is shorter by nb·q/32 columns
  double* a;
  zmt_int* ipiv;
  zmt_int* info;
  // Written by the single construct, read after its barrier.
  int team = 1;
  zmt_int w0 = 0, w = 0;  // the master's and every other thread's share
  bool master_factors = false;
  // Set by the master when the progress callback stopped its panel; read by
  // the calling thread after the join.
  std::atomic<int> stop{0};

  double* at(zmt_int i, zmt_int c) const { return a + (i - 1) + (c - 1) * lda; }

  void split(int p) {
    team = p;
    const zmt_int cols = n - j + 1;
    stop.store(0, std::memory_order_relaxed);
    if (p == 1) {  // a team of one thread takes every column and the panel
      w0 = cols;
      w = 0;
      master_factors = true;
      return;
    }
    const zmt_int even = down4(cols / p);
    if (n - j < jb) {
      w0 = w = even;
      master_factors = false;
      return;
    }
    const zmt_int shorter = nb * lookahead / 32;
    const zmt_int master = down4(even > shorter ? even - shorter : 0);
    if (master >= jb) {
      w0 = master;
      master_factors = true;
    } else if (even < jb && jb > 8) {
      w0 = w = even;
      master_factors = false;
      return;
    } else {
      w0 = jb;
      master_factors = true;
    }
    w = down4((cols - w0) / (p - 1));
  }

  void update(zmt_int c, zmt_int k) {
    if (k <= 0) return;
    const zmt_int k1 = j - nb, k2 = j - 1, rows = m - j + 1;
    zmt_lapack_dlaswp(&k, at(1, c), &lda, &k1, &k2, ipiv, &kInc1);
    zmt_blas_dtrsm("Left", "Lower", "No transpose", "Unit", &nb, &k, &kOne, at(j - nb, j - nb),
                   &lda, at(j - nb, c), &lda);
    zmt_blas_dgemm("No transpose", "No transpose", &rows, &k, &nb, &kMinusOne, at(j, j - nb), &lda,
                   at(j - nb, c), &lda, &kOne, at(j, c), &lda);
  }

  void factor_panel() {
    const zmt_int rows = m - j + 1, thread0 = 0, sub_offset = offset + j - 1;
    zmt_int panel_info = 0;
    if (zmt_lapack_dgetrf_local(&rows, &jb, at(j, j), &lda, ipiv + (j - 1), &panel_info,
                                &thread0, &sub_offset) != 0)
      stop.store(1, std::memory_order_release);
    record_panel(panel_info);
  }

  void record_panel(zmt_int panel_info) const {
    if (*info == 0 && panel_info > 0) *info = panel_info + j - 1;
    const zmt_int end = j + jb - 1 < m ? j + jb - 1 : m;
    for (zmt_int r = j; r <= end; ++r) ipiv[r - 1] += j - 1;
  }

  void region() {
    zmt_lapack_omp_parallel_enter();
#pragma omp single
    split(omp_get_num_threads());
    const int t = omp_get_thread_num();
    if (t == 0) {
      update(j, w0);
      if (master_factors) factor_panel();
    } else {
      const zmt_int c = j + w0 + (t - 1) * w;
      update(c, t == team - 1 ? n - c + 1 : w);
    }
    zmt_lapack_omp_parallel_exit();
  }
};

}  // namespace

extern "C" zmt_int zmt_lapack_dgetrf_ib(const zmt_int* m_, const zmt_int* n_, double* a,
                                        const zmt_int* lda_, zmt_int* ipiv, zmt_int* info,
                                        const zmt_int* thread, const zmt_int* offset) {
  const zmt_int m = *m_, n = *n_, lda = *lda_;
  if (m < 0)
    *info = -1;
  else if (n < 0)
    *info = -2;
  else if (lda < (m > 1 ? m : 1))
    *info = -4;
  else
    *info = 0;
  if (*info != 0) {
    const int32_t code = int32_t(-*info);
    zmt_serv_xerbla("DGETRF", &code, 6);
    return 0;
  }
  if (m == 0 || n == 0) return 0;

  if (ask(3, m, n) >= n) return zmt_lapack_dgetrf_local(m_, n_, a, lda_, ipiv, info, thread, offset);
  int threads = zmt_serv_get_max_threads();
  if (threads <= 1) return zmt_lapack_xdgetrf(m_, n_, a, lda_, ipiv, info);
  const zmt_int nb = ask(1, m, n);
  const zmt_int k = m < n ? m : n;
  if (nb <= 1 || nb >= k) {
    zmt_lapack_dgetf2(m_, n_, a, lda_, ipiv, info);
    const int32_t thread_number = int32_t(uint32_t(*thread));
    const int32_t step_column = int32_t(uint32_t(n) + uint32_t(*offset));
    return zmt_serv_progress(&thread_number, &step_column, "DGETRF", 6) != 0 ? 1 : 0;
  }

  if (zmt_lapack_dgetrf_ib(m_, &nb, a, lda_, ipiv, info, thread, offset) != 0) return 1;

  const zmt_int steps = (k - 1) / nb;
  for (zmt_int s = 1; s <= steps; ++s) {
    step st;
    st.m = m;
    st.n = n;
    st.lda = lda;
    st.nb = nb;
    st.j = s * nb + 1;
    st.jb = nb < k - st.j + 1 ? nb : k - st.j + 1;
    st.offset = *offset;
    st.lookahead = ask(12, m - st.j + 1, n - st.j + 1);
    st.a = a;
    st.ipiv = ipiv;
    st.info = info;
#pragma omp parallel num_threads(threads)
    st.region();
    threads = st.team;
    if (st.stop.load(std::memory_order_acquire) != 0) return 1;
    if (!st.master_factors) {
      const zmt_int rows = m - st.j + 1, sub_offset = *offset + st.j - 1;
      zmt_int panel_info = 0;
      if (zmt_lapack_dgetrf_ib(&rows, &st.jb, st.at(st.j, st.j), lda_, ipiv + (st.j - 1),
                               &panel_info, thread, &sub_offset) != 0)
        return 1;
      st.record_panel(panel_info);
    }
  }

  auto at = [&](zmt_int i, zmt_int c) { return a + (i - 1) + (c - 1) * lda; };
  if (n > m) {  // the last panel's interchanges and solve reach the columns right of it
    const zmt_int jl = steps * nb + 1, jb = m - jl + 1, right = n - m;
    zmt_lapack_dlaswp(&right, at(1, m + 1), lda_, &jl, &m, ipiv, &kInc1);
    zmt_blas_dtrsm("Left", "Lower", "No transpose", "Unit", &jb, &right, &kOne, at(jl, jl), lda_,
                   at(jl, m + 1), lda_);
  }

#pragma omp parallel num_threads(threads)
  {
    zmt_lapack_omp_parallel_enter();
    const zmt_int p = omp_get_num_threads(), t = omp_get_thread_num();
    const zmt_int e = nb / p;
    zmt_int width = t == p - 1 ? nb - (p - 1) * e : e;
    for (zmt_int b = 0; b < steps; ++b) {
      const zmt_int k1 = (b + 1) * nb + 1;
      zmt_lapack_dlaswp(&width, at(1, b * nb + 1 + t * e), lda_, &k1, &k, ipiv, &kInc1);
    }
    zmt_lapack_omp_parallel_exit();
  }
  return 0;
}
