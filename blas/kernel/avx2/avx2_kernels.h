// Routines of the `avx2` set below its interface entries: the axpy of the
// rank-1 update, the two GEMV kernels, the packed GEMM micro-kernels and the
// diagonal-block kernels of the triangular solve with one vector. Plain declarations, so tests (compiled
// without the set's flags) can call them too; only code built with the
// set's flags may run them.
#pragma once

#include <cstdint>

#include "blas/kernel/common/kset_interface.h"

extern "C" {

// Panel packers: (depth k, extent N, source, source ld, alpha, destination,
// a pointer that is not read); all sizes by address. A blocks in row panels
// of 12, B blocks in column panels of 4.
#define ZMT_AVX2_PACKER(name)                                                          \
  void zmt_blas_avx2_dgemm_##name(const zmt_int* k, const zmt_int* n, const double* src, \
                                  const zmt_int* ld, const double* alpha, double* dst,   \
                                  const zmt_int* stride)
ZMT_AVX2_PACKER(dcopy_down12_ea);   // A, op(A) = A
ZMT_AVX2_PACKER(dcopy_right12_ea);  // A, op(A) = A^T
ZMT_AVX2_PACKER(dcopy_right4_ea);   // B, op(B) = B
ZMT_AVX2_PACKER(dcopy_down4_ea);    // B, op(B) = B^T
#if ZMT_BITS == 32
ZMT_AVX2_PACKER(dcopy_right2_ea);   // B, op(B) = B, 2-wide panels
ZMT_AVX2_PACKER(dcopy_down2_ea);    // B, op(B) = B^T, 2-wide panels
#endif
#undef ZMT_AVX2_PACKER

// Unpacked GEMM: (transa, transb, m, n, k, alpha, A, lda, B, ldb, beta, C,
// ldc), all by address.
void zmt_blas_avx2_dgemm_pst(const char* transa, const char* transb, const zmt_int* m,
                             const zmt_int* n, const zmt_int* k, const double* alpha,
                             const double* a, const zmt_int* lda, const double* b,
                             const zmt_int* ldb, const double* beta, double* c,
                             const zmt_int* ldc);

// Unpacked and unbuffered triangular solve (one routine, two names) and the
// unbuffered triangular product: (side, uplo, transa, diag, m, n, alpha, A,
// lda, B, ldb), all by address.
#define ZMT_AVX2_TRX(name)                                                                     \
  void zmt_blas_avx2_##name(const char* side, const char* uplo, const char* transa,            \
                            const char* diag, const zmt_int* m, const zmt_int* n,              \
                            const double* alpha, const double* a, const zmt_int* lda, double* b, \
                            const zmt_int* ldb)
ZMT_AVX2_TRX(dtrsm_pst);
ZMT_AVX2_TRX(dtrsm_nobuf);
ZMT_AVX2_TRX(dtrmm_nobuf);
#undef ZMT_AVX2_TRX

#if ZMT_BITS == 64
// Fixed-size GEMM, A 6 x 6, "N", "N": the thirteen GEMM arguments by
// address; transa, transb, m and k are not read, _b0 reads neither beta
// nor C.
#define ZMT_AVX2_MEQ6(name)                                                                  \
  void zmt_blas_avx2_##name(const char* transa, const char* transb, const zmt_int* m,        \
                            const zmt_int* n, const zmt_int* k, const double* alpha,         \
                            const double* a, const zmt_int* lda, const double* b,            \
                            const zmt_int* ldb, const double* beta, double* c,               \
                            const zmt_int* ldc)
ZMT_AVX2_MEQ6(dgemm_nocopy_anbn_meq6_keq6);
ZMT_AVX2_MEQ6(dgemm_nocopy_anbn_meq6_keq6_b0);
#undef ZMT_AVX2_MEQ6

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
// not read. The recursive solves (trsm_small.h) take the same arguments.
#define ZMT_AVX2_TRSM_LEVEL_FN(name)                                                           \
  void zmt_blas_avx2_##name(const unsigned char* upper, const unsigned char* notrans,       \
                            const unsigned char* trans, const char* diag, const zmt_int* m, \
                            const zmt_int* n, const double* alpha, const double* a,         \
                            const zmt_int* lda, double* b, const zmt_int* ldb,              \
                            zmt_int level, const zmt_int* last, const std::int64_t* table,  \
                            gemm_kernel_desc* desc)
ZMT_AVX2_TRSM_LEVEL_FN(dtrsm_left_ker);
ZMT_AVX2_TRSM_LEVEL_FN(dtrsm_right_ker);

}  // extern "C"
