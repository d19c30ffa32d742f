// Fixed summation orders of the reproducible set's matrix-vector product and
// triangular solve with one vector.
//
// A two-lane accumulator is a pair of running values; one step feeds it two
// consecutive terms, the first to lane 0 and the second to lane 1, and
// folding it gives lane 0 + lane 1. Every scheme starts lane 0 of its first
// accumulator at the start value s and combines the terms t(0) .. t(len-1)
// with it by addition (Sub false) or subtraction (Sub true). With fewer
// terms than a scheme's threshold the terms are combined one at a time in
// order; with none the result is s itself.
//
// The schemes group terms by their index alone, never by an address, so a
// caller that hands the same terms in the same order gets the same bits.
#pragma once

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

namespace ZMT_KSET_NS {
namespace sums {

using idx = zmt_int;

template <bool Sub>
inline double step(double v, double t) {
  return Sub ? v - t : v + t;
}

// t(from) .. t(len-1) one at a time.
template <bool Sub, class T>
inline double one_at_a_time(double s, const T& t, idx from, idx len) {
  for (idx k = from; k < len; ++k) s = step<Sub>(s, t(k));
  return s;
}

// Pairs of terms into one accumulator, an odd last term alone (from 2 terms).
template <bool Sub, class T>
inline double pairwise(double s, const T& t, idx len) {
  if (len < 2) return one_at_a_time<Sub>(s, t, 0, len);
  double l0 = s, l1 = +0.0;
  idx k = 0;
  for (; k + 2 <= len; k += 2) {
    l0 = step<Sub>(l0, t(k));
    l1 = step<Sub>(l1, t(k + 1));
  }
  return one_at_a_time<Sub>(l0 + l1, t, k, len);
}

// Each run of eight terms as four steps into one accumulator (from 8 terms).
template <bool Sub, class T>
inline double one_accumulator(double s, const T& t, idx len) {
  if (len < 8) return one_at_a_time<Sub>(s, t, 0, len);
  double l0 = s, l1 = +0.0;
  idx k = 0;
  for (; k + 8 <= len; k += 8) {
    for (int q = 0; q < 8; q += 2) {
      l0 = step<Sub>(l0, t(k + q));
      l1 = step<Sub>(l1, t(k + q + 1));
    }
  }
  return one_at_a_time<Sub>(l0 + l1, t, k, len);
}

// Runs of eight alternating between two accumulators A, B, A, B.
template <bool Sub, class T>
inline double two_accumulators(double s, const T& t, idx len) {
  if (len < 8) return one_at_a_time<Sub>(s, t, 0, len);
  double a0 = s, a1 = +0.0, b0 = +0.0, b1 = +0.0;
  idx k = 0;
  for (; k + 8 <= len; k += 8) {
    a0 = step<Sub>(a0, t(k));
    a1 = step<Sub>(a1, t(k + 1));
    b0 = step<Sub>(b0, t(k + 2));
    b1 = step<Sub>(b1, t(k + 3));
    a0 = step<Sub>(a0, t(k + 4));
    a1 = step<Sub>(a1, t(k + 5));
    b0 = step<Sub>(b0, t(k + 6));
    b1 = step<Sub>(b1, t(k + 7));
  }
  return one_at_a_time<Sub>((a0 + b0) + (a1 + b1), t, k, len);
}

// One step of each run of eight into each of four accumulators.
template <bool Sub, class T>
inline double four_accumulators(double s, const T& t, idx len) {
  if (len < 8) return one_at_a_time<Sub>(s, t, 0, len);
  double v[4][2] = {{s, +0.0}, {+0.0, +0.0}, {+0.0, +0.0}, {+0.0, +0.0}};
  idx k = 0;
  for (; k + 8 <= len; k += 8) {
    for (int q = 0; q < 4; ++q) {
      v[q][0] = step<Sub>(v[q][0], t(k + 2 * q));
      v[q][1] = step<Sub>(v[q][1], t(k + 2 * q + 1));
    }
  }
  const double l0 = (v[0][0] + v[1][0]) + (v[2][0] + v[3][0]);
  const double l1 = (v[0][1] + v[1][1]) + (v[2][1] + v[3][1]);
  return one_at_a_time<Sub>(l0 + l1, t, k, len);
}

}  // namespace sums
}  // namespace ZMT_KSET_NS
