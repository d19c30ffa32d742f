// The baseline set's matrix-vector product: the plain product's fixed order
// (checked bit for bit), the transposed product against a plain reference,
// negative strides against reversed vectors, and the quick returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "support/blas_values.h"
#include "blas/kernel/def/trsm_internal.h"

namespace {

using zmt_test::buffer;
using zmt_test::same_bits;
using zmt_test::pos;
using zmt_test::span;
using zmt_test::kNaN;

using idx = zmt_int;
constexpr double kEps = std::numeric_limits<double>::epsilon();

double value(idx i, int salt) { return std::sin(0.53 * static_cast<double>(i) + 1.1 * salt); }

void gemv(const char* trans, idx m, idx n, double alpha, const double* a, idx lda, const double* x,
          idx incx, double beta, double* y, idx incy) {
  zmt_blas_def_xdgemv(trans, &m, &n, &alpha, a, &lda, x, &incx, &beta, y, &incy, 1);
}

// The plain product's fixed order: beta pass, then column groups of
// four (t = alpha·x first, products added left to right), then singles.
void model_plain(idx m, idx n, double alpha, const double* a, idx lda, const double* x, idx incx,
                 double beta, double* y, idx incy) {
  for (idx i = 0; i < m; ++i) {
    double& yi = y[pos(i, m, incy)];
    if (beta != 1.0) yi = beta == 0.0 ? 0.0 : beta * yi;
  }
  if (alpha == 0.0) return;
  auto X = [&](idx j) { return x[pos(j, n, incx)]; };
  idx j = 0;
  for (; j + 4 <= n; j += 4) {
    const double t0 = alpha * X(j), t1 = alpha * X(j + 1), t2 = alpha * X(j + 2),
                 t3 = alpha * X(j + 3);
    for (idx i = 0; i < m; ++i) {
      double& yi = y[pos(i, m, incy)];
      yi = yi + a[i + j * lda] * t0 + a[i + (j + 1) * lda] * t1 + a[i + (j + 2) * lda] * t2 +
           a[i + (j + 3) * lda] * t3;
    }
  }
  for (; j < n; ++j) {
    const double t = alpha * X(j);
    for (idx i = 0; i < m; ++i) {
      double& yi = y[pos(i, m, incy)];
      yi = yi + a[i + j * lda] * t;
    }
  }
}

TEST(DefGemv, PlainProductFollowsItsOrderBitForBit) {
  const idx ms[] = {1, 2, 7, 8, 9, 33};
  const idx ns[] = {1, 3, 4, 5, 8, 9, 13};
  const idx incs[][2] = {{1, 1}, {-1, 1}, {2, -1}, {-3, 2}, {1, -2}};
  const double ab[][2] = {{1.0, 0.0}, {-0.7, 1.0}, {1.3, 0.5}};
  buffer abuf(40 * 14), xbuf(14 * 3 + 2), ybuf(40 * 2 + 4), wbuf(40 * 2 + 4);
  for (idx m : ms) {
    for (idx n : ns) {
      const idx lda = m + 1;
      double* a = abuf.at(0);
      for (idx q = 0; q < lda * n; ++q) a[q] = value(q, 1);
      for (auto inc : incs) {
        for (int yoff = 0; yoff < 2; ++yoff) {
          for (auto p : ab) {
            double* x = xbuf.at(0);
            for (idx q = 0; q < span(n, inc[0]); ++q) x[q] = value(q, 2);
            double* y = ybuf.at(yoff);
            double* w = wbuf.at(yoff);
            for (idx q = 0; q < span(m, inc[1]); ++q) y[q] = w[q] = value(q, 3);
            gemv("N", m, n, p[0], a, lda, x, inc[0], p[1], y, inc[1]);
            model_plain(m, n, p[0], a, lda, x, inc[0], p[1], w, inc[1]);
            for (idx q = 0; q < span(m, inc[1]); ++q)
              ASSERT_TRUE(same_bits(y[q], w[q]))
                  << "m=" << m << " n=" << n << " incx=" << inc[0] << " incy=" << inc[1]
                  << " alpha=" << p[0] << " beta=" << p[1] << " at " << q;
          }
        }
      }
    }
  }
}

// Plain reference with an error bound per element.
void reference(bool trans, idx m, idx n, double alpha, const double* a, idx lda, const double* x,
               idx incx, double beta, const double* y0, idx incy, std::vector<double>& want,
               std::vector<double>& bound) {
  const idx leny = trans ? n : m, lenx = trans ? m : n;
  want.assign(leny, 0.0);
  bound.assign(leny, 0.0);
  for (idx i = 0; i < leny; ++i) {
    long double s = 0, mag = 0;
    for (idx k = 0; k < lenx; ++k) {
      const double aik = trans ? a[k + i * lda] : a[i + k * lda];
      const double p = aik * x[pos(k, lenx, incx)];
      s += p;
      mag += std::fabs(p);
    }
    const double yv = y0[pos(i, leny, incy)];
    const double by = beta == 0.0 ? 0.0 : beta * yv;
    want[i] = static_cast<double>(alpha * s + by);
    bound[i] = 2 * (lenx + 2) * kEps * static_cast<double>(std::fabs(alpha) * mag + std::fabs(by));
  }
}

TEST(DefGemv, TransposedProductMatchesReferenceAndReversedVectors) {
  // Any letter but N and n means the transposed product.
  const char* letters[] = {"T", "t", "C", "x"};
  buffer abuf(70 * 12), xbuf(70 * 3), ybuf(12 * 3), rxbuf(70), rybuf(12);
  int li = 0;
  for (idx m : {1, 5, 8, 9, 17, 64, 67}) {
    for (idx n : {1, 4, 5, 11}) {
      const idx lda = m + 3;
      for (int aoff = 0; aoff < 2; ++aoff) {
        double* a = abuf.at(aoff);
        for (idx q = 0; q < lda * n; ++q) a[q] = value(q, 4);
        for (idx incx : {1, -1, 3, -2}) {
          for (idx incy : {1, -1, 2}) {
            const char* t = letters[li++ % 4];
            const double alpha = -1.25, beta = 0.5;
            double* x = xbuf.at(0);
            for (idx q = 0; q < span(m, incx); ++q) x[q] = value(q, 5);
            double* y = ybuf.at(0);
            for (idx q = 0; q < span(n, incy); ++q) y[q] = value(q, 6);
            std::vector<double> y0(y, y + span(n, incy)), want, bound;
            reference(true, m, n, alpha, a, lda, x, incx, beta, y0.data(), incy, want, bound);
            gemv(t, m, n, alpha, a, lda, x, incx, beta, y, incy);
            for (idx i = 0; i < n; ++i)
              ASSERT_NEAR(y[pos(i, n, incy)], want[i], bound[i])
                  << "m=" << m << " n=" << n << " incx=" << incx << " incy=" << incy;
            // A stride of -1 gives the values of the reversed vectors walked
            // forwards, bit for bit.
            if (incx == -1 && incy == -1) {
              double* rx = rxbuf.at(0);
              double* ry = rybuf.at(0);
              std::reverse_copy(x, x + m, rx);
              std::reverse_copy(y0.begin(), y0.end(), ry);
              gemv(t, m, n, alpha, a, lda, rx, 1, beta, ry, 1);
              for (idx i = 0; i < n; ++i) ASSERT_TRUE(same_bits(ry[i], y[n - 1 - i]));
            }
          }
        }
      }
    }
  }
}

TEST(DefGemv, StrideZeroOnY) {
  // incy 0: every product lands in the single element of y.
  const idx m = 6, n = 7, lda = 6;
  std::vector<double> a(lda * n), x(n);
  for (idx q = 0; q < lda * n; ++q) a[q] = value(q, 7);
  for (idx q = 0; q < n; ++q) x[q] = value(q, 8);
  for (double beta : {0.0, 1.0, 2.0}) {
    double y = 3.0;
    gemv("N", m, n, 1.5, a.data(), lda, x.data(), 1, beta, &y, 0);
    // The beta pass applies to the one element once per element of y.
    long double s = beta == 0.0 ? 0.0L : 3.0L * std::pow(static_cast<long double>(beta), m);
    long double mag = std::fabs(static_cast<double>(s));
    for (idx j = 0; j < n; ++j)
      for (idx i = 0; i < m; ++i) {
        s += 1.5L * a[i + j * lda] * x[j];
        mag += std::fabs(1.5 * a[i + j * lda] * x[j]);
      }
    EXPECT_NEAR(y, static_cast<double>(s), 4 * m * n * kEps * static_cast<double>(mag)) << beta;
  }
}

TEST(DefGemv, QuickReturnsAndBeta) {
  double y[3] = {1.0, kNaN, 2.0};
  // m or n zero, or negative: y untouched even with beta 0, A and x unread.
  for (idx m : {0, -1, 3}) {
    const idx n = m == 3 ? 0 : 3;
    gemv("N", m, n, 1.0, nullptr, 3, nullptr, 1, 0.0, y, 1);
    gemv("T", m, n, 1.0, nullptr, 3, nullptr, 1, 0.0, y, 1);
  }
  gemv("N", -5, -5, 1.0, nullptr, 1, nullptr, 1, 0.0, y, 1);
  EXPECT_EQ(y[0], 1.0);
  EXPECT_TRUE(std::isnan(y[1]));
  // alpha 0, beta 1: nothing read or written.
  gemv("N", 3, 3, 0.0, nullptr, 3, nullptr, 1, 1.0, nullptr, 1);
  // alpha 0, beta 0: y becomes zero (NaN included) without reading A or x.
  gemv("N", 3, 2, 0.0, nullptr, 3, nullptr, 1, 0.0, y, 1);
  for (double v : y) EXPECT_TRUE(same_bits(v, 0.0));
  // beta 0 with NaN in y: no NaN in the result.
  const double a[6] = {1, 2, 3, 4, 5, 6}, x[2] = {1, 1};
  double y2[3] = {kNaN, kNaN, kNaN};
  gemv("N", 3, 2, 1.0, a, 3, x, 1, 0.0, y2, 1);
  EXPECT_EQ(y2[0], 5.0);
  EXPECT_EQ(y2[1], 7.0);
  EXPECT_EQ(y2[2], 9.0);
  double y3[2] = {kNaN, kNaN};
  const double x3[3] = {1, 1, 1};
  gemv("T", 3, 2, 1.0, a, 3, x3, 1, 0.0, y3, 1);
  EXPECT_EQ(y3[0], 6.0);
  EXPECT_EQ(y3[1], 15.0);
}

}  // namespace
