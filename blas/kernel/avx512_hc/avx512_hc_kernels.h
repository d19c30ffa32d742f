// Routines of the `avx512_hc` kernel set below its interface entries: panel
// packers, the packed micro-kernels, the packed triangular kernels, and the
// names it compiles from the avx512 set's sources (unpacked and small-n
// GEMMs, C scaling, unbuffered TRSM and TRMM, vector kernels). Plain
// declarations, so tests (compiled without the set's flags) can call them;
// only code built with the set's flags may run them.
#pragma once

#include <cstdint>

#include "blas/kernel/common/kset_interface.h"
#include "blas/level3/level3.h"

extern "C" {

// Panel packers: (depth k, extent N, source, source ld, alpha, destination,
// destination stride slot (not read)); all sizes by address. A in strips of
// 8 rows, B in blocks of 28 columns.
#define ZMT_AVX512_HC_PACKER(name)                                                          \
  void zmt_blas_avx512_hc_dgemm_##name(const zmt_int* k, const zmt_int* n, const double* src, \
                                       const zmt_int* ld, const double* alpha, double* dst,   \
                                       const zmt_int* stride)
ZMT_AVX512_HC_PACKER(dcopy_down8_ea);    // A, op(A) = A
ZMT_AVX512_HC_PACKER(dcopy_right8_ea);   // A, op(A) = A^T
ZMT_AVX512_HC_PACKER(dcopy_right28_ea);  // B, op(B) = B
ZMT_AVX512_HC_PACKER(dcopy_down28_ea);   // B, op(B) = B^T
#undef ZMT_AVX512_HC_PACKER

// Packed micro-kernels on the 8x28 tile: C(m x n) += (or =, _b0) packed A
// (k x m) * packed B (k x n). alpha is never read.
void zmt_blas_avx512_hc_dgemm_kernel_0(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                       const double* alpha, const double* a, const double* b,
                                       double* c, zmt_int ldc);
void zmt_blas_avx512_hc_dgemm_kernel_0_b0(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                          const double* alpha, const double* a, const double* b,
                                          double* c, zmt_int ldc);
void zmt_blas_avx512_hc_dgemm_ker0(const double* alpha, const blas_matrix_desc* a,
                                   const blas_matrix_desc* b, const double* beta,
                                   const blas_matrix_desc* c, const std::int64_t* offset);

// Packed triangular micro-kernels (as the avx512 set's, on the 8x28 tile).
#define ZMT_AVX512_HC_TRX(name)                                                            \
  void zmt_blas_avx512_hc_##name(const zmt_int* m, const zmt_int* n, const zmt_int* k,     \
                                 const double* alpha, double* a, double* b, double* c,     \
                                 zmt_int ldc, zmt_int offset)
ZMT_AVX512_HC_TRX(dtrsm_kernel_ll_0); ZMT_AVX512_HC_TRX(dtrsm_kernel_lu_0);
ZMT_AVX512_HC_TRX(dtrsm_kernel_ru_0); ZMT_AVX512_HC_TRX(dtrsm_kernel_rl_0);
ZMT_AVX512_HC_TRX(dtrmm_kernel_ll_0); ZMT_AVX512_HC_TRX(dtrmm_kernel_lu_0);
ZMT_AVX512_HC_TRX(dtrmm_kernel_ru_0); ZMT_AVX512_HC_TRX(dtrmm_kernel_rl_0);
#undef ZMT_AVX512_HC_TRX

// Unpacked GEMM (all arguments by address) and the unbuffered fallback.
void zmt_blas_avx512_hc_dgemm_pst(const char* transa, const char* transb, const zmt_int* m,
                                  const zmt_int* n, const zmt_int* k, const double* alpha,
                                  const double* a, const zmt_int* lda, const double* b,
                                  const zmt_int* ldb, const double* beta, double* c,
                                  const zmt_int* ldc);
void zmt_blas_avx512_hc_d_pst_wrapper(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                      blas_matrix_desc* c);

// Unbuffered TRSM and TRMM (the DTRSM argument list, everything by address).
#define ZMT_AVX512_HC_TRX_NOBUF(name)                                                      \
  void zmt_blas_avx512_hc_##name(const char* side, const char* uplo, const char* transa,  \
                                 const char* diag, const zmt_int* m, const zmt_int* n,     \
                                 const double* alpha, const double* a, const zmt_int* lda, \
                                 double* b, const zmt_int* ldb)
ZMT_AVX512_HC_TRX_NOBUF(dtrsm_nobuf);
ZMT_AVX512_HC_TRX_NOBUF(dtrmm_nobuf);
#undef ZMT_AVX512_HC_TRX_NOBUF

void zmt_blas_avx512_hc_dgemm_mscale_wrapper(const blas_matrix_desc* c, const double* factor);

// Small-n GEMMs (all by address).
void zmt_blas_avx512_hc_dgemm_t_smalln(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                       const double* alpha, const double* a, const zmt_int* lda,
                                       const double* b, const zmt_int* ldb, const double* beta,
                                       double* c, const zmt_int* ldc);
void zmt_blas_avx512_hc_dgemm_n_smalln(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                       const double* alpha, const double* a, const zmt_int* lda,
                                       const double* b, const zmt_int* ldb, const double* beta,
                                       double* c, const zmt_int* ldc);

// No-copy kernels on the 24x8 tile (m, n, k, lda, ldb, ldc by value): C :=
// alpha op(A) op(B) + beta C (_bn), C + alpha op(A) op(B) (_b1, beta not
// used), alpha op(A) op(B) (_b0, C never read).
#define ZMT_AVX512_HC_NOCOPY(name)                                                         \
  void zmt_blas_avx512_hc_dgemm_kernel_nocopy_##name(                                      \
      zmt_int m, zmt_int n, zmt_int k, const double* alpha, const double* a, zmt_int lda,  \
      const double* b, zmt_int ldb, const double* beta, double* c, zmt_int ldc)
ZMT_AVX512_HC_NOCOPY(NN_b0); ZMT_AVX512_HC_NOCOPY(NN_b1); ZMT_AVX512_HC_NOCOPY(NN_bn);
ZMT_AVX512_HC_NOCOPY(NT_b0); ZMT_AVX512_HC_NOCOPY(NT_b1); ZMT_AVX512_HC_NOCOPY(NT_bn);
ZMT_AVX512_HC_NOCOPY(TN_b0); ZMT_AVX512_HC_NOCOPY(TN_b1); ZMT_AVX512_HC_NOCOPY(TN_bn);
ZMT_AVX512_HC_NOCOPY(TT_b0); ZMT_AVX512_HC_NOCOPY(TT_b1); ZMT_AVX512_HC_NOCOPY(TT_bn);
#undef ZMT_AVX512_HC_NOCOPY

// Vector kernels of the avx512 set's sources under this set's names.
double zmt_blas_avx512_hc_damax(zmt_int n, const double* p);
std::int64_t zmt_blas_avx512_hc_dfind_idx(zmt_int n, const double* p, double v);
void zmt_blas_avx512_hc_dgemv_n_intrinsics(const zmt_int* m, const zmt_int* n,
                                           const double* alpha, const double* a,
                                           const zmt_int* lda, const double* x, double* y);
void zmt_blas_avx512_hc_dgemv_t_intrinsics(const zmt_int* m, const zmt_int* n,
                                           const double* alpha, const double* a,
                                           const zmt_int* lda, const double* x, double* y);
#define ZMT_AVX512_HC_TRSV(name)                                                      \
  void zmt_blas_avx512_hc_##name(const zmt_int* n, const double* a, const zmt_int* lda, \
                                 double* x, const zmt_int* incx)
ZMT_AVX512_HC_TRSV(dtrsv_unn); ZMT_AVX512_HC_TRSV(dtrsv_unu);
ZMT_AVX512_HC_TRSV(dtrsv_lnn); ZMT_AVX512_HC_TRSV(dtrsv_lnu);
ZMT_AVX512_HC_TRSV(dtrsv_utn); ZMT_AVX512_HC_TRSV(dtrsv_utu);
ZMT_AVX512_HC_TRSV(dtrsv_ltn); ZMT_AVX512_HC_TRSV(dtrsv_ltu);
#undef ZMT_AVX512_HC_TRSV

}  // extern "C"
