// Stand-ins for the avx2 set's unpacked GEMM and triangular solve, which the
// panel solvers call: until the set's own routines exist they forward to
// the baseline set's, which compute the same operations.
// Remove this file when blas/kernel/avx2 defines dgemm_pst and dtrsm_pst.
#include "blas/kernel/avx2/avx2_kernels.h"

extern "C" {
void zmt_blas_def_dgemm_pst(const char* transa, const char* transb, const zmt_int* m,
                            const zmt_int* n, const zmt_int* k, const double* alpha,
                            const double* a, const zmt_int* lda, const double* b,
                            const zmt_int* ldb, const double* beta, double* c,
                            const zmt_int* ldc);
void zmt_blas_def_dtrsm_pst(const char* side, const char* uplo, const char* transa,
                            const char* diag, const zmt_int* m, const zmt_int* n,
                            const double* alpha, const double* a, const zmt_int* lda, double* b,
                            const zmt_int* ldb, zmt_strlen, zmt_strlen, zmt_strlen, zmt_strlen);

void zmt_blas_avx2_dgemm_pst(const char* transa, const char* transb, const zmt_int* m,
                             const zmt_int* n, const zmt_int* k, const double* alpha,
                             const double* a, const zmt_int* lda, const double* b,
                             const zmt_int* ldb, const double* beta, double* c,
                             const zmt_int* ldc) {
  zmt_blas_def_dgemm_pst(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void zmt_blas_avx2_dtrsm_pst(const char* side, const char* uplo, const char* transa,
                             const char* diag, const zmt_int* m, const zmt_int* n,
                             const double* alpha, const double* a, const zmt_int* lda,
                             double* b, const zmt_int* ldb) {
  zmt_blas_def_dtrsm_pst(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb, 1, 1, 1, 1);
}
}  // extern "C"
