// The sx set's level-1 routines in the 32-bit program: the dot product's
// eight partial sums (element k to T(k mod 8) on every path), scaling by 1
// like any alpha, the four-lane index search, copy and swap moving bits.
//
// Natively (64-bit) the same routines run with 32-bit integers from a
// test-only instance (sx_level1_32_instance.cpp); the 32-bit build tests the
// set's own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/blas_values.h"
#include "support/spread_values.h"

#if ZMT_TEST_SX32_NATIVE || (ZMT_BITS == 32 && !ZMT_PREV_RELEASE)

#if ZMT_TEST_SX32_NATIVE
#define SX32(x) zmt_blas_test_sx32_##x
#else
#define SX32(x) zmt_blas_sx_##x
#endif

using I = std::int32_t;

extern "C" {
void SX32(xdcopy)(const I*, const double*, const I*, double*, const I*);
void SX32(xdswap)(const I*, double*, const I*, double*, const I*);
double SX32(xddot)(const I*, const double*, const I*, const double*, const I*);
void SX32(xdscal)(const I*, const double*, double*, const I*);
std::int64_t SX32(xidamax)(const I*, const double*, const I*);
}

namespace {

using zmt_test::same_bits;
using zmt_test::spread_value;

// Element k of a vector of n with stride inc (far end first for inc < 0).
I at(I k, I n, I inc) { return inc >= 0 ? k * inc : (k - n + 1) * inc; }

double signalling_nan() {
  const std::uint64_t bits = 0x7FF0000000000001ULL;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

TEST(Sx32Level1, DotKeepsEightSumsOnEveryPath) {
  const std::pair<I, I> incs[] = {{1, 1}, {-1, -1}, {1, 2}, {2, -1}, {-3, 1}, {0, 1}};
  std::vector<double> xs(400), ys(400);
  for (int i = 0; i < 400; ++i) xs[i] = spread_value(i, 1), ys[i] = spread_value(i, 2);
  for (auto [ix, iy] : incs)
    for (I n : {1, 2, 3, 7, 8, 9, 15, 16, 17, 33, 64})
      for (int off : {0, 1}) {
        const double* x = xs.data() + off;
        const double* y = ys.data() + 1;
        // Both strides 1 or both -1 pair the same elements in address order.
        const bool unit = (ix == 1 && iy == 1) || (ix == -1 && iy == -1);
        double T[8] = {};
        for (I k = 0; k < n; ++k) {
          const double p = unit ? x[k] * y[k] : x[at(k, n, ix)] * y[at(k, n, iy)];
          T[k % 8] = T[k % 8] + p;
        }
        const double want = ((T[0] + T[1]) + (T[2] + T[3])) + ((T[4] + T[5]) + (T[6] + T[7]));
        const I iix = ix, iiy = iy;
        EXPECT_TRUE(same_bits(SX32(xddot)(&n, x, &iix, y, &iiy), want))
            << "n " << n << " incx " << ix << " incy " << iy << " offset " << off;
      }
  const I zero = 0, one = 1;
  EXPECT_TRUE(same_bits(SX32(xddot)(&zero, xs.data(), &one, ys.data(), &one), 0.0));
}

TEST(Sx32Level1, ScalingMultipliesEvenByOne) {
  const I n = 5, one = 1, minus_two = -2, two = 2;
  std::vector<double> x = {signalling_nan(), -5.0, std::numeric_limits<double>::infinity(), 3.0,
                           -0.0};
  const double alpha1 = 1.0;
  std::vector<double> y = x;
  SX32(xdscal)(&n, &alpha1, y.data(), &one);
  EXPECT_FALSE(same_bits(y[0], x[0])) << "a signalling NaN times 1 comes out quiet";
  EXPECT_TRUE(std::isnan(y[0]));
  const double alpha0 = 0.0;
  SX32(xdscal)(&n, &alpha0, y.data(), &one);
  EXPECT_TRUE(same_bits(y[1], -0.0));
  EXPECT_TRUE(std::isnan(y[2]));
  // incx -2 scales the same elements as 2.
  std::vector<double> a(10), b(10);
  for (int i = 0; i < 10; ++i) a[i] = b[i] = spread_value(i, 3);
  const double alpha = spread_value(11, 3);
  SX32(xdscal)(&n, &alpha, a.data(), &two);
  SX32(xdscal)(&n, &alpha, b.data(), &minus_two);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(same_bits(a[i], b[i])) << i;
}

TEST(Sx32Level1, IndexSearchInFourLanes) {
  // The first largest magnitude wins whatever lane it falls in; -3 and 3 tie.
  for (I n : {1, 2, 5, 8, 9, 29, 30}) {
    for (I peak = 0; peak < n; ++peak)
      for (int off : {0, 1}) {
        std::vector<double> buf(n + 2, 1.0);
        double* x = buf.data() + off;
        for (I i = 0; i < n; ++i) x[i] = spread_value(i, 4) * 0x1p-20;
        x[peak] = -3.0;
        if (peak + 2 < n) x[peak + 2] = 3.0;
        const I one = 1;
        EXPECT_EQ(SX32(xidamax)(&n, x, &one), peak + 1) << "n " << n << " off " << off;
      }
  }
  // A NaN gives some index of the vector.
  std::vector<double> v(13, 1.0);
  v[6] = std::numeric_limits<double>::quiet_NaN();
  v[9] = 4.0;
  const I n = 13, one = 1, zero = 0, minus = -1;
  const std::int64_t got = SX32(xidamax)(&n, v.data(), &one);
  EXPECT_GE(got, 1);
  EXPECT_LE(got, 13);
  EXPECT_EQ(SX32(xidamax)(&n, v.data(), &zero), 0);
  EXPECT_EQ(SX32(xidamax)(&n, v.data(), &minus), 0);
  EXPECT_EQ(SX32(xidamax)(&zero, v.data(), &one), 0);
}

TEST(Sx32Level1, CopyAndSwapMoveBits) {
  const double snan = signalling_nan();
  for (auto [ix, iy] : {std::pair<I, I>{1, 1}, {-1, -1}, {2, 1}, {1, -3}}) {
    const I n = 7;
    std::vector<double> x(30), y(30, 9.0);
    for (int i = 0; i < 30; ++i) x[i] = spread_value(i, 5);
    x[at(3, n, ix)] = snan;
    x[at(4, n, ix)] = -0.0;
    SX32(xdcopy)(&n, x.data(), &ix, y.data(), &iy);
    for (I k = 0; k < n; ++k)
      EXPECT_TRUE(same_bits(y[at(k, n, iy)], x[at(k, n, ix)])) << "copy k " << k;
    std::vector<double> x2 = x, y2(30);
    for (int i = 0; i < 30; ++i) y2[i] = spread_value(i, 6);
    const std::vector<double> y0 = y2;
    SX32(xdswap)(&n, x2.data(), &ix, y2.data(), &iy);
    for (I k = 0; k < n; ++k) {
      EXPECT_TRUE(same_bits(y2[at(k, n, iy)], x[at(k, n, ix)])) << "swap k " << k;
      EXPECT_TRUE(same_bits(x2[at(k, n, ix)], y0[at(k, n, iy)])) << "swap k " << k;
    }
  }
  // incx 0: x(1) ends with the last y element.
  const I n = 4, zero = 0, one = 1;
  double x = 1.0, y[4] = {2, 3, 4, 5};
  SX32(xdswap)(&n, &x, &zero, y, &one);
  EXPECT_EQ(x, 5.0);
  EXPECT_EQ(y[0], 1.0);
  EXPECT_EQ(y[3], 4.0);
}

}  // namespace

#endif  // ZMT_TEST_SX32_NATIVE || (ZMT_BITS == 32 && !ZMT_PREV_RELEASE)
