// The avx512 set's level-3 framework routines, for its tests.
#pragma once

#include <cstdint>

#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/common/kset_interface.h"
#include "blas/level3/level3.h"

ZMT_KSET_DECLARE_SET(avx512)

extern "C" {
void zmt_blas_avx512_dgemm_initialize_strategy(gemm_strategy* s);
void zmt_blas_avx512_dtrxm_initialize_buffers(int side, blas_matrix_desc* a, blas_matrix_desc* b,
                                              gemm_strategy* s, gemm_buffers* buf);
int zmt_blas_avx512_dgemm_get_bufs(gemm_buffers* buf);
int zmt_blas_avx512_dgemm_get_bufs_pack(gemm_buffers* buf);
int zmt_blas_avx512_dgemm_set_bufs_pack(void* memory, gemm_buffers* buf);
void zmt_blas_avx512_dgemm_free_bufs(gemm_buffers* buf);
void zmt_blas_avx512_dgemm_copyan(const blas_matrix_desc* src, blas_matrix_desc* dst,
                                  const double* alpha, const std::int64_t* offset);
void zmt_blas_avx512_dgemm_copyat(const blas_matrix_desc* src, blas_matrix_desc* dst,
                                  const double* alpha, const std::int64_t* offset);
void zmt_blas_avx512_dgemm_copybn(const blas_matrix_desc* src, blas_matrix_desc* dst,
                                  const double* alpha, const std::int64_t* offset);
void zmt_blas_avx512_dgemm_copybt(const blas_matrix_desc* src, blas_matrix_desc* dst,
                                  const double* alpha, const std::int64_t* offset);
int zmt_blas_avx512_d_generic_fullacopybcopy(op_params* op, blas_matrix_desc* a,
                                             blas_matrix_desc* b, blas_matrix_desc* c,
                                             gemm_buffers* buf, kernel_info* kinfo);
int zmt_blas_avx512_xdgemm_acopiedbcopy(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                        blas_matrix_desc* c, gemm_buffers* buf,
                                        kernel_info* kinfo);
int zmt_blas_avx512_xdgemm_nocopy_driver(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                         blas_matrix_desc* c, gemm_buffers* buf,
                                         kernel_info* kinfo);
// Triangular solves and products (TRSM, TRMM).
#define ZMT_T_TRX_DRIVER(name)                                                              \
  int zmt_blas_avx512_##name(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,      \
                             blas_matrix_desc* c, gemm_buffers* buf, kernel_info* kinfo);
ZMT_T_TRX_DRIVER(xdtrsm_left_lower_fullacopybcopy)
ZMT_T_TRX_DRIVER(xdtrsm_left_upper_fullacopybcopy)
ZMT_T_TRX_DRIVER(xdtrsm_right_upper_fullacopybcopy)
ZMT_T_TRX_DRIVER(xdtrsm_right_lower_fullacopybcopy)
ZMT_T_TRX_DRIVER(xdtrmm_left_lower_fullacopybcopy)
ZMT_T_TRX_DRIVER(xdtrmm_left_upper_fullacopybcopy)
ZMT_T_TRX_DRIVER(xdtrmm_right_upper_fullacopybcopy)
ZMT_T_TRX_DRIVER(xdtrmm_right_lower_fullacopybcopy)
#undef ZMT_T_TRX_DRIVER
#define ZMT_T_TRX_COPY(name)                                                                \
  void zmt_blas_avx512_##name(const blas_matrix_desc* src, blas_matrix_desc* dst,          \
                              const double* alpha, const std::int64_t* offset);
ZMT_T_TRX_COPY(dtrxm_copy_left_lower)
ZMT_T_TRX_COPY(dtrxm_copy_left_upper)
ZMT_T_TRX_COPY(dtrxm_copy_right_upper)
ZMT_T_TRX_COPY(dtrxm_copy_right_lower)
#undef ZMT_T_TRX_COPY
#define ZMT_T_TRX_SCALE(name) void zmt_blas_avx512_##name(blas_matrix_desc* p, std::int64_t offset);
ZMT_T_TRX_SCALE(dtrsm_scale_left)
ZMT_T_TRX_SCALE(dtrsm_scale_right)
ZMT_T_TRX_SCALE(dtrsm_scale_left_unit)
ZMT_T_TRX_SCALE(dtrsm_scale_right_unit)
ZMT_T_TRX_SCALE(dtrmm_scale_left_unit)
ZMT_T_TRX_SCALE(dtrmm_scale_right_unit)
#undef ZMT_T_TRX_SCALE
}

