// The avx set's DGEMM worker: C := alpha op(A) op(B) + beta C on the
// calling thread, by the road gemm_road.h chooses. The packed road scales
// C first for a beta other than 0 and 1, then returns for alpha 0 (a beta
// of 0 zero-fills C there), sends shapes below the descriptor's tile to the
// unpacked routine, and runs the rest through the blocked driver.
//
// The 32-bit program has neither the no-copy window nor the small road:
// the shared descriptor front scales C for every beta other than 1, returns
// for alpha 0, sends shapes below the 4x4x4 unrolls to the unpacked routine
// and runs the rest through the blocked driver in order 2.
//
// The earlier 64-bit release takes the same roads but for the fixed-size
// one (gemm_road.h), and its packed road is the descriptor front's: C
// scaled for every beta other than 1 (0 zero-fills), then a return for
// alpha 0.

#include "blas/kernel/common/desc/gemm_kernel_desc.h"
#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/common/desc/desc_front.h"
#if ZMT_BITS == 64
#include "blas/kernel/avx/level3/gemm_road.h"
#endif

namespace ZMT_KSET_NS {
namespace {

struct AvxFront {
  static constexpr bool kSmallRoad = false;
  static void mscale(const zmt_int* m, const zmt_int* n, const double* beta, double* c,
                     const zmt_int* ldc) {
    zmt_blas_avx_dgemm_mscale(m, n, beta, c, ldc);
  }
  static void pst(ZMT_KSET_GEMM_PARAMS) { zmt_blas_avx_dgemm_pst(ZMT_KSET_GEMM_ARGS); }
  static void zero_desc(gemm_kernel_desc* d) { zmt_blas_avx_dgemm_zero_desc(d); }
  static void get_optimal_kernel(gemm_kernel_desc* d) { zmt_blas_avx_dgemm_get_optimal_kernel(d); }
  static int kernel_version(ZMT_KSET_GEMM_PARAMS, gemm_kernel_desc* d) {
    return zmt_blas_avx_dgemm_get_kernel_version(ZMT_KSET_GEMM_ARGS, d);
  }
  static int par(ZMT_KSET_GEMM_PARAMS, int version, gemm_kernel_desc* d) {
    return zmt_blas_avx_xdgemm_par(ZMT_KSET_GEMM_ARGS, version, d, 1, 1);
  }
};

// The current 64-bit program's packed road keeps a beta of 0 for the
// kernels' first depth block; the others scale C for every beta but 1.
#if ZMT_BITS == 64 && !ZMT_PREV_RELEASE
void packed_road(ZMT_KSET_GEMM_PARAMS) {
  gemm_kernel_desc desc;
  zmt_blas_avx_dgemm_zero_desc(&desc);
  zmt_blas_avx_dgemm_get_optimal_kernel(&desc);
  double local_beta = *beta;
  if (local_beta != 1.0 && local_beta != 0.0) {
    zmt_blas_avx_dgemm_mscale(m, n, beta, c, ldc);
    local_beta = 1.0;
  }
  if (*alpha == 0.0) {
    if (local_beta != 1.0) zmt_blas_avx_dgemm_mscale(m, n, &local_beta, c, ldc);
    return;
  }
  if (*m < desc.unroll_m || *n < desc.unroll_n || *k < desc.unroll_k) {
    zmt_blas_avx_dgemm_pst(transa, transb, m, n, k, alpha, a, lda, b, ldb, &local_beta, c, ldc);
    return;
  }
  desc.get_blks_size(m, n, k, &desc);
  const int version = zmt_blas_avx_dgemm_get_kernel_version(transa, transb, m, n, k, alpha, a,
                                                            lda, b, ldb, &local_beta, c, ldc,
                                                            &desc);
  zmt_blas_avx_xdgemm_par(transa, transb, m, n, k, alpha, a, lda, b, ldb, &local_beta, c, ldc,
                          version, &desc, 1, 1);
}
#else
void packed_road(ZMT_KSET_GEMM_PARAMS) { desc_front::run<AvxFront>(ZMT_KSET_GEMM_ARGS); }
#endif

}  // namespace
}  // namespace ZMT_KSET_NS

#if ZMT_BITS == 64
extern "C" void zmt_blas_avx_xdgemm(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  using zmt_avx_gemm::road;
  switch (zmt_avx_gemm::choose_road(*transa, *transb, *m, *n, *k, *alpha, *beta)) {
    case road::none:
      return;
    case road::nocopy:
      return zmt_blas_avx_dgemm_nocopy(ZMT_KSET_GEMM_ARGS);
    case road::small:
      return zmt_blas_avx_dgemm_sm_01_10(ZMT_KSET_GEMM_ARGS, 1, 1);
    case road::packed:
      return ZMT_KSET_NS::packed_road(ZMT_KSET_GEMM_ARGS);
  }
}
#else
extern "C" void zmt_blas_avx_xdgemm(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  ZMT_KSET_NS::packed_road(ZMT_KSET_GEMM_ARGS);
}
#endif
