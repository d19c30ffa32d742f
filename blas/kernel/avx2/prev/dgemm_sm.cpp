// The earlier program's avx2 small-matrix GEMM family: one member per depth
// K (1 to 10) of the shared family (blas/kernel/common/gemm/small_gemm.h) in
// its fused orders, C := C + alpha op(A) op(B) for beta exactly 1 (a zero
// alpha or k only applies beta), and the dispatcher, which sends k = 0 (and
// below) to the member for K = 2 and does nothing above 10.
#if ZMT_BITS == 64

#include "blas/kernel/avx2/prev/desc_avx2.h"
#include "blas/kernel/common/gemm/small_gemm.h"
#include "blas/kernel/common/kset.h"

#define ZMT_AVX2_SM_MEMBER(name, K)                                                          \
  extern "C" void zmt_blas_avx2_dgemm_##name(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) { \
    ZMT_KSET_NS::small_gemm<K, true>(ZMT_KSET_GEMM_ARGS);                                    \
  }
ZMT_AVX2_SM_MEMBER(sm_01, 1)
ZMT_AVX2_SM_MEMBER(sm_02, 2)
ZMT_AVX2_SM_MEMBER(sm_03, 3)
ZMT_AVX2_SM_MEMBER(sm_04, 4)
ZMT_AVX2_SM_MEMBER(sm_05, 5)
ZMT_AVX2_SM_MEMBER(sm_06, 6)
ZMT_AVX2_SM_MEMBER(sm_07, 7)
ZMT_AVX2_SM_MEMBER(sm_08, 8)
ZMT_AVX2_SM_MEMBER(sm_09, 9)
ZMT_AVX2_SM_MEMBER(sm_10, 10)
#undef ZMT_AVX2_SM_MEMBER

extern "C" void zmt_blas_avx2_dgemm_sm_01_10(ZMT_KSET_GEMM_PARAMS) {
  using Member = void(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen);
  static Member* const members[10] = {
      zmt_blas_avx2_dgemm_sm_01, zmt_blas_avx2_dgemm_sm_02, zmt_blas_avx2_dgemm_sm_03,
      zmt_blas_avx2_dgemm_sm_04, zmt_blas_avx2_dgemm_sm_05, zmt_blas_avx2_dgemm_sm_06,
      zmt_blas_avx2_dgemm_sm_07, zmt_blas_avx2_dgemm_sm_08, zmt_blas_avx2_dgemm_sm_09,
      zmt_blas_avx2_dgemm_sm_10};
  const zmt_int kk = *k;
  if (kk > 10) return;
  members[kk <= 1 ? (kk == 1 ? 0 : 1) : kk - 1](ZMT_KSET_GEMM_ARGS, 1, 1);
}

#endif  // ZMT_BITS == 64
