// Routines of the `avx2` set below its interface entries: the axpy of the
// rank-1 update, the two GEMV kernels and the diagonal-block kernels of the
// triangular solve with one vector. Plain declarations, so tests (compiled
// without the set's flags) can call them too; only code built with the
// set's flags may run them.
#pragma once

#include <cstdint>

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

// Packed triangular micro-kernels on the panels of the 12x4 GEMM tile (12x2
// in the 32-bit build): m, n, k by address, the C block and its column
// stride and the diagonal offset by value; alpha is never read. The TRSM
// kernels write the solution into C and into the right-hand-side panel
// (packed B on the left, packed A on the right); the TRMM kernels only store
// into C.
#define ZMT_AVX2_TRX(name)                                                                 \
  void zmt_blas_avx2_##name(const zmt_int* m, const zmt_int* n, const zmt_int* k,          \
                            const double* alpha, double* a, double* b, double* c,          \
                            zmt_int ldc, zmt_int offset)
ZMT_AVX2_TRX(dtrsm_kernel_ll_0); ZMT_AVX2_TRX(dtrsm_kernel_lu_0);
ZMT_AVX2_TRX(dtrsm_kernel_ru_0); ZMT_AVX2_TRX(dtrsm_kernel_rl_0);
ZMT_AVX2_TRX(dtrmm_kernel_ll_0); ZMT_AVX2_TRX(dtrmm_kernel_lu_0);
ZMT_AVX2_TRX(dtrmm_kernel_ru_0); ZMT_AVX2_TRX(dtrmm_kernel_rl_0);
#undef ZMT_AVX2_TRX

// Four-row TRSM micro-kernels of the recursive solve:
// (order, count, packed triangle, scratch, B, ldb), integers by address.
#define ZMT_AVX2_TRSM_A4(name)                                                             \
  void zmt_blas_avx2_dtrsm_ker_##name(const zmt_int* order, const zmt_int* count,          \
                                      const double* packed, double* scratch, double* b,    \
                                      const zmt_int* ldb)
#define ZMT_AVX2_TRSM_A4_FAMILY(X)                                                         \
  X(lln_a4_b8) X(lln_a4_b4) X(lln_a4_b8_rf) X(lln_a4_b4_rf) X(llu_a4_b8) X(llu_a4_b4)      \
  X(lun_a4_b8) X(lun_a4_b4) X(lun_a4_b8_rf) X(lun_a4_b4_rf) X(luu_a4_b8) X(luu_a4_b4)      \
  X(run_a4_b8) X(run_a4_b4) X(run_a4_b8_rf) X(run_a4_b4_rf) X(ruu_a4_b8) X(ruu_a4_b4)      \
  X(rln_a4_b8) X(rln_a4_b4) X(rln_a4_b8_rf) X(rln_a4_b4_rf) X(rlu_a4_b8) X(rlu_a4_b4)
#define ZMT_AVX2_TRSM_A4_DECL(name) ZMT_AVX2_TRSM_A4(name);
ZMT_AVX2_TRSM_A4_FAMILY(ZMT_AVX2_TRSM_A4_DECL)
#undef ZMT_AVX2_TRSM_A4_DECL

// Packs one diagonal block for the four-row kernels: (side, uplo, transa,
// diag, order, A, lda, buffer); _rf keeps the diagonal values themselves.
void zmt_blas_avx2_dtrsm_copya_a4(const char* side, const char* uplo, const char* transa,
                                  const char* diag, const zmt_int* order, const double* a,
                                  const zmt_int* lda, double* buffer);
void zmt_blas_avx2_dtrsm_copya_a4_rf(const char* side, const char* uplo, const char* transa,
                                     const char* diag, const zmt_int* order, const double* a,
                                     const zmt_int* lda, double* buffer);

// Panel solvers of the recursive solve: (upper, not-transposed, transposed
// flags, diag letter, m, n, alpha, A, lda, B, ldb, level, last level, level
// table, GEMM descriptor). They read words 3 (packed-triangle buffer) and 5
// (scratch) of the level entry; alpha, the last level and the descriptor are
// not read.
#define ZMT_AVX2_TRSM_PANEL(name)                                                           \
  void zmt_blas_avx2_##name(const unsigned char* upper, const unsigned char* notrans,       \
                            const unsigned char* trans, const char* diag, const zmt_int* m, \
                            const zmt_int* n, const double* alpha, const double* a,         \
                            const zmt_int* lda, double* b, const zmt_int* ldb,              \
                            zmt_int level, const zmt_int* last, const std::int64_t* table,  \
                            const gemm_kernel_desc* desc)
ZMT_AVX2_TRSM_PANEL(dtrsm_left_ker);
ZMT_AVX2_TRSM_PANEL(dtrsm_right_ker);
#undef ZMT_AVX2_TRSM_PANEL

// Unpacked GEMM and triangular solve (all arguments by address).
void zmt_blas_avx2_dgemm_pst(const char* transa, const char* transb, const zmt_int* m,
                             const zmt_int* n, const zmt_int* k, const double* alpha,
                             const double* a, const zmt_int* lda, const double* b,
                             const zmt_int* ldb, const double* beta, double* c,
                             const zmt_int* ldc);
void zmt_blas_avx2_dtrsm_pst(const char* side, const char* uplo, const char* transa,
                             const char* diag, const zmt_int* m, const zmt_int* n,
                             const double* alpha, const double* a, const zmt_int* lda,
                             double* b, const zmt_int* ldb);

}  // extern "C"
