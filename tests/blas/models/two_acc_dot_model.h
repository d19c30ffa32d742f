// Scalar model of the many-core set's two-accumulator dot product (the
// unbuffered level-3 routines): accumulators P and Q of 8 lanes from +0;
// each step of 16 positions adds positions 0..7 into P and 8..15 into Q,
// lane by lane, one fused multiply-add each (neg: accumulator - x·y); the
// last len mod 16 positions go into P, position p into lane p mod 8; then
// t_k = P_k + Q_k, u_k = t_k + t_(k+4), result (u_1 + u_2) + (u_0 + u_3).
// x(l) and y(l) give the operands at position l.
#pragma once

#include <cmath>
#include <cstdint>

namespace zmt_test {

template <class X, class Y>
double two_acc_dot(bool neg, std::int64_t len, X x, Y y) {
  double P[8] = {}, Q[8] = {};
  std::int64_t p = 0;
  auto term = [&](std::int64_t l, double acc) {
    const double a = x(l);
    return std::fma(neg ? -a : a, y(l), acc);
  };
  for (; p + 16 <= len; p += 16)
    for (int l = 0; l < 8; ++l) {
      P[l] = term(p + l, P[l]);
      Q[l] = term(p + 8 + l, Q[l]);
    }
  for (; p < len; ++p) P[p % 8] = term(p, P[p % 8]);
  double u[4];
  for (int l = 0; l < 4; ++l) u[l] = (P[l] + Q[l]) + (P[l + 4] + Q[l + 4]);
  return (u[1] + u[2]) + (u[0] + u[3]);
}

}  // namespace zmt_test
