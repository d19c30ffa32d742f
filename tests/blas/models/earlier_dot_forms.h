// Scalar models of the dot-product forms of the baseline sets' unpacked
// GEMM (scheme T) that the earlier release takes for the rows outside the
// groups of four, and of the octet form both releases share. Each returns
// the sum of the terms u(0) .. u(k-1) from +0, with start h (0 at a 16-byte
// boundary, 1 at 8 past one: the first term alone; -1: sequential), and is
// sequential when fewer than eight terms follow the start.
//   quad:   four partial sums Xa, Xb, Ya, Yb over blocks of eight, two
//           terms each per step; (Xa + Ya) + (Xb + Yb); leftovers in turn.
//   pair-8: two lanes over blocks of eight; L0 + L1; leftovers in turn.
//   octet:  eight partial sums over blocks of eight;
//           ((V0 + V2) + (V4 + V6)) + ((V1 + V3) + (V5 + V7)); leftovers.
#pragma once

#include <cstdint>

#include "blas/kernel/common/kset_interface.h"

namespace earlier_dot_forms {

using idx = zmt_int;

template <class U>
double sequential(idx k, U u) {
  double d = +0.0;
  for (idx p = 0; p < k; ++p) d = d + u(p);
  return d;
}

template <class U>
double quad(idx k, int h, U u) {
  if (h < 0 || k - h < 8) return sequential(k, u);
  double xa = +0.0, xb = +0.0, ya = +0.0, yb = +0.0;
  idx p = h;
  if (h == 1) xa = xa + u(0);
  for (; p + 8 <= k; p += 8) {
    xa = xa + u(p), xb = xb + u(p + 1), ya = ya + u(p + 2), yb = yb + u(p + 3);
    xa = xa + u(p + 4), xb = xb + u(p + 5), ya = ya + u(p + 6), yb = yb + u(p + 7);
  }
  double d = (xa + ya) + (xb + yb);
  for (; p < k; ++p) d = d + u(p);
  return d;
}

template <class U>
double pair8(idx k, int h, U u) {
  if (h < 0 || k - h < 8) return sequential(k, u);
  double l0 = +0.0, l1 = +0.0;
  idx p = h;
  if (h == 1) l0 = l0 + u(0);
  for (; p + 8 <= k; p += 8)
    for (idx r = 0; r < 8; r += 2) l0 = l0 + u(p + r), l1 = l1 + u(p + r + 1);
  double d = l0 + l1;
  for (; p < k; ++p) d = d + u(p);
  return d;
}

template <class U>
double octet(idx k, int h, U u) {
  if (h < 0 || k - h < 8) return sequential(k, u);
  double v[8] = {};
  idx p = h;
  if (h == 1) v[0] = v[0] + u(0);
  for (; p + 8 <= k; p += 8)
    for (int r = 0; r < 8; ++r) v[r] = v[r] + u(p + r);
  double d = ((v[0] + v[2]) + (v[4] + v[6])) + ((v[1] + v[3]) + (v[5] + v[7]));
  for (; p < k; ++p) d = d + u(p);
  return d;
}

// The start class of an address.
inline int h_of(const double* x) {
  const auto v = reinterpret_cast<std::uintptr_t>(x) % 16;
  return v == 0 ? 0 : (v == 8 ? 1 : -1);
}

}  // namespace earlier_dot_forms
