// The LU driver: chooses one algorithm and hands it the whole call.
#include "blas/blas.h"
#include "lapack/lu/dgetrf_path.h"
#include "lapack/lapack.h"
#if !ZMT_PREV_RELEASE
#include "lapack/team/team_lu.h"
#endif
#include "service/cpu/cbwr.h"
#include "service/threads/threads.h"

// Picks one LU algorithm from the matrix shape and a few tuning answers, then runs the whole
// factorisation with it. The tests run in order and each input is asked for only when the decision
// gets that far, so reordering them changes both the result and the enquiries made.
// zmt_lapack_dgetrf_choice feeds the chooser the library's own settings, and zmt_lapack_dgetrf
// turns the returned path into a call.
dgetrf_choice choose_dgetrf_path(zmt_int m, zmt_int n, dgetrf_inputs& in) {
  dgetrf_choice c{dgetrf_path::small};
  // The earlier release has no small-matrix kernels.
  if (!ZMT_PREV_RELEASE && (m > n ? m : n) <= 16) return c;
  c.path = dgetrf_path::empty;
  // With the small kernels present, a zero dimension gets here only when the other exceeds 16; 0
  // by 5 has already gone to them.
  if (m == 0 || n == 0) return c;
  c.path = dgetrf_path::sequential;
  if (in.sequential_crossover() >= n) return c;
  c.threads = in.threads();
  // The path is still sequential here, so a single thread returns that.
  if (c.threads <= 1) return c;
  if (in.parallel_crossover(c.threads) >= n) {
    // block_size stays unset, because zmt_lapack_dgetrf_ib makes its own enquiry.
    c.path = dgetrf_path::per_panel;
    return c;
  }
  c.block_size = in.block_size(c.threads);
  const zmt_int k = m < n ? m : n;
  // The scheduler needs a second panel: with k = 200, a width of 200 leaves none, while 199 leaves
  // one.
  if (c.block_size <= 1 || c.block_size >= k) {
    c.path = dgetrf_path::unblocked;
    return c;
  }
  // Teams need kernel API 2, which the earlier programs do not have: they
  // never ask for it.
  if (!ZMT_PREV_RELEASE && in.kernel_api_version() > 1) {
    const int r = in.reproducibility_branch();
    // Branches 3 to 9, and those below 1, go to the DAG path even with a newer kernel API.
    if (r == 1 || r == 2 || r >= 10) {
      c.path = dgetrf_path::team;
      return c;
    }
  }
  c.path = dgetrf_path::dag;
  return c;
}

namespace {

// The library's own answers for the choice.
class library_inputs final : public dgetrf_inputs {
 public:
  library_inputs(const zmt_int* m, const zmt_int* n) : m_(m), n_(n) {}
  zmt_int sequential_crossover() override { return ask(3, -1); }
  zmt_int threads() override { return zmt_serv_get_max_threads(); }
  zmt_int parallel_crossover(zmt_int p) override { return ask(3, p); }
  zmt_int block_size(zmt_int p) override { return ask(1, p); }
#if ZMT_PREV_RELEASE
  int kernel_api_version() override { return 1; }
#else
  int kernel_api_version() override { return zmt_blas_get_kernel_api_version(); }
#endif
  int reproducibility_branch() override { return zmt_serv_cbwr_get(1); }

 private:
  zmt_int ask(zmt_int ispec, zmt_int threads) {
    const zmt_int none = -1;
    return zmt_lapack_ilaenv(&ispec, "DGETRF", " ", m_, n_, &threads, &none, 6, 1);
  }
  // Borrowed pointers: the dimensions must outlive this object.
  const zmt_int* m_;
  const zmt_int* n_;
};

}  // namespace

// Needs info already zero, since the blocked path of zmt_lapack_dgetrf_local never clears it. A
// stop overwrites any zero-pivot index with -1002.
extern "C" zmt_int zmt_lapack_xdgetrf(const zmt_int* m, const zmt_int* n, double* a,
                                      const zmt_int* lda, zmt_int* ipiv, zmt_int* info) {
  static const zmt_int thread0 = 0, offset0 = 0;
  const zmt_int stopped = zmt_lapack_dgetrf_local(m, n, a, lda, ipiv, info, &thread0, &offset0);
  if (stopped != 0) *info = -1002;
  return stopped;
}

dgetrf_choice zmt_lapack_dgetrf_choice(zmt_int m, zmt_int n) {
  library_inputs inputs(&m, &n);
  return choose_dgetrf_path(m, n, inputs);
}

extern "C" zmt_int zmt_lapack_dgetrf(const zmt_int* m, const zmt_int* n, double* a,
                                     const zmt_int* lda, zmt_int* ipiv, zmt_int* info) {
  const dgetrf_choice choice = zmt_lapack_dgetrf_choice(*m, *n);
#if !ZMT_PREV_RELEASE
  if (choice.path == dgetrf_path::small) {
    zmt_lapack_ps_dgetrf_small(m, n, a, lda, ipiv, info);
    return 0;
  }
#endif
  *info = 0;
  switch (choice.path) {
    case dgetrf_path::empty:
      return 0;
    case dgetrf_path::unblocked:
      zmt_lapack_dgetf2(m, n, a, lda, ipiv, info);
      return 0;
    case dgetrf_path::per_panel: {
      static const zmt_int thread0 = 0, offset0 = 0;
      const zmt_int stopped = zmt_lapack_dgetrf_ib(m, n, a, lda, ipiv, info, &thread0, &offset0);
      if (stopped != 0) *info = -1002;
      return stopped;
    }
    case dgetrf_path::team:
#if !ZMT_PREV_RELEASE
      zmt_lapack_dgetrf_int(m, n, a, lda, ipiv, info);
      // The team routine reports a stop only through info, so the return value is rebuilt from it.
      return *info == -1002 ? 1 : 0;
#endif
    case dgetrf_path::dag:
      return zmt_lapack_dgetrf_dag(m, n, a, lda, ipiv, info, choice.threads, choice.block_size);
    case dgetrf_path::sequential:
    default:
      return zmt_lapack_xdgetrf(m, n, a, lda, ipiv, info);
  }
}
