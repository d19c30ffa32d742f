// Which arithmetic the small-matrix LU members of the set being compiled
// use, and whether the set has members at all.
//
// Members exist for def, sx, sx3, avx, avx2, avx512 and avx512_hc of the
// current release. The reproducible set has none (its processors take the
// def and sx members). The earlier release has no small-matrix path: it does
// not compile lapack/small/ (ZMT_CURRENT_ONLY_SOURCES, cmake/Layers.cmake).
#pragma once

#include "blas/kernel/common/kset.h"
#include "lapack/small/small_lu_arith.h"

#if defined(ZMT_KSET_IS_def) || defined(ZMT_KSET_IS_sx) || defined(ZMT_KSET_IS_sx3) || \
    defined(ZMT_KSET_IS_avx) || defined(ZMT_KSET_IS_avx2) ||                          \
    defined(ZMT_KSET_IS_avx512) || defined(ZMT_KSET_IS_avx512_hc)
#define ZMT_SMALL_LU_MEMBERS 1
#else
#define ZMT_SMALL_LU_MEMBERS 0
#endif

#if ZMT_SMALL_LU_MEMBERS

namespace ZMT_KSET_NS {
namespace small_lu {

#if defined(ZMT_KSET_IS_def)
// Reciprocal test in every column; the transposed general loop spreads rows
// of 8 or more updates over eight running values.
using SetArith = PlainArith<false, false, RowBlock::eight_way>;
#elif defined(ZMT_KSET_IS_sx) || defined(ZMT_KSET_IS_sx3)
using SetArith = PlainArith<false, true, RowBlock::eight_way>;
#elif defined(ZMT_KSET_IS_avx)
using SetArith = PlainArith<false, true, RowBlock::one_at_a_time>;
#elif defined(ZMT_KSET_IS_avx2)
using SetArith = PlainArith<true, true, RowBlock::two_way>;
#elif defined(ZMT_KSET_IS_avx512)
using SetArith = PlainArith<true, true, RowBlock::lanes_even>;
#elif defined(ZMT_KSET_IS_avx512_hc)
// The many-core processors' 28-bit reciprocal estimate.
using SetArith = ManyCoreArith<quotients::Rcp28Estimate>;
#endif

}  // namespace small_lu
}  // namespace ZMT_KSET_NS

#endif  // ZMT_SMALL_LU_MEMBERS
