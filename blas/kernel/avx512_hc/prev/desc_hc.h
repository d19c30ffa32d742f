// The earlier program's many-core set in the descriptor design: its kernel
// table, descriptor routines, packers, packed 8x30 micro-kernels, blocked
// driver, small-k family and triangular-solve pieces. Plain declarations, so
// tests (built without the set's flags) can call them; only code built with
// AVX-512F may run them.
#pragma once

#include <cstdint>

#include "blas/kernel/common/desc/gemm_ker_entry.h"
#include "blas/kernel/common/kset_interface.h"

extern "C" {

extern const gemm_ker_entry zmt_avx512_hc_d_all_gemm_ker[];
extern const std::int32_t zmt_avx512_hc_d_opt_gemm_ker;

void zmt_blas_avx512_hc_dgemm_get_blks_size(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                            gemm_kernel_desc* desc);
int zmt_blas_avx512_hc_dgemm_get_bufs(int request, void** block, gemm_kernel_desc* desc);
void zmt_blas_avx512_hc_dgemm_free_bufs(void* block);
int zmt_blas_avx512_hc_dgemm_get_kernel_version(ZMT_KSET_GEMM_PARAMS, gemm_kernel_desc* desc);

// Packers of the descriptor: (rows, steps, source, ld, destination, panel
// length (not read), alpha) for A in 8-row micro-panels times alpha;
// (steps, columns, source, ld, destination, panel length (not read),
// ignored) for B in 30-column micro-panels. Depth padded to a multiple of 8.
#define ZMT_HC_COPY_(name)                                                              \
  void zmt_blas_avx512_hc_dgemm_##name(const zmt_int* x, const zmt_int* y, const double* src, \
                                       const zmt_int* ld, double* dst, const zmt_int* len,    \
                                       const double* scale)
ZMT_HC_COPY_(copyan);
ZMT_HC_COPY_(copyat);
ZMT_HC_COPY_(copybn);
ZMT_HC_COPY_(copybt);
#undef ZMT_HC_COPY_

// The copy routines behind the four slots: (sizes of the stored block,
// alpha or null, source, ld, destination, panel length (not read)), sizes by
// address. down8x8zzai: mblk x kblk of A, columns contiguous, times alpha
// (streaming stores when the destination is 64-byte aligned);
// right8x8zzai: kblk x mblk stored (A transposed), times alpha;
// right30x8zzoi: kblk x nblk of B; down30x8zzoi: nblk x kblk stored (B
// transposed); the B routines read no alpha.
#define ZMT_HC_DCOPY_(name)                                                                \
  void zmt_blas_avx512_hc_dcopy_##name(const zmt_int* rows, const zmt_int* cols,           \
                                       const double* alpha, const double* src,             \
                                       const zmt_int* ld, double* dst, const zmt_int* len)
ZMT_HC_DCOPY_(down8x8zzai);
ZMT_HC_DCOPY_(right8x8zzai);
ZMT_HC_DCOPY_(right30x8zzoi);
ZMT_HC_DCOPY_(down30x8zzoi);
#undef ZMT_HC_DCOPY_

// The extended copies (code 4096 only); copya_ext takes alpha as a twelfth
// argument (null: unscaled).
int zmt_blas_avx512_hc_dgemm_copya_ext(int code, const char* trans, const void*, const void*,
                                       const void*, const zmt_int* m, const zmt_int* k,
                                       const double* a, const zmt_int* lda, double* const* dests,
                                       const zmt_int* x11, const double* alpha);
int zmt_blas_avx512_hc_dgemm_copyb_ext(int code, const char* trans, const void*, const void*,
                                       const void*, const zmt_int* k, const zmt_int* n,
                                       const double* b, const zmt_int* ldb, double* const* dests,
                                       const zmt_int* x11, const double* alpha);

// The kernel step and the packed micro-kernels (15 arguments; only m, n, k,
// the two panel sets, c and ldc are read; k is rounded up to 8).
#define ZMT_HC_KER_(name)                                                                      \
  void zmt_blas_avx512_hc_##name(const char* transa, const char* transb, const zmt_int* m,     \
                                 const zmt_int* n, const zmt_int* k, const double* alpha,      \
                                 const double* a, const zmt_int* a_len, const double* b,       \
                                 const zmt_int* b_len, const double* beta, double* c,          \
                                 const zmt_int* ldc, double* work, std::int32_t mode)
ZMT_HC_KER_(dgemm_ker0);
ZMT_HC_KER_(dgemm_kernel_0);
ZMT_HC_KER_(dgemm_kernel_0_b0);
#undef ZMT_HC_KER_

// The micro-kernels of one tile of at most 8 x 30: (A panel, B panel, C
// tile, successor A and B panels (prefetched only), ldc in bytes, padded
// depth (a positive multiple of 8), columns 0..30, rows 1..8). The A panel
// must be 64-byte aligned.
#define ZMT_HC_MICRO_(name)                                                                  \
  void zmt_blas_avx512_hc_dgemm_##name(const double* a, const double* b, double* c,          \
                                       const double* a_next, const double* b_next,           \
                                       zmt_int ldc_bytes, zmt_int kpad, zmt_int n_cols,      \
                                       zmt_int m_rows)
ZMT_HC_MICRO_(kernel_regular);
ZMT_HC_MICRO_(kernel_regular_b0);
ZMT_HC_MICRO_(kernel_special);
ZMT_HC_MICRO_(kernel_special_b0);
#undef ZMT_HC_MICRO_

void zmt_blas_avx512_hc_xdgemm(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen);
int zmt_blas_avx512_hc_xdgemm_par(ZMT_KSET_GEMM_PARAMS, int version, gemm_kernel_desc* desc,
                                  zmt_strlen, zmt_strlen);
void zmt_blas_avx512_hc_dgemm_mscale(const zmt_int* m, const zmt_int* n, const double* beta,
                                     double* c, const zmt_int* ldc);
void zmt_blas_avx512_hc_dgemm_pst(ZMT_KSET_GEMM_PARAMS);

// The small-k family: the dispatcher (k <= 0 to K = 2, k > 10 returns) and
// one member per depth.
#define ZMT_HC_SM_(name) \
  void zmt_blas_avx512_hc_dgemm_##name(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen)
ZMT_HC_SM_(sm_01_10);
ZMT_HC_SM_(sm_01); ZMT_HC_SM_(sm_02); ZMT_HC_SM_(sm_03); ZMT_HC_SM_(sm_04); ZMT_HC_SM_(sm_05);
ZMT_HC_SM_(sm_06); ZMT_HC_SM_(sm_07); ZMT_HC_SM_(sm_08); ZMT_HC_SM_(sm_09); ZMT_HC_SM_(sm_10);
#undef ZMT_HC_SM_

// The TRSM leaves' triangle packing (side, uplo, transa, diag, order, A,
// lda, buffer) and micro-kernels (order, lanes to solve (a multiple of 8 or
// 16), packed triangle, workspace, B, ldb): r/l side, u (forward) or l
// (backward) walk, u/n diagonal, 8 or 16 lanes per pass.
void zmt_blas_avx512_hc_dtrsm_copya_a8(const char* side, const char* uplo, const char* transa,
                                       const char* diag, const zmt_int* n, const double* a,
                                       const zmt_int* lda, double* buffer);
#define ZMT_HC_TRSM_KER_(name)                                                              \
  void zmt_blas_avx512_hc_dtrsm_ker_##name(const zmt_int* n, const zmt_int* m,             \
                                           const double* packed, double* work, double* b,  \
                                           const zmt_int* ldb)
#define ZMT_HC_TRSM_KER_PAIR_(name) ZMT_HC_TRSM_KER_(name##_a8_b8); ZMT_HC_TRSM_KER_(name##_a8_b16)
ZMT_HC_TRSM_KER_PAIR_(ruu); ZMT_HC_TRSM_KER_PAIR_(run); ZMT_HC_TRSM_KER_PAIR_(rlu);
ZMT_HC_TRSM_KER_PAIR_(rln); ZMT_HC_TRSM_KER_PAIR_(llu); ZMT_HC_TRSM_KER_PAIR_(lln);
ZMT_HC_TRSM_KER_PAIR_(luu); ZMT_HC_TRSM_KER_PAIR_(lun);
#undef ZMT_HC_TRSM_KER_PAIR_
#undef ZMT_HC_TRSM_KER_

// The unpacked triangular solve (alpha applied, no work memory).
void zmt_blas_avx512_hc_dtrsm_pst(const char* side, const char* uplo, const char* transa,
                                  const char* diag, const zmt_int* m, const zmt_int* n,
                                  const double* alpha, const double* a, const zmt_int* lda,
                                  double* b, const zmt_int* ldb, zmt_strlen, zmt_strlen,
                                  zmt_strlen, zmt_strlen);

}  // extern "C"
