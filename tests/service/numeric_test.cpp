/*
 * Pins the numeric helpers with small tables of exact cases and with properties checked over many
 * sizes: splitting work between threads, arithmetic intrinsics called through pointers, and
 * integer conversion that rounds up. The split tests go through thin wrappers that join the
 * returned start and the length written through a pointer into one value. Where double and float
 * entries exist side by side, one table usually drives both, with the expected value narrowed to
 * float.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "service/base/numeric.h"

namespace {

// Only the first character counts, as "Upper" against "u" shows. '[' and '{' differ just in bit
// 0x20, like 'N' and 'n', so folding by that bit alone would wrongly match them.
TEST(Lsame, FoldsOnlyLetters) {
  struct Case {
    const char* a;
    const char* b;
    int same;
  } cases[] = {
      {"n", "N", 1}, {"N", "n", 1}, {"Upper", "u", 1}, {"L", "U", 0},
      {"[", "{", 0}, {"@", "`", 0}, {"z", "Z", 1},     {"1", "1", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(zmt_serv_lsame(c.a, c.b), c.same) << c.a << c.b;
  EXPECT_EQ(zmt_serv_lsame(nullptr, "N"), 0);
  EXPECT_EQ(zmt_serv_lsame("N", nullptr), 0);
}

struct Share {
  int64_t start, length;
};

Share split(int64_t ithr, int64_t nthr, int64_t n) {
  // -1 can't be a valid length, so a helper that returns without writing the length fails the
  // comparison.
  int64_t len = -1;
  int64_t start = zmt_serv_divbythreads(&ithr, &nthr, &n, &len);
  return {start, len};
}
Share split_nb(int64_t ithr, int64_t nthr, int64_t n, int64_t nb) {
  int64_t len = -1;
  int64_t start = zmt_serv_divbythreadsnb(&ithr, &nthr, &n, &nb, &len);
  return {start, len};
}
Share split_tr(int64_t ithr, int64_t nthr, int64_t n, const char* uplo) {
  int64_t len = -1;
  int64_t start = zmt_serv_divbythreadstr(&ithr, &nthr, &n, uplo, &len);
  return {start, len};
}

TEST(DivByThreads, EvenSplitWithRemainderFirst) {
  const Share expected[] = {{0, 3}, {3, 3}, {6, 2}, {8, 2}};
  for (int t = 0; t < 4; ++t) {
    Share s = split(t, 4, 10);
    EXPECT_EQ(s.start, expected[t].start) << t;
    EXPECT_EQ(s.length, expected[t].length) << t;
  }
  EXPECT_EQ(split(4, 4, 10).length, 0);
  EXPECT_EQ(split(-1, 4, 10).length, 0);
  EXPECT_EQ(split(0, 1, 10).length, 10);
  EXPECT_EQ(split(1, 1, 10).length, 0);
  EXPECT_EQ(split(0, 0, 7).length, 7);
  // Shares tile the range for a spread of sizes.
  for (int64_t n : {0, 1, 5, 97, 1000}) {
    for (int64_t p : {2, 3, 8, 13}) {
      int64_t next = 0;
      for (int64_t t = 0; t < p; ++t) {
        Share s = split(t, p, n);
        // With more threads than items, as n = 1 and p = 13, the trailing shares are empty but
        // must still start where the previous one ended.
        EXPECT_EQ(s.start, next);
        next += s.length;
      }
      EXPECT_EQ(next, n);
    }
  }
}

TEST(DivByThreads, UnitsOfNbWithPartialUnitOnTheLast) {
  // 100 holds 12 whole units of 8, four for each thread; the last one also takes the 4 items left
  // over, 32 + 4 = 36.
  const Share expected[] = {{0, 32}, {32, 32}, {64, 36}};
  for (int t = 0; t < 3; ++t) {
    Share s = split_nb(t, 3, 100, 8);
    EXPECT_EQ(s.start, expected[t].start) << t;
    EXPECT_EQ(s.length, expected[t].length) << t;
  }
  // f = 2 leftover whole units go to the first two threads.
  const Share leftover[] = {{0, 24}, {24, 24}, {48, 19}};
  for (int t = 0; t < 3; ++t) {
    Share s = split_nb(t, 3, 67, 8);
    EXPECT_EQ(s.start, leftover[t].start) << t;
    EXPECT_EQ(s.length, leftover[t].length) << t;
  }
  EXPECT_EQ(split_nb(0, 3, 100, 0).length, 100);
  EXPECT_EQ(split_nb(2, 3, 100, 0).length, 0);
  EXPECT_EQ(split_nb(3, 3, 100, 8).length, 0);
}

TEST(DivByThreads, TriangleSharesHoldSimilarElementCounts) {
  const int64_t n = 1000, p = 4;
  for (const char* uplo : {"U", "u", "L"}) {
    int64_t next = 0;
    for (int64_t t = 0; t < p; ++t) {
      Share s = split_tr(t, p, n, uplo);
      EXPECT_EQ(s.start, next) << uplo << t;
      next += s.length;
      // Elements of rows [start, start + length) in the triangle.
      auto elements = [&](int64_t a, int64_t b) {
        double e = 0;
        for (int64_t r = a; r < b; ++r) e += (uplo[0] == 'L') ? static_cast<double>(n - r) : static_cast<double>(r + 1);
        return e;
      };
      // The triangle has 500500 elements, so a share is 125125 and the tolerance about 1251. Cuts
      // fall between rows of up to 1000 elements, so an exact quarter can't be demanded.
      const double share = n * (n + 1) / 2.0 / p;
      EXPECT_NEAR(elements(s.start, s.start + s.length), share, 0.01 * share) << uplo << t;
    }
    EXPECT_EQ(next, n) << uplo;
  }
  EXPECT_EQ(split_tr(0, 1, 50, "U").length, 50);
  EXPECT_EQ(split_tr(4, 4, 50, "U").length, 0);
}

TEST(Intrinsics, SignTruncateRound) {
  struct SignCase {
    double a, b, result;
  } signs[] = {
      {3, 1, 3}, {3, -1, -3}, {-3, 0.0, 3}, {-3, -0.0, 3}, {-3, NAN, 3}, {3, -INFINITY, -3},
  };
  // A zero of either sign and a NaN in b give a positive result, so copying the sign bit, as
  // std::copysign does, would fail on -0.0.
  for (const SignCase& c : signs) {
    EXPECT_EQ(zmt_serv_d_sign(&c.a, &c.b), c.result) << c.a << " " << c.b;
    float fa = static_cast<float>(c.a), fb = static_cast<float>(c.b);
    EXPECT_EQ(zmt_serv_s_sign(&fa, &fb), static_cast<float>(c.result));
  }
  struct IntCase {
    double x;
    int32_t truncated, rounded;
  } ints[] = {
      {2.5, 2, 3},
      {-2.5, -2, -3},
      {2.49, 2, 2},
      {-0.4, 0, 0},
      {1e12, INT32_MAX, INT32_MAX},  // beyond the range: the nearest end
      {-1e12, INT32_MIN, INT32_MIN},
      {NAN, 0, 0},
      {2147483647.0, INT32_MAX, INT32_MAX},
      {-2147483648.0, INT32_MIN, INT32_MIN},
  };
  for (const IntCase& c : ints) {
    EXPECT_EQ(zmt_serv_d_int(&c.x), c.truncated) << c.x;
    EXPECT_EQ(zmt_serv_d_round(&c.x), c.rounded) << c.x;
    float f = static_cast<float>(c.x);
    // INT32_MAX has no exact float, so large finite values stay with the double entries; NaN fails
    // the first test and is let in by the second.
    if (std::fabs(c.x) < 1e9 || !std::isfinite(c.x)) {
      EXPECT_EQ(zmt_serv_s_int(&f), c.truncated) << c.x;
      EXPECT_EQ(zmt_serv_s_round(&f), c.rounded) << c.x;
    }
  }
  float x = 0.5f;
  EXPECT_EQ(zmt_serv_s_cos(&x), static_cast<float>(std::cos(0.5)));
}

TEST(Intrinsics, PowiBySquaring) {
  struct Case {
    double x;
    int32_t n;
    double result;
  } cases[] = {
      {3, 0, 1},        {0, 0, 1},       {0, -1, INFINITY}, {2, 10, 1024},
      {2, -2, 0.25},    {-2, 3, -8},     {1.5, 2, 2.25},    {2, 1023, std::ldexp(1.0, 1023)},
      {2, INT32_MIN, 0}, {1, INT32_MIN, 1}, {-1, INT32_MIN, 1}, {-1, INT32_MAX, -1},
      {0.5, INT32_MIN, INFINITY},
  };
  // INT32_MIN can't be negated in 32 bits, so its rows catch an exponent whose sign is simply
  // flipped; it is even, hence (-1)^INT32_MIN = 1.
  for (const Case& c : cases) {
    EXPECT_EQ(zmt_serv_d_powi(&c.x, &c.n), c.result) << c.x << "^" << c.n;
    float fx = static_cast<float>(c.x);
    // 2^1023 is beyond the float range, so this row has no float counterpart.
    if (c.n != 1023) {
      EXPECT_EQ(zmt_serv_s_powi(&fx, &c.n), static_cast<float>(c.result)) << c.x << "^" << c.n;
    }
  }
  // Single precision rounds every step: 1.1f^3 computed as (1.1f*1.1f)*1.1f... by squaring.
  float b = 1.1f;
  int32_t three = 3;
  float sq = b * b;
  EXPECT_EQ(zmt_serv_s_powi(&b, &three), b * sq);
}

TEST(Intrinsics, HypotAvoidsOverflowAndUnderflow) {
  // Squaring these directly would give 2^2000, past the double range, and 2^-2120, which vanishes
  // to zero.
  const double big = std::ldexp(1.0, 1000), tiny = std::ldexp(1.0, -1060);
  struct Case {
    double a, b, result;
  } cases[] = {
      {3, 4, 5},
      {-3, 4, 5},
      {0, -7, 7},
      {big, big, big * std::sqrt(2.0)},
      {tiny, tiny, tiny * std::sqrt(2.0)},
      {INFINITY, NAN, INFINITY},
      {NAN, -INFINITY, INFINITY},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(zmt_serv_hypot(c.a, c.b), c.result) << c.a << "," << c.b;
  }
  EXPECT_TRUE(std::isnan(zmt_serv_hypot(NAN, 1.0)));
  zmt_complex16 z{3, -4};
  EXPECT_EQ(zmt_serv_z_abs(&z), 5.0);
  zmt_complex8 c{6, 8};
  EXPECT_EQ(zmt_serv_c_abs(&c), 10.0f);
}

TEST(Intrinsics, ComplexSquareRootIsPrincipal) {
  struct Case {
    double re, im, sre, sim;
  } cases[] = {
      {4, 0, 2, 0}, {-4, 0, 0, 2}, {0, 2, 1, 1}, {0, -2, 1, -1}, {-3, 4, 1, 2}, {-3, -4, 1, -2},
      {0, 0, 0, 0},
  };
  // The real part is not negative and the imaginary part follows the sign of im. For -3 + 4i the
  // modulus is 5, giving sqrt((5 - 3) / 2) = 1 and 4 / (2 * 1) = 2.
  for (const Case& c : cases) {
    double re, im;
    zmt_serv_sqrt(&re, &im, c.re, c.im);
    EXPECT_NEAR(re, c.sre, 1e-15) << c.re << "," << c.im;
    EXPECT_NEAR(im, c.sim, 1e-15) << c.re << "," << c.im;
    zmt_complex16 z{c.re, c.im}, r{};
    zmt_serv_z_sqrt(&r, &z);
    EXPECT_EQ(r.re, re);
    EXPECT_EQ(r.im, im);
    zmt_complex8 zf{static_cast<float>(c.re), static_cast<float>(c.im)}, rf{};
    zmt_serv_c_sqrt(&rf, &zf);
    EXPECT_NEAR(rf.re, c.sre, 1e-6);
    EXPECT_NEAR(rf.im, c.sim, 1e-6);
  }
}

TEST(Intrinsics, CeilingConversionNeverFallsShort) {
  const int64_t two63_minus_1 = std::numeric_limits<int64_t>::max();
  // 2^24 + 1 and 2^53 + 1 are the first positive integers that float and double can't hold; as a
  // float, 16777217 must become 16777218, where ordinary rounding gives 16777216.
  for (int64_t n : std::vector<int64_t>{0, 1, -1, 16777217, 16777219, -16777217,
                                        (int64_t{1} << 53) + 1, -(int64_t{1} << 53) - 1,
                                        (int64_t{1} << 62) + 1, std::numeric_limits<int64_t>::min() + 1}) {
    const double d = zmt_serv_int2d_ceil(&n);
    EXPECT_GE(static_cast<int64_t>(d), n) << n;
    // Exactly n, or the next value down would fall short.
    if (static_cast<int64_t>(d) != n) {
      EXPECT_LT(static_cast<int64_t>(std::nextafter(d, -INFINITY)), n) << n << ": not the smallest";
    }
    const float f = zmt_serv_int2f_ceil(&n);
    EXPECT_GE(static_cast<int64_t>(f), n) << n;
    if (static_cast<int64_t>(f) != n) {
      // INFINITY is a float, so this steps down by one float; a double argument would step by far
      // less and the check would fail.
      EXPECT_LT(static_cast<int64_t>(std::nextafter(f, -INFINITY)), n) << n << ": not the smallest";
    }
  }
  // The result is 2^63, one past the int64_t range, so it is compared as floating point; casting
  // it back would be undefined.
  EXPECT_EQ(zmt_serv_int2f_ceil(&two63_minus_1), 9223372036854775808.0f);
  EXPECT_EQ(zmt_serv_int2d_ceil(&two63_minus_1), 9223372036854775808.0);
  // Doubles just below 2^63 are 1024 apart, so a value 601 below it still rounds up to 2^63.
  const int64_t near_top = two63_minus_1 - 600;
  EXPECT_EQ(zmt_serv_int2d_ceil(&near_top), 9223372036854775808.0);
}

TEST(Process, DynamicCLibraryIsDetected) { EXPECT_EQ(zmt_serv_libc_is_static(), 0); }

}  // namespace
