// The library's internal BLAS entries. Matrices are column-major doubles;
// every argument is passed by address unless marked by value; letters are
// compared by their first character without regard to case.
//
// Room blas/ (the entries): may include blas/dispatch, blas/threading,
// blas/level3, blas/kernel/common and service/; never lapack/.
#pragma once

#include <cstdint>

#include "blas/kernel/common/kset_interface.h"

// The dispatch stubs of the kernel-set entries (zmt_blas_xdgemm, ...): each
// forwards to the member of the set bound on its first call.
#define ZMT_BLAS_STUB_DECL_blas(name, result, params) \
  extern "C" result ZMT_KSET_GENERIC(blas, name) params;
#define ZMT_BLAS_STUB_DECL_lapack_ps(name, result, params)
#define ZMT_BLAS_STUB_DECL_(domain, name, result, params, args, f) \
  ZMT_BLAS_STUB_DECL_##domain(name, result, params)
ZMT_KSET_ENTRIES(ZMT_BLAS_STUB_DECL_)
#undef ZMT_BLAS_STUB_DECL_

extern "C" {

// C := alpha·op(A)·op(B) + beta·C, op(A) m x k, op(B) k x n.
void zmt_blas_dgemm(const char* transa, const char* transb, const zmt_int* m, const zmt_int* n,
                    const zmt_int* k, const double* alpha, const double* a, const zmt_int* lda,
                    const double* b, const zmt_int* ldb, const double* beta, double* c,
                    const zmt_int* ldc);

// Solves op(A)·X = alpha·B (side L) or X·op(A) = alpha·B (side R) in place of
// the m x n matrix B.
void zmt_blas_dtrsm(const char* side, const char* uplo, const char* transa, const char* diag,
                    const zmt_int* m, const zmt_int* n, const double* alpha, const double* a,
                    const zmt_int* lda, double* b, const zmt_int* ldb);

// y := alpha·op(A)·x + beta·y, A m x n.
void zmt_blas_dgemv(const char* trans, const zmt_int* m, const zmt_int* n, const double* alpha,
                    const double* a, const zmt_int* lda, const double* x, const zmt_int* incx,
                    const double* beta, double* y, const zmt_int* incy);

// C := beta·C + alpha·x·y^T (a GEMM with k = 1).
void zmt_blas_dgemmger(const char* transa, const char* transb, const zmt_int* m,
                       const zmt_int* n, const double* alpha, const double* x,
                       const zmt_int* incx, const double* y, const zmt_int* incy,
                       const double* beta, double* c, const zmt_int* ldc, zmt_strlen transa_len,
                       zmt_strlen transb_len);

// Solves op(A)·y = x in place of x, A n x n triangular.
void zmt_blas_dtrsv(const char* uplo, const char* trans, const char* diag, const zmt_int* n,
                    const double* a, const zmt_int* lda, double* x, const zmt_int* incx);

void zmt_blas_dcopy(const zmt_int* n, const double* x, const zmt_int* incx, double* y,
                    const zmt_int* incy);
void zmt_blas_dscal(const zmt_int* n, const double* alpha, double* x, const zmt_int* incx);
// 1-based index of the first element of largest magnitude; 0 when n or incx
// is below 1.
std::int64_t zmt_blas_idamax(const zmt_int* n, const double* x, const zmt_int* incx);

// The threaded forms the entries above hand their work to.
void zmt_blas_dgemm_omp_driver_v1(const char* transa, const char* transb, const zmt_int* m,
                                  const zmt_int* n, const zmt_int* k, const double* alpha,
                                  const double* a, const zmt_int* lda, const double* b,
                                  const zmt_int* ldb, const double* beta, double* c,
                                  const zmt_int* ldc);
void zmt_blas_dtrsm_omp_driver_v1(const char* side, const char* uplo, const char* transa,
                                  const char* diag, const zmt_int* m, const zmt_int* n,
                                  const double* alpha, const double* a, const zmt_int* lda,
                                  double* b, const zmt_int* ldb);
void zmt_blas_dgemv_omp(zmt_int nthr, const char* trans, const zmt_int* m, const zmt_int* n,
                        const double* alpha, const double* a, const zmt_int* lda,
                        const double* x, const zmt_int* incx, const double* beta, double* y,
                        const zmt_int* incy);
void zmt_blas_dgemmger_omp(zmt_int nthr, const char* transa, const char* transb,
                           const zmt_int* m, const zmt_int* n, const double* alpha,
                           const double* x, const zmt_int* incx, const double* y,
                           const zmt_int* incy, const double* beta, double* c,
                           const zmt_int* ldc);

#if ZMT_BITS != 32
// A := alpha·x·y^T + A, A m x n.
void zmt_blas_dger(const zmt_int* m, const zmt_int* n, const double* alpha, const double* x,
                   const zmt_int* incx, const double* y, const zmt_int* incy, double* a,
                   const zmt_int* lda);
void zmt_blas_dger_omp(zmt_int p, const zmt_int* m, const zmt_int* n, const double* alpha,
                       const double* x, const zmt_int* incx, const double* y,
                       const zmt_int* incy, double* a, const zmt_int* lda);
#endif

}  // extern "C"
