// Test-only exports of the 64-bit program: the avx2 set's packed
// triangular micro-kernels on the 32-bit build's register tile (12x2,
// 32-bit integers), so that configuration runs natively against the same
// models. Not part of the interface with the drivers.
#pragma once

#include <cstdint>

#if ZMT_BITS == 64
extern "C" {
#define ZMT_AVX2_TILE12X2_TRX(name)                                                        \
  void zmt_blas_avx2_tile12x2_##name(const std::int32_t* m, const std::int32_t* n,        \
                                     const std::int32_t* k, const double* alpha,          \
                                     double* a, double* b, double* c, std::int32_t ldc,   \
                                     std::int32_t offset)
ZMT_AVX2_TILE12X2_TRX(dtrsm_kernel_ll_0); ZMT_AVX2_TILE12X2_TRX(dtrsm_kernel_lu_0);
ZMT_AVX2_TILE12X2_TRX(dtrsm_kernel_ru_0); ZMT_AVX2_TILE12X2_TRX(dtrsm_kernel_rl_0);
ZMT_AVX2_TILE12X2_TRX(dtrmm_kernel_ll_0); ZMT_AVX2_TILE12X2_TRX(dtrmm_kernel_lu_0);
ZMT_AVX2_TILE12X2_TRX(dtrmm_kernel_ru_0); ZMT_AVX2_TILE12X2_TRX(dtrmm_kernel_rl_0);
#undef ZMT_AVX2_TILE12X2_TRX
}  // extern "C"
#endif
