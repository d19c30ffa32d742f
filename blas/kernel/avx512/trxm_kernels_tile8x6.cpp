// Test-only exports of the 64-bit program: the packed triangular kernels on
// the 32-bit build's register tile (8x6, 32-bit integers), so that
// configuration runs natively against the same models.
#include "blas/kernel/avx512/packed_kernel_tile8x6.h"

#if ZMT_BITS == 64
#include "blas/kernel/common/gemm/packed_trxm.h"

using namespace ZMT_KSET_NS;

#define ZMT_TRX_KERNEL(name, solve, left, ahead)                                               \
  void zmt_blas_avx512_tile8x6_##name(const std::int32_t* m, const std::int32_t* n,           \
                                      const std::int32_t* k, const double* /*alpha*/,         \
                                      double* a, double* b, double* c, std::int32_t ldc,      \
                                      std::int32_t offset) {                                  \
    trx_kernel<trx_config<8, 6, std::int32_t>>({solve, left, ahead}, m, n, k, a, b, c, ldc,    \
                                               offset);                                       \
  }

extern "C" {
ZMT_TRX_KINDS(ZMT_TRX_KERNEL)
}  // extern "C"
#endif
