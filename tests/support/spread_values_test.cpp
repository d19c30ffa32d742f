// The spread values must keep showing a wrong order of summation: the
// order tests of the kernel sets rely on it. If the data ever went back to
// short dyadic values, every sum would be exact and these checks would fail
// before an order test could pass on a wrong order.
#include "support/spread_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using zmt_test::spread_value;
using zmt_test::spread_values;

// Sum of x[i]*y[i] over i from +0 in index order.
double in_order(const std::vector<double>& x, const std::vector<double>& y) {
  double s = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) s = s + x[i] * y[i];
  return s;
}

double reversed(const std::vector<double>& x, const std::vector<double>& y) {
  double s = 0.0;
  for (std::size_t i = x.size(); i-- > 0;) s = s + x[i] * y[i];
  return s;
}

// Four chains by position modulo 4, added pairwise at the end.
double four_chains(const std::vector<double>& x, const std::vector<double>& y) {
  double c[4] = {0.0, 0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < x.size(); ++i) c[i % 4] = c[i % 4] + x[i] * y[i];
  return (c[0] + c[1]) + (c[2] + c[3]);
}

// Even and odd positions in two chains.
double two_chains(const std::vector<double>& x, const std::vector<double>& y) {
  double c[2] = {0.0, 0.0};
  for (std::size_t i = 0; i < x.size(); ++i) c[i % 2] = c[i % 2] + x[i] * y[i];
  return c[0] + c[1];
}

// Blocks of 192 summed on their own, the block sums added in order.
double blocked(const std::vector<double>& x, const std::vector<double>& y) {
  double s = 0.0;
  for (std::size_t p = 0; p < x.size(); p += 192) {
    double t = 0.0;
    for (std::size_t i = p; i < x.size() && i < p + 192; ++i) t = t + x[i] * y[i];
    s = s + t;
  }
  return s;
}

TEST(SpreadValues, AnotherOrderOfTheSameSumChangesTheBitsInMostCases) {
  using order = double (*)(const std::vector<double>&, const std::vector<double>&);
  const struct {
    const char* name;
    order sum;
    std::size_t min_k;  // shorter sums are the same in this order
  } orders[] = {{"reversed", reversed, 0},
                {"four chains", four_chains, 0},
                {"two chains", two_chains, 0},
                {"blocked by 192", blocked, 193}};
  constexpr int kTrials = 100;
  for (std::size_t k : {64, 100, 337, 671, 1000})
    for (const auto& o : orders) {
      if (k < o.min_k) continue;
      int differ = 0;
      for (int t = 0; t < kTrials; ++t) {
        const auto x = spread_values(k, static_cast<unsigned>(2 * t));
        const auto y = spread_values(k, static_cast<unsigned>(2 * t + 1));
        differ += in_order(x, y) != o.sum(x, y);
      }
      EXPECT_GE(differ, kTrials * 2 / 3) << o.name << " k " << k << ": only " << differ << " of "
                                         << kTrials << " sums changed";
    }
}

TEST(SpreadValues, CoverEveryBinadeBothSignsAndFullSignificands) {
  const auto v = spread_values(4096, 7);
  std::vector<int> per_binade(zmt_test::kSpreadBinades, 0);
  int negative = 0, long_significand = 0;
  for (double x : v) {
    int e = 0;
    std::frexp(x, &e);  // |x| in [2^(e-1), 2^e)
    const int b = e - 1 - zmt_test::kSpreadLowExponent;
    ASSERT_TRUE(b >= 0 && b < zmt_test::kSpreadBinades) << x;
    ++per_binade[static_cast<std::size_t>(b)];
    negative += x < 0.0;
    // Bits below the 30th of the significand: a short dyadic value has none.
    const double scaled = std::ldexp(std::fabs(x), 29 - (e - 1));
    long_significand += scaled != std::floor(scaled);
  }
  for (int b = 0; b < zmt_test::kSpreadBinades; ++b)
    EXPECT_GT(per_binade[static_cast<std::size_t>(b)], 4096 / zmt_test::kSpreadBinades / 2)
        << "binade 2^" << b + zmt_test::kSpreadLowExponent;
  EXPECT_GT(negative, 4096 / 3);
  EXPECT_LT(negative, 4096 * 2 / 3);
  EXPECT_GT(long_significand, 4096 * 9 / 10);
}

TEST(SpreadValues, APureFunctionOfIndexAndSalt) {
  const auto a = spread_values(64, 3), b = spread_values(64, 3), c = spread_values(64, 4);
  int same_as_other_salt = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i], b[i]) << i;
    EXPECT_EQ(a[i], spread_value(static_cast<zmt_int>(i), 3)) << i;
    same_as_other_salt += a[i] == c[i];
  }
  EXPECT_EQ(same_as_other_salt, 0);
}

}  // namespace
