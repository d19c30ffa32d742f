// The tx set's GEMM driver pieces (64-bit earlier program), for the driver
// and its tests: block sizes, the work buffer's size and areas, the kernel
// choice, and the set's unpacked and scaling routines.
#pragma once

#include <cstddef>

#include "blas/kernel/common/kset_interface.h"
#ifdef ZMT_KSET
#include "blas/kernel/common/kset.h"
#endif
#include "blas/kernel/tx/tx_gemm.h"

#if ZMT_BITS == 64

extern "C" {
// C := alpha*op(A)*op(B) + beta*C straight on the caller's arrays (two
// names, one body).
void zmt_blas_tx_dgemm_pst(const char* transa, const char* transb, const zmt_int* m,
                           const zmt_int* n, const zmt_int* k, const double* alpha,
                           const double* a, const zmt_int* lda, const double* b,
                           const zmt_int* ldb, const double* beta, double* c, const zmt_int* ldc);
void zmt_blas_tx_dgemm_pst_brc(const char* transa, const char* transb, const zmt_int* m,
                               const zmt_int* n, const zmt_int* k, const double* alpha,
                               const double* a, const zmt_int* lda, const double* b,
                               const zmt_int* ldb, const double* beta, double* c,
                               const zmt_int* ldc);
// C := 0 (C only written) and C := beta*C, for alpha 0.
void zmt_blas_tx_dgemm_zerom(const zmt_int* m, const zmt_int* n, double* c, const zmt_int* ldc);
void zmt_blas_tx_dgemm_scalm(const zmt_int* m, const zmt_int* n, const double* beta, double* c,
                             const zmt_int* ldc);
}

#ifdef ZMT_KSET
namespace ZMT_KSET_NS {
namespace tx {

struct blocks {
  zmt_int kb, mb, nb;
};
// kb 112 (halved to a multiple of 4 for 113 <= k <= 224), mb and nb by the
// shape; nb clamped to n, mb not clamped.
blocks block_sizes(zmt_int m, zmt_int n, zmt_int k);
std::size_t buffer_bytes(const blocks& b, bool b_packed);

struct areas {
  double* pa;
  void* scratch;
  double* pb;
};
areas carve(void* buffer, const blocks& b);

struct kernel_pair {
  zmt_tx_inner_fn first, later;
};
kernel_pair choose_kernels(bool b_packed, bool notails, double beta, zmt_int k, zmt_int kb,
                           zmt_int kf);

}  // namespace tx
}  // namespace ZMT_KSET_NS
#endif

#endif  // ZMT_BITS == 64
