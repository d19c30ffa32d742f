// Copy, swap, scaling and the index of the largest magnitude, element by
// element, shared by the kernel sets whose results these are.
//
// A vector with a negative stride is walked from its far end (element 1 at
// the highest address), as in the BLAS. Every element is computed on its
// own, so the results do not depend on how the loops are split or
// vectorised.
//
// Internal linkage in the including set's namespace.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "blas/blas.h"
#include "blas/kernel/kset.h"

namespace ZMT_KSET_NS {
namespace level1_plain {
namespace {

using idx = zmt_int;

inline idx start_of(idx n, idx inc) { return inc >= 0 ? 0 : -(n - 1) * inc; }

inline bool overlaps(const double* x, const double* y, idx n) { return x < y + n && y < x + n; }

inline void copy(idx nn, const double* x, idx ix, double* y, idx iy) {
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

// One pair at a time in increasing order: with a zero stride the outcome is
// that of the sequential loop.
inline void swap(idx nn, double* x, idx ix, double* y, idx iy) {
  if (nn <= 0) return;
  double* xp = x + start_of(nn, ix);
  double* yp = y + start_of(nn, iy);
  for (idx i = 0; i < nn; ++i, xp += ix, yp += iy) {
    const double t = *xp;
    *xp = *yp;
    *yp = t;
  }
}

// alpha 0 is not special: infinities and NaNs give NaN. With OneReturns an
// alpha equal to 1 leaves x untouched (signalling NaNs included).
template <bool OneReturns>
void scal(idx nn, double al, double* x, idx ix) {
  if (nn <= 0) return;
  if (OneReturns && al == 1.0) return;
  if (ix == 1 || ix == -1) {
    for (idx i = 0; i < nn; ++i) x[i] = al * x[i];
    return;
  }
  double* xp = x + start_of(nn, ix);
  for (idx i = 0; i < nn; ++i, xp += ix) *xp = al * *xp;
}

inline std::int64_t iamax(idx nn, const double* x, idx ix) {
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

}  // namespace
}  // namespace level1_plain
}  // namespace ZMT_KSET_NS
