// Test-only exports of the 64-bit program: the avx2 set's packed GEMM
// micro-kernels on the 32-bit build's configuration (12x2 tile, its
// accumulation schemes and prefetch plan, 32-bit integers), so that
// configuration runs natively against the same model. Not part of the
// interface with the drivers. The earlier 32-bit program, whose kernel_0
// names are the avx 4x4 kernels', exports its 12x2 tile under these names.
#pragma once

#include <cstdint>

#if ZMT_BITS == 64 || ZMT_PREV_RELEASE
extern "C" {
void zmt_blas_avx2_tile12x2_dgemm_kernel_0(const std::int32_t* m, const std::int32_t* n,
                                           const std::int32_t* k, const double* alpha,
                                           const double* a, const double* b, double* c,
                                           std::int32_t ldc);
void zmt_blas_avx2_tile12x2_dgemm_kernel_0_b0(const std::int32_t* m, const std::int32_t* n,
                                              const std::int32_t* k, const double* alpha,
                                              const double* a, const double* b, double* c,
                                              std::int32_t ldc);
}  // extern "C"
#endif
