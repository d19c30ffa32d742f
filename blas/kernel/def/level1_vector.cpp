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
#include <limits>

#include "blas/kernel/def/trsm_internal.h"
#include "blas/kernel/kset.h"

namespace ZMT_KSET_NS {
namespace level1 {
namespace {

using idx = zmt_int;

idx start_of(idx n, idx inc) { return inc >= 0 ? 0 : -(n - 1) * inc; }

bool overlaps(const double* x, const double* y, idx n) { return x < y + n && y < x + n; }

// The search for the largest magnitude: a running maximum m at element `at`
// (0-based), advanced by single steps or by paired runs. Without a NaN the
// result is the first largest magnitude whichever steps run; with one, a
// single step lets the NaN take the lead, while a paired run records its
// index without making it the maximum.
struct max_search {
  const double* x;
  idx inc;
  double m;
  idx at;

  void scalar(idx i) {
    const double v = std::fabs(x[i * inc]);
    if (!(m >= v)) {
      m = v;
      at = i;
    }
  }

  // Elements first .. first+count-1 (count even) alternately into two lanes.
  void paired(idx first, idx count) {
    constexpr idx kNone = std::numeric_limits<idx>::max();
    double lane_max[2] = {m, m};
    idx lane_at[2] = {kNone, kNone};
    for (idx q = 0; q < count; ++q) {
      const int l = static_cast<int>(q % 2);
      const double v = std::fabs(x[(first + q) * inc]);
      if (!(v <= lane_max[l])) {
        lane_at[l] = first + q;
        if (v > lane_max[l]) lane_max[l] = v;
      }
    }
    const double best = lane_max[0] > lane_max[1] ? lane_max[0] : lane_max[1];
    if (!std::isnan(best) && (lane_at[0] != kNone || lane_at[1] != kNone)) {
      idx pick = kNone;
      for (int l = 0; l < 2; ++l)
        if (lane_max[l] == best && lane_at[l] < pick) pick = lane_at[l];
      if (pick != kNone) at = pick;
    }
    m = best;
  }
};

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
  max_search s{x, ix, std::fabs(x[0]), 0};
  if (ix != 1) {
#if ZMT_BITS == 64
    if (nn - 1 >= 2) s.paired(1, (nn - 1) / 2 * 2);
    if (nn % 2 == 0) s.scalar(nn - 1);
#else
    for (idx i = 1; i < nn; ++i) s.scalar(i);
#endif
    return static_cast<std::int64_t>(s.at) + 1;
  }
  // Unit stride: single elements until element 2 on is 16-byte aligned
  // (the start changes the result only for a vector holding a NaN).
  const auto off = reinterpret_cast<std::uintptr_t>(x + 1) % 16;
  const idx p = off == 8 ? 1 : 0;
  if ((off != 0 && off != 8) || nn - 1 < p + 2) {
    for (idx i = 1; i < nn; ++i) s.scalar(i);
  } else {
    if (p == 1) s.scalar(1);
    const idx even = (nn - 1 - p) / 2 * 2;
    s.paired(1 + p, even);
    if (1 + p + even < nn) s.scalar(nn - 1);
  }
  return static_cast<std::int64_t>(s.at) + 1;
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
