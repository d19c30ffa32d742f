// The sx3 set's blocked GEMM driver: the shared eight-order driver over the
// set's descriptors, whose packers place A blocks and B panels one panel
// distance apart. In the 32-bit programs the kernels always add to C, so
// the orders that would pass a zero beta scale C first.

#include "blas/kernel/common/desc/desc_driver.h"
#include "blas/kernel/sx3/sx3_gemm.h"

namespace ZMT_KSET_NS {
namespace {

struct Sx3Set {
  // The name the earlier 64-bit program reports a missing work block under
  // (the earlier 32-bit one keeps it silent).
  static constexpr const char* kBufferReportName = ZMT_BITS == 64 ? "xgemm" : nullptr;
  static constexpr bool kStripsAtPanelDistance = true;
  static constexpr bool kPrescaleEveryBeta = ZMT_BITS == 32;
  static int kernel_version(ZMT_KSET_GEMM_PARAMS, gemm_kernel_desc* d) {
    return zmt_blas_sx3_dgemm_get_kernel_version(ZMT_KSET_GEMM_ARGS, d);
  }
  static void mscale(const zmt_int* m, const zmt_int* n, const double* beta, double* c,
                     const zmt_int* ldc) {
    zmt_blas_sx3_dgemm_mscale(m, n, beta, c, ldc);
  }
  static void pst(ZMT_KSET_GEMM_PARAMS) { zmt_blas_sx3_dgemm_pst(ZMT_KSET_GEMM_ARGS); }
};

}  // namespace
}  // namespace ZMT_KSET_NS

extern "C" int zmt_blas_sx3_xdgemm_par(ZMT_KSET_GEMM_PARAMS, int kernel_version,
                                       gemm_kernel_desc* desc, zmt_strlen, zmt_strlen) {
  return ZMT_KSET_NS::desc_driver::run<ZMT_KSET_NS::Sx3Set>(ZMT_KSET_GEMM_ARGS, kernel_version,
                                                            desc);
}
