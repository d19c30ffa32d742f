// Solve with the LU factors: A·X = B or Aᵀ·X = B in place of B.
#include "blas/blas.h"
#include "lapack/lapack.h"
#include "service/messages/error_handler.h"
#include "service/base/numeric.h"

// Uses the factors P·L·U held in a and ipiv: the interchanges and two triangular solves each
// overwrite b, so their order decides the result.
extern "C" void zmt_lapack_dgetrs(const char* trans, const zmt_int* n_, const zmt_int* nrhs_,
                                  const double* a, const zmt_int* lda, const zmt_int* ipiv,
                                  double* b, const zmt_int* ldb, zmt_int* info, zmt_strlen) {
  const zmt_int n = *n_, nrhs = *nrhs_;
  // Tiny systems go whole to the kernel set's solve, which checks its own
  // arguments.
#if !ZMT_PREV_RELEASE
  if (n <= 8 && nrhs <= 8) {
    zmt_lapack_ps_dgetrs_small(trans, n_, nrhs_, a, lda, ipiv, b, ldb, info, 1);
    return;
  }
#endif
  *info = 0;
  const bool notrans = zmt_serv_lsame(trans, "N");
  const bool transposed = zmt_serv_lsame(trans, "T") || zmt_serv_lsame(trans, "C");
  const zmt_int least = n > 1 ? n : 1;
  // The first failing test wins, and the code is minus the argument's position: lda is the fifth
  // argument, so -5.
  if (!notrans && !transposed) *info = -1;
  else if (n < 0) *info = -2;
  else if (nrhs < 0) *info = -3;
  else if (*lda < least) *info = -5;
  else if (*ldb < least) *info = -8;
  if (*info != 0) {
    const int32_t code = int32_t(-*info);
    zmt_serv_xerbla("DGETRS", &code, 6);
    return;
  }
  // Comes after the checks, so an empty system with a bad leading dimension is still reported.
  if (n == 0 || nrhs == 0) return;

  static const zmt_int one = 1, minus_one = -1, inc1 = 1;
  static const double alpha = 1.0;
  // L and U share a; the stored diagonal is U's, so L must be solved as unit triangular.
  auto lower = [&](const char* t) {
    if (nrhs == 1)
      zmt_blas_dtrsv("Lower", t, "Unit", n_, a, lda, b, &inc1);
    else
      zmt_blas_dtrsm("Left", "Lower", t, "Unit", n_, nrhs_, &alpha, a, lda, b, ldb);
  };
  auto upper = [&](const char* t) {
    if (nrhs == 1)
      zmt_blas_dtrsv("Upper", t, "Non-unit", n_, a, lda, b, &inc1);
    else
      zmt_blas_dtrsm("Left", "Upper", t, "Non-unit", n_, nrhs_, &alpha, a, lda, b, ldb);
  };
  if (notrans) {
    zmt_lapack_dlaswp(nrhs_, b, ldb, &one, n_, ipiv, &inc1);
    lower("No transpose");
    upper("No transpose");
  } else {
    // Aᵀ = Uᵀ·Lᵀ·Pᵀ reverses the order: Uᵀ first, interchanges last.
    upper("Transpose");
    lower("Transpose");
    // Increment -1 undoes the interchanges from row n back to 1; with ipiv = {2, 3, 3}, rows 2 and
    // 3 swap before 1 and 2.
    zmt_lapack_dlaswp(nrhs_, b, ldb, &one, n_, ipiv, &minus_one);
  }
}
