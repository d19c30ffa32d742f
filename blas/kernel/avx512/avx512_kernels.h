// Routines of the `avx512` kernel set below its interface entries: panel
// packers, the packed micro-kernels, the unpacked and small-n GEMMs, C
// scaling, the no-copy kernels and the vector kernels. Plain declarations, so tests (compiled
// without the set's flags) can call them too; only code built with the
// set's flags may run them.
#pragma once

#include <cstdint>

#include "blas/kernel/common/kset_interface.h"
#include "blas/level3/level3.h"

extern "C" {

// Panel packers: (depth k, extent N, source, source ld, alpha, destination,
// destination stride slot (not read)); all sizes by address.
#define ZMT_AVX512_PACKER(name)                                                          \
  void zmt_blas_avx512_dgemm_##name(const zmt_int* k, const zmt_int* n, const double* src, \
                                    const zmt_int* ld, const double* alpha, double* dst,   \
                                    const zmt_int* stride)
#if ZMT_BITS == 32
ZMT_AVX512_PACKER(dcopy_down8_ea);   // A, op(A) = A
ZMT_AVX512_PACKER(dcopy_right8_ea);  // A, op(A) = A^T
ZMT_AVX512_PACKER(dcopy_right6_ea);  // B, op(B) = B
ZMT_AVX512_PACKER(dcopy_down6_ea);   // B, op(B) = B^T
#else
ZMT_AVX512_PACKER(dcopy_down24_ea);  // A, op(A) = A
ZMT_AVX512_PACKER(dcopy_right24_ea); // A, op(A) = A^T
ZMT_AVX512_PACKER(dcopy_right8_ea);  // B, op(B) = B
ZMT_AVX512_PACKER(dcopy_down8_ea);   // B, op(B) = B^T
#endif
#undef ZMT_AVX512_PACKER

// Packed micro-kernels: C(m x n) += (or =, _b0) packed A (k x m) * packed B
// (k x n). alpha is never read.
void zmt_blas_avx512_dgemm_kernel_0(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                    const double* alpha, const double* a, const double* b,
                                    double* c, zmt_int ldc);
void zmt_blas_avx512_dgemm_kernel_0_b0(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                       const double* alpha, const double* a, const double* b,
                                       double* c, zmt_int ldc);
// The ker0 slot: picks one of the two by beta (== 0.0 -> _b0).
void zmt_blas_avx512_dgemm_ker0(const double* alpha, const blas_matrix_desc* a,
                                const blas_matrix_desc* b, const double* beta,
                                const blas_matrix_desc* c, const std::int64_t* offset);

// Packed triangular micro-kernels on the diagonal block of a blocked DTRSM
// (ll, lu, ru, rl: side and effective triangle) or DTRMM; offset places the
// region against the diagonal. Left TRSM also writes the solution into
// packed B, right TRSM into packed A. alpha is never read.
#define ZMT_AVX512_TRX(name)                                                               \
  void zmt_blas_avx512_##name(const zmt_int* m, const zmt_int* n, const zmt_int* k,        \
                              const double* alpha, double* a, double* b, double* c,        \
                              zmt_int ldc, zmt_int offset)
ZMT_AVX512_TRX(dtrsm_kernel_ll_0); ZMT_AVX512_TRX(dtrsm_kernel_lu_0);
ZMT_AVX512_TRX(dtrsm_kernel_ru_0); ZMT_AVX512_TRX(dtrsm_kernel_rl_0);
ZMT_AVX512_TRX(dtrmm_kernel_ll_0); ZMT_AVX512_TRX(dtrmm_kernel_lu_0);
ZMT_AVX512_TRX(dtrmm_kernel_ru_0); ZMT_AVX512_TRX(dtrmm_kernel_rl_0);
#undef ZMT_AVX512_TRX

// Unpacked GEMM (all arguments by address) and the unbuffered fallback.
void zmt_blas_avx512_dgemm_pst(const char* transa, const char* transb, const zmt_int* m,
                               const zmt_int* n, const zmt_int* k, const double* alpha,
                               const double* a, const zmt_int* lda, const double* b,
                               const zmt_int* ldb, const double* beta, double* c,
                               const zmt_int* ldc);
void zmt_blas_avx512_d_pst_wrapper(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                   blas_matrix_desc* c);

// Unbuffered TRSM and TRMM on the caller's matrices (the DTRSM argument
// list, everything by address): the fallbacks of the blocked drivers.
#define ZMT_AVX512_TRX_NOBUF(name)                                                          \
  void zmt_blas_avx512_##name(const char* side, const char* uplo, const char* transa,      \
                              const char* diag, const zmt_int* m, const zmt_int* n,         \
                              const double* alpha, const double* a, const zmt_int* lda,     \
                              double* b, const zmt_int* ldb)
ZMT_AVX512_TRX_NOBUF(dtrsm_nobuf);
ZMT_AVX512_TRX_NOBUF(dtrmm_nobuf);
#undef ZMT_AVX512_TRX_NOBUF

// C scaling through a descriptor (zmt_blas_avx512_dgemm_mscale is an
// interface entry).
void zmt_blas_avx512_dgemm_mscale_wrapper(const blas_matrix_desc* c, const double* factor);

// Small-n GEMMs (all by address): A transposed with n of 2 or 3 (wider n is
// cut into groups of 2 and 3); both untransposed with n = 2.
void zmt_blas_avx512_dgemm_t_smalln(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                    const double* alpha, const double* a, const zmt_int* lda,
                                    const double* b, const zmt_int* ldb, const double* beta,
                                    double* c, const zmt_int* ldc);
void zmt_blas_avx512_dgemm_n_smalln(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                    const double* alpha, const double* a, const zmt_int* lda,
                                    const double* b, const zmt_int* ldb, const double* beta,
                                    double* c, const zmt_int* ldc);

// No-copy kernels: sizes and leading dimensions by value; the addresses
// point at the block's first elements of A, B and C as stored.
#define ZMT_AVX512_NOCOPY(name)                                                         \
  void zmt_blas_avx512_dgemm_kernel_nocopy_##name(                                      \
      zmt_int m, zmt_int n, zmt_int k, const double* alpha, const double* a, zmt_int lda, \
      const double* b, zmt_int ldb, const double* beta, double* c, zmt_int ldc)
ZMT_AVX512_NOCOPY(NN_b0); ZMT_AVX512_NOCOPY(NN_b1); ZMT_AVX512_NOCOPY(NN_bn);
ZMT_AVX512_NOCOPY(NT_b0); ZMT_AVX512_NOCOPY(NT_b1); ZMT_AVX512_NOCOPY(NT_bn);
ZMT_AVX512_NOCOPY(TN_b0); ZMT_AVX512_NOCOPY(TN_b1); ZMT_AVX512_NOCOPY(TN_bn);
ZMT_AVX512_NOCOPY(TT_b0); ZMT_AVX512_NOCOPY(TT_b1); ZMT_AVX512_NOCOPY(TT_bn);
#undef ZMT_AVX512_NOCOPY

// Largest magnitude of n >= 1 contiguous elements, and the 1-based position
// of the first element of magnitude v among n contiguous ones (0: none); the
// two halves of the unit-stride IDAMAX.
double zmt_blas_avx512_damax(zmt_int n, const double* p);
std::int64_t zmt_blas_avx512_dfind_idx(zmt_int n, const double* p, double v);

#if ZMT_BITS == 64
// GEMV kernels on contiguous vectors: y += alpha*A*x (y of m) and
// y += alpha*A^T*x (y of n); m, n, alpha, lda by address; beta is not read.
void zmt_blas_avx512_dgemv_n_intrinsics(const zmt_int* m, const zmt_int* n, const double* alpha,
                                        const double* a, const zmt_int* lda, const double* x,
                                        double* y);
void zmt_blas_avx512_dgemv_t_intrinsics(const zmt_int* m, const zmt_int* n, const double* alpha,
                                        const double* a, const zmt_int* lda, const double* x,
                                        double* y);

// Diagonal-block solves of TRSV: (order, A(s, s), lda, x, incx). x is the
// block's element 0 (element k at x + k*incx, also for a negative incx),
// except for dtrsv_ut*, which take the block's lowest address.
#define ZMT_AVX512_TRSV(name) \
  void zmt_blas_avx512_##name(const zmt_int* n, const double* a, const zmt_int* lda, double* x, \
                              const zmt_int* incx)
ZMT_AVX512_TRSV(dtrsv_unn); ZMT_AVX512_TRSV(dtrsv_unu);
ZMT_AVX512_TRSV(dtrsv_lnn); ZMT_AVX512_TRSV(dtrsv_lnu);
ZMT_AVX512_TRSV(dtrsv_utn); ZMT_AVX512_TRSV(dtrsv_utu);
ZMT_AVX512_TRSV(dtrsv_ltn); ZMT_AVX512_TRSV(dtrsv_ltu);
#undef ZMT_AVX512_TRSV
#endif

}  // extern "C"
