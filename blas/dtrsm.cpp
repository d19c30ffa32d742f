// DTRSM entry: op(A)·X = alpha·B or X·op(A) = alpha·B in place of B. Takes
// the one-vector and alpha = 0 cases itself, then hands the solve to the
// kernel-API-1 driver or, on the sets of kernel API 2, to the set's
// sequential routine or one of the two threaded drivers.
#include <cstdint>

#include "blas/blas.h"
#include "blas/letters.h"
#include "blas/dtrsm_internal.h"
#include "blas/threading/api2/gemm_api2.h"
#include "blas/level3/thread_info.h"
#include "blas/threading/api2/trsm_api2.h"
#include "blas/threading/trsm_threading.h"
#include "service/cpu/cpu_detect.h"
#include "service/threads/threads.h"

namespace zmt_dtrsm {

// The result is either 1 or a capped p; the work test at the end does not try smaller teams.
int api2_threads(int side_code, zmt_int m, zmt_int n, int nthr) {
  if ((m <= 16 && n <= 16) || nthr <= 1) return 1;
  zmt_int p = nthr;
  // The independent vectors are the columns of B for a left solve and its rows otherwise, and each
  // thread should get at least two. With n = 10 and 8 threads, 10 / 8 is 1, so p becomes 5. A
  // single vector gives 0, which is raised to 1 before p is used as a divisor.
  if (side_code == 0) {
    if (n / p < 2) p = n / 2;
  } else if (m / p < 2) {
    p = m / 2;
  }
  if (p < 1) p = 1;
  bool one;
  if (side_code == 0) {
    const zmt_int c = n / p;
    const zmt_int c4 = m > 512 ? c / 4 * 4 : c;
    // a is m(m+1)/256 for the triangle and b is m·c4/128 for one thread's columns. With m = n =
    // 32, four threads give 4.125 + 2, above 6, and run in parallel; eight give 4.125 + 1 and fall
    // back to one.
    const double a = (0.00390625 * m) * (m + 1), b = (0.0078125 * m) * c4;
    one = (a < 1 && b < 6) || a + b <= 6;
  } else {
    // Rows per thread are rounded down to a multiple of 4, so fewer than 4 rows count as no work
    // in b.
    const zmt_int r = m / p / 4 * 4;
    const double a = (0.00390625 * n) * (n + 1), b = (0.0078125 * n) * r;
    one = (a <= 1 && b < 4) || a + b <= 10;
  }
  return one ? 1 : static_cast<int>(p);
}

bool api2_iterative(int cpu_type) {
#if ZMT_BITS == 32
  return cpu_type == ZMT_CPU_AVX2 || cpu_type == ZMT_CPU_MANY_CORE;
#else
  return cpu_type == ZMT_CPU_MANY_CORE;
#endif
}

namespace {

std::int32_t side_code_of(const char* s) {
  switch (*s & ~0x20) {
    case 'L': return 0;
    case 'R': return 1;
    default: return -1;
  }
}
std::int32_t uplo_code_of(const char* s) {
  // A null pointer means the operand has no such letter and gets 2, distinct from -1 for an
  // unknown letter.
  if (!s) return 2;
  switch (*s & ~0x20) {
    case 'U': return 0;
    case 'L': return 1;
    default: return -1;
  }
}
std::int32_t diag_code_of(const char* s) {
  if (!s) return 2;
  switch (*s & ~0x20) {
    case 'U': return 0;
    case 'N': return 1;
    default: return -1;
  }
}

}  // namespace

// Only fills in the description; nothing is solved here. The caller must set info.failure on the
// returned object, because the flag's address is not settled until the result has its final home.
Api2Call api2_call(const char* side, const char* uplo, const char* transa, const char* diag,
                   const zmt_int* m, const zmt_int* n, const double* alpha, const double* a,
                   const zmt_int* lda, double* b, const zmt_int* ldb) {
  Api2Call call{};
  const std::int32_t ta = zmt_trans_code(transa), sc = side_code_of(side);
  op_params& op = call.op;
  op.side = side;
  op.uplo = uplo;
  op.diag = diag;
  op.transa = transa;
  op.transb = nullptr;
  op.alpha = *alpha;
  op.beta = 1.0;
  op.side_code = sc;
  op.uplo_code = uplo_code_of(uplo);
  op.diag_code = diag_code_of(diag);
  op.transa_code = ta;
  op.transb_code = 3;
  op.operation = ZMT_OP_TRSM;
  // The triangle's order is m when A stands on the left and n when it stands on the right.
  const zmt_int k = sc == 0 ? *m : *n;
  blas_matrix_desc& da = call.a;
  da.data = const_cast<double*>(a);
  da.rows = da.columns = da.rows0 = k;
  da.ld = *lda;
  da.element_size = 8;
  static constexpr std::uint32_t kUplo[] = {ZMT_MAT_UPPER, ZMT_MAT_LOWER};
  static constexpr std::uint32_t kDiag[] = {ZMT_MAT_UNIT, ZMT_MAT_NONUNIT};
  static constexpr std::uint32_t kTrans[] = {ZMT_MAT_NOTRANS, ZMT_MAT_TRANS, ZMT_MAT_CONJTRANS};
  // The tables are indexed by the letter codes, so their order must match the code functions.
  // Codes without a table entry, 2 or -1, add no flag instead of indexing out of range.
  da.flags = (op.uplo_code == 0 || op.uplo_code == 1 ? kUplo[op.uplo_code] : 0u) |
             (op.diag_code == 0 || op.diag_code == 1 ? kDiag[op.diag_code] : 0u) |
             (ta >= 0 ? kTrans[ta] : 0u);
  // Any code other than 0, an unknown one included, selects the transposed accessor.
  da.address = ta == 0 ? getPointer_notrans : getPointer_trans;
  blas_matrix_desc& db = call.b;
  db.data = b;
  db.rows = db.rows0 = *m;
  db.columns = *n;
  db.ld = *ldb;
  db.element_size = 8;
  db.address = getPointer_notrans;
  call.info = zmt_thread_info_template;
  call.info.cpu_type = zmt_serv_cpu_detect();
  return call;
}

}  // namespace zmt_dtrsm

namespace {

#if !ZMT_PREV_RELEASE
// The kernel-API-2 route: the sequential set routine, or one of the two
// threaded drivers.
void api2_route(const char* side, const char* uplo, const char* transa, const char* diag,
                const zmt_int* m, const zmt_int* n, const double* alpha, const double* a,
                const zmt_int* lda, double* b, const zmt_int* ldb) {
  zmt_dtrsm::Api2Call call =
      zmt_dtrsm::api2_call(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
  thread_info& info = call.info;
  // Every copy the drivers make points at this one word.
  info.failure = &info.failure_flag;
  const int nthr = zmt_serv_domain_get_max_threads(1);
  const int p = zmt_dtrsm::api2_threads(call.op.side_code, *m, *n, nthr);
  // When the early size or thread test already settles on one thread, the original request is
  // kept: a 16 by 16 solve with 8 threads records 8 requested and 1 used. Otherwise both fields
  // hold p.
  info.requested_threads = (*m <= 16 && *n <= 16) || nthr <= 1 ? nthr : p;
  info.threads = p;
  if (p <= 1) {
    zmt_blas_xdtrsm(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb, 1, 1, 1, 1);
    return;
  }
  if (zmt_dtrsm::api2_iterative(info.cpu_type))
    omp_driver_iterative(call.op, call.a, call.b, info);
  else
    omp_driver_recursive(call.op, call.a, call.b, info);
}
#endif

}  // namespace

extern "C" void zmt_blas_dtrsm(const char* side, const char* uplo, const char* transa,
                               const char* diag, const zmt_int* m, const zmt_int* n,
                               const double* alpha, const double* a, const zmt_int* lda,
                               double* b, const zmt_int* ldb) {
  if (*m < 1 || *n < 1) return;
  // Every path below reads the letters as given here.
  side = zmt_letters::side(side);
  uplo = zmt_letters::uplo(uplo);
  transa = zmt_letters::trans(transa);
  diag = zmt_letters::diag(diag);
  const std::int32_t ta = zmt_trans_code(transa), sc = zmt_dtrsm::side_code_of(side);
  // The vector solve takes no alpha, so these shortcuts require it to be exactly 1.
  if (*alpha == 1.0) {
    static const zmt_int one = 1;
    // ta indexes the letters table, so an unrecognised code must not get in.
    if (*n == 1 && sc == 0 && ta >= 0) {
      static const char* const letters[] = {"N", "T", "C"};
      zmt_blas_dtrsv(uplo, letters[ta], diag, m, a, lda, b, &one);
      return;
    }
    // Transposing x·op(A) = b turns the row into a column and flips the letter, hence T for an
    // untransposed A. The row's elements lie ldb apart. Code 2 goes on to the general path.
    if (*m == 1 && sc == 1 && (ta == 0 || ta == 1)) {
      zmt_blas_dtrsv(uplo, ta == 0 ? "T" : "N", diag, n, a, lda, b, ldb);
      return;
    }
  }
  // The solution is zero whatever A holds, so A is not read. Clearing column by column leaves any
  // padding between m and ldb untouched.
  if (*alpha == 0.0) {
    for (zmt_int j = 0; j < *n; ++j) {
      double* col = b + j * *ldb;
      for (zmt_int i = 0; i < *m; ++i) col[i] = 0.0;
    }
    return;
  }
#if ZMT_PREV_RELEASE
  // The earlier programs have kernel API 1 only.
  zmt_blas_dtrsm_omp_driver_v1(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
#else
  if (zmt_blas_get_kernel_api_version() != 2) {
    zmt_blas_dtrsm_omp_driver_v1(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
    return;
  }
  api2_route(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
#endif
}
