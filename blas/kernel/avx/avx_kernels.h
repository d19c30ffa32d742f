// Routines of the `avx` set below its interface entries that its own
// drivers and the tests call: the unpacked triangular solve and the leaves
// of the recursive solve (blas/kernel/common/trsm/trsm_a4_entries.h). Plain
// declarations, so tests (compiled without the set's flags) can call them;
// only code built with the set's flags may run them.
#pragma once

#include "blas/kernel/common/trsm/trsm_a4_entries.h"
#include "blas/kernel/common/kset_interface.h"

extern "C" {

// op(A)·X = alpha·B (side "L") or X·op(A) = alpha·B, X over B, with no
// packing and no work memory; all arguments by address.
void zmt_blas_avx_dtrsm_pst(const char* side, const char* uplo, const char* transa,
                            const char* diag, const zmt_int* m, const zmt_int* n,
                            const double* alpha, const double* a, const zmt_int* lda, double* b,
                            const zmt_int* ldb);

// The diagonal-block kernels of xdtrsv (every program): (n, A, lda, x,
// incx).
#define ZMT_AVX_TRSV_KERNEL_(name)                                                          \
  void zmt_blas_avx_##name(const zmt_int* n, const double* a, const zmt_int* lda, double* x, \
                           const zmt_int* incx);
ZMT_AVX_TRSV_KERNEL_(dtrsv_lnn) ZMT_AVX_TRSV_KERNEL_(dtrsv_lnu)
ZMT_AVX_TRSV_KERNEL_(dtrsv_unn) ZMT_AVX_TRSV_KERNEL_(dtrsv_unu)
ZMT_AVX_TRSV_KERNEL_(dtrsv_utn) ZMT_AVX_TRSV_KERNEL_(dtrsv_utu)
ZMT_AVX_TRSV_KERNEL_(dtrsv_ltn) ZMT_AVX_TRSV_KERNEL_(dtrsv_ltu)
#undef ZMT_AVX_TRSV_KERNEL_

}  // extern "C"

#if ZMT_BITS == 64
ZMT_TRSM_A4_DECLARE(avx)

extern "C" {
// The matrix-vector kernels under xdgemv (y += alpha·op(A)·x on contiguous
// vectors) and the reproducible form of xdgemv.
#define ZMT_AVX_GEMV_KERNEL_(name)                                                     \
  void zmt_blas_avx_##name(const zmt_int* m, const zmt_int* n, const double* alpha,    \
                           const double* a, const zmt_int* lda, const double* x, double* y);
ZMT_AVX_GEMV_KERNEL_(dgemv_n_even)
ZMT_AVX_GEMV_KERNEL_(dgemv_n_odd)
ZMT_AVX_GEMV_KERNEL_(dgemv_t_even)
ZMT_AVX_GEMV_KERNEL_(dgemv_t_odd)
#undef ZMT_AVX_GEMV_KERNEL_
void zmt_blas_avx_xdgemv_cnr(const char* trans, const zmt_int* m, const zmt_int* n,
                             const double* alpha, const double* a, const zmt_int* lda,
                             const double* x, const zmt_int* incx, const double* beta, double* y,
                             const zmt_int* incy, zmt_strlen trans_len);

// The recursive blocked solves of each side, over the panel solvers, with
// every update through the descriptor GEMM (blas/kernel/common/trsm/trsm_band_drivers.h).
ZMT_TRSM_BAND_FN_(avx, dtrsm_left)
ZMT_TRSM_BAND_FN_(avx, dtrsm_right)
}
#endif
