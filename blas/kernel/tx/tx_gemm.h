// The tx set's packed GEMM machinery (64-bit earlier program): the four
// packers and the thirteen inner kernels, which all share one call.
//
// Packed A block (copyan, copyat): 4-row panels, panel p at 4*kp*p doubles,
// step s of it the four rows' alpha*op(A) values at 4s; when m mod 4 is 3 a
// last 4-row panel with a fill fourth row, when it is 1 or 2 a last 2-row
// panel (step s at 2s; fill second row for 1). kp = k rounded up to 4; the
// steps k to kp-1 hold +0.0, fill rows 0*alpha. 16-byte aligned.
// Packed B block (copybn, copybt): 4-column panels, panel q at 4*kp*q
// doubles, step s of it the four columns' op(B) values at 4s; a last panel
// of exactly n mod 4 columns (step s at (n mod 4)*s); steps k to kp-1 +0.0.
//
// Inner kernel: C block (m x n at c, leading dimension ldc) combined with
// P(i, j) = sum over the kernel's steps of A(i, s) * B(s, j), each sum from
// +0.0 in increasing s, every product and addition rounded by itself. The
// name says the rest (see inner_kernels.h for the table):
//   no suffix: C := P + C       _beta: C := P + beta*C (beta*C rounded first)
//   _zero: C := P, C not read   bn / bt: B read in place through ldb, not
//   transposed (B(s, j) at b[s + j*ldb]) or transposed (b[j + s*ldb]), over
//   exactly k steps; otherwise B is the packed block, over kp steps.
//   general: k is exactly 112 (except _general_bt, the _bt routine again);
//   notails: m and n multiples of 4.
// `scratch` is never touched; the beta pair (two copies of beta, 16-byte
// aligned) is read by the _beta kernels only; ldb by the in-place ones only.
// Nothing past packed A or packed B is read.
#pragma once

#include "blas/kernel/common/kset_interface.h"

#if ZMT_BITS == 64

extern "C" {

void zmt_blas_tx_dgemm_copyan(const zmt_int* m, const zmt_int* k, const double* a,
                              const zmt_int* lda, double* out, const double* alpha);
void zmt_blas_tx_dgemm_copyat(const zmt_int* m, const zmt_int* k, const double* a,
                              const zmt_int* lda, double* out, const double* alpha);
void zmt_blas_tx_dgemm_copybn(const zmt_int* k, const zmt_int* n, const double* b,
                              const zmt_int* ldb, double* out);
void zmt_blas_tx_dgemm_copybt(const zmt_int* k, const zmt_int* n, const double* b,
                              const zmt_int* ldb, double* out);

#define ZMT_TX_INNER_ARGS                                                                     \
  const zmt_int *m, const zmt_int *n, const zmt_int *k, const double *a, const double *b,     \
      const zmt_int *ldb, double *c, const zmt_int *ldc, void *scratch, const double *beta

typedef void (*zmt_tx_inner_fn)(ZMT_TX_INNER_ARGS);

void zmt_blas_tx_dgemm_inner(ZMT_TX_INNER_ARGS);
void zmt_blas_tx_dgemm_inner_beta(ZMT_TX_INNER_ARGS);
void zmt_blas_tx_dgemm_inner_zero(ZMT_TX_INNER_ARGS);
void zmt_blas_tx_dgemm_inner_bn(ZMT_TX_INNER_ARGS);
void zmt_blas_tx_dgemm_inner_bn_beta(ZMT_TX_INNER_ARGS);
void zmt_blas_tx_dgemm_inner_bn_zero(ZMT_TX_INNER_ARGS);
void zmt_blas_tx_dgemm_inner_bt(ZMT_TX_INNER_ARGS);
void zmt_blas_tx_dgemm_inner_bt_beta(ZMT_TX_INNER_ARGS);
void zmt_blas_tx_dgemm_inner_bt_zero(ZMT_TX_INNER_ARGS);
void zmt_blas_tx_dgemm_inner_general(ZMT_TX_INNER_ARGS);
void zmt_blas_tx_dgemm_inner_general_notails(ZMT_TX_INNER_ARGS);
void zmt_blas_tx_dgemm_inner_general_bn(ZMT_TX_INNER_ARGS);
void zmt_blas_tx_dgemm_inner_general_bt(ZMT_TX_INNER_ARGS);

}  // extern "C"

// The family: X(name, B source, store rule, k chain, tails), with
//   B source: packed, bn (in place), bt (in place, transposed);
//   store rule: add (C := P + C), set (C := P), scale (C := P + beta*C);
//   k chain: fixed (112 steps), padded (kp steps, at most 112), exact (k);
//   tails: 1 for all eight tile shapes, 0 for 4x4 tiles only.
// _general_bt is not listed: it is a second name of _bt.
#define ZMT_TX_INNER_FAMILY(X)                                              \
  X(zmt_blas_tx_dgemm_inner, packed, add, padded, 1)                        \
  X(zmt_blas_tx_dgemm_inner_beta, packed, scale, padded, 1)                 \
  X(zmt_blas_tx_dgemm_inner_zero, packed, set, padded, 1)                   \
  X(zmt_blas_tx_dgemm_inner_bn, bn, add, exact, 1)                          \
  X(zmt_blas_tx_dgemm_inner_bn_beta, bn, scale, exact, 1)                   \
  X(zmt_blas_tx_dgemm_inner_bn_zero, bn, set, exact, 1)                     \
  X(zmt_blas_tx_dgemm_inner_bt, bt, add, exact, 1)                          \
  X(zmt_blas_tx_dgemm_inner_bt_beta, bt, scale, exact, 1)                   \
  X(zmt_blas_tx_dgemm_inner_bt_zero, bt, set, exact, 1)                     \
  X(zmt_blas_tx_dgemm_inner_general, packed, add, fixed, 1)                 \
  X(zmt_blas_tx_dgemm_inner_general_notails, packed, add, fixed, 0)         \
  X(zmt_blas_tx_dgemm_inner_general_bn, bn, add, fixed, 1)

#else  // ZMT_BITS == 32: the earlier 32-bit program's tx GEMM

// Packed A block (dgcopyan, dgcopyat): m - m mod 2 rows in 2-row panels,
// panel p at 2*kp*p doubles, step s of it the two rows' alpha*op(A) values
// at 2s. Packed B block (dgcopybn, dgcopybt): n - n mod 4 columns in
// 4-column panels, panel q at 4*kp*q doubles, step s of it at 4s. kp = k
// rounded up to 4, the steps k to kp-1 +0.0. Nothing else is written.
//
// Inner kernels: the C block (m even, n a multiple of 4, at c with leading
// dimension ldc) meets S(i, j) = sum over s < k of A(i, s) * B(s, j), one
// running sum from +0.0 in increasing s, every product and addition
// rounded by itself; k a multiple of 4 (dinner: 128, k not read):
//   dinner, dinner_roll: C := S + C    dinnerb_roll: C := S + beta*C
//   dinnerz_roll: C := S, C not read.
// `work` (16-byte aligned, 64*k bytes) receives each column quad's B values
// twice over; the beta pair (two copies, 16-byte aligned) is read by
// dinnerb_roll only; the sixth argument is not read.
extern "C" {

void zmt_blas_tx_dgcopyan(const zmt_int* m, const zmt_int* k, const double* a, const zmt_int* lda,
                          double* out, const double* alpha);
void zmt_blas_tx_dgcopyat(const zmt_int* m, const zmt_int* k, const double* a, const zmt_int* lda,
                          double* out, const double* alpha);
void zmt_blas_tx_dgcopybn(const zmt_int* k, const zmt_int* n, const double* b, const zmt_int* ldb,
                          double* out);
void zmt_blas_tx_dgcopybt(const zmt_int* k, const zmt_int* n, const double* b, const zmt_int* ldb,
                          double* out);

#define ZMT_TX_INNER32_ARGS                                                                   \
  const zmt_int *m, const zmt_int *n, const zmt_int *k, const double *a, const double *b,     \
      const zmt_int *unused, double *c, const zmt_int *ldc, double *work, const double *beta

typedef void (*zmt_tx_inner32_fn)(ZMT_TX_INNER32_ARGS);

void zmt_blas_tx_dinner(ZMT_TX_INNER32_ARGS);
void zmt_blas_tx_dinner_roll(ZMT_TX_INNER32_ARGS);
void zmt_blas_tx_dinnerb_roll(ZMT_TX_INNER32_ARGS);
void zmt_blas_tx_dinnerz_roll(ZMT_TX_INNER32_ARGS);

// The driver's callees: C := 0 (C only written), C := beta*C, the unpacked
// GEMM and the matrix-vector product.
void zmt_blas_tx_dzerom(const zmt_int* m, const zmt_int* n, double* c, const zmt_int* ldc);
void zmt_blas_tx_dscalm(const zmt_int* m, const zmt_int* n, const double* beta, double* c,
                        const zmt_int* ldc);
void zmt_blas_tx_dgemmpst(const char* transa, const char* transb, const zmt_int* m,
                          const zmt_int* n, const zmt_int* k, const double* alpha,
                          const double* a, const zmt_int* lda, const double* b,
                          const zmt_int* ldb, const double* beta, double* c, const zmt_int* ldc);
void zmt_blas_tx_xdgemv(const char* trans, const zmt_int* m, const zmt_int* n,
                        const double* alpha, const double* a, const zmt_int* lda, const double* x,
                        const zmt_int* incx, const double* beta, double* y, const zmt_int* incy,
                        zmt_strlen);
void zmt_blas_tx_xdgemm(const char* transa, const char* transb, const zmt_int* m,
                        const zmt_int* n, const zmt_int* k, const double* alpha, const double* a,
                        const zmt_int* lda, const double* b, const zmt_int* ldb,
                        const double* beta, double* c, const zmt_int* ldc, zmt_strlen,
                        zmt_strlen);

}  // extern "C"

#endif  // ZMT_BITS
