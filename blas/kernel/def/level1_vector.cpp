// The baseline set's vector routines: copy, swap, scaling, index of the
// largest magnitude (shared, blas/kernel/common/level12/level1_plain.h), AXPY
// and the rank-one update built on it.
//
// A vector with a negative stride is walked from its far end (element 1 at
// the highest address), as in the BLAS.
#include <cstdint>

#include "blas/kernel/def/address_policy.h"
#include "blas/kernel/def/trsm_internal.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/level12/level1_plain.h"

using namespace ZMT_KSET_NS;
using level1_plain::idx;
using level1_plain::start_of;

extern "C" {

void ZMT_BLAS_KSET(xdcopy)(const zmt_int* n, const double* x, const zmt_int* incx, double* y,
                           const zmt_int* incy) {
  level1_plain::copy(*n, x, *incx, y, *incy);
}

void ZMT_BLAS_KSET(xdswap)(const zmt_int* n, double* x, const zmt_int* incx, double* y,
                           const zmt_int* incy) {
  level1_plain::swap(*n, x, *incx, y, *incy);
}

void ZMT_BLAS_KSET(xdscal)(const zmt_int* n, const double* alpha, double* x, const zmt_int* incx) {
  level1_plain::scal<false>(*n, *alpha, x, *incx);
}

// The reproducible set (cnr_def) starts its unit-stride runs at element 2
// whatever the address, where the baseline set starts them at a 16-byte
// boundary: the start decides which element wins when the vector holds a
// NaN, and the reproducible mode exists so that no answer depends on where
// the caller's vector lies. It keeps the address-free start on purpose.
std::int64_t ZMT_BLAS_KSET(xidamax)(const zmt_int* n, const double* x, const zmt_int* incx) {
  return level1_plain::iamax<!kAddressFreeOrder>(*n, x, *incx);
}

#if ZMT_BITS == 64
void ZMT_BLAS_KSET(xdaxpy)(const zmt_int* n, const double* alpha, const double* x,
                           const zmt_int* incx, double* y, const zmt_int* incy) {
  const idx nn = *n, ix = *incx, iy = *incy;
  const double al = *alpha;
  // alpha 0 leaves y bit for bit unchanged, whatever x holds.
  if (nn <= 0 || al == 0.0) return;
  // Both strides 1, or both -1 (the same pairs of elements, walked forward);
  // the product of the strides is not tested since it can wrap to 1.
  if ((ix == 1 && iy == 1) || (ix == -1 && iy == -1)) {
    for (idx i = 0; i < nn; ++i) y[i] = x[i] * al + y[i];
    return;
  }
  const double* xp = x + start_of(nn, ix);
  double* yp = y + start_of(nn, iy);
  for (idx i = 0; i < nn; ++i, xp += ix, yp += iy) *yp = *xp * al + *yp;
}

void ZMT_BLAS_KSET(xdger)(const zmt_int* m, const zmt_int* n, const double* alpha, const double* x,
                          const zmt_int* incx, const double* y, const zmt_int* incy, double* a,
                          const zmt_int* lda) {
  const idx mm = *m, nn = *n, iy = *incy, ld = *lda;
  const double al = *alpha;
  if (mm <= 0 || nn <= 0 || al == 0.0) return;
  static constexpr zmt_int kUnit = 1;
  const double* yp = y + start_of(nn, iy);
  for (idx j = 0; j < nn; ++j, yp += iy) {
    // Columns whose y element is zero are not touched (a NaN is nonzero).
    if (*yp != 0.0) {
      const double t = al * *yp;
      ZMT_BLAS_KSET(xdaxpy)(m, &t, x, incx, a + j * ld, &kUnit);
    }
  }
}
#endif

}  // extern "C"
