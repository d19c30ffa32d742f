// Matrix-vector products end to end through the generic entry
// zmt_blas_dgemv on one and eight threads, with positive and negative
// strides, against a plain reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/blas_values.h"
#include "blas/blas.h"
#include "service/threads/threads.h"

namespace {

using zmt_test::pos;
using zmt_test::span;
using zmt_test::kNaN;
using zmt_test::ScopedThreads;
using zmt_test::under_emulator;

using idx = zmt_int;
constexpr double kEps = std::numeric_limits<double>::epsilon();

// Deterministic data within [-1, 1]; the salt shifts the phase, so A, x and y (salts 1, 2 and 3)
// hold different sequences.
double value(idx i, int salt) { return std::sin(0.23 * static_cast<double>(i) + 0.8 * salt); }

// The parameter is the thread count that each run hands to ScopedThreads.
class DefGemvEntry : public ::testing::TestWithParam<int> {};

TEST_P(DefGemvEntry, ProductsAgreeWithThePlainReference) {
  ScopedThreads threads(GetParam());
  struct Shape {
    const char* trans;
    idx m, n;
  };
  // Shapes that reach the sequential call, the row split (also its window),
  // the column split with partial vectors and the long thin transposed path.
  std::vector<Shape> shapes = {{"N", 63, 63},   {"N", 50, 500},   {"N", 200, 4000}, {"N", 3000, 70},
                               {"T", 300, 300}, {"T", 20000, 50}, {"T", 64, 1}};
  // Smaller shapes keep the cubic-looking loops affordable: the largest plain product drops from
  // 200 x 4000 to 200 x 900 elements.
  if (under_emulator()) shapes = {{"N", 63, 63}, {"N", 50, 500}, {"N", 200, 900}, {"T", 300, 200}};
  const idx incs[][2] = {{1, 1}, {-1, -1}, {2, -3}};
  for (const auto& s : shapes) {
    const bool trans = s.trans[0] == 'T';
    // For "N" x has n elements and y has m, for "T" the reverse. The extra row in lda makes a
    // mix-up of lda and m pick wrong elements.
    const idx lenx = trans ? s.m : s.n, leny = trans ? s.n : s.m, lda = s.m + 1;
    std::vector<double> a(lda * s.n);
    for (idx q = 0; q < static_cast<idx>(a.size()); ++q) a[q] = value(q, 1);
    for (auto inc : incs) {
      for (double beta : {0.0, 0.5}) {
        std::vector<double> x(span(lenx, inc[0])), y(span(leny, inc[1]));
        for (idx q = 0; q < static_cast<idx>(x.size()); ++q) x[q] = value(q, 2);
        // With beta 0 the old y is NaN, so a kernel that reads it would fail the comparison below.
        for (idx q = 0; q < static_cast<idx>(y.size()); ++q)
          y[q] = beta == 0.0 ? kNaN : value(q, 3);
        // The call overwrites y, and the reference still needs the old values for beta * y.
        const auto y0 = y;
        const double alpha = -0.75;
        zmt_blas_dgemv(s.trans, &s.m, &s.n, &alpha, a.data(), &lda, x.data(), &inc[0], &beta,
                       y.data(), &inc[1]);
        for (idx i = 0; i < leny; ++i) {
          long double sum = 0, mag = 0;
          for (idx k = 0; k < lenx; ++k) {
            const double aik = trans ? a[k + i * lda] : a[i + k * lda];
            const long double p = static_cast<long double>(aik) * x[pos(k, lenx, inc[0])];
            sum += p;
            mag += std::fabs(static_cast<double>(p));
          }
          // Beta 0 needs its own branch because 0 * NaN is NaN.
          const double by = beta == 0.0 ? 0.0 : beta * y0[pos(i, leny, inc[1])];
          const double want = static_cast<double>(alpha * sum) + by;
          // Threads and kernels may add in different orders, so the check is a rounding bound, not
          // bit equality. It grows with the length and the sum of magnitudes: lenx = 500 gives 4 *
          // 502 * kEps, about 4.5e-13, times that sum.
          ASSERT_NEAR(y[pos(i, leny, inc[1])], want,
                      4 * (lenx + 2) * kEps * (static_cast<double>(mag) + std::fabs(by)))
              << s.trans << " m=" << s.m << " n=" << s.n << " incx=" << inc[0] << " incy=" << inc[1]
              << " beta=" << beta << " row " << i;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, DefGemvEntry, ::testing::Values(1, 8));

}  // namespace
