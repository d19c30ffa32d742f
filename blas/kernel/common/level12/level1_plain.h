// Copy, swap, scaling and the index of the largest magnitude, element by
// element, shared by the kernel sets whose results these are.
//
// A vector with a negative stride is walked from its far end (element 1 at
// the highest address), as in the BLAS. Copy, swap and scaling compute every
// element on its own; the index search runs single steps and runs in lanes,
// which agree unless the vector holds a NaN.
//
// Internal linkage in the including set's namespace.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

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
// alpha equal to 1 leaves x untouched (signalling NaNs included). With
// AbsStride a negative stride walks from x by its absolute value instead
// (the same elements, each scaled once).
template <bool OneReturns, bool AbsStride = false>
void scal(idx nn, double al, double* x, idx ix) {
  if (nn <= 0) return;
  if (OneReturns && al == 1.0) return;
  if (AbsStride && ix < 0) ix = -ix;
  if (ix == 1 || ix == -1) {
    for (idx i = 0; i < nn; ++i) x[i] = al * x[i];
    return;
  }
  double* xp = x + start_of(nn, ix);
  for (idx i = 0; i < nn; ++i, xp += ix) *xp = al * *xp;
}

// A set's policy switch for scal's AbsStride (false when not given).
template <class Policy>
constexpr bool scal_abs_stride() {
  if constexpr (requires { Policy::scal_abs_stride; })
    return Policy::scal_abs_stride;
  else
    return false;
}

// A set's policy switch for the index search's LanesFromCurrent (false when
// not given).
template <class Policy>
constexpr bool iamax_lanes_from_current() {
  if constexpr (requires { Policy::iamax_lanes_from_current; })
    return Policy::iamax_lanes_from_current;
  else
    return false;
}

// A set's policy switch for two lanes on strided index searches
// (iamax_strided_lanes; when not given, the 64-bit programs' rule: two
// lanes there, single steps in the 32-bit ones).
template <class Policy>
constexpr bool iamax_strided_lanes() {
  if constexpr (requires { Policy::iamax_strided_lanes; })
    return Policy::iamax_strided_lanes;
  else
    return ZMT_BITS == 64;
}

// The search for the largest magnitude: a running maximum m at element `at`
// (0-based), advanced by single steps or by runs in lanes. Without a NaN the
// result is the first largest magnitude whichever steps run; with one, a
// single step lets the NaN take the lead, while a run in lanes records its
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

  // Elements first .. first+count-1 (count a multiple of Lanes) in turn into
  // Lanes lanes, each with its own maximum; then the largest lane maximum
  // and the smallest index recorded at it. Each lane's index starts unset,
  // or at the current index with LanesFromCurrent (the same result unless
  // x holds a NaN).
  template <int Lanes = 2, bool LanesFromCurrent = false>
  void in_lanes(idx first, idx count) {
    constexpr idx kNone = std::numeric_limits<idx>::max();
    double lane_max[Lanes];
    idx lane_at[Lanes];
    for (int l = 0; l < Lanes; ++l) lane_max[l] = m, lane_at[l] = LanesFromCurrent ? at : kNone;
    for (idx q = 0; q < count; ++q) {
      const int l = static_cast<int>(q % Lanes);
      const double v = std::fabs(x[(first + q) * inc]);
      if (!(v <= lane_max[l])) {
        lane_at[l] = first + q;
        if (v > lane_max[l]) lane_max[l] = v;
      }
    }
    double best = lane_max[0];
    bool any = lane_at[0] != kNone;
    for (int l = 1; l < Lanes; ++l) {
      best = lane_max[l] > best ? lane_max[l] : best;
      any = any || lane_at[l] != kNone;
    }
    if (!std::isnan(best) && any) {
      idx pick = kNone;
      for (int l = 0; l < Lanes; ++l)
        if (lane_max[l] == best && lane_at[l] < pick) pick = lane_at[l];
      if (pick != kNone) at = pick;
    }
    m = best;
  }
};

// 1-based index of the first largest magnitude (0 for n <= 0 or incx <= 0).
// With AlignedStart the unit-stride runs begin where element 2 on lies on a
// 16-byte boundary (single elements before; the start changes the result
// only for a vector holding a NaN); without it they begin at element 2.
// UnitLanes lanes take the unit-stride runs; LanesFromCurrent as in
// max_search::in_lanes; StridedLanes: two lanes take the strided runs too
// (else single steps).
template <bool AlignedStart = true, int UnitLanes = 2, bool LanesFromCurrent = false,
          bool StridedLanes = ZMT_BITS == 64>
std::int64_t iamax(idx nn, const double* x, idx ix) {
  if (nn <= 0 || ix <= 0) return 0;
  if (nn == 1) return 1;
  max_search s{x, ix, std::fabs(x[0]), 0};
  if (ix != 1) {
    if constexpr (StridedLanes) {
      if (nn - 1 >= 2) s.template in_lanes<2, LanesFromCurrent>(1, (nn - 1) / 2 * 2);
      if (nn % 2 == 0) s.scalar(nn - 1);
    } else {
      for (idx i = 1; i < nn; ++i) s.scalar(i);
    }
    return static_cast<std::int64_t>(s.at) + 1;
  }
  const auto off = AlignedStart ? reinterpret_cast<std::uintptr_t>(x + 1) % 16 : 0;
  const idx p = off == 8 ? 1 : 0;
  if ((off != 0 && off != 8) || nn - 1 < p + 2) {
    for (idx i = 1; i < nn; ++i) s.scalar(i);
  } else {
    if (p == 1) s.scalar(1);
    const idx run = (nn - 1 - p) / UnitLanes * UnitLanes;
    if (run > 0) s.template in_lanes<UnitLanes, LanesFromCurrent>(1 + p, run);
    for (idx i = 1 + p + run; i < nn; ++i) s.scalar(i);
  }
  return static_cast<std::int64_t>(s.at) + 1;
}

}  // namespace
}  // namespace level1_plain
}  // namespace ZMT_KSET_NS
