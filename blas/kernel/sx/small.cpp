// The small-matrix GEMM members sm_01 .. sm_10 of the SSE sets (the shared
// family at SSE width) and their dispatcher on k. The sx3 set compiles this
// file as its own (cmake/KernelSets.cmake).
#if ZMT_BITS == 64

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/gemm/small_gemm.h"
#include "blas/kernel/common/kset_interface.h"

#define ZMT_SX_SM_MEMBER(name, K)                                                    \
  extern "C" void ZMT_BLAS_KSET(dgemm_##name)(ZMT_KSET_GEMM_PARAMS, zmt_strlen,      \
                                              zmt_strlen) {                          \
    ZMT_KSET_NS::small_gemm<K>(ZMT_KSET_GEMM_ARGS);                                  \
  }
ZMT_SX_SM_MEMBER(sm_01, 1)
ZMT_SX_SM_MEMBER(sm_02, 2)
ZMT_SX_SM_MEMBER(sm_03, 3)
ZMT_SX_SM_MEMBER(sm_04, 4)
ZMT_SX_SM_MEMBER(sm_05, 5)
ZMT_SX_SM_MEMBER(sm_06, 6)
ZMT_SX_SM_MEMBER(sm_07, 7)
ZMT_SX_SM_MEMBER(sm_08, 8)
ZMT_SX_SM_MEMBER(sm_09, 9)
ZMT_SX_SM_MEMBER(sm_10, 10)
#undef ZMT_SX_SM_MEMBER

extern "C" void ZMT_BLAS_KSET(dgemm_sm_01_10)(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  static ZMT_KSET_NS::small_gemm_member* const members[10] = {
      ZMT_BLAS_KSET(dgemm_sm_01), ZMT_BLAS_KSET(dgemm_sm_02), ZMT_BLAS_KSET(dgemm_sm_03),
      ZMT_BLAS_KSET(dgemm_sm_04), ZMT_BLAS_KSET(dgemm_sm_05), ZMT_BLAS_KSET(dgemm_sm_06),
      ZMT_BLAS_KSET(dgemm_sm_07), ZMT_BLAS_KSET(dgemm_sm_08), ZMT_BLAS_KSET(dgemm_sm_09),
      ZMT_BLAS_KSET(dgemm_sm_10)};
  ZMT_KSET_NS::small_gemm_dispatch(members, ZMT_KSET_GEMM_ARGS);
}

#endif  // ZMT_BITS == 64
