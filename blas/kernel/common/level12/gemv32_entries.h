// The 32-bit program's matrix-vector products of the avx2, avx, sx3 and sx
// sets (blas/kernel/<set>/gemv32.cpp): the reproducible twins of the 32-bit
// program, and the 64-bit program's exports of the same code with 32-bit
// integers, which its tests call.
#pragma once

#include <cstdint>

#include "blas/kernel/common/kset_interface.h"

#define ZMT_GEMV32_DECLARE_(fn, I, ...)                                                         \
  void fn(const char* trans, const I* m, const I* n, const double* alpha, const double* a,     \
          const I* lda, const double* x, const I* incx, const double* beta, double* y,         \
          const I* incy __VA_ARGS__);

extern "C" {
#if ZMT_BITS == 32
ZMT_GEMV32_DECLARE_(zmt_blas_avx2_xdgemv_cnr, zmt_int, , zmt_strlen)
ZMT_GEMV32_DECLARE_(zmt_blas_avx_xdgemv_cnr, zmt_int, , zmt_strlen)
ZMT_GEMV32_DECLARE_(zmt_blas_sx3_xdgemv_cnr, zmt_int, , zmt_strlen)
#else
ZMT_GEMV32_DECLARE_(zmt_blas_avx2_i32_xdgemv, std::int32_t)
ZMT_GEMV32_DECLARE_(zmt_blas_avx2_i32_xdgemv_cnr, std::int32_t)
ZMT_GEMV32_DECLARE_(zmt_blas_avx_i32_xdgemv, std::int32_t)
ZMT_GEMV32_DECLARE_(zmt_blas_avx_i32_xdgemv_cnr, std::int32_t)
ZMT_GEMV32_DECLARE_(zmt_blas_sx3_i32_xdgemv, std::int32_t)
ZMT_GEMV32_DECLARE_(zmt_blas_sx3_i32_xdgemv_cnr, std::int32_t)
ZMT_GEMV32_DECLARE_(zmt_blas_sx_i32_xdgemv, std::int32_t)
#endif
}

#undef ZMT_GEMV32_DECLARE_
