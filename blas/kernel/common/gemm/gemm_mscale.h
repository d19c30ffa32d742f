// C := beta*C for the GEMM drivers of every set that scales C in a separate
// pass, at the vector width the set is compiled for. beta 0 (either sign)
// stores +0 without reading C, so NaNs and infinities in C disappear; any
// other beta, 1 and NaN included, multiplies every element once. Its two
// halves serve the drivers that clear or scale C themselves.
#pragma once

#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {

// C := +0 over m x n; C is only written.
template <class Int>
inline void gemm_zerom(const Int* m, const Int* n, double* c, const Int* ldc) {
  const Int mm = *m, nn = *n, ld = *ldc;
  if (mm <= 0 || nn <= 0) return;
  for (Int j = 0; j < nn; ++j) {
    double* cj = c + j * ld;
    for (Int i = 0; i < mm; ++i) cj[i] = +0.0;
  }
}

// C := beta*C over m x n, every element multiplied once (beta 0 too).
template <class Int>
inline void gemm_scalm(const Int* m, const Int* n, const double* beta, double* c,
                       const Int* ldc) {
  const Int mm = *m, nn = *n, ld = *ldc;
  if (mm <= 0 || nn <= 0) return;
  const double be = *beta;
  for (Int j = 0; j < nn; ++j) {
    double* cj = c + j * ld;
    for (Int i = 0; i < mm; ++i) cj[i] = cj[i] * be;
  }
}

template <class Int>
inline void gemm_mscale(const Int* m, const Int* n, const double* beta, double* c,
                        const Int* ldc) {
  if (*m <= 0 || *n <= 0) return;
  if (*beta == 0.0) gemm_zerom(m, n, c, ldc);
  else gemm_scalm(m, n, beta, c, ldc);
}

}  // namespace ZMT_KSET_NS
