// The avx2 set's solve of small triangles: the one-thread driver
// zmt_blas_avx2_xdtrsm_v1 and the recursive blocked solves it runs over the
// set's panel solvers, with every update through the set's DGEMM. Plain
// declarations, so tests can call them; only code built with the set's
// flags may run them.
#pragma once

#include <cstdint>

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/common/kset_interface.h"

extern "C" {

// DTRSM on one thread (the arguments of DTRSM by address, without letter
// lengths): B := alpha op(A)^-1 B or alpha B op(A)^-1.
void zmt_blas_avx2_xdtrsm_v1(const char* side, const char* uplo, const char* transa,
                             const char* diag, const zmt_int* m, const zmt_int* n,
                             const double* alpha, const double* a, const zmt_int* lda, double* b,
                             const zmt_int* ldb);

// The recursive solves: (upper, not-transposed and transposed flags (one
// byte each), diag letter, m, n, alpha (not read), A, lda, B, ldb, level,
// last level, level table (nine 64-bit words an entry), GEMM descriptor
// (null: updates through zmt_blas_avx2_xdgemm)); the shared recursion of
// blas/kernel/common/trsm/trsm_recursive.h.
ZMT_AVX2_TRSM_LEVEL_FN(dtrsm_left);
ZMT_AVX2_TRSM_LEVEL_FN(dtrsm_right);

}  // extern "C"
