// The tx set's left-side triangular solve (64-bit earlier program): the
// panel drivers, their step chains and the block solvers under them, for
// the set's DTRSM entry and the tests. All solve op(A)*X = B in place with
// B already scaled by alpha; arguments by address.
#pragma once

#include "blas/kernel/common/kset_interface.h"

#if ZMT_BITS == 64

#define ZMT_TX_TRSM_BLOCK_ARGS                                                            \
  const char *diag, const zmt_int *m, const zmt_int *n, const double *a, const zmt_int *lda, \
      double *b, const zmt_int *ldb

extern "C" {
// Block solvers: lut and llt (A transposed, upper / lower) form each element
// from the rows already solved; lun and lln (A not transposed) update the
// rows still to solve. Unit diagonal for diag "U" or "u" only.
void zmt_blas_tx_dtrsm_lut(ZMT_TX_TRSM_BLOCK_ARGS);
void zmt_blas_tx_dtrsm_llt(ZMT_TX_TRSM_BLOCK_ARGS);
void zmt_blas_tx_dtrsm_lun(ZMT_TX_TRSM_BLOCK_ARGS);
void zmt_blas_tx_dtrsm_lln(ZMT_TX_TRSM_BLOCK_ARGS);
// Step chains on one panel (16-row steps for lun and lln, 32 for lut and llt).
void zmt_blas_tx_dtrsm_lut_rec(ZMT_TX_TRSM_BLOCK_ARGS);
void zmt_blas_tx_dtrsm_llt_rec(ZMT_TX_TRSM_BLOCK_ARGS);
void zmt_blas_tx_dtrsm_lun_rec(ZMT_TX_TRSM_BLOCK_ARGS);
void zmt_blas_tx_dtrsm_lln_rec(ZMT_TX_TRSM_BLOCK_ARGS);
// Drivers: 64-row panels (lun and lln over column blocks of 1024).
void zmt_blas_tx_dtrsm_lut_r(ZMT_TX_TRSM_BLOCK_ARGS, zmt_strlen diag_len);
void zmt_blas_tx_dtrsm_llt_r(ZMT_TX_TRSM_BLOCK_ARGS, zmt_strlen diag_len);
void zmt_blas_tx_dtrsm_lun_r(ZMT_TX_TRSM_BLOCK_ARGS, zmt_strlen diag_len);
void zmt_blas_tx_dtrsm_lln_r(ZMT_TX_TRSM_BLOCK_ARGS, zmt_strlen diag_len);
}

#endif  // ZMT_BITS == 64
