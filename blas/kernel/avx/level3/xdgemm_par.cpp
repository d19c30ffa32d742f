// The avx set's blocked GEMM driver: the shared eight-order driver over the
// avx descriptor (A strips of 8 rows back to back, 8*depth doubles each).
// The 32-bit program's 4x4 kernels read 4-wide panels one panel distance
// apart and B from packed panels only (orders 4 and 16 pack it too), and
// its orders 2, 128 and 256 leave shapes at the minimum sizes unpacked.

#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/common/desc/desc_driver.h"

namespace ZMT_KSET_NS {
namespace {

struct AvxSet {
  // The name the earlier release reports a missing work block under.
  static constexpr const char* kBufferReportName = "xgemm";
  static constexpr bool kStripsAtPanelDistance = ZMT_BITS == 32;
  static constexpr bool kStrictMinima = ZMT_BITS == 32;
  static constexpr bool kPackedBOnly = ZMT_BITS == 32;
  static int kernel_version(ZMT_KSET_GEMM_PARAMS, gemm_kernel_desc* d) {
    return zmt_blas_avx_dgemm_get_kernel_version(ZMT_KSET_GEMM_ARGS, d);
  }
  static void mscale(const zmt_int* m, const zmt_int* n, const double* beta, double* c,
                     const zmt_int* ldc) {
    ZMT_BLAS_KSET(dgemm_mscale)(m, n, beta, c, ldc);
  }
  static void pst(ZMT_KSET_GEMM_PARAMS) { zmt_blas_avx_dgemm_pst(ZMT_KSET_GEMM_ARGS); }
  static zmt_int a_strip_offset(zmt_int rows, zmt_int kcur, zmt_int) { return rows * kcur; }
  static zmt_int b_strip_offset(zmt_int cols, zmt_int kcur, zmt_int) { return cols * kcur; }
};

}  // namespace
}  // namespace ZMT_KSET_NS

extern "C" int ZMT_BLAS_KSET(xdgemm_par)(ZMT_KSET_GEMM_PARAMS, int kernel_version,
                                         gemm_kernel_desc* desc, zmt_strlen, zmt_strlen) {
  return ZMT_KSET_NS::desc_driver::run<ZMT_KSET_NS::AvxSet>(ZMT_KSET_GEMM_ARGS, kernel_version,
                                                            desc);
}
