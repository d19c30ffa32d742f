// DGEMM entry: C := alpha·op(A)·op(B) + beta·C. Takes the matrix-vector and
// rank-one shapes itself, then hands the product to a stripe split, the
// kernel-API-1 threading driver, or the kernel-API-2 route.
#include <omp.h>

#include <algorithm>
#include <cstdint>

#include "blas/blas.h"
#include "blas/letters.h"
#include "blas/dgemm_internal.h"
#include "blas/threading/api2/gemm_api2.h"
#include "blas/threading/gemm_threading.h"
#include "blas/level3/thread_info.h"
#include "service/cpu/cpu_detect.h"
#include "service/messages/error_handler.h"
#include "service/memory/memory.h"
#include "service/threads/threads.h"

namespace zmt_dgemm {

namespace {

// Steps p down until the work per thread passes the bound.
int step_down(int P, double w, double base, double per_thread) {
  // p threads are accepted once w·(p-1)/p exceeds base + per_thread·p. With w = 10000, base 4000
  // and 500 per thread, 16 fails (150000 against 192000), 12 fails (110000 against 120000) and 8
  // passes (70000 against 64000). A step can land on 0, so the return clamps to 1.
  int p = P;
  while (p > 1) {
    if ((p - 1) * w > p * (base + per_thread * p)) break;
    p -= p < 10 ? 2 : (p < 30 ? 4 : 8);
  }
  return p < 1 ? 1 : p;
}
}  // namespace

int api2_thread_count(int type, int P, zmt_int m, zmt_int n, zmt_int k) {
  if (P <= 1) return P;
  // The products are formed in double because m·n·k can overflow zmt_int.
  const double dm = static_cast<double>(m), dn = static_cast<double>(n);
  const double dk = static_cast<double>(k);
#if ZMT_BITS == 32
  constexpr int kServer = 9, kManyCore = 8;
#else
  constexpr int kServer = 7, kManyCore = 6;
#endif
  if (type != kManyCore) {
    // For m = n = k = 40 this gives 8000, or 4000 on kServer, so the same product needs twice the
    // work there to earn threads.
    const double w = ((2 * dm * (type == kServer ? 1.0 / 32 : 1.0 / 16)) * dn) * dk;
    if (P <= 4) {
      if (w < 3000) return 1;
      // w must exceed 3000·p/(p-1), which is 4000 for four threads, 4500 for three and 6000 for
      // two. The bound rises as p falls, so when P itself fails the loop runs down to 1.
      int p = P;
      while (p > 1 && !((p - 1) * w > 3000.0 * p)) --p;
      return p < 1 ? 1 : p;
    }
    if (w < 5000) return 1;
    return step_down(P, w, 4000, 500);
  }
  // A 32 by 60 product with k = 32 fails all three clauses and stays on one thread; k = 33 passes
  // the last one.
  const bool gate = (m > 32 && (k > 16 || m > 128 || n > 112)) ||
                    (m <= 32 && n > 60 && (k > 16 || n > 112)) || (m <= 32 && n <= 60 && k > 32);
  if (!gate) return 1;
  const double w = (2 * dm * dn * dk) / 3.2;
  if (w >= 8000) {
    const int p = step_down(P, w, 3000, 2500);
    if (p > 1) return p;
  }
  // Long inner dimensions get the whole team even when the work test fails: m = 40, n = 2, k = 160
  // gives w = 8000, too little for step_down, but 160 / 40 = 4. The division needs max(m, n) above
  // 0, which the entry ensures by returning early.
  return k / std::max(m, n) >= 4 ? P : 1;
}

}  // namespace zmt_dgemm

namespace {

#if !ZMT_PREV_RELEASE || ZMT_BITS != 32
void xdgemm(const char* transa, const char* transb, const zmt_int* m, const zmt_int* n,
            const zmt_int* k, const double* alpha, const double* a, const zmt_int* lda,
            const double* b, const zmt_int* ldb, const double* beta, double* c,
            const zmt_int* ldc) {
  zmt_blas_xdgemm(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, 1, 1);
}

// Clearing bit 0x20 folds lower case to upper. Any letter other than N counts as transposed.
bool letter_n(const char* t) { return (*t & ~0x20) == 'N'; }

// Blocks of a grid of stripes over the team of T threads: min(s, T) row
// stripes, max(1, T / s) column stripes, both rounded up to multiples of 8.
void stripes(zmt_int s, const char* transa, const char* transb, zmt_int m, zmt_int n,
             const zmt_int* k, const double* alpha, const double* a, const zmt_int* lda,
             const double* b, const zmt_int* ldb, const double* beta, double* c,
             const zmt_int* ldc) {
  const bool a_n = letter_n(transa), b_n = letter_n(transb);
#pragma omp parallel num_threads(zmt_serv_domain_get_max_threads(1))
  {
    // The runtime may grant fewer threads than asked for, so the grid is computed from the actual
    // team size inside the region. s must be at least 1, since T is divided by it.
    const zmt_int T = omp_get_num_threads(), t = omp_get_thread_num();
    const zmt_int S = std::min<zmt_int>(s, T), Q = std::max<zmt_int>(1, T / s);
    // With m = 100, n = 50, s = 4 and T = 8, S is 4 and Q is 2, and both block sizes round up from
    // 25 to 32. The last row stripe then holds 4 rows and the last column stripe 18 columns.
    const zmt_int mb = ((m + S - 1) / S + 7) / 8 * 8, nb = ((n + Q - 1) / Q + 7) / 8 * 8;
    const zmt_int i0 = (t % S) * mb, j0 = (t / S) * nb;
    // Threads beyond the S by Q grid start at or past column n and do nothing; rounding up can
    // also empty trailing stripes. The remaining blocks are disjoint and cover C, so beta is
    // applied once to each element and no locking is needed.
    if (i0 < m && j0 < n) {
      zmt_int rows = std::min(mb, m - i0), cols = std::min(nb, n - j0);
      // Row i0 of op(A) is row i0 of A, or column i0 when A is transposed; column j0 of op(B) is
      // found the same way.
      xdgemm(transa, transb, &rows, &cols, k, alpha, a_n ? a + i0 : a + i0 * *lda, lda,
             b_n ? b + j0 * *ldb : b + j0, ldb, beta, c + i0 + j0 * *ldc, ldc);
    }
  }
}
#endif

#if !ZMT_PREV_RELEASE
// The kernel-API-2 route: one thread runs the set's GEMM; more threads try
// the small-n stripes, then the threading driver, which receives the
// records built here. The thread_info stays in this frame for the whole
// call: every copy the driver makes points back at its failure flag.
void api2_route(const char* transa, const char* transb, const zmt_int* m, const zmt_int* n,
                const zmt_int* k, const double* alpha, const double* a, const zmt_int* lda,
                const double* b, const zmt_int* ldb, const double* beta, double* c,
                const zmt_int* ldc) {
  thread_info info = zmt_thread_info_template;
  info.cpu_type = zmt_serv_cpu_detect();
  info.requested_threads = zmt_serv_domain_get_max_threads(1);
  info.threads =
      zmt_dgemm::api2_thread_count(info.cpu_type, info.requested_threads, *m, *n, *k);
  info.panel_divisor = 1;
  info.k_split_option = 2;
  info.a_subset = 0;
  // Set after the template copy, which would otherwise overwrite the pointer.
  info.failure = &info.failure_flag;
  if (info.threads == 1) {
    xdgemm(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    return;
  }
#if ZMT_BITS != 32
  // A nonzero result means the stripes have already computed C; running the driver as well would
  // apply beta twice.
  if (use_smalln_kernels(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc,
                         info.cpu_type))
    return;
#endif
  op_params op{};
  op.transa = transa;
  op.transb = transb;
  op.alpha = *alpha;
  op.beta = *beta;
  // A product has no side, triangle or diagonal; 2 is also the code the DTRSM helpers give for an
  // absent uplo or diag letter.
  op.side_code = op.uplo_code = op.diag_code = 2;
  op.transa_code = zmt_trans_code(transa);
  op.transb_code = zmt_trans_code(transb);
  op.operation = ZMT_OP_GEMM;
  blas_matrix_desc A, B, C;
  // The sizes passed are those of op(A) and op(B), whatever the storage, with the letter
  // alongside.
  blas_initialize_matrix(transa, *m, *k, const_cast<double*>(a), *lda, &A);
  blas_initialize_matrix(transb, *k, *n, const_cast<double*>(b), *ldb, &B);
  blas_initialize_matrix(nullptr, *m, *n, c, *ldc, &C);
  gemm_omp_driver_v2(op, A, B, C, info);
}
#endif

}  // namespace

extern "C" void zmt_blas_dgemm(const char* transa, const char* transb, const zmt_int* m,
                               const zmt_int* n, const zmt_int* k, const double* alpha,
                               const double* a, const zmt_int* lda, const double* b,
                               const zmt_int* ldb, const double* beta, double* c,
                               const zmt_int* ldc) {
  if (*m <= 0 || *n <= 0) return;
  // Every path below reads the letters as given here.
  transa = zmt_letters::trans(transa);
  transb = zmt_letters::trans(transb);
  const std::int32_t ta = zmt_trans_code(transa), tb = zmt_trans_code(transb);
  static const zmt_int one = 1;
  // With k = 0 the product is empty but C must still become beta·C, so the call skips the
  // shortcuts and goes on to the general paths.
  if (*k != 0) {
    if (*m == 1) {
      // The single row of C is computed as a column, op(B)' times the row of op(A). That row has
      // stride lda in A as stored, or is a contiguous column when A is transposed; C is walked
      // with stride ldc.
      const zmt_int* incx = ta == 0 ? lda : &one;
      if (tb == 0)
        zmt_blas_dgemv("T", k, n, alpha, b, ldb, a, incx, beta, c, ldc);
      else
        zmt_blas_dgemv("N", n, k, alpha, b, ldb, a, incx, beta, c, ldc);
      return;
    }
#if ZMT_BITS != 32
    if (tb == 0 && *m < 8 && (*lda < 8 || *lda % 256 == 0) && *ldc < 8 && *ldb % 256 == 0 &&
        zmt_serv_cpu_detect() == 6) {
      // Each row of C is an independent matrix-vector product, so beta acts once per row.
      for (zmt_int i = 0; i < *m; ++i) {
        const double* x = ta == 0 ? a + i : a + i * *lda;
        zmt_blas_dgemv("T", k, n, alpha, b, ldb, x, ta == 0 ? lda : &one, beta, c + i, ldc);
      }
      return;
    }
#endif
    if (*n == 1) {
      // The mirror case: C is one column, and the vector is column 0 of B, or row 0 with stride
      // ldb when B is transposed.
      const zmt_int* incb = tb == 0 ? &one : ldb;
      if (ta != 0)
        zmt_blas_dgemv("T", k, m, alpha, a, lda, b, incb, beta, c, &one);
      else
        zmt_blas_dgemv("N", m, k, alpha, a, lda, b, incb, beta, c, &one);
      return;
    }
#if !ZMT_PREV_RELEASE
    if (*k == 1) {
      const zmt_int* incx = ta == 0 ? &one : lda;
      const zmt_int* incy = tb == 0 ? ldb : &one;
      // A strided column of more than 64 elements is first packed contiguously. If the allocation
      // fails, control drops to the strided call below, which computes the same update without the
      // copy.
      if (*incx != 1 && *m > 64) {
        void* buffer = zmt_serv_allocate(8 * static_cast<std::size_t>(*m), 128);
        if (!zmt_serv_check_ptr_and_warn(buffer, "DGEMM")) {
          double* col = static_cast<double*>(buffer);
          zmt_blas_dcopy(m, a, incx, col, &one);
          zmt_blas_dgemmger(transa, transb, m, n, alpha, col, &one, b, incy, beta, c, ldc, 1, 1);
          zmt_serv_deallocate(buffer);
          return;
        }
      }
      zmt_blas_dgemmger(transa, transb, m, n, alpha, a, incx, b, incy, beta, c, ldc, 1, 1);
      return;
    }
#endif
  }
#if !ZMT_PREV_RELEASE
  // A stripe count set by the program or ZMT_NUM_STRIPES (current release).
  const int s = zmt_serv_get_num_stripes();
  // A positive stripe count takes precedence over both kernel API routes.
  if (s > 0) {
    stripes(s, transa, transb, *m, *n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    return;
  }
#endif
#if ZMT_PREV_RELEASE
  // The earlier programs have kernel API 1 only.
  zmt_blas_dgemm_omp_driver_v1(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
#else
  if (zmt_blas_get_kernel_api_version() != 2) {
    zmt_blas_dgemm_omp_driver_v1(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    return;
  }
  api2_route(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
#endif
}

#if ZMT_BITS != 32
extern "C" int use_smalln_kernels(const char* transa, const char* transb, const zmt_int* m,
                                  const zmt_int* n, const zmt_int* k, const double* alpha,
                                  const double* a, const zmt_int* lda, const double* b,
                                  const zmt_int* ldb, const double* beta, double* c,
                                  const zmt_int* ldc, int cpu_type) {
  // Returns 0 with C untouched when it declines, so the caller can go on. It accepts just
  // transposed A with untransposed B.
  if (letter_n(transa) || !letter_n(transb)) return 0;
  const bool tiny = *n == 2 || *n == 3;
  const bool aliasing = *lda % 256 == 0 || *ldb % 256 == 0 || *ldc % 256 == 0;
  const bool take = cpu_type == ZMT_CPU_AVX512 ? (tiny || (*n < 16 && aliasing))
                                               : (cpu_type == ZMT_CPU_MANY_CORE && tiny);
  if (!take) return 0;
  const zmt_int P = zmt_serv_domain_get_max_threads(1);
  // This is m over ceil(m / P), rounded up: m = 5 with P = 4 gives two rows per thread and S = 3.
  // Both m and P must be positive, or the divisions fail.
  const zmt_int S = (*m + (*m + P - 1) / P - 1) / ((*m + P - 1) / P);
  stripes(S, transa, transb, *m, *n, k, alpha, a, lda, b, ldb, beta, c, ldc);
  return 1;
}
#endif
