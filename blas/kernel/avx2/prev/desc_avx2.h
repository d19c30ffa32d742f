// The earlier program's avx2 set in the descriptor design: its kernel
// table, descriptor routines, packers and packed-kernel entry, the blocked
// driver and the DGEMM entry's road. Plain declarations, so tests (built
// without the set's flags) can call them; only code built with AVX2 and FMA
// may run them.
#pragma once

#include <cstdint>

#include "blas/kernel/common/desc/gemm_ker_entry.h"
#include "blas/kernel/common/kset_interface.h"

extern "C" {

extern const gemm_ker_entry zmt_avx2_d_all_gemm_ker[];
extern const std::int32_t zmt_avx2_d_opt_gemm_ker;

// Descriptor routines (the kernel-set entries among them are declared by
// the entry list as well).
void zmt_blas_avx2_dgemm_zero_desc(gemm_kernel_desc* desc);
void zmt_blas_avx2_dgemm_get_optimal_kernel(gemm_kernel_desc* desc);
void zmt_blas_avx2_dgemm_set_blks_size(zmt_int mb, zmt_int nb, zmt_int kb, gemm_kernel_desc* desc);
int zmt_blas_avx2_dgemm_get_bufs_size(int request, int size_mode, const zmt_int* m,
                                      const zmt_int* n, const zmt_int* k, gemm_kernel_desc* desc);
void zmt_blas_avx2_dgemm_get_blks_size(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                       gemm_kernel_desc* desc);
int zmt_blas_avx2_dgemm_get_bufs(int request, void** block, gemm_kernel_desc* desc);
void zmt_blas_avx2_dgemm_free_bufs(void* block);
int zmt_blas_avx2_dgemm_get_kernel_version(ZMT_KSET_GEMM_PARAMS, gemm_kernel_desc* desc);

// Packers of the descriptor: (extent, depth, source, ld, destination, panel
// step (not read), alpha) for A, (depth, extent, source, ld, destination,
// panel step (not read), ignored) for B. A in row panels of 12 (then 8, 4,
// 2, 1) times alpha, B in column panels of 4 (then 2, 1).
void zmt_blas_avx2_dgemm_copyan(const zmt_int* m, const zmt_int* k, const double* a,
                                const zmt_int* lda, double* dst, const zmt_int* step,
                                const double* alpha);
void zmt_blas_avx2_dgemm_copyat(const zmt_int* m, const zmt_int* k, const double* a,
                                const zmt_int* lda, double* dst, const zmt_int* step,
                                const double* alpha);
void zmt_blas_avx2_dgemm_copybn(const zmt_int* k, const zmt_int* n, const double* b,
                                const zmt_int* ldb, double* dst, const zmt_int* step,
                                const double* unused);
void zmt_blas_avx2_dgemm_copybt(const zmt_int* k, const zmt_int* n, const double* b,
                                const zmt_int* ldb, double* dst, const zmt_int* step,
                                const double* unused);
// The packed-kernel entry: kernel_0_b0 for a beta of exactly 0, kernel_0
// otherwise; letters, alpha, steps, extension buffer and mode not read.
void zmt_blas_avx2_dgemm_ker0(const char* transa, const char* transb, const zmt_int* m,
                              const zmt_int* n, const zmt_int* k, const double* alpha,
                              const double* a, const zmt_int* a_step, const double* b,
                              const zmt_int* b_step, const double* beta, double* c,
                              const zmt_int* ldc, double* ext, std::int32_t mode);
// Packers of the extended interface (mode 4096 only).
int zmt_blas_avx2_dgemm_copya_ext(int mode, const char* trans, const void*, const void*,
                                  const void*, const zmt_int* m, const zmt_int* k,
                                  const double* a, const zmt_int* lda, double* const* dst,
                                  const zmt_int* stride);
int zmt_blas_avx2_dgemm_copyb_ext(int mode, const char* trans, const void*, const void*,
                                  const void*, const zmt_int* k, const zmt_int* n,
                                  const double* b, const zmt_int* ldb, double* const* dst,
                                  const zmt_int* stride, const double* alpha);

void zmt_blas_avx2_dgemm_mscale(const zmt_int* m, const zmt_int* n, const double* beta,
                                double* c, const zmt_int* ldc);

// The DGEMM entry and the blocked driver.
void zmt_blas_avx2_xdgemm(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen);
int zmt_blas_avx2_xdgemm_par(ZMT_KSET_GEMM_PARAMS, int version, gemm_kernel_desc* desc,
                             zmt_strlen, zmt_strlen);

// The DTRSM entry (blas/kernel/avx2/trsm_small.cpp): the recursive solve with
// every update through the blocked driver.
void zmt_blas_avx2_xdtrsm(const char* side, const char* uplo, const char* transa, const char* diag,
                          const zmt_int* m, const zmt_int* n, const double* alpha, const double* a,
                          const zmt_int* lda, double* b, const zmt_int* ldb, zmt_strlen, zmt_strlen,
                          zmt_strlen, zmt_strlen);

// Matrix-vector product y := alpha op(A) x + beta y (all by address) and
// its transposed kernel for contiguous x and m a positive multiple of 4
// (y(j) += alpha A(:, j)**T x through the lanes `mask` selects).
void zmt_blas_avx2_xdgemv(const char* trans, const zmt_int* m, const zmt_int* n,
                          const double* alpha, const double* a, const zmt_int* lda,
                          const double* x, const zmt_int* incx, const double* beta, double* y,
                          const zmt_int* incy, zmt_strlen);
void zmt_blas_avx2_dgemvt11(const char* trans, const zmt_int* m, const zmt_int* n,
                            const double* alpha, const double* a, const zmt_int* lda,
                            const double* x, const zmt_int* incx, const double* beta, double* y,
                            const zmt_int* incy, const double* mask);

// Rank-one update A := alpha x y**T + A (all by address).
void zmt_blas_avx2_dger(const zmt_int* m, const zmt_int* n, const double* alpha, const double* x,
                        const zmt_int* incx, const double* y, const zmt_int* incy, double* a,
                        const zmt_int* lda);

// The no-copy driver and its kernels (thirteen GEMM arguments by address):
// _b0 kernels read neither beta nor C.
#define ZMT_AVX2_NOCOPY_FN(name) void zmt_blas_avx2_##name(ZMT_KSET_GEMM_PARAMS);
ZMT_AVX2_NOCOPY_FN(dgemm_nocopy)
ZMT_AVX2_NOCOPY_FN(dgemm_nocopy_anbn)
ZMT_AVX2_NOCOPY_FN(dgemm_nocopy_anbn_b0)
ZMT_AVX2_NOCOPY_FN(dgemm_nocopy_anbt)
ZMT_AVX2_NOCOPY_FN(dgemm_nocopy_anbt_b0)
ZMT_AVX2_NOCOPY_FN(dgemm_nocopy_atbn)
ZMT_AVX2_NOCOPY_FN(dgemm_nocopy_atbn_b0)
ZMT_AVX2_NOCOPY_FN(dgemm_nocopy_atbt)
ZMT_AVX2_NOCOPY_FN(dgemm_nocopy_atbt_b0)
#undef ZMT_AVX2_NOCOPY_FN

// The small-matrix family: members for depths 1 to 10 (k only compared
// with 0; two trailing letter lengths, not read) and their dispatcher.
#define ZMT_AVX2_SM_FN(name) \
  void zmt_blas_avx2_dgemm_##name(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen);
ZMT_AVX2_SM_FN(sm_01)
ZMT_AVX2_SM_FN(sm_02)
ZMT_AVX2_SM_FN(sm_03)
ZMT_AVX2_SM_FN(sm_04)
ZMT_AVX2_SM_FN(sm_05)
ZMT_AVX2_SM_FN(sm_06)
ZMT_AVX2_SM_FN(sm_07)
ZMT_AVX2_SM_FN(sm_08)
ZMT_AVX2_SM_FN(sm_09)
ZMT_AVX2_SM_FN(sm_10)
#undef ZMT_AVX2_SM_FN
void zmt_blas_avx2_dgemm_sm_01_10(ZMT_KSET_GEMM_PARAMS);

// Roads of one DGEMM call (the entry's choice, readable by tests).
enum zmt_avx2_prev_road {
  zmt_avx2_road_none = 0,
  zmt_avx2_road_nocopy = 1,
  zmt_avx2_road_small = 2,
  zmt_avx2_road_blocked = 3,  // the packed road (it may still end unpacked)
};
int zmt_blas_avx2_dgemm_road(const char* transa, const char* transb, zmt_int m, zmt_int n,
                             zmt_int k, double alpha, double beta);

}  // extern "C"
