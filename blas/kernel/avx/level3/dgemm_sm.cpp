// The avx set's small-matrix GEMM members sm_01 .. sm_10: the shared family
// (blas/kernel/common/gemm/small_gemm.h) at the avx width, and the set's dispatcher.
#if ZMT_BITS == 64

#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/gemm/small_gemm.h"

#define ZMT_AVX_SM_MEMBER(name, K)                                                          \
  extern "C" void zmt_blas_avx_dgemm_##name(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) { \
    ZMT_KSET_NS::small_gemm<K>(ZMT_KSET_GEMM_ARGS);                                         \
  }
ZMT_AVX_SM_MEMBER(sm_01, 1)
ZMT_AVX_SM_MEMBER(sm_02, 2)
ZMT_AVX_SM_MEMBER(sm_03, 3)
ZMT_AVX_SM_MEMBER(sm_04, 4)
ZMT_AVX_SM_MEMBER(sm_05, 5)
ZMT_AVX_SM_MEMBER(sm_06, 6)
ZMT_AVX_SM_MEMBER(sm_07, 7)
ZMT_AVX_SM_MEMBER(sm_08, 8)
ZMT_AVX_SM_MEMBER(sm_09, 9)
ZMT_AVX_SM_MEMBER(sm_10, 10)
#undef ZMT_AVX_SM_MEMBER

// The member whose depth is k; k of 0 or below goes to sm_02, above 10
// returns without touching anything.
extern "C" void zmt_blas_avx_dgemm_sm_01_10(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  using Member = void(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen);
  static Member* const members[10] = {
      zmt_blas_avx_dgemm_sm_01, zmt_blas_avx_dgemm_sm_02, zmt_blas_avx_dgemm_sm_03,
      zmt_blas_avx_dgemm_sm_04, zmt_blas_avx_dgemm_sm_05, zmt_blas_avx_dgemm_sm_06,
      zmt_blas_avx_dgemm_sm_07, zmt_blas_avx_dgemm_sm_08, zmt_blas_avx_dgemm_sm_09,
      zmt_blas_avx_dgemm_sm_10};
  const zmt_int kk = *k;
  if (kk > 10) return;
  members[kk <= 1 ? (kk == 1 ? 0 : 1) : kk - 1](ZMT_KSET_GEMM_ARGS, 1, 1);
}

#endif  // ZMT_BITS == 64
