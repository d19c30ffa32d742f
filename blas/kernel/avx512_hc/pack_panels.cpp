// Panel packers of the avx512_hc set (the template is
// blas/kernel/common/gemm/pack_panels.h): A in strips of 8 rows, B in blocks
// of 28 columns (then 16, 8, 4, 2, 1).
#include "blas/kernel/avx512_hc/avx512_hc_kernels.h"
#include "blas/kernel/common/gemm/pack_panels.h"

using namespace ZMT_KSET_NS;

#define ZMT_PACKER_DEF(name, W, right)                                                     \
  extern "C" void ZMT_BLAS_KSET(name)(const zmt_int* k, const zmt_int* n, const double* src, \
                                      const zmt_int* ld, const double* alpha, double* dst,   \
                                      const zmt_int* /*stride*/) {                           \
    pack<W, 8, right>(k, n, src, ld, alpha, dst);                                            \
  }

ZMT_PACKER_DEF(dgemm_dcopy_down8_ea, 8, false)
ZMT_PACKER_DEF(dgemm_dcopy_right8_ea, 8, true)
ZMT_PACKER_DEF(dgemm_dcopy_right28_ea, 28, true)
ZMT_PACKER_DEF(dgemm_dcopy_down28_ea, 28, false)
