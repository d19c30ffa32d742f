// The sx set's blocked GEMM driver: the shared eight-order driver over the
// set's descriptors, whose packers place A and B panels one panel distance
// apart. In the 32-bit program the kernels always add to C, so the orders
// that would pass a zero beta scale C first, and orders 2, 128 and 256 pack
// only shapes above the descriptor's minimum sizes. The earlier programs
// report a refused buffer as "DGEMM" (desc_driver.h).

#include "blas/kernel/common/desc/desc_driver.h"
#include "blas/kernel/sx/sx_gemm.h"

namespace ZMT_KSET_NS {
namespace {

struct SxSet {
  static constexpr bool kStripsAtPanelDistance = true;
  static constexpr bool kPrescaleEveryBeta = ZMT_BITS == 32;
  static constexpr bool kStrictMinima = ZMT_BITS == 32;
  static int kernel_version(ZMT_KSET_GEMM_PARAMS, gemm_kernel_desc* d) {
    return zmt_blas_sx_dgemm_get_kernel_version(ZMT_KSET_GEMM_ARGS, d);
  }
  static void mscale(const zmt_int* m, const zmt_int* n, const double* beta, double* c,
                     const zmt_int* ldc) {
    zmt_blas_sx_dgemm_mscale(m, n, beta, c, ldc);
  }
  static void pst(ZMT_KSET_GEMM_PARAMS) { zmt_blas_sx_dgemm_pst(ZMT_KSET_GEMM_ARGS); }
};

}  // namespace
}  // namespace ZMT_KSET_NS

extern "C" int zmt_blas_sx_xdgemm_par(ZMT_KSET_GEMM_PARAMS, int kernel_version,
                                      gemm_kernel_desc* desc, zmt_strlen, zmt_strlen) {
  return ZMT_KSET_NS::desc_driver::run<ZMT_KSET_NS::SxSet>(ZMT_KSET_GEMM_ARGS, kernel_version,
                                                           desc);
}

