// The unbuffered fallback of a kernel-API-2 set's level-3 framework: turns
// an operation record and its descriptors back into a plain call of the
// set's routine that needs no buffer, chosen by the operation code: 1
// DSYMM, 3 DSYRK, 5 DSYR2K, 7 DTRMM, 8 DTRSM, 9 DGEMMT; every other code
// (0, 2, 4, 6, 64 and above) the unpacked GEMM. DTRMM and DTRSM work on B
// in place (m, n from B; the C descriptor is not read and may be null);
// every other operation takes m, n and ldc from C; k is always the columns
// of A. Letters, alpha and beta go by their addresses in the record.
#include "blas/kernel/common/kset.h"
#include "blas/level3/level3.h"

extern "C" {
void ZMT_BLAS_KSET(dgemm_pst)(const char* transa, const char* transb, const zmt_int* m,
                              const zmt_int* n, const zmt_int* k, const double* alpha,
                              const double* a, const zmt_int* lda, const double* b,
                              const zmt_int* ldb, const double* beta, double* c,
                              const zmt_int* ldc);
void ZMT_BLAS_KSET(dtrsm_nobuf)(const char* side, const char* uplo, const char* transa,
                                const char* diag, const zmt_int* m, const zmt_int* n,
                                const double* alpha, const double* a, const zmt_int* lda,
                                double* b, const zmt_int* ldb);
void ZMT_BLAS_KSET(dtrmm_nobuf)(const char* side, const char* uplo, const char* transa,
                                const char* diag, const zmt_int* m, const zmt_int* n,
                                const double* alpha, const double* a, const zmt_int* lda,
                                double* b, const zmt_int* ldb);

void ZMT_BLAS_KSET(dsymm_pst)(const char* side, const char* uplo, const zmt_int* m,
                              const zmt_int* n, const double* alpha, const double* a,
                              const zmt_int* lda, const double* b, const zmt_int* ldb,
                              const double* beta, double* c, const zmt_int* ldc);
void ZMT_BLAS_KSET(dsyrk_nobufs)(const char* uplo, const char* trans, const zmt_int* n,
                                 const zmt_int* k, const double* alpha, const double* a,
                                 const zmt_int* lda, const double* beta, double* c,
                                 const zmt_int* ldc);
void ZMT_BLAS_KSET(dsyr2k_nobufs)(const char* uplo, const char* trans, const zmt_int* n,
                                  const zmt_int* k, const double* alpha, const double* a,
                                  const zmt_int* lda, const double* b, const zmt_int* ldb,
                                  const double* beta, double* c, const zmt_int* ldc);
void ZMT_BLAS_KSET(dgemmt_nobufs)(const char* uplo, const char* transa, const char* transb,
                                  const zmt_int* n, const zmt_int* k, const double* alpha,
                                  const double* a, const zmt_int* lda, const double* b,
                                  const zmt_int* ldb, const double* beta, double* c,
                                  const zmt_int* ldc);

void ZMT_BLAS_KSET(d_pst_wrapper)(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                  blas_matrix_desc* c) {
  const bool on_b = op->operation == ZMT_OP_TRMM || op->operation == ZMT_OP_TRSM;
  zmt_int m = on_b ? b->rows : c->rows;
  zmt_int n = on_b ? b->columns : c->columns;
  zmt_int ldc = on_b ? 0 : c->ld;
  zmt_int k = a->columns, lda = a->ld, ldb = b->ld;
  if (on_b) {
    (op->operation == ZMT_OP_TRSM ? ZMT_BLAS_KSET(dtrsm_nobuf) : ZMT_BLAS_KSET(dtrmm_nobuf))(
        op->side, op->uplo, op->transa, op->diag, &m, &n, &op->alpha, a->data, &lda, b->data,
        &ldb);
    return;
  }
  switch (op->operation) {
    case ZMT_OP_SYMM:
      ZMT_BLAS_KSET(dsymm_pst)(op->side, op->uplo, &m, &n, &op->alpha, a->data, &lda, b->data,
                               &ldb, &op->beta, c->data, &ldc);
      return;
    case ZMT_OP_SYRK:
      ZMT_BLAS_KSET(dsyrk_nobufs)(op->uplo, op->transa, &m, &k, &op->alpha, a->data, &lda,
                                  &op->beta, c->data, &ldc);
      return;
    case ZMT_OP_SYR2K:
      ZMT_BLAS_KSET(dsyr2k_nobufs)(op->uplo, op->transa, &m, &k, &op->alpha, a->data, &lda,
                                   b->data, &ldb, &op->beta, c->data, &ldc);
      return;
    case ZMT_OP_GEMMT:
      ZMT_BLAS_KSET(dgemmt_nobufs)(op->uplo, op->transa, op->transb, &m, &k, &op->alpha, a->data,
                                   &lda, b->data, &ldb, &op->beta, c->data, &ldc);
      return;
    default:
      break;
  }
  ZMT_BLAS_KSET(dgemm_pst)(op->transa, op->transb, &m, &n, &k, &op->alpha, a->data, &lda, b->data,
                           &ldb, &op->beta, c->data, &ldc);
}

}  // extern "C"
