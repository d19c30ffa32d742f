// The avx2 set's eight packed triangular micro-kernels (packed_trxm.h) on
// the build's register tile: 12x4 with 64-bit integers, 12x2 with 32-bit
// integers in the 32-bit build. The 64-bit program also exports the 12x2
// configuration under test-only names (trxm_kernels_tile12x2.h), so that it
// runs natively against the same models.
#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/packed_trxm.h"
#include "blas/kernel/avx2/trxm_kernels_tile12x2.h"

using namespace ZMT_KSET_NS::trxm;

namespace {
#if ZMT_BITS == 32
using set_tile = tile12x2;
#else
using set_tile = tile12x4;
#endif
}  // namespace

#define ZMT_TRX_KERNEL(name, solve, left, ahead)                                           \
  void zmt_blas_avx2_##name(const zmt_int* m, const zmt_int* n, const zmt_int* k,         \
                            const double* /*alpha*/, double* a, double* b, double* c,     \
                            zmt_int ldc, zmt_int offset) {                                \
    trx_kernel<set_tile>({solve, left, ahead}, m, n, k, a, b, c, ldc, offset);             \
  }
#define ZMT_TRX_KERNEL_12X2(name, solve, left, ahead)                                      \
  void zmt_blas_avx2_tile12x2_##name(const std::int32_t* m, const std::int32_t* n,        \
                                     const std::int32_t* k, const double* /*alpha*/,      \
                                     double* a, double* b, double* c, std::int32_t ldc,   \
                                     std::int32_t offset) {                               \
    trx_kernel<tile12x2>({solve, left, ahead}, m, n, k, a, b, c, ldc, offset);             \
  }

extern "C" {
ZMT_TRX_KINDS(ZMT_TRX_KERNEL)
#if ZMT_BITS == 64
ZMT_TRX_KINDS(ZMT_TRX_KERNEL_12X2)
#endif
}  // extern "C"
