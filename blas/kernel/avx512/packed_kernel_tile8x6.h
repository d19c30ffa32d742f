// Test-only exports of the 64-bit program: the avx512 set's packers and
// packed GEMM and triangular micro-kernels instantiated for the 32-bit build's configuration
// (8x6 tile, 32-bit integers), so that configuration runs natively against
// the same models. Not part of the interface with the drivers.
#pragma once

#include <cstdint>

#include "blas/kernel/common/kset_interface.h"

#if ZMT_BITS == 64
extern "C" {

// Pastes the argument after a fixed prefix, so dcopy_down8_ea declares
// zmt_blas_avx512_tile8x6_dgemm_dcopy_down8_ea; search for the short name to find it. The integers
// are spelled std::int32_t because zmt_int is 64 bits wide in the build that sees these
// prototypes. C linkage puts no parameter types in the symbol, so a prototype that drifts from its
// definition still links and then misreads its arguments.
#define ZMT_AVX512_TILE8X6_PACKER(name)                                                   \
  void zmt_blas_avx512_tile8x6_dgemm_##name(const std::int32_t* k, const std::int32_t* n,  \
                                            const double* src, const std::int32_t* ld,     \
                                            const double* alpha, double* dst,              \
                                            const std::int32_t* stride)
ZMT_AVX512_TILE8X6_PACKER(dcopy_down8_ea);
ZMT_AVX512_TILE8X6_PACKER(dcopy_right8_ea);
ZMT_AVX512_TILE8X6_PACKER(dcopy_right6_ea);
ZMT_AVX512_TILE8X6_PACKER(dcopy_down6_ea);
#undef ZMT_AVX512_TILE8X6_PACKER

// Sizes and alpha go by pointer, but ldc goes by value; the compiler rejects an address passed
// there.
void zmt_blas_avx512_tile8x6_dgemm_kernel_0(const std::int32_t* m, const std::int32_t* n,
                                            const std::int32_t* k, const double* alpha,
                                            const double* a, const double* b, double* c,
                                            std::int32_t ldc);
// Has the same parameter list as the kernel above, so one function pointer type can drive both in
// a test.
void zmt_blas_avx512_tile8x6_dgemm_kernel_0_b0(const std::int32_t* m, const std::int32_t* n,
                                               const std::int32_t* k, const double* alpha,
                                               const double* a, const double* b, double* c,
                                               std::int32_t ldc);

// Unlike the GEMM kernels, a and b are not const here, so a caller must not count on either panel
// surviving the call unchanged. The offset is a 32-bit value, whereas the copies and scalings
// below use 64 bits.
#define ZMT_AVX512_TILE8X6_TRX(name)                                                         \
  void zmt_blas_avx512_tile8x6_##name(const std::int32_t* m, const std::int32_t* n,         \
                                      const std::int32_t* k, const double* alpha, double* a, \
                                      double* b, double* c, std::int32_t ldc,                \
                                      std::int32_t offset)
// All eight share one signature, so a solve kernel swapped for a multiply kernel, or one side for
// another, still compiles; only the name tells them apart.
ZMT_AVX512_TILE8X6_TRX(dtrsm_kernel_ll_0); ZMT_AVX512_TILE8X6_TRX(dtrsm_kernel_lu_0);
ZMT_AVX512_TILE8X6_TRX(dtrsm_kernel_ru_0); ZMT_AVX512_TILE8X6_TRX(dtrsm_kernel_rl_0);
ZMT_AVX512_TILE8X6_TRX(dtrmm_kernel_ll_0); ZMT_AVX512_TILE8X6_TRX(dtrmm_kernel_lu_0);
ZMT_AVX512_TILE8X6_TRX(dtrmm_kernel_ru_0); ZMT_AVX512_TILE8X6_TRX(dtrmm_kernel_rl_0);
#undef ZMT_AVX512_TILE8X6_TRX

// The triangle and symmetric copies and diagonal scalings on that tile
// (level-3 framework); the TRMM unit scalings are the TRSM ones.
#define ZMT_AVX512_TILE8X6_TRCOPY(name)                                                       \
  void zmt_blas_avx512_tile8x6_##name(const blas_matrix_desc* src, blas_matrix_desc* dst,    \
                                      const double* alpha, const std::int64_t* offset)
// The offset is read through a 64-bit pointer even on this 32-bit tile: the address of a 4-byte
// integer, forced by a cast, would make the callee read 8 bytes.
ZMT_AVX512_TILE8X6_TRCOPY(dtrxm_copy_left_lower);
ZMT_AVX512_TILE8X6_TRCOPY(dtrxm_copy_left_upper);
ZMT_AVX512_TILE8X6_TRCOPY(dtrxm_copy_right_upper);
ZMT_AVX512_TILE8X6_TRCOPY(dtrxm_copy_right_lower);
ZMT_AVX512_TILE8X6_TRCOPY(dsymm_copy_upper_left);
ZMT_AVX512_TILE8X6_TRCOPY(dsymm_copy_lower_left);
ZMT_AVX512_TILE8X6_TRCOPY(dsymm_copy_upper_right);
ZMT_AVX512_TILE8X6_TRCOPY(dsymm_copy_lower_right);
#undef ZMT_AVX512_TILE8X6_TRCOPY
// Works on one non-const descriptor with no separate destination, and takes the 64-bit offset by
// value where the copies take its address.
#define ZMT_AVX512_TILE8X6_TRSCALE(name) \
  void zmt_blas_avx512_tile8x6_##name(blas_matrix_desc* panel, std::int64_t offset)
ZMT_AVX512_TILE8X6_TRSCALE(dtrsm_scale_left);
ZMT_AVX512_TILE8X6_TRSCALE(dtrsm_scale_right);
ZMT_AVX512_TILE8X6_TRSCALE(dtrsm_scale_left_unit);
ZMT_AVX512_TILE8X6_TRSCALE(dtrsm_scale_right_unit);
#undef ZMT_AVX512_TILE8X6_TRSCALE

// The 32-bit program's matrix-vector product.
void zmt_blas_avx512_tile8x6_xdgemv(const char* trans, const std::int32_t* m,
                                    const std::int32_t* n, const double* alpha, const double* a,
                                    const std::int32_t* lda, const double* x,
                                    const std::int32_t* incx, const double* beta, double* y,
                                    const std::int32_t* incy);

}  // extern "C"
#endif
