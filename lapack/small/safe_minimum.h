// The safe minimum of the small-matrix LU factorisation: the smallest
// positive normal double, asked of the LAPACK layer's machine-parameter
// enquiry once per factorisation.
#pragma once

#include "blas/kernel/common/kset.h"
#include "lapack/lapack.h"

namespace ZMT_KSET_NS {
namespace small_lu {

inline double safe_minimum() { return zmt_lapack_dlamch("S", 1); }

}  // namespace small_lu
}  // namespace ZMT_KSET_NS
