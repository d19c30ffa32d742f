// The avx set's no-copy GEMM dispatcher: the letters (first character, bit 5
// cleared, "N" or not), beta 0 or not, and for A and B as stored the fixed
// sizes m = k = 6 (any beta) and 9, 12 (beta 0) pick one of twelve kernels,
// which gets the arguments exactly as they came. The earlier release knows
// only m = k = 6 (its 9 and 12 shapes take the general beta-0 kernel).
#if ZMT_BITS == 64

#include "blas/kernel/avx/level3/avx_level3.h"

extern "C" void zmt_blas_avx_dgemm_nocopy(ZMT_KSET_GEMM_PARAMS) {
  const bool an = (*transa & 0xDF) == 'N', bn = (*transb & 0xDF) == 'N';
  const bool b0 = *beta == 0.0;
  if (an && bn) {
    const zmt_int mm = *m, kk = *k;
    if (!b0) {
      if (mm == 6 && kk == 6) return zmt_blas_avx_dgemm_nocopy_anbn_meq6_keq6(ZMT_KSET_GEMM_ARGS);
      return zmt_blas_avx_dgemm_nocopy_anbn(ZMT_KSET_GEMM_ARGS);
    }
#if !ZMT_PREV_RELEASE
    if (mm == 12 && kk == 12)
      return zmt_blas_avx_dgemm_nocopy_anbn_meq12_keq12_b0(ZMT_KSET_GEMM_ARGS);
    if (mm == 9 && kk == 9) return zmt_blas_avx_dgemm_nocopy_anbn_meq9_keq9_b0(ZMT_KSET_GEMM_ARGS);
#endif
    if (mm == 6 && kk == 6) return zmt_blas_avx_dgemm_nocopy_anbn_meq6_keq6_b0(ZMT_KSET_GEMM_ARGS);
    return zmt_blas_avx_dgemm_nocopy_anbn_b0(ZMT_KSET_GEMM_ARGS);
  }
  if (an) {
    if (b0) return zmt_blas_avx_dgemm_nocopy_anbt_b0(ZMT_KSET_GEMM_ARGS);
    return zmt_blas_avx_dgemm_nocopy_anbt(ZMT_KSET_GEMM_ARGS);
  }
  if (bn) {
    if (b0) return zmt_blas_avx_dgemm_nocopy_atbn_b0(ZMT_KSET_GEMM_ARGS);
    return zmt_blas_avx_dgemm_nocopy_atbn(ZMT_KSET_GEMM_ARGS);
  }
  if (b0) return zmt_blas_avx_dgemm_nocopy_atbt_b0(ZMT_KSET_GEMM_ARGS);
  return zmt_blas_avx_dgemm_nocopy_atbt(ZMT_KSET_GEMM_ARGS);
}

#endif  // ZMT_BITS == 64
