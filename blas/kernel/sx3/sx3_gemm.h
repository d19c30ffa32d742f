// The sx3 set's packed GEMM machinery in the 64-bit builds: block sizes and
// the one allocation of a call's buffers, the packing of A blocks, B panels
// and the extension operands, the sixteen 2x8 packed kernels (two families
// of eight that differ only in scheduling), the edge kernel for an odd last
// row, and the two kernel entries that run one block of C.
//
// Packed A block: 2-row blocks, block p at p*S doubles, step s of it the
// pair alpha*op(A)(2p, s), alpha*op(A)(2p+1, s) at 2s; kp = k rounded up to
// 4 steps, padding steps and an odd block's second element 0.0.
// Packed B: 8-column panels, panel q at q*S doubles, step s of it the eight
// values at 8s; then, directly one after the other from floor(n/8)*S, a
// 4-column panel when 4 or more columns remain and a last panel of the 1 to
// 3 columns left, 2 doubles wide (1, 2 columns) or 4 (3 columns), the fill
// 0.0; padding steps 0.0 across each panel's width.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blas/kernel/common/desc/gemm_ker_entry.h"
#include "blas/kernel/common/desc/gemm_kernel_desc.h"

// Declared for both programs; the 32-bit one has a single descriptor, no
// second kernel family, extension packers or small-matrix family.
extern "C" {

extern const gemm_ker_entry zmt_sx3_d_all_gemm_ker[];
extern const std::int32_t zmt_sx3_d_opt_gemm_ker[];

void zmt_blas_sx3_dgemm_get_blks_size(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                      gemm_kernel_desc* desc);
int zmt_blas_sx3_dgemm_get_bufs(int code, void** raw, gemm_kernel_desc* desc);
int zmt_blas_sx3_dgemm_get_bufs_size(int code, int how, const zmt_int* m, const zmt_int* n,
                                     const zmt_int* k, gemm_kernel_desc* desc);
void zmt_blas_sx3_dgemm_free_bufs(void* raw);
void zmt_blas_sx3_dgemm_zero_desc(gemm_kernel_desc* desc);
void zmt_blas_sx3_dgemm_get_optimal_kernel(gemm_kernel_desc* desc);
void zmt_blas_sx3_dgemm_set_blks_size(zmt_int mb, zmt_int nb, zmt_int kb, gemm_kernel_desc* desc);
void zmt_blas_sx3_dgemm_mscale(const zmt_int* m, const zmt_int* n, const double* beta, double* c,
                               const zmt_int* ldc);

#define ZMT_SX3_COPY_ARGS                                                             \
  const zmt_int *m_or_k, const zmt_int *k_or_n, const double *src, const zmt_int *ld, \
      double *buf, const zmt_int *stride, const double *alpha
void zmt_blas_sx3_dgemm_copyan(ZMT_SX3_COPY_ARGS);
void zmt_blas_sx3_dgemm_copyat(ZMT_SX3_COPY_ARGS);
void zmt_blas_sx3_dgemm_copybn(ZMT_SX3_COPY_ARGS);
void zmt_blas_sx3_dgemm_copybt(ZMT_SX3_COPY_ARGS);
#undef ZMT_SX3_COPY_ARGS

int zmt_blas_sx3_dgemm_copya_ext(std::int32_t request, const char* trans, const void*,
                                 const void*, const void*, const zmt_int* m, const zmt_int* k,
                                 const double* a, const zmt_int* lda, double* const* bufs,
                                 const zmt_int* stride);
int zmt_blas_sx3_dgemm_copyb_ext(std::int32_t request, const char* trans, const void*,
                                 const void*, const void*, const zmt_int* k, const zmt_int* n,
                                 const double* b, const zmt_int* ldb, double* const* bufs,
                                 const zmt_int* stride, const double* alpha);

#define ZMT_SX3_KERNEL_ARGS                                                                  \
  const char *transa, const char *transb, const zmt_int *m, const zmt_int *n, const zmt_int *k, \
      const double *alpha, const double *a, const zmt_int *lda, const double *b,               \
      const zmt_int *ldb, const double *beta, double *c, const zmt_int *ldc
#define ZMT_SX3_KERNEL_DECLARE_(family)                                 \
  void zmt_blas_sx3_dgemm_##family##_0_0(ZMT_SX3_KERNEL_ARGS, double*);    \
  void zmt_blas_sx3_dgemm_##family##_0_0_b0(ZMT_SX3_KERNEL_ARGS, double*); \
  void zmt_blas_sx3_dgemm_##family##_0_1(ZMT_SX3_KERNEL_ARGS, double*);    \
  void zmt_blas_sx3_dgemm_##family##_0_1_b0(ZMT_SX3_KERNEL_ARGS, double*); \
  void zmt_blas_sx3_dgemm_##family##_1_0(ZMT_SX3_KERNEL_ARGS, double*);    \
  void zmt_blas_sx3_dgemm_##family##_1_0_b0(ZMT_SX3_KERNEL_ARGS, double*); \
  void zmt_blas_sx3_dgemm_##family##_1_1(ZMT_SX3_KERNEL_ARGS, double*);    \
  void zmt_blas_sx3_dgemm_##family##_1_1_b0(ZMT_SX3_KERNEL_ARGS, double*);
ZMT_SX3_KERNEL_DECLARE_(kernel)
ZMT_SX3_KERNEL_DECLARE_(ker1)
#undef ZMT_SX3_KERNEL_DECLARE_

void zmt_blas_sx3_dgemm_ker0_pst(ZMT_SX3_KERNEL_ARGS, std::int32_t mode);
void zmt_blas_sx3_dgemm_ker0(ZMT_SX3_KERNEL_ARGS, double* ext, std::int32_t mode);
void zmt_blas_sx3_dgemm_ker1(ZMT_SX3_KERNEL_ARGS, double* ext, std::int32_t mode);

// GEMM front helpers, the blocked driver, the unpacked GEMM and the
// small-matrix dispatcher.
int zmt_blas_sx3_dgemm_get_kernel_version(ZMT_SX3_KERNEL_ARGS, gemm_kernel_desc* desc);
int zmt_blas_sx3_xdgemm_par(ZMT_SX3_KERNEL_ARGS, int kernel_version, gemm_kernel_desc* desc,
                            std::size_t, std::size_t);
void zmt_blas_sx3_dgemm_pst(ZMT_SX3_KERNEL_ARGS);
void zmt_blas_sx3_dgemm_sm_01_10(ZMT_SX3_KERNEL_ARGS, std::size_t, std::size_t);
void zmt_blas_sx3_dtrsm_pst(const char* side, const char* uplo, const char* transa,
                            const char* diag, const zmt_int* m, const zmt_int* n,
                            const double* alpha, const double* a, const zmt_int* lda, double* b,
                            const zmt_int* ldb, std::size_t, std::size_t, std::size_t,
                            std::size_t);
#undef ZMT_SX3_KERNEL_ARGS

}  // extern "C"
