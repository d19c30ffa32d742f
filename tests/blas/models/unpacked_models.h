// Scalar models and checks of the rank-one GEMM update (xdgemmger) and the
// C scaling (dgemm_mscale) shared by the tests of the kernel sets whose
// members follow the same order of operations:
//   xdgemmger: uj = alpha·y(j) rounded once; beta 0: uj·x(i) (C not read);
//     beta 1: fma(x(i), uj, C); otherwise fma(beta, C, uj·x(i)); alpha 0
//     only scales (beta 0 clears, beta 1 touches nothing).
//   dgemm_mscale: beta 0 (either sign) stores +0.0 without reading C; any
//     other beta, 1 and NaN included, is one product per element.
// x(i) and y(j) are read at x + i·incx and y + j·incy whatever the signs.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "blas/kernel/common/kset_interface.h"
#include "support/blas_values.h"
#include "support/page_end.h"

namespace unpacked_models {

using zmt_test::hashed_value;
using zmt_test::kInf;
using zmt_test::kNaN;
using zmt_test::same_bits;
using zmt_test::span;

inline double model_gemmger(double alpha, double beta, double xi, double yj, double c) {
  if (alpha == 0.0) return beta == 0.0 ? 0.0 : (beta == 1.0 ? c : beta * c);
  const double ay = alpha * yj;
  if (beta == 0.0) return ay * xi;
  if (beta == 1.0) return std::fma(xi, ay, c);
  return std::fma(beta, c, ay * xi);
}

inline double vec_value(zmt_int i, int salt) {
  return hashed_value(i, salt) * (1.0 + 1e-3 * static_cast<double>(i % 7));
}

// Every beta rule, alpha 0 and NaN, unit, strided and negative increments,
// rows through every step and tail; rows below m keep their bits.
inline void check_gemmger(ZMT_KSET_FN_T(xdgemmger) * f) {
  const zmt_int n = 3, ldc = 40;
  for (double alpha : {1.5, 0.0, kNaN})
    for (double beta : {0.0, 1.0, 2.5, kNaN})
      for (zmt_int incx : {1, 3, -2})
        for (zmt_int incy : {1, -1, 4})
          for (zmt_int m : {1, 3, 4, 7, 8, 15, 16, 17, 33}) {
            std::vector<double> xs(span(m, incx) + 4), ys(span(n, incy) + 4);
            for (std::size_t q = 0; q < xs.size(); ++q) xs[q] = vec_value(q, 1);
            for (std::size_t q = 0; q < ys.size(); ++q) ys[q] = vec_value(q, 2);
            // Negative increments step backwards from the given address.
            const double* x = xs.data() + (incx < 0 ? span(m, incx) - 1 : 0);
            const double* y = ys.data() + (incy < 0 ? span(n, incy) - 1 : 0);
            std::vector<double> c(ldc * n);
            for (std::size_t q = 0; q < c.size(); ++q) c[q] = q % 5 == 0 ? kNaN : vec_value(q, 3);
            const auto c0 = c;
            f("X", "Y", &m, &n, &alpha, x, &incx, y, &incy, &beta, c.data(), &ldc, 1, 1);
            for (zmt_int j = 0; j < n; ++j)
              for (zmt_int i = 0; i < ldc; ++i) {
                const double c_old = c0[i + j * ldc];
                const double want =
                    i < m ? model_gemmger(alpha, beta, x[i * incx], y[j * incy], c_old) : c_old;
                ASSERT_TRUE(same_bits(c[i + j * ldc], want))
                    << alpha << " " << beta << " " << incx << " " << incy << " " << m << " ("
                    << i << "," << j << ")";
              }
          }
}

// alpha 0 with beta 1, m = 0 and n < 0: C (on an unreadable page) is not
// touched.
inline void check_gemmger_touches_nothing(ZMT_KSET_FN_T(xdgemmger) * f) {
  zmt_test::page_end pe(0);
  ASSERT_TRUE(pe.end());
  const zmt_int m = 20, n = 4, one = 1;
  const double alpha = 0.0, beta = 1.0, x[20] = {}, y[4] = {};
  f("N", "N", &m, &n, &alpha, x, &one, y, &one, &beta, pe.end(), &m, 1, 1);
  const zmt_int zero = 0, minus = -3;
  const double two = 2.0;
  f("N", "N", &zero, &n, &two, x, &one, y, &one, &two, pe.end(), &m, 1, 1);
  f("N", "N", &m, &minus, &two, x, &one, y, &one, &two, pe.end(), &m, 1, 1);
}

// Groups of four columns and single ones, every row step and tail: factor 0
// (either sign) stores +0.0 over NaN and infinity, other factors (1 and NaN
// included, a signalling NaN in C turning quiet) are one product per
// element; rows below m keep their bits.
inline void check_mscale(ZMT_KSET_FN_T(dgemm_mscale) * f) {
  const double snan = std::bit_cast<double>(0x7ff4000000000001ULL);
  std::vector<zmt_int> rows;
  for (zmt_int m = 1; m <= 20; ++m) rows.push_back(m);
  rows.push_back(33);
  for (double factor : {0.0, -0.0, 1.0, 2.5, kNaN})
    for (zmt_int n = 1; n <= 9; ++n)
      for (zmt_int m : rows) {
        const zmt_int ld = m + 3;
        std::vector<double> in(static_cast<std::size_t>(ld * n), -1234.5);
        for (zmt_int j = 0; j < n; ++j)
          for (zmt_int i = 0; i < m; ++i) in[i + j * ld] = hashed_value(i + 7 * j, int(m * 10 + n));
        in[m - 1] = snan;
        in[(n - 1) * ld] = -kInf;
        auto out = in;
        f(&m, &n, &factor, out.data(), &ld);
        const std::string what = "factor " + std::to_string(factor) + " m" + std::to_string(m) +
                                 " n" + std::to_string(n);
        for (zmt_int j = 0; j < n; ++j)
          for (zmt_int i = 0; i < ld; ++i) {
            const double c = in[i + j * ld], got = out[i + j * ld];
            if (i >= m) {
              ASSERT_TRUE(same_bits(got, c)) << what << " row below m (" << i << "," << j << ")";
              continue;
            }
            if (factor == 0.0) {
              ASSERT_TRUE(same_bits(got, +0.0)) << what << " (" << i << "," << j << ")";
            } else if (std::isnan(c) || std::isnan(factor)) {
              // A signalling NaN comes out quiet: it went through a multiply.
              ASSERT_TRUE(std::isnan(got)) << what << " (" << i << "," << j << ")";
              ASSERT_TRUE(std::bit_cast<std::uint64_t>(got) & 0x0008000000000000ULL)
                  << what << " NaN not quieted (" << i << "," << j << ")";
            } else {
              ASSERT_TRUE(same_bits(got, c * factor))
                  << what << " (" << i << "," << j << ") got " << got;
            }
          }
      }
}

}  // namespace unpacked_models
