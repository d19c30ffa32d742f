// Panel packers of the avx512 set (the template is blas/kernel/common/gemm/pack_panels.h):
// widths 24 and 8 in the 64-bit build, 8 and 6 in the 32-bit one. The 32-bit
// configuration (int32 sizes) moves 4-element vectors.
#include <cstdint>

#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/avx512/packed_kernel_tile8x6.h"
#include "blas/kernel/common/gemm/pack_panels.h"

using namespace ZMT_KSET_NS;

#define ZMT_PACKER_DEF(cname, W, right, Idx)                                \
  void cname(const Idx* k, const Idx* n, const double* src, const Idx* ld, \
             const double* alpha, double* dst, const Idx* /*stride*/) {    \
    pack<W, sizeof(Idx) == 8 ? 8 : 4, right>(k, n, src, ld, alpha, dst);   \
  }

extern "C" {
#if ZMT_BITS == 32
ZMT_PACKER_DEF(zmt_blas_avx512_dgemm_dcopy_down8_ea, 8, false, zmt_int)
ZMT_PACKER_DEF(zmt_blas_avx512_dgemm_dcopy_right8_ea, 8, true, zmt_int)
ZMT_PACKER_DEF(zmt_blas_avx512_dgemm_dcopy_right6_ea, 6, true, zmt_int)
ZMT_PACKER_DEF(zmt_blas_avx512_dgemm_dcopy_down6_ea, 6, false, zmt_int)
#else
ZMT_PACKER_DEF(zmt_blas_avx512_dgemm_dcopy_down24_ea, 24, false, zmt_int)
ZMT_PACKER_DEF(zmt_blas_avx512_dgemm_dcopy_right24_ea, 24, true, zmt_int)
ZMT_PACKER_DEF(zmt_blas_avx512_dgemm_dcopy_right8_ea, 8, true, zmt_int)
ZMT_PACKER_DEF(zmt_blas_avx512_dgemm_dcopy_down8_ea, 8, false, zmt_int)
// The 32-bit build's configuration, for tests of the 64-bit program.
ZMT_PACKER_DEF(zmt_blas_avx512_tile8x6_dgemm_dcopy_down8_ea, 8, false, std::int32_t)
ZMT_PACKER_DEF(zmt_blas_avx512_tile8x6_dgemm_dcopy_right8_ea, 8, true, std::int32_t)
ZMT_PACKER_DEF(zmt_blas_avx512_tile8x6_dgemm_dcopy_right6_ea, 6, true, std::int32_t)
ZMT_PACKER_DEF(zmt_blas_avx512_tile8x6_dgemm_dcopy_down6_ea, 6, false, std::int32_t)
#endif
}  // extern "C"
