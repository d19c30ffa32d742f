// The small-matrix LU members of every kernel set and their two dispatch
// stubs, with the signatures of the kernel-set interface.
//
// Room lapack/small (small-matrix LU, *.kset.cpp compiled once per set, and
// its dispatch stubs): may include lapack/lapack.h, blas/kernel/common and
// service/ only.
#pragma once

#include "blas/kernel/common/kset_interface.h"

#define ZMT_SMALL_LU_DECLARE_SET_(set)                                       \
  extern "C" ZMT_KSET_FN_T(dgetrf_small) ZMT_KSET_MEMBER(lapack_ps, set, dgetrf_small); \
  extern "C" ZMT_KSET_FN_T(dgetrs_small) ZMT_KSET_MEMBER(lapack_ps, set, dgetrs_small);

ZMT_SMALL_LU_DECLARE_SET_(def)
ZMT_SMALL_LU_DECLARE_SET_(sx)
ZMT_SMALL_LU_DECLARE_SET_(sx3)
ZMT_SMALL_LU_DECLARE_SET_(avx)
ZMT_SMALL_LU_DECLARE_SET_(avx2)
ZMT_SMALL_LU_DECLARE_SET_(avx512)
#if ZMT_BITS == 64
ZMT_SMALL_LU_DECLARE_SET_(avx512_hc)
#endif

#undef ZMT_SMALL_LU_DECLARE_SET_

// Dispatch stubs: bind the member of the processor's set on the first call
// and forward every call to it.
extern "C" ZMT_KSET_FN_T(dgetrf_small) zmt_lapack_ps_dgetrf_small;
extern "C" ZMT_KSET_FN_T(dgetrs_small) zmt_lapack_ps_dgetrs_small;
