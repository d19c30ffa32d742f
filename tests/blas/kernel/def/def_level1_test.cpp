// The baseline set's vector routines: the dot product's exact order of
// summation (including its alignment peel), index of the largest magnitude,
// copy, swap, scaling, AXPY and the rank-one update.
#include <gtest/gtest.h>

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
using zmt_test::kNaN;
using zmt_test::kInf;

using idx = zmt_int;

// Values whose products round, so the order of additions shows in the bits.
double value(int i, int salt) {
  return std::sin(0.7 * i + 1.3 * salt) * (1.0 + i * 1e-3) + 1e-9 * salt;
}

// A double aligned to its own size gives 0 or 8 here, and stepping one element flips the result.
// That is why the models below peel at most one product before pairing.
std::uintptr_t mod16(const double* p) { return reinterpret_cast<std::uintptr_t>(p) % 16; }

// Plain model of the dot product's lanes: acc[q][lane].
struct lanes {
  // Four accumulators of two lanes. The lane a product lands in decides which partial sum it is
  // rounded with, so the model has to copy the placement as well as the order.
  double r[4][2] = {};
  void single(double p) { r[0][0] = r[0][0] + p; }
  void pair(int q, double p0, double p1) {
    r[q][0] = r[q][0] + p0;
    r[q][1] = r[q][1] + p1;
  }
};

#if ZMT_BITS == 64
// Peels up to one product to reach a 16-byte boundary, spreads blocks of eight over the four
// accumulators and puts the rest in accumulator 0. With both pointers at phase 8 and n = 20,
// product 0 goes in alone, 1 to 16 fill two blocks, 17 and 18 form a pair and 19 ends in the low
// lane.
double model_dot(idx n, const double* x, idx incx, const double* y, idx incy) {
  if (n <= 0) return 0.0;
  lanes a;
  const bool unit = (incx == 1 && incy == 1) || (incx == -1 && incy == -1);
  if (unit) {
    idx i = 0;
    auto p = [&](idx k) { return x[k] * y[k]; };
    auto block8 = [&](idx k) {
      for (int q = 0; q < 4; ++q) a.pair(q, p(k + 2 * q), p(k + 2 * q + 1));
    };
    // With equal phases one peel aligns both operands; otherwise only y is brought to a boundary.
    // The 16-step adds in the same order as two 8-steps, so it changes no bit of the sum.
    if (mod16(x) == mod16(y)) {
      while (i < n && mod16(x + i) != 0) a.single(p(i++));
      while (n - i >= 16) {
        block8(i);
        block8(i + 8);
        i += 16;
      }
      if (n - i >= 8) {
        block8(i);
        i += 8;
      }
    } else {
      while (i < n && mod16(y + i) != 0) a.single(p(i++));
      while (n - i >= 8) {
        block8(i);
        i += 8;
      }
    }
    while (n - i >= 2) {
      a.pair(0, p(i), p(i + 1));
      i += 2;
    }
    if (i < n) a.single(p(i));
  } else {
    // A negative stride starts at the far end: n = 3 with incx = -2 starts at x + 4 and visits
    // offsets 4, 2 and 0. Without this shift the walk would run in front of the array.
    const double* xs = x + (incx >= 0 ? 0 : -(n - 1) * incx);
    const double* ys = y + (incy >= 0 ? 0 : -(n - 1) * incy);
    idx i = 0;
    for (; i + 2 <= n; i += 2)
      a.pair(0, xs[i * incx] * ys[i * incy], xs[(i + 1) * incx] * ys[(i + 1) * incy]);
    if (i < n) a.single(xs[i * incx] * ys[i * incy]);
  }
  double s[2];
  // Accumulators are folded from left to right within a lane and the two lanes are added last.
  // Floating-point addition is not associative, so another grouping could fail the bit comparison.
  for (int l = 0; l < 2; ++l) s[l] = ((a.r[0][l] + a.r[1][l]) + a.r[2][l]) + a.r[3][l];
  return s[0] + s[1];
}
#else
// The 32-bit order pairs products only for unit strides with both operands at the same phase.
// Everything else is added one product at a time in a single lane.
double model_dot(idx n, const double* x, idx incx, const double* y, idx incy) {
  if (n <= 0) return 0.0;
  lanes a;
  const bool unit = (incx == 1 && incy == 1) || (incx == -1 && incy == -1);
  const bool same = (mod16(x) == 0 && mod16(y) == 0) || (mod16(x) == 8 && mod16(y) == 8);
  if (unit && same) {
    idx i = 0;
    auto p = [&](idx k) { return x[k] * y[k]; };
    // n is at least 1 here, so the peel needs no length check.
    if (mod16(x) == 8) a.single(p(i++));
    while (n - i >= 16) {
      for (int h = 0; h < 2; ++h, i += 8)
        for (int q = 0; q < 4; ++q) a.pair(q, p(i + 2 * q), p(i + 2 * q + 1));
    }
    if (n - i >= 8) {
      for (int q = 0; q < 4; ++q) a.pair(q, p(i + 2 * q), p(i + 2 * q + 1));
      i += 8;
    }
    // Four left-over products use accumulators 0 and 1, whereas the 64-bit order puts both pairs
    // in accumulator 0. The final fold differs too: it is pairwise here.
    if (n - i >= 4) {
      a.pair(0, p(i), p(i + 1));
      a.pair(1, p(i + 2), p(i + 3));
      i += 4;
    }
    if (n - i >= 2) {
      a.pair(0, p(i), p(i + 1));
      i += 2;
    }
    if (i < n) a.single(p(i));
  } else {
    const double* xs = x + (incx >= 0 ? 0 : -(n - 1) * incx);
    const double* ys = y + (incy >= 0 ? 0 : -(n - 1) * incy);
    for (idx i = 0; i < n; ++i) a.single(xs[i * incx] * ys[i * incy]);
  }
  double s[2];
  for (int l = 0; l < 2; ++l) s[l] = (a.r[0][l] + a.r[1][l]) + (a.r[2][l] + a.r[3][l]);
  return s[0] + s[1];
}
#endif

double dot(idx n, const double* x, idx incx, const double* y, idx incy) {
  return zmt_blas_def_xddot(&n, x, &incx, y, &incy);
}

TEST(DefDot, OrderOfSummationMatchesTheModelBitForBit) {
  // Every combination of 16-byte phase (element offsets 0 and 1 from an
  // aligned base) and length across the 8 and 16 blocks, plus strided walks.
  buffer xb(200 * 4), yb(200 * 4);
  for (int k = 0; k < 800; ++k) {
    xb.at(0)[k] = value(k, 1);
    yb.at(0)[k] = value(k, 2);
  }
  // The pair {-1, -1} takes the unit path and {0, 1} reuses x[0] for every product. The largest
  // offset reached is 9 + 40 * 3 = 129, well inside the 800 values.
  const idx incs[][2] = {{1, 1}, {-1, -1}, {2, 3}, {-2, 1}, {1, -3}, {0, 1}};
  int checked = 0;
  for (auto inc : incs) {
    for (int ox = 0; ox < 2; ++ox) {
      for (int oy = 0; oy < 2; ++oy) {
        for (idx n = 1; n <= 41; ++n) {
          const double* x = xb.at(ox + 8);
          const double* y = yb.at(oy + 8);
          const double got = dot(n, x, inc[0], y, inc[1]);
          const double want = model_dot(n, x, inc[0], y, inc[1]);
          ASSERT_TRUE(same_bits(got, want))
              << "n=" << n << " incx=" << inc[0] << " incy=" << inc[1] << " offsets " << ox << ","
              << oy << ": " << got << " vs " << want;
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 0);
}

TEST(DefDot, EdgeCasesOfTheOrder) {
  buffer xb(64), yb(64);
  double* x = xb.at(0);
  double* y = yb.at(0);
  for (int k = 0; k < 64; ++k) {
    x[k] = value(k, 3);
    y[k] = value(k, 4);
  }
  EXPECT_EQ(dot(0, x, 1, y, 1), 0.0);
  EXPECT_EQ(dot(-3, nullptr, 1, nullptr, 1), 0.0);
  EXPECT_TRUE(same_bits(dot(1, x, 1, y, 1), x[0] * y[0]));
  // Aligned data, n = 3: the low lane holds the first and third products.
  EXPECT_TRUE(same_bits(dot(3, x, 1, y, 1), (x[0] * y[0] + x[2] * y[2]) + x[1] * y[1]));
  // Both strides -1 pair the same elements and walk forward: same value.
  for (idx n : {5, 17, 33}) {
    EXPECT_TRUE(same_bits(dot(n, x, -1, y, -1), dot(n, x, 1, y, 1))) << n;
  }
}

TEST(DefDot, StridesWhoseProductWrapsToOneAreNotUnitStrides) {
  // In 32-bit arithmetic (-65537)·65535 is 1; the strides must still be
  // honoured: x walked backwards by 65537, y forwards by 65535.
  const idx incx = -65537, incy = 65535, n = 3;
  std::vector<double> x((n - 1) * 65537 + 1, 0.0), y((n - 1) * 65535 + 1, 0.0);
  // Logical x(i) is at (n - i)·65537 (0-based i), y(i) at i·65535.
  const double xs[3] = {1.0, 2.0, 3.0}, ys[3] = {10.0, 100.0, 1000.0};
  for (idx i = 0; i < n; ++i) {
    // The logical values 1, 2 and 3 land at 131074, 65537 and 0, so the backward walk ends on
    // x[0].
    x[(n - 1 - i) * 65537] = xs[i];
    y[i * 65535] = ys[i];
  }
  x[1] = 1e6;  // would be paired by a unit-stride walk
  y[1] = 1e6;
  // 1 * 10 + 2 * 100 + 3 * 1000. Whole numbers of this size add exactly, so only the pairing of
  // elements is tested here, not the order of the sum.
  EXPECT_EQ(dot(n, x.data(), incx, y.data(), incy), 3210.0);
#if ZMT_BITS == 64
  const double alpha = 1.0;
  zmt_blas_def_xdaxpy(&n, &alpha, x.data(), &incx, y.data(), &incy);
  EXPECT_EQ(y[0], 11.0);
  EXPECT_EQ(y[65535], 102.0);
  EXPECT_EQ(y[2 * 65535], 1003.0);
  EXPECT_EQ(y[1], 1e6);
#endif
}

TEST(DefIdamax, FirstOfEqualLargestMagnitudes) {
  struct Case {
    std::vector<double> x;
    idx inc;
    std::int64_t want;
  };
  const Case cases[] = {
      {{1, -3, 3}, 1, 2},
      {{0, 0}, 1, 1},
      {{1, 2, 3}, 0, 0},
      {{1, 2, 3}, -1, 0},
      {{5}, 1, 1},
      {{1, 2, 9, 4, -9, 6, 7}, 1, 3},
      {{1, 2, 9, 4, -9, 6, 7, 10}, 1, 8},
      {{1, 50, 2, -50, 3, 4}, 2, 3},  // elements 1, 2, 3, 4 at stride 2: 1, 2, 3
      {{0, 0, 0, -4, 0, 4}, 1, 4},
  };
  for (const auto& c : cases) {
    // Rounds up, so stride 2 over six values gives (6 + 1) / 2 = 3 elements. A stride of zero or
    // less keeps the full length, which avoids dividing by zero and shows that the result 0 comes
    // from the stride and not from an empty vector.
    const idx n = c.inc > 0 ? static_cast<idx>((c.x.size() + c.inc - 1) / c.inc)
                            : static_cast<idx>(c.x.size());
    EXPECT_EQ(zmt_blas_def_xidamax(&n, c.x.data(), &c.inc), c.want);
  }
  const idx zero = 0;
  const idx one = 1;
  EXPECT_EQ(zmt_blas_def_xidamax(&zero, nullptr, &one), 0);
  EXPECT_EQ(zmt_blas_def_xidamax(&one, nullptr, &one), 1);  // x is not read
  // Long vectors at both alignments.
  buffer b(300);
  for (int off = 0; off < 2; ++off) {
    double* x = b.at(off);
    for (int k = 0; k < 257; ++k) x[k] = value(k, 5);
    // The filled values stay below 1.26 in magnitude, so the two planted ones are the largest. The
    // result counts from one, hence 101 for x[100].
    x[100] = -7.5;
    x[200] = 7.5;
    const idx n = 257;
    EXPECT_EQ(zmt_blas_def_xidamax(&n, x, &one), 101) << off;
  }
}

TEST(DefLevel1, CopySwapScaleWithAnyStride) {
  const idx n = 23;
  for (idx ix : {1, 2, -1, -3}) {
    for (idx iy : {1, 3, -1, -2}) {
      std::vector<double> x(n * 3 + 1), y(n * 3 + 1, -1.0);
      for (std::size_t k = 0; k < x.size(); ++k) x[k] = value(static_cast<int>(k), 6);
      // Array position of logical element i. With n = 23 and inc = -3, element 0 sits at 66 and
      // element 22 at 0, inside the 70 values allocated.
      auto at = [n](idx i, idx inc) { return inc > 0 ? i * inc : (n - 1 - i) * -inc; };
      zmt_blas_def_xdcopy(&n, x.data(), &ix, y.data(), &iy);
      for (idx i = 0; i < n; ++i) ASSERT_EQ(y[at(i, iy)], x[at(i, ix)]) << ix << " " << iy;

      std::vector<double> x2 = x, y2(y.size());
      for (std::size_t k = 0; k < y2.size(); ++k) y2[k] = value(static_cast<int>(k), 7);
      const std::vector<double> x0 = x2, y0 = y2;
      zmt_blas_def_xdswap(&n, x2.data(), &ix, y2.data(), &iy);
      for (idx i = 0; i < n; ++i) {
        ASSERT_EQ(x2[at(i, ix)], y0[at(i, iy)]);
        ASSERT_EQ(y2[at(i, iy)], x0[at(i, ix)]);
      }
    }
    std::vector<double> x(n * 3 + 1);
    for (std::size_t k = 0; k < x.size(); ++k) x[k] = value(static_cast<int>(k), 8);
    const std::vector<double> x0 = x;
    const double alpha = -1.5;
    zmt_blas_def_xdscal(&n, &alpha, x.data(), &ix);
    // Scaling visits the same elements whichever end it starts from, so only the size of the
    // stride matters. For ix = -3 positions 0, 3, up to 66 change, and the ones between and beyond
    // must keep their values.
    const idx span = (n - 1) * (ix > 0 ? ix : -ix);
    for (idx k = 0; k < static_cast<idx>(x.size()); ++k) {
      const bool touched = k <= span && k % (ix > 0 ? ix : -ix) == 0;
      ASSERT_EQ(x[k], touched ? alpha * x0[k] : x0[k]) << ix << " " << k;
    }
  }
}

TEST(DefLevel1, EdgeCases) {
  // copy with incy 0: the single destination ends holding the last x.
  {
    const double x[4] = {1, 2, 3, 4};
    double y = 0;
    const idx n = 4, one = 1, zero = 0;
    zmt_blas_def_xdcopy(&n, x, &one, &y, &zero);
    EXPECT_EQ(y, 4.0);
    const idx none = 0, neg = -2;
    zmt_blas_def_xdcopy(&none, nullptr, &one, nullptr, &one);
    zmt_blas_def_xdcopy(&neg, nullptr, &one, nullptr, &one);
    zmt_blas_def_xdswap(&none, nullptr, &one, nullptr, &one);
  }
  // scal with alpha 0 is a multiplication: infinity and NaN give NaN.
  {
    double x[4] = {1.0, kInf, -2.0, kNaN};
    const idx n = 4, one = 1;
    const double zero = 0.0;
    zmt_blas_def_xdscal(&n, &zero, x, &one);
    EXPECT_EQ(x[0], 0.0);
    EXPECT_TRUE(std::isnan(x[1]));
    EXPECT_EQ(x[2], 0.0);
    EXPECT_TRUE(std::isnan(x[3]));
    // -2.0 times 0.0 is -0.0, which compares equal to 0.0 above. Only the sign bit tells a real
    // multiplication from a plain store of zero.
    EXPECT_TRUE(std::signbit(x[2]));
  }
}

#if ZMT_BITS == 64
TEST(DefLevel1, AxpyAndRankOneUpdate) {
  // axpy with alpha 0 leaves y bit for bit unchanged, NaNs in x included.
  {
    double x[3] = {kNaN, kInf, 1.0};
    double y[3] = {-0.0, 2.0, kNaN};
    const idx n = 3, one = 1;
    const double zero = 0.0;
    // Zero times NaN or infinity is NaN, so any arithmetic here would spoil y[0] and y[1].
    zmt_blas_def_xdaxpy(&n, &zero, x, &one, y, &one);
    EXPECT_TRUE(std::signbit(y[0]));
    EXPECT_EQ(y[1], 2.0);
    EXPECT_TRUE(std::isnan(y[2]));
  }
  // axpy: product rounded before the sum, any strides.
  for (idx ix : {1, -1, 2, -2}) {
    for (idx iy : {1, -1, 3}) {
      const idx n = 19;
      std::vector<double> x(n * 2), y(n * 3);
      for (std::size_t k = 0; k < x.size(); ++k) x[k] = value(static_cast<int>(k), 9);
      for (std::size_t k = 0; k < y.size(); ++k) y[k] = value(static_cast<int>(k), 10);
      const std::vector<double> y0 = y;
      const double alpha = 0.3;
      zmt_blas_def_xdaxpy(&n, &alpha, x.data(), &ix, y.data(), &iy);
      auto at = [n](idx i, idx inc) { return inc > 0 ? i * inc : (n - 1 - i) * -inc; };
      for (idx i = 0; i < n; ++i) {
        // The product is rounded on its own first. A fused multiply-add rounds once and could
        // differ in the last bit.
        const double p = x[at(i, ix)] * alpha;
        ASSERT_TRUE(same_bits(y[at(i, iy)], p + y0[at(i, iy)])) << ix << " " << iy << " " << i;
      }
    }
  }
  // ger: columns with y(j) = 0 are not touched, NaN counts as nonzero.
  {
    const idx m = 3, n = 3, one = 1, lda = 4;
    const double x[3] = {1, 2, 3};
    const double y[3] = {0.0, 1.0, kNaN};
    double a[12];
    for (int k = 0; k < 12; ++k) a[k] = k;
    a[0] = kNaN;
    const double alpha = 2.0;
    // alpha * y[1] is 2, so the middle column gains 2, 4 and 6. With lda = 4 the fourth entry of
    // each column is padding.
    zmt_blas_def_xdger(&m, &n, &alpha, x, &one, y, &one, a, &lda);
    EXPECT_TRUE(std::isnan(a[0]));
    EXPECT_EQ(a[1], 1.0);
    EXPECT_EQ(a[2], 2.0);
    EXPECT_EQ(a[4], 4.0 + 2.0);
    EXPECT_EQ(a[5], 5.0 + 4.0);
    EXPECT_EQ(a[6], 6.0 + 6.0);
    EXPECT_EQ(a[7], 7.0);  // outside the m rows
    EXPECT_TRUE(std::isnan(a[8]) && std::isnan(a[9]) && std::isnan(a[10]));
    EXPECT_EQ(a[11], 11.0);
  }
  // ger with a negative stride on y pairs y's far end with column 1.
  {
    const idx m = 2, n = 2, one = 1, minus = -1, lda = 2;
    const double x[2] = {1, 10};
    const double y[2] = {3, 0};  // logical y = (0, 3)
    double a[4] = {0, 0, 0, 0};
    const double alpha = 1.0;
    zmt_blas_def_xdger(&m, &n, &alpha, x, &one, y, &minus, a, &lda);
    EXPECT_EQ(a[0], 0.0);
    EXPECT_EQ(a[1], 0.0);
    EXPECT_EQ(a[2], 3.0);
    EXPECT_EQ(a[3], 30.0);
  }
}
#endif

}  // namespace
