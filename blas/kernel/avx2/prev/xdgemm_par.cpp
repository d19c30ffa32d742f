// The earlier program's avx2 blocked GEMM: the shared eight-order driver
// over the avx2 descriptor (strips of 12 rows or 4 columns back to back,
// depth times their width doubles each). Order 128 keeps a beta of 0 or 1
// for its first depth block (and clears C for an empty depth with beta 0);
// the others scale C first. The minimum test looks at n, or at m when only
// A is transposed; a refused buffer is reported as "xgemm".
//
// The 32-bit earlier program's 4x4 design (the avx set's) reads 4-wide
// panels one panel distance apart; orders 4 and 16 hand it the caller's
// op(B) as packed panels (ldb apart, the depth rounded up to four, so its
// edge rows read them as packed too). Every order with a minimum test (2, 4, 128, 256) takes the packed
// road only when m, n and k all exceed the minima, whatever the letters.

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/prev/desc_avx2.h"
#include "blas/kernel/common/desc/desc_driver.h"
#include "service/messages/error_handler.h"

namespace ZMT_KSET_NS {
namespace {

struct Avx2DescSet {
  static constexpr const char* kBufferReportName = "xgemm";
  static constexpr bool kScaleBeforeBuffers = true;
  static constexpr bool kClearEmptyDepth = true;
#if ZMT_BITS == 32
  static constexpr bool kStripsAtPanelDistance = true;
  static constexpr bool kCallerPackedB = true;
#endif
  static int kernel_version(ZMT_KSET_GEMM_PARAMS, gemm_kernel_desc* d) {
    return zmt_blas_avx2_dgemm_get_kernel_version(ZMT_KSET_GEMM_ARGS, d);
  }
  static void mscale(const zmt_int* m, const zmt_int* n, const double* beta, double* c,
                     const zmt_int* ldc) {
    zmt_blas_avx2_dgemm_mscale(m, n, beta, c, ldc);
  }
  static void pst(ZMT_KSET_GEMM_PARAMS) { zmt_blas_avx2_dgemm_pst(ZMT_KSET_GEMM_ARGS); }
  static zmt_int a_strip_offset(zmt_int rows, zmt_int kcur, zmt_int) { return rows * kcur; }
  static zmt_int b_strip_offset(zmt_int cols, zmt_int kcur, zmt_int) { return cols * kcur; }
#if ZMT_BITS == 64
  static bool below_minimum(bool a_n, bool b_n, zmt_int m, zmt_int n, zmt_int,
                            const gemm_kernel_desc* d) {
    return !a_n && b_n ? m < d->min_m : n < d->min_n;
  }
#else
  static bool below_minimum(bool, bool, zmt_int m, zmt_int n, zmt_int k,
                            const gemm_kernel_desc* d) {
    return m <= d->min_m || n <= d->min_n || k <= d->min_k;
  }
#endif
};

}  // namespace
}  // namespace ZMT_KSET_NS

extern "C" int zmt_blas_avx2_xdgemm_par(ZMT_KSET_GEMM_PARAMS, int kernel_version,
                                        gemm_kernel_desc* desc, zmt_strlen, zmt_strlen) {
  return ZMT_KSET_NS::desc_driver::run<ZMT_KSET_NS::Avx2DescSet>(ZMT_KSET_GEMM_ARGS,
                                                                 kernel_version, desc);
}
