// The sx set's vector routines and the kernels under them, for callers
// outside the set's sources (its tests).
#pragma once

#include <cstdint>

#include "blas/kernel/common/kset_interface.h"

extern "C" {

#if ZMT_BITS == 64
// Declared for the 64-bit program along with everything down to the #endif, so 32-bit callers see
// just the dtrsv group. trans_len comes by value after the pointer arguments, as Fortran compilers
// pass string lengths.
void zmt_blas_sx_xdgemv(const char* trans, const zmt_int* m, const zmt_int* n,
                        const double* alpha, const double* a, const zmt_int* lda, const double* x,
                        const zmt_int* incx, const double* beta, double* y, const zmt_int* incy,
                        zmt_strlen trans_len);
// Neither beta nor the increments reach these kernels, so scaling y and handling strided vectors
// are left to the calling code.
#define ZMT_SX_GEMV_KERNEL_(name)                                                      \
  void zmt_blas_sx_##name(const zmt_int* m, const zmt_int* n, const double* alpha,     \
                          const double* a, const zmt_int* lda, const double* x, double* y)
ZMT_SX_GEMV_KERNEL_(dgemv_n_even);
ZMT_SX_GEMV_KERNEL_(dgemv_n_odd);
ZMT_SX_GEMV_KERNEL_(dgemv_t_even);
ZMT_SX_GEMV_KERNEL_(dgemv_t_odd);
#undef ZMT_SX_GEMV_KERNEL_

void zmt_blas_sx_xdcopy(const zmt_int* n, const double* x, const zmt_int* incx, double* y,
                        const zmt_int* incy);
void zmt_blas_sx_xdswap(const zmt_int* n, double* x, const zmt_int* incx, double* y,
                        const zmt_int* incy);
double zmt_blas_sx_xddot(const zmt_int* n, const double* x, const zmt_int* incx, const double* y,
                         const zmt_int* incy);
void zmt_blas_sx_xdscal(const zmt_int* n, const double* alpha, double* x, const zmt_int* incx);
// The result is 64 bits wide whatever the width of zmt_int.
std::int64_t zmt_blas_sx_xidamax(const zmt_int* n, const double* x, const zmt_int* incx);
#endif

void zmt_blas_sx_xdtrsv(const char* uplo, const char* trans, const char* diag, const zmt_int* n,
                        const double* a, const zmt_int* lda, double* x, const zmt_int* incx,
                        zmt_strlen uplo_len, zmt_strlen trans_len, zmt_strlen diag_len);
// Unlike the dgemv kernels these take incx, and x is both right-hand side and result, overwritten
// in place.
#define ZMT_SX_TRSV_KERNEL_(name)                                                         \
  void zmt_blas_sx_##name(const zmt_int* n, const double* a, const zmt_int* lda, double* x, \
                          const zmt_int* incx)
ZMT_SX_TRSV_KERNEL_(dtrsv_lnn);
ZMT_SX_TRSV_KERNEL_(dtrsv_lnu);
ZMT_SX_TRSV_KERNEL_(dtrsv_unn);
ZMT_SX_TRSV_KERNEL_(dtrsv_unu);
// The upper transposed kernels expect the lowest address of their block, the others its element 0.
// The two differ for a negative increment: with n = 4 and incx = -1, element 0 lies 24 bytes above
// the lowest address, so direct callers must pass the matching one.
ZMT_SX_TRSV_KERNEL_(dtrsv_utn);
ZMT_SX_TRSV_KERNEL_(dtrsv_utu);
ZMT_SX_TRSV_KERNEL_(dtrsv_ltn);
ZMT_SX_TRSV_KERNEL_(dtrsv_ltu);
#undef ZMT_SX_TRSV_KERNEL_

}  // extern "C"
