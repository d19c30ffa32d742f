// Routines of the `avx2` set below its interface entries: the axpy of the
// rank-1 update, the two GEMV kernels, the packed GEMM micro-kernels and the
// diagonal-block kernels of the triangular solve with one vector. Plain declarations, so tests (compiled
// without the set's flags) can call them too; only code built with the
// set's flags may run them.
#pragma once

#include "blas/kset_interface.h"

extern "C" {

#if ZMT_BITS == 64
// y(i) := fma(alpha, x(i), y(i)), i = 1..n; everything by address.
void zmt_blas_avx2_xdaxpy(const zmt_int* n, const double* alpha, const double* x,
                          const zmt_int* incx, double* y, const zmt_int* incy);

// GEMV kernels, m >= 1, n >= 1, alpha != 0 (scalars by address):
// y(1..m) += alpha·A·x with y contiguous and x strided, and
// y(1..n) += alpha·A^T·x with x contiguous and y strided.
void zmt_blas_avx2_xdgemv_n(const zmt_int* m, const zmt_int* n, const double* alpha,
                            const double* a, const zmt_int* lda, const double* x,
                            const zmt_int* incx, double* y);
void zmt_blas_avx2_xdgemv_t(const zmt_int* m, const zmt_int* n, const double* alpha,
                            const double* a, const zmt_int* lda, const double* x,
                            const zmt_int* incy, double* y);
#endif

// Packed GEMM micro-kernels: C := C + A·B (kernel_0) or C := A·B without
// reading C (kernel_0_b0) for the m x n block at c (column stride ldc) from
// a packed A panel (depth k) and a packed B panel; alpha is not read.
void zmt_blas_avx2_dgemm_kernel_0(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                  const double* alpha, const double* a, const double* b,
                                  double* c, zmt_int ldc);
void zmt_blas_avx2_dgemm_kernel_0_b0(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                     const double* alpha, const double* a, const double* b,
                                     double* c, zmt_int ldc);

// Diagonal-block solves of TRSV, 1 <= n <= 32: (n, T(1,1), lda, x, incx).
// x addresses the block's x(1) (x(i) at x + (i-1)·incx, for either sign),
// except for dtrsv_ut*, which take the lowest address of the block's x.
#define ZMT_AVX2_TRSV(name)                                                                  \
  void zmt_blas_avx2_##name(const zmt_int* n, const double* a, const zmt_int* lda, double* x, \
                            const zmt_int* incx)
ZMT_AVX2_TRSV(dtrsv_unn); ZMT_AVX2_TRSV(dtrsv_unu);
ZMT_AVX2_TRSV(dtrsv_lnn); ZMT_AVX2_TRSV(dtrsv_lnu);
ZMT_AVX2_TRSV(dtrsv_utn); ZMT_AVX2_TRSV(dtrsv_utu);
ZMT_AVX2_TRSV(dtrsv_ltn); ZMT_AVX2_TRSV(dtrsv_ltu);
#undef ZMT_AVX2_TRSV

}  // extern "C"
