// The safe minimum of the small-matrix LU factorisation: the smallest
// positive normal double, as the LAPACK layer's machine-parameter enquiry
// reports it.
#pragma once

#include "blas/kernel/kset.h"
#include "service/lapack_iface.h"

// The enquiry belongs to the LAPACK layer; the kernels must also link into
// programs that leave it out, so they refer to it weakly and fall back on
// the same constant.
#pragma weak zmt_lapack_dlamch

namespace ZMT_KSET_NS {
namespace small_lu {

inline double safe_minimum() {
  if (&zmt_lapack_dlamch != nullptr) return zmt_lapack_dlamch("S", 1);
  return 0x1p-1022;
}

}  // namespace small_lu
}  // namespace ZMT_KSET_NS
