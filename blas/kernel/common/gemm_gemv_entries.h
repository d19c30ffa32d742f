// The two public entries that code below the entries calls back into: the
// kernels' and the threading's small products hand their work to the full
// DGEMV or DGEMM (blas/level2.cpp, blas/dgemm.cpp), with its own threading
// and dispatch. blas/blas.h declares them through this header.
#pragma once

#include "blas/kernel/common/kset_interface.h"

extern "C" {

// C := alpha·op(A)·op(B) + beta·C, op(A) m x k, op(B) k x n.
void zmt_blas_dgemm(const char* transa, const char* transb, const zmt_int* m, const zmt_int* n,
                    const zmt_int* k, const double* alpha, const double* a, const zmt_int* lda,
                    const double* b, const zmt_int* ldb, const double* beta, double* c,
                    const zmt_int* ldc);

// y := alpha·op(A)·x + beta·y, A m x n.
void zmt_blas_dgemv(const char* trans, const zmt_int* m, const zmt_int* n, const double* alpha,
                    const double* a, const zmt_int* lda, const double* x, const zmt_int* incx,
                    const double* beta, double* y, const zmt_int* incy);

}  // extern "C"
