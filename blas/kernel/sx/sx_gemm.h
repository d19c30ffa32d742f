// The sx set's unpacked GEMM and scaling pass, and its packed GEMM machinery
// in the 64-bit builds: its two kernel
// descriptors (plain for SSSE3 processors, qtw for SSE4.1 ones), their block
// sizes and buffers, the packing of A blocks, B panels and split complex
// operands, the 4x4 micro-kernels, the edge kernels for the 1 to 3 rows left
// over, and the kernel entries that run one block of C.
//
// Packed A block: 4-row panels, panel p at p*S doubles, step s of it the
// four rows' alpha*op(A) values at 4s, kpad = k rounded up to 4 steps, the
// padding steps and missing rows 0.0. Packed B panel: 4-column groups, group
// q at q*S doubles, step s of it the four columns' values at 4s; a last
// group of w = n mod 4 columns is W wide (plain W = w; qtw W = 2 for w <= 2,
// 4 for w = 3, spare slots 0.0).
#pragma once

#include <cstddef>
#include <cstdint>

#include "blas/kernel/common/desc/gemm_ker_entry.h"
#include "blas/kernel/common/desc/gemm_kernel_desc.h"

extern "C" {
// The unpacked GEMM and the scaling pass (both programs).
void zmt_blas_sx_dgemm_pst(const char* transa, const char* transb, const zmt_int* m,
                           const zmt_int* n, const zmt_int* k, const double* alpha,
                           const double* a, const zmt_int* lda, const double* b,
                           const zmt_int* ldb, const double* beta, double* c, const zmt_int* ldc);
void zmt_blas_sx_dgemm_mscale(const zmt_int* m, const zmt_int* n, const double* beta, double* c,
                              const zmt_int* ldc);
}

// Declared for both programs; the 32-bit program has no extension packers,
// beta-zero or qtw micro-kernels of its own and no small-matrix family.
extern "C" {

extern const gemm_ker_entry zmt_sx_d_all_gemm_ker[2];
extern const std::int32_t zmt_sx_d_opt_gemm_ker[2];

void zmt_blas_sx_dgemm_get_blks_size(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                     gemm_kernel_desc* desc);
void zmt_blas_sx_dgemm_get_blks_size_qtw(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                         gemm_kernel_desc* desc);
int zmt_blas_sx_dgemm_get_bufs_size(int code, int how, const zmt_int* m, const zmt_int* n,
                                    const zmt_int* k, gemm_kernel_desc* desc);
int zmt_blas_sx_dgemm_get_bufs(int code, void** raw, gemm_kernel_desc* desc);
void zmt_blas_sx_dgemm_free_bufs(void* raw);

#define ZMT_SX_COPY_ARGS                                                              \
  const zmt_int *m_or_k, const zmt_int *k_or_n, const double *src, const zmt_int *ld, \
      double *buf, const zmt_int *stride, const double *alpha
void zmt_blas_sx_dgemm_copyan(ZMT_SX_COPY_ARGS);
void zmt_blas_sx_dgemm_copyan_qtw(ZMT_SX_COPY_ARGS);
void zmt_blas_sx_dgemm_copyan_ker0(ZMT_SX_COPY_ARGS);
void zmt_blas_sx_dgemm_copyan_qtw_ker0(ZMT_SX_COPY_ARGS);
void zmt_blas_sx_dgemm_copyat(ZMT_SX_COPY_ARGS);
void zmt_blas_sx_dgemm_copyat_qtw(ZMT_SX_COPY_ARGS);
void zmt_blas_sx_dgemm_copybn(ZMT_SX_COPY_ARGS);
void zmt_blas_sx_dgemm_copybn_0(ZMT_SX_COPY_ARGS);
void zmt_blas_sx_dgemm_copybn_1(ZMT_SX_COPY_ARGS);
void zmt_blas_sx_dgemm_copybt(ZMT_SX_COPY_ARGS);
void zmt_blas_sx_dgemm_copybt_0(ZMT_SX_COPY_ARGS);
void zmt_blas_sx_dgemm_copybt_1(ZMT_SX_COPY_ARGS);
void zmt_blas_sx_dgemm_copybn_qtw(ZMT_SX_COPY_ARGS);
void zmt_blas_sx_dgemm_copybt_qtw(ZMT_SX_COPY_ARGS);
#undef ZMT_SX_COPY_ARGS

#define ZMT_SX_EXTA_ARGS                                                              \
  std::int32_t split, const char *trans, const void *, const void *, const void *,    \
      const zmt_int *m, const zmt_int *k, const double *a, const zmt_int *lda,        \
      double *const *bufs, const zmt_int *stride
#define ZMT_SX_EXTB_ARGS                                                              \
  std::int32_t split, const char *trans, const void *, const void *, const void *,    \
      const zmt_int *k, const zmt_int *n, const double *b, const zmt_int *ldb,        \
      double *const *bufs, const zmt_int *stride, const double *alpha
int zmt_blas_sx_dgemm_copya_ext(ZMT_SX_EXTA_ARGS);
int zmt_blas_sx_dgemm_copya_ext_qtw(ZMT_SX_EXTA_ARGS);
int zmt_blas_sx_dgemm_copyb_ext(ZMT_SX_EXTB_ARGS);
int zmt_blas_sx_dgemm_copyb_ext_qtw(ZMT_SX_EXTB_ARGS);
#undef ZMT_SX_EXTA_ARGS
#undef ZMT_SX_EXTB_ARGS

// Micro-kernels: m a multiple of 4; C := C + A*B (or A*B for _b0).
#define ZMT_SX_MICRO_ARGS                                                                    \
  const char *transa, const char *transb, const zmt_int *m, const zmt_int *n, const zmt_int *k, \
      const double *alpha, const double *a, const zmt_int *a_stride, const double *b,          \
      const zmt_int *ldb, const double *beta, double *c, const zmt_int *ldc, double *work
void zmt_blas_sx_dgemm_ker0_0(ZMT_SX_MICRO_ARGS);
void zmt_blas_sx_dgemm_ker0_0_b0(ZMT_SX_MICRO_ARGS);
void zmt_blas_sx_dgemm_ker0_1(ZMT_SX_MICRO_ARGS);
void zmt_blas_sx_dgemm_ker0_1_b0(ZMT_SX_MICRO_ARGS);
void zmt_blas_sx_dgemm_qtw_ker0_0_0(ZMT_SX_MICRO_ARGS);
void zmt_blas_sx_dgemm_qtw_ker0_0_0_b0(ZMT_SX_MICRO_ARGS);
void zmt_blas_sx_dgemm_qtw_ker0_0_1(ZMT_SX_MICRO_ARGS);
void zmt_blas_sx_dgemm_qtw_ker0_0_1_b0(ZMT_SX_MICRO_ARGS);
void zmt_blas_sx_dgemm_qtw_ker0_1_0(ZMT_SX_MICRO_ARGS);
void zmt_blas_sx_dgemm_qtw_ker0_1_0_b0(ZMT_SX_MICRO_ARGS);
void zmt_blas_sx_dgemm_qtw_ker0_1_1(ZMT_SX_MICRO_ARGS);
void zmt_blas_sx_dgemm_qtw_ker0_1_1_b0(ZMT_SX_MICRO_ARGS);
#undef ZMT_SX_MICRO_ARGS

// Edge kernels (1 to 3 rows) and kernel entries.
#define ZMT_SX_EDGE_ARGS                                                                     \
  const char *transa, const char *transb, const zmt_int *m, const zmt_int *n, const zmt_int *k, \
      const double *alpha, const double *a, const zmt_int *a_stride, const double *b,          \
      const zmt_int *ldb, const double *beta, double *c, const zmt_int *ldc
void zmt_blas_sx_dgemm_ker0_pst(ZMT_SX_EDGE_ARGS, std::int32_t b_code);
void zmt_blas_sx_dgemm_qtw_ker0_pst(ZMT_SX_EDGE_ARGS, std::int32_t b_code);
void zmt_blas_sx_dgemm_ker0(ZMT_SX_EDGE_ARGS, double* work, std::int32_t b_code);
void zmt_blas_sx_dgemm_ker0_qtw(ZMT_SX_EDGE_ARGS, double* work, std::int32_t b_code);
#undef ZMT_SX_EDGE_ARGS

// GEMM front helpers and the small-matrix family.
int zmt_blas_sx_dgemm_get_kernel_version(const char* transa, const char* transb, const zmt_int* m,
                                         const zmt_int* n, const zmt_int* k, const double* alpha,
                                         const double* a, const zmt_int* lda, const double* b,
                                         const zmt_int* ldb, const double* beta, double* c,
                                         const zmt_int* ldc, gemm_kernel_desc* desc);
#define ZMT_SX_SM(name)                                                                      \
  void zmt_blas_sx_dgemm_##name(const char* transa, const char* transb, const zmt_int* m,   \
                                const zmt_int* n, const zmt_int* k, const double* alpha,    \
                                const double* a, const zmt_int* lda, const double* b,       \
                                const zmt_int* ldb, const double* beta, double* c,          \
                                const zmt_int* ldc, std::size_t, std::size_t);
ZMT_SX_SM(sm_01) ZMT_SX_SM(sm_02) ZMT_SX_SM(sm_03) ZMT_SX_SM(sm_04) ZMT_SX_SM(sm_05)
ZMT_SX_SM(sm_06) ZMT_SX_SM(sm_07) ZMT_SX_SM(sm_08) ZMT_SX_SM(sm_09) ZMT_SX_SM(sm_10)
ZMT_SX_SM(sm_01_10)
#undef ZMT_SX_SM

}  // extern "C"
