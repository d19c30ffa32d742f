// The library's internal BLAS entries. Matrices are column-major doubles;
// every argument is passed by address unless marked by value; letters are
// compared by their first character without regard to case.
//
// Room blas/ (the entries): may include blas/dispatch, blas/threading,
// blas/level3, blas/kernel/common and service/; never lapack/.
#pragma once

#include <cstdint>

// The dispatch stubs (zmt_blas_xdgemm, ...) and the entries DGEMM and DGEMV
// are declared lower down, where code below the entries can see them too.
#include "blas/dispatch/dispatch.h"
#include "blas/kernel/common/gemm_gemv_entries.h"
#include "blas/kernel/common/kset_interface.h"

extern "C" {

// Solves op(A)·X = alpha·B (side L) or X·op(A) = alpha·B (side R) in place of
// the m x n matrix B.
void zmt_blas_dtrsm(const char* side, const char* uplo, const char* transa, const char* diag,
                    const zmt_int* m, const zmt_int* n, const double* alpha, const double* a,
                    const zmt_int* lda, double* b, const zmt_int* ldb);

#if !ZMT_PREV_RELEASE
// C := beta·C + alpha·x·y^T (a GEMM with k = 1).
void zmt_blas_dgemmger(const char* transa, const char* transb, const zmt_int* m,
                       const zmt_int* n, const double* alpha, const double* x,
                       const zmt_int* incx, const double* y, const zmt_int* incy,
                       const double* beta, double* c, const zmt_int* ldc, zmt_strlen transa_len,
                       zmt_strlen transb_len);
#endif

// Solves op(A)·y = x in place of x, A n x n triangular.
void zmt_blas_dtrsv(const char* uplo, const char* trans, const char* diag, const zmt_int* n,
                    const double* a, const zmt_int* lda, double* x, const zmt_int* incx);

#if !ZMT_PREV_RELEASE
void zmt_blas_dcopy(const zmt_int* n, const double* x, const zmt_int* incx, double* y,
                    const zmt_int* incy);
#endif
// x := alpha·x. In the earlier programs this and zmt_blas_idamax are
// dispatch stubs to the set's dscal and idamax (no threads).
void zmt_blas_dscal(const zmt_int* n, const double* alpha, double* x, const zmt_int* incx);
// 1-based index of the first element of largest magnitude; 0 when n or incx
// is below 1.
std::int64_t zmt_blas_idamax(const zmt_int* n, const double* x, const zmt_int* incx);

// The threaded forms the entries above hand their work to (those of DGEMM
// and DTRSM are in blas/threading/gemm_threading.h and trsm_threading.h).
void zmt_blas_dgemv_omp(zmt_int nthr, const char* trans, const zmt_int* m, const zmt_int* n,
                        const double* alpha, const double* a, const zmt_int* lda,
                        const double* x, const zmt_int* incx, const double* beta, double* y,
                        const zmt_int* incy);
#if !ZMT_PREV_RELEASE
void zmt_blas_dgemmger_omp(zmt_int nthr, const char* transa, const char* transb,
                           const zmt_int* m, const zmt_int* n, const double* alpha,
                           const double* x, const zmt_int* incx, const double* y,
                           const zmt_int* incy, const double* beta, double* c,
                           const zmt_int* ldc);
#endif

#if ZMT_BITS != 32 && !ZMT_PREV_RELEASE
// A := alpha·x·y^T + A, A m x n.
void zmt_blas_dger(const zmt_int* m, const zmt_int* n, const double* alpha, const double* x,
                   const zmt_int* incx, const double* y, const zmt_int* incy, double* a,
                   const zmt_int* lda);
void zmt_blas_dger_omp(zmt_int p, const zmt_int* m, const zmt_int* n, const double* alpha,
                       const double* x, const zmt_int* incx, const double* y,
                       const zmt_int* incy, double* a, const zmt_int* lda);
#endif

}  // extern "C"
