// The avx512 set's eight packed triangular micro-kernels (packed_trxm.h) on
// the build's register tile: 24x8 with 64-bit integers, 8x6 with 32-bit
// integers in the 32-bit build.
#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/common/gemm/packed_trxm.h"

using namespace ZMT_KSET_NS;

namespace {
#if ZMT_BITS == 32
using set_tile = trx_config<8, 6, zmt_int>;
#else
using set_tile = trx_config<24, 8, zmt_int>;
#endif
}  // namespace

#define ZMT_TRX_KERNEL(name, solve, left, ahead)                                             \
  void zmt_blas_avx512_##name(const zmt_int* m, const zmt_int* n, const zmt_int* k,         \
                              const double* /*alpha*/, double* a, double* b, double* c,     \
                              zmt_int ldc, zmt_int offset) {                                \
    trx_kernel<set_tile>({solve, left, ahead}, m, n, k, a, b, c, ldc, offset);               \
  }

extern "C" {
ZMT_TRX_KINDS(ZMT_TRX_KERNEL)
}  // extern "C"
