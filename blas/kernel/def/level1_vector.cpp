// The baseline set's vector routines: copy, swap, scaling, index of the
// largest magnitude, AXPY and the rank-one update built on it.
//
// A vector with a negative stride is walked from its far end (element 1 at
// the highest address), as in the BLAS. Every element of these routines is
// computed on its own, so their results do not depend on how the loops are
// split or vectorised.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "blas/kernel/def/trsm_internal.h"
#include "blas/kernel/kset.h"

namespace ZMT_KSET_NS {
namespace level1 {
namespace {

using idx = zmt_int;

idx start_of(idx n, idx inc) { return inc >= 0 ? 0 : -(n - 1) * inc; }

bool overlaps(const double* x, const double* y, idx n) { return x < y + n && y < x + n; }

}  // namespace
}  // namespace level1
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::level1;

extern "C" {

void ZMT_BLAS_KSET(xdcopy)(const zmt_int* n, const double* x, const zmt_int* incx, double* y,
                           const zmt_int* incy) {
  const idx nn = *n, ix = *incx, iy = *incy;
  if (nn <= 0) return;
  if (ix == 1 && iy == 1) {
    if (!overlaps(x, y, nn)) {
      std::memcpy(y, x, static_cast<std::size_t>(nn) * sizeof(double));
    } else {
      for (idx i = 0; i < nn; ++i) y[i] = x[i];
    }
    return;
  }
  const double* xp = x + start_of(nn, ix);
  double* yp = y + start_of(nn, iy);
  for (idx i = 0; i < nn; ++i, xp += ix, yp += iy) *yp = *xp;
}

void ZMT_BLAS_KSET(xdswap)(const zmt_int* n, double* x, const zmt_int* incx, double* y,
                           const zmt_int* incy) {
  const idx nn = *n, ix = *incx, iy = *incy;
  if (nn <= 0) return;
  double* xp = x + start_of(nn, ix);
  double* yp = y + start_of(nn, iy);
  for (idx i = 0; i < nn; ++i, xp += ix, yp += iy) {
    const double t = *xp;
    *xp = *yp;
    *yp = t;
  }
}

void ZMT_BLAS_KSET(xdscal)(const zmt_int* n, const double* alpha, double* x, const zmt_int* incx) {
  const idx nn = *n, ix = *incx;
  if (nn <= 0) return;
  // alpha 0 is not special: infinities and NaNs give NaN.
  const double al = *alpha;
  if (ix == 1 || ix == -1) {
    for (idx i = 0; i < nn; ++i) x[i] = al * x[i];
    return;
  }
  double* xp = x + start_of(nn, ix);
  for (idx i = 0; i < nn; ++i, xp += ix) *xp = al * *xp;
}

std::int64_t ZMT_BLAS_KSET(xidamax)(const zmt_int* n, const double* x, const zmt_int* incx) {
  const idx nn = *n, ix = *incx;
  if (nn <= 0 || ix <= 0) return 0;
  if (nn == 1) return 1;
  // The first of equal largest magnitudes wins: only a strictly larger one
  // replaces the running maximum.
  double best = std::fabs(x[0]);
  idx at = 0;
  for (idx i = 1; i < nn; ++i) {
    const double v = std::fabs(x[i * ix]);
    if (v > best) {
      best = v;
      at = i;
    }
  }
  return static_cast<std::int64_t>(at) + 1;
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
