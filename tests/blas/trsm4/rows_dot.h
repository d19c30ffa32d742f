// The sums the four-row solve's tests model a GEMM with: each row's dot
// product from +0.0 in increasing order. Internal to each file that
// includes it (one of them is compiled once per kernel set).
#pragma once

#include <cstddef>

namespace {

// out[q] = sum over l < k of x[l + q * k] · y[l] for q < rows, each from +0.0
// in increasing l; four rows' chains run side by side (the same sums).
inline void rows_dot(const double* x, std::ptrdiff_t rows, std::ptrdiff_t k, const double* y,
                     double* out) {
  std::ptrdiff_t q = 0;
  for (; q + 4 <= rows; q += 4) {
    const double *x0 = x + q * k, *x1 = x0 + k, *x2 = x1 + k, *x3 = x2 + k;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (std::ptrdiff_t l = 0; l < k; ++l) {
      s0 = s0 + x0[l] * y[l];
      s1 = s1 + x1[l] * y[l];
      s2 = s2 + x2[l] * y[l];
      s3 = s3 + x3[l] * y[l];
    }
    out[q] = s0, out[q + 1] = s1, out[q + 2] = s2, out[q + 3] = s3;
  }
  for (; q < rows; ++q) {
    const double* xq = x + q * k;
    double s = 0.0;
    for (std::ptrdiff_t l = 0; l < k; ++l) s = s + xq[l] * y[l];
    out[q] = s;
  }
}

}  // namespace
