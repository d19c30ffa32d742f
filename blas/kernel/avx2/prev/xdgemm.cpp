// The earlier program's avx2 DGEMM entry: C := alpha op(A) op(B) + beta C
// on the calling thread, by the road zmt_blas_avx2_dgemm_road chooses from
// the shape, the scalars and the letters (ordered compares: a NaN alpha
// counts as non-zero, a NaN beta as neither 0 nor 1), q = m n / (m + n):
//  - none: m or n below 1, C untouched;
//  - nocopy: for k <= 128 and alpha non-zero, q <= 10 and (m <= 100, or
//    n <= 3 and k <= 3); or q > 10, k <= 6, m and n <= 40 and not (A
//    transposed and B not);
//  - small: m, n <= 10, 1 <= k <= 10 and beta 1 among the calls the no-copy
//    window leaves to it (a q <= 10 with m > 100, or k <= 6 with m > 40,
//    goes straight to the blocked road);
//  - blocked: everything else. The blocked road scales C for a beta other
//    than 1, returns for alpha 0, sends n below the descriptor's min_n (m
//    below min_m when only A is transposed) to the unpacked routine, and
//    runs the rest through the blocked driver in order 128.
// The no-copy road runs zmt_blas_avx2_dgemm_nocopy, the small-matrix road
// the family's dispatcher zmt_blas_avx2_dgemm_sm_01_10.
//
// The 32-bit earlier program has neither the no-copy nor the small road:
// the shared descriptor front scales C for every beta other than 1, returns
// for alpha 0, sends shapes below the 4x4x4 unrolls to the unpacked routine
// and runs the rest through the blocked driver in order 2.
#if ZMT_BITS == 64

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/prev/desc_avx2.h"

namespace {

void blocked_road(ZMT_KSET_GEMM_PARAMS) {
  gemm_kernel_desc desc;
  zmt_blas_avx2_dgemm_zero_desc(&desc);
  zmt_blas_avx2_dgemm_get_optimal_kernel(&desc);
  static const double one = 1.0;
  if (!(*beta == 1.0)) zmt_blas_avx2_dgemm_mscale(m, n, beta, c, ldc);
  if (*alpha == 0.0) return;
  const bool a_n = (*transa & 0xDF) == 'N', b_n = (*transb & 0xDF) == 'N';
  if (!a_n && b_n ? *m < desc.min_m : *n < desc.min_n) {
    zmt_blas_avx2_dgemm_pst(transa, transb, m, n, k, alpha, a, lda, b, ldb, &one, c, ldc);
    return;
  }
  desc.get_blks_size(m, n, k, &desc);
  const int version = zmt_blas_avx2_dgemm_get_kernel_version(transa, transb, m, n, k, alpha, a,
                                                             lda, b, ldb, &one, c, ldc, &desc);
  zmt_blas_avx2_xdgemm_par(transa, transb, m, n, k, alpha, a, lda, b, ldb, &one, c, ldc,
                           version, &desc, 1, 1);
}

}  // namespace

extern "C" {

int zmt_blas_avx2_dgemm_road(const char* transa, const char* transb, zmt_int m, zmt_int n,
                             zmt_int k, double alpha, double beta) {
  if (m <= 0 || n <= 0) return zmt_avx2_road_none;
  if (k <= 128 && alpha != 0.0) {
    const zmt_int q = m * n / (m + n);
    const bool a_n = (*transa & 0xDF) == 'N', b_n = (*transb & 0xDF) == 'N';
    if (q <= 10) {
      if (m <= 100 || (n <= 3 && k <= 3)) return zmt_avx2_road_nocopy;
      return zmt_avx2_road_blocked;
    }
    if (k <= 6) {
      if (m > 40) return zmt_avx2_road_blocked;
      if (n <= 40 && (a_n || !b_n)) return zmt_avx2_road_nocopy;
    }
  }
  if (m <= 10 && n <= 10 && k >= 1 && k <= 10 && beta == 1.0)
    return zmt_avx2_road_small;
  return zmt_avx2_road_blocked;
}

void zmt_blas_avx2_xdgemm(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  switch (zmt_blas_avx2_dgemm_road(transa, transb, *m, *n, *k, *alpha, *beta)) {
    case zmt_avx2_road_none:
      return;
    case zmt_avx2_road_nocopy:
      zmt_blas_avx2_dgemm_nocopy(ZMT_KSET_GEMM_ARGS);
      return;
    case zmt_avx2_road_small:
      zmt_blas_avx2_dgemm_sm_01_10(ZMT_KSET_GEMM_ARGS);
      return;
    default:
      blocked_road(ZMT_KSET_GEMM_ARGS);
  }
}

}  // extern "C"

#else

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/prev/desc_avx2.h"
#include "blas/kernel/common/desc/desc_front.h"

namespace ZMT_KSET_NS {
namespace {

struct Avx2Front {
  static constexpr bool kSmallRoad = false;
  static void mscale(const zmt_int* m, const zmt_int* n, const double* beta, double* c,
                     const zmt_int* ldc) {
    zmt_blas_avx2_dgemm_mscale(m, n, beta, c, ldc);
  }
  static void pst(ZMT_KSET_GEMM_PARAMS) { zmt_blas_avx2_dgemm_pst(ZMT_KSET_GEMM_ARGS); }
  static void zero_desc(gemm_kernel_desc* d) { zmt_blas_avx2_dgemm_zero_desc(d); }
  static void get_optimal_kernel(gemm_kernel_desc* d) { zmt_blas_avx2_dgemm_get_optimal_kernel(d); }
  static int kernel_version(ZMT_KSET_GEMM_PARAMS, gemm_kernel_desc* d) {
    return zmt_blas_avx2_dgemm_get_kernel_version(ZMT_KSET_GEMM_ARGS, d);
  }
  static int par(ZMT_KSET_GEMM_PARAMS, int version, gemm_kernel_desc* d) {
    return zmt_blas_avx2_xdgemm_par(ZMT_KSET_GEMM_ARGS, version, d, 1, 1);
  }
};

}  // namespace
}  // namespace ZMT_KSET_NS

extern "C" void zmt_blas_avx2_xdgemm(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  ZMT_KSET_NS::desc_front::run<ZMT_KSET_NS::Avx2Front>(ZMT_KSET_GEMM_ARGS);
}

#endif  // ZMT_BITS == 64
