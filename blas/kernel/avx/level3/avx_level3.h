// The avx set's packed GEMM machinery: the descriptor table's routines,
// packers, packed kernels, the unpacked GEMM, C scaling and the small-matrix
// kernels. 64-bit forms (8x4 register tiles).
#pragma once

#include <cstdint>

#include "blas/kernel/common/desc/gemm_ker_entry.h"
#include "blas/kernel/common/kset_interface.h"

extern "C" {

extern const gemm_ker_entry zmt_avx_d_all_gemm_ker[];
extern const std::int32_t zmt_avx_d_opt_gemm_ker;

// Block sizes, buffers, kernel entry and loop order of the descriptor.
void zmt_blas_avx_dgemm_get_blks_size(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                      gemm_kernel_desc* desc);
int zmt_blas_avx_dgemm_get_bufs(int request, void** block, gemm_kernel_desc* desc);
void zmt_blas_avx_dgemm_ker0(const char* transa, const char* transb, const zmt_int* m,
                             const zmt_int* n, const zmt_int* k, const double* alpha,
                             const double* a, const zmt_int* a_layout, const double* b,
                             const zmt_int* b_layout, const double* beta, double* c,
                             const zmt_int* ldc, double* ext, std::int32_t mode);
int zmt_blas_avx_dgemm_get_kernel_version(const char* transa, const char* transb,
                                          const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                          const double* alpha, const double* a,
                                          const zmt_int* lda, const double* b,
                                          const zmt_int* ldb, const double* beta, double* c,
                                          const zmt_int* ldc, gemm_kernel_desc* desc);
void zmt_blas_avx_dgemm_free_bufs(void* block);

// Packers: A in strips of 8 rows (then 4, 2, 1), times alpha; B in strips
// of 4 columns (then 2, 1), unscaled; both depth-major, back to back. The
// layout argument is not read.
void zmt_blas_avx_dgemm_copyan(const zmt_int* m, const zmt_int* k, const double* a,
                               const zmt_int* lda, double* dst, const zmt_int* layout,
                               const double* alpha);
void zmt_blas_avx_dgemm_copyat(const zmt_int* m, const zmt_int* k, const double* a,
                               const zmt_int* lda, double* dst, const zmt_int* layout,
                               const double* alpha);
void zmt_blas_avx_dgemm_copybn(const zmt_int* k, const zmt_int* n, const double* b,
                               const zmt_int* ldb, double* dst, const zmt_int* layout,
                               const double* unused);
void zmt_blas_avx_dgemm_copybt(const zmt_int* k, const zmt_int* n, const double* b,
                               const zmt_int* ldb, double* dst, const zmt_int* layout,
                               const double* unused);
// Packers of the kernel's extended interface (layout code 4096 only).
int zmt_blas_avx_dgemm_copya_ext(int layout_code, const char* trans, const void*, const void*,
                                 const void*, const zmt_int* m, const zmt_int* k, const double* a,
                                 const zmt_int* lda, double* const* dst, const zmt_int* stride);
int zmt_blas_avx_dgemm_copyb_ext(int layout_code, const char* trans, const void*, const void*,
                                 const void*, const zmt_int* k, const zmt_int* n, const double* b,
                                 const zmt_int* ldb, double* const* dst, const zmt_int* stride,
                                 const double* alpha);

// Packed kernels: C (+)= packed A * packed B over m x n, depth k.
#define ZMT_AVX_PACKED_KERNEL(name)                                                          \
  void zmt_blas_avx_dgemm_##name(const zmt_int* m, const zmt_int* n, const zmt_int* k,      \
                                 const double* alpha, const double* a, const double* b,     \
                                 double* c, zmt_int ldc);
ZMT_AVX_PACKED_KERNEL(kernel_0)
ZMT_AVX_PACKED_KERNEL(kernel_0_b0)
ZMT_AVX_PACKED_KERNEL(kernel_1_0)
ZMT_AVX_PACKED_KERNEL(kernel_1_0_b0)
#undef ZMT_AVX_PACKED_KERNEL

// The unpacked GEMM for edge sizes and the buffer-less fallback.
void zmt_blas_avx_dgemm_pst(ZMT_KSET_GEMM_PARAMS);

// Small-matrix GEMM for depth 1..10 and the dispatcher on k.
#define ZMT_AVX_SM(name) \
  void zmt_blas_avx_dgemm_##name(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen);
ZMT_AVX_SM(sm_01) ZMT_AVX_SM(sm_02) ZMT_AVX_SM(sm_03) ZMT_AVX_SM(sm_04) ZMT_AVX_SM(sm_05)
ZMT_AVX_SM(sm_06) ZMT_AVX_SM(sm_07) ZMT_AVX_SM(sm_08) ZMT_AVX_SM(sm_09) ZMT_AVX_SM(sm_10)
ZMT_AVX_SM(sm_01_10)
#undef ZMT_AVX_SM

// The no-copy GEMM: the dispatcher and its twelve kernels, each taking the
// thirteen GEMM arguments (the kernels' names fix the letters, the fixed
// sizes fix m and k, and the _b0 forms never read beta or C).
void zmt_blas_avx_dgemm_nocopy(ZMT_KSET_GEMM_PARAMS);
#define ZMT_AVX_NOCOPY(name) void zmt_blas_avx_dgemm_nocopy_##name(ZMT_KSET_GEMM_PARAMS);
ZMT_AVX_NOCOPY(anbn) ZMT_AVX_NOCOPY(anbn_b0) ZMT_AVX_NOCOPY(anbt) ZMT_AVX_NOCOPY(anbt_b0)
ZMT_AVX_NOCOPY(atbn) ZMT_AVX_NOCOPY(atbn_b0) ZMT_AVX_NOCOPY(atbt) ZMT_AVX_NOCOPY(atbt_b0)
ZMT_AVX_NOCOPY(anbn_meq6_keq6) ZMT_AVX_NOCOPY(anbn_meq6_keq6_b0)
// (the earlier release defines the m = k = 6 pair only)
ZMT_AVX_NOCOPY(anbn_meq9_keq9_b0) ZMT_AVX_NOCOPY(anbn_meq12_keq12_b0)
#undef ZMT_AVX_NOCOPY

}  // extern "C"
