// C := beta*C for the GEMM drivers of every set that scales C in a separate
// pass, at the vector width the set is compiled for. beta 0 (either sign)
// stores +0 without reading C, so NaNs and infinities in C disappear; any
// other beta, 1 and NaN included, multiplies every element once.
#pragma once

#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {

template <class Int>
inline void gemm_mscale(const Int* m, const Int* n, const double* beta, double* c,
                        const Int* ldc) {
  const Int mm = *m, nn = *n, ld = *ldc;
  if (mm <= 0 || nn <= 0) return;
  const double be = *beta;
  for (Int j = 0; j < nn; ++j) {
    double* cj = c + j * ld;
    if (be == 0.0) {
      for (Int i = 0; i < mm; ++i) cj[i] = +0.0;
    } else {
      for (Int i = 0; i < mm; ++i) cj[i] = cj[i] * be;
    }
  }
}

}  // namespace ZMT_KSET_NS
