// The avx2 set's vector routines, called directly: dot product, swap,
// scaling, index of the largest magnitude, copy and, in the 64-bit
// program, axpy and the rank-1 update.
//
// Where the order of operations is fixed the results are compared bit for
// bit with scalar models of that order:
//   dot, 64-bit program, unit strides: four 4-lane sums; a block of 32 at b
//     adds fma(x[b+4q+l], y[b+4q+l], x[b+16+4q+l]·y[b+16+4q+l]) to lane l
//     of sum q; then 16 adds one group to each sum, 8 to sums 0 and 1, 4 to
//     sum 0, the masked rest to sum 0 (fused); S = (A+B)+(C+D),
//     (S0+S1)+(S2+S3);
//   dot, 64-bit program, other strides: p(k mod 4), the last of an odd
//     count into p0, fused; (p0+p1)+(p2+p3);
//   dot, 32-bit program, unit strides: four 4-lane sums over blocks of 16
//     (fused), S = (A+C)+(B+D), each group of 4 left fused into S, lanes
//     (S0+S2)+(S1+S3), the last elements fused into that in order;
//   dot, 32-bit program, other strides: four 2-lane sums over groups of 8
//     (element 8g+2q+l into lane l of sum q, fused), P = (P0+P1)+(P2+P3),
//     P0+P1, the last elements fused into that in order;
//   IDAMAX: the scalar step and the vector phase of the lanes (4 lanes from
//     n - 1 = 4 and a peel from 365 in the 64-bit program, 8 lanes from
//     n - 1 = 8 and a peel from 29 in the 32-bit one; in the earlier 32-bit
//     program 8 lanes over runs of 16 from n - 1 = 16, then a 4-lane phase
//     over the groups of four left, peel from 29);
//   axpy: fma(alpha, x(i), y(i)) per element, in order;
//   rank-1 update: fma(alpha·y(j), x(i), a(i,j)).
// Copy, swap and scaling are exact. Vectors that end at an unreadable page
// show that the masked heads and tails read nothing outside the vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "blas/kernel/avx2/avx2_kernels.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/page_end.h"

ZMT_KSET_DECLARE_SET(avx2)

namespace {

using zmt_test::buffer;
using zmt_test::hashed_value;
using zmt_test::kInf;
using zmt_test::kNaN;
using zmt_test::pos;
using zmt_test::same_bits;
using zmt_test::span;

using idx = zmt_int;

const double kGuard = -777.25;

class Avx2Vector : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx2fma)
      GTEST_SKIP() << "the avx2 set needs AVX2 and FMA, which this processor (or emulator) "
                      "does not offer";
  }
  static bool native() {
#ifdef ZMT_TEST_EMULATOR
    return !zmt_test::under_emulator();
#else
    return true;
#endif
  }
};

// Values whose products round, so a changed order shows in the bits.
double value(idx i, int salt) { return hashed_value(i, salt) * (1.0 + 1e-3 * (i % 7)); }

// A vector of n elements with stride inc, `off` elements past a 64-byte
// boundary, with guard cells before and after.
struct strided {
  strided(idx n, idx inc, idx off, int salt) : n(n), inc(inc), store(span(n, inc) + off + 16) {
    base = store.at(off + 8);
    for (idx q = -8; q < span(n, inc) + 8; ++q) base[q] = kGuard;
    for (idx i = 0; i < n; ++i) (*this)[i] = value(i, salt);
  }
  double& operator[](idx i) { return base[pos(i, n, inc)]; }
  bool guards_intact() const {
    for (idx q = -8; q < 0; ++q)
      if (!same_bits(base[q], kGuard)) return false;
    for (idx q = span(n, inc); q < span(n, inc) + 8; ++q)
      if (!same_bits(base[q], kGuard)) return false;
    return true;
  }
  idx n, inc;
  buffer store;
  double* base;
};

TEST_F(Avx2Vector, ScalingIsExactOnEveryPathAndTouchesNothingElse) {
  for (idx n : {0, 1, 2, 3, 4, 5, 7, 15, 16, 31, 32, 33, 50, 100}) {
    for (idx inc : {1, 2, -1, -3}) {
      for (idx off : {0, 1, 2, 3}) {
        strided x(n, inc, off, 1);
        const std::vector<double> before(x.base - 8, x.base + span(n, inc) + 8);
        const double alpha = -1.37;
        zmt_blas_avx2_xdscal(&n, &alpha, x.base, &inc);
        for (idx i = 0; i < n; ++i)
          ASSERT_TRUE(same_bits(x[i], before[8 + pos(i, n, inc)] * alpha))
              << "n=" << n << " inc=" << inc << " off=" << off << " i=" << i;
        ASSERT_TRUE(x.guards_intact()) << "n=" << n << " inc=" << inc << " off=" << off;
      }
    }
  }
}

TEST_F(Avx2Vector, ScalingSpecialValues) {
  for (idx inc : {1, 2}) {  // vector and scalar path
    strided x(3, inc, 1, 0);
    x[0] = 1.0, x[1] = kInf, x[2] = kNaN;
    const idx n = 3;
    const double zero = 0.0;
    zmt_blas_avx2_xdscal(&n, &zero, x.base, &inc);
    EXPECT_TRUE(same_bits(x[0], 0.0)) << inc;
    EXPECT_TRUE(std::isnan(x[1]) && std::isnan(x[2])) << inc;
  }
  // alpha 1 keeps finite values bit for bit.
  strided y(37, 1, 3, 2);
  const std::vector<double> before(y.base, y.base + 37);
  const idx n = 37, one_inc = 1;
  const double one = 1.0;
  zmt_blas_avx2_xdscal(&n, &one, y.base, &one_inc);
  for (idx i = 0; i < 37; ++i) EXPECT_TRUE(same_bits(y[i], before[i]));
  // incx = 0 multiplies x(1) n times in succession.
  double v = 1.1;
  const idx three = 3, zero_inc = 0;
  const double alpha = 0.3;
  zmt_blas_avx2_xdscal(&three, &alpha, &v, &zero_inc);
  EXPECT_TRUE(same_bits(v, ((1.1 * 0.3) * 0.3) * 0.3));
}

#if ZMT_BITS == 64
double model_dot_unit(idx n, const double* x, const double* y) {
  double s[4][4] = {};
  idx i = 0;
  for (; n - i >= 32; i += 32)
    for (int q = 0; q < 4; ++q)
      for (int l = 0; l < 4; ++l) {
        const idx a = i + 4 * q + l, b = a + 16;
        s[q][l] = s[q][l] + std::fma(x[a], y[a], x[b] * y[b]);
      }
  for (idx w = 16; w >= 4; w /= 2) {
    if (!((n - i) & w)) continue;
    for (int q = 0; q < w / 4; ++q)
      for (int l = 0; l < 4; ++l) s[q][l] = std::fma(x[i + 4 * q + l], y[i + 4 * q + l], s[q][l]);
    i += w;
  }
  for (int l = 0; l < 4; ++l) {
    const bool in = i + l < n;
    s[0][l] = std::fma(in ? x[i + l] : 0.0, in ? y[i + l] : 0.0, s[0][l]);
  }
  double t[4];
  for (int l = 0; l < 4; ++l) t[l] = (s[0][l] + s[1][l]) + (s[2][l] + s[3][l]);
  return (t[0] + t[1]) + (t[2] + t[3]);
}

double model_dot_strided(idx n, strided& x, strided& y) {
  double p[4] = {};
  for (idx k = 0; k < n - n % 2; ++k) p[k % 4] = std::fma(x[k], y[k], p[k % 4]);
  if (n % 2) p[0] = std::fma(x[n - 1], y[n - 1], p[0]);
  return (p[0] + p[1]) + (p[2] + p[3]);
}
#else
double model_dot_unit(idx n, const double* x, const double* y) {
  double s[4][4] = {};
  idx i = 0;
  for (; n - i >= 16; i += 16)
    for (int q = 0; q < 4; ++q)
      for (int l = 0; l < 4; ++l) s[q][l] = std::fma(x[i + 4 * q + l], y[i + 4 * q + l], s[q][l]);
  double v[4];
  for (int l = 0; l < 4; ++l) v[l] = (s[0][l] + s[2][l]) + (s[1][l] + s[3][l]);
  for (; n - i >= 4; i += 4)
    for (int l = 0; l < 4; ++l) v[l] = std::fma(x[i + l], y[i + l], v[l]);
  double r = (v[0] + v[2]) + (v[1] + v[3]);
  for (; i < n; ++i) r = std::fma(x[i], y[i], r);
  return r;
}

double model_dot_strided(idx n, strided& x, strided& y) {
  double p[4][2] = {};
  idx k = 0;
  for (; n - k >= 8; k += 8)
    for (int q = 0; q < 4; ++q)
      for (int l = 0; l < 2; ++l) p[q][l] = std::fma(x[k + 2 * q + l], y[k + 2 * q + l], p[q][l]);
  double w[2];
  for (int l = 0; l < 2; ++l) w[l] = (p[0][l] + p[1][l]) + (p[2][l] + p[3][l]);
  double r = w[0] + w[1];
  for (; k < n; ++k) r = std::fma(x[k], y[k], r);
  return r;
}
#endif

TEST_F(Avx2Vector, DotFollowsItsOrderAtEveryAddress) {
  for (idx n : {1, 3, 4, 8, 15, 16, 17, 31, 32, 33, 63, 100}) {
    strided x0(n, 1, 0, 3), y0(n, 1, 0, 4);
    const double want = model_dot_unit(n, x0.base, y0.base);
    for (idx xo : {0, 1, 2, 3})
      for (idx yo : {0, 1, 3}) {
        strided x(n, 1, xo, 3), y(n, 1, yo, 4);
        const idx one = 1;
        const double got = zmt_blas_avx2_xddot(&n, x.base, &one, y.base, &one);
        ASSERT_TRUE(same_bits(got, want)) << "n=" << n << " offsets " << xo << "," << yo;
      }
  }
}

TEST_F(Avx2Vector, DotWithOtherStrides) {
  const idx incs[][2] = {{-1, 1}, {1, -1}, {2, 1}, {1, 3}, {-2, -3}, {0, 1}};
  for (idx n : {1, 2, 3, 7, 8, 9, 16, 31, 33, 100})
    for (const auto& ic : incs) {
      strided x(n, ic[0], 1, 5), y(n, ic[1], 2, 6);
      const double got = zmt_blas_avx2_xddot(&n, x.base, &ic[0], y.base, &ic[1]);
      ASSERT_TRUE(same_bits(got, model_dot_strided(n, x, y)))
          << "n=" << n << " incs " << ic[0] << "," << ic[1];
    }
  // incx = -1: x(1) is the element at the far end of x's storage.
  const double xs[2] = {2.0, 3.0}, ys[2] = {5.0, 7.0};
  const idx two = 2, minus = -1, one = 1;
  EXPECT_EQ(zmt_blas_avx2_xddot(&two, xs, &minus, ys, &one), 3.0 * 5.0 + 2.0 * 7.0);
  for (idx n : {0, -4}) EXPECT_TRUE(same_bits(zmt_blas_avx2_xddot(&n, xs, &one, ys, &one), 0.0));
}

TEST_F(Avx2Vector, SwapExchangesExactlyThePairs) {
  const idx incs[][2] = {{1, 1}, {-1, -1}, {1, -1}, {2, -3}, {-1, 1}};
  for (idx n : {0, 1, 2, 3, 4, 5, 13, 15, 16, 17, 31, 32, 33, 47, 100})
    for (const auto& ic : incs)
      for (idx xo : {0, 1, 3})
        for (idx yo : {0, 2}) {
          strided x(n, ic[0], xo, 7), y(n, ic[1], yo, 8);
          std::vector<double> xv, yv;
          for (idx i = 0; i < n; ++i) xv.push_back(x[i]), yv.push_back(y[i]);
          zmt_blas_avx2_xdswap(&n, x.base, &ic[0], y.base, &ic[1]);
          for (idx i = 0; i < n; ++i)
            ASSERT_TRUE(same_bits(x[i], yv[i]) && same_bits(y[i], xv[i]))
                << "n=" << n << " incs " << ic[0] << "," << ic[1] << " i=" << i;
          ASSERT_TRUE(x.guards_intact() && y.guards_intact()) << "n=" << n;
        }
  // incx = 0: n successive exchanges with the one element x(1).
  double x1 = 1.0, y3[3] = {2.0, 3.0, 4.0};
  const idx three = 3, zero = 0, one = 1;
  zmt_blas_avx2_xdswap(&three, &x1, &zero, y3, &one);
  EXPECT_EQ(x1, 4.0);
  EXPECT_EQ(y3[0], 1.0);
  EXPECT_EQ(y3[1], 2.0);
  EXPECT_EQ(y3[2], 3.0);
}

// The reference: first index of the largest magnitude (no NaN in x).
std::int64_t first_max(idx n, const double* x, idx inc) {
  std::int64_t r = 1;
  for (idx i = 1; i < n; ++i)
    if (std::fabs(x[i * inc]) > std::fabs(x[(r - 1) * inc])) r = i + 1;
  return r;
}

// n elements with stride inc at `byte_off` bytes past a 64-byte boundary;
// x(2) is 8-byte aligned or not as byte_off says.
struct raw_vector {
  raw_vector(idx n, idx inc, int byte_off) : store(n * inc * 8 + 128) {
    auto p = reinterpret_cast<std::uintptr_t>(store.data());
    p = (p + 63) & ~std::uintptr_t{63};
    x = reinterpret_cast<double*>(p + byte_off);
  }
  void set(idx i, double v, idx inc) { std::memcpy(x + i * inc, &v, 8); }
  std::vector<unsigned char> store;
  double* x;
};

TEST_F(Avx2Vector, IdamaxFindsTheFirstLargestOnEveryPath) {
  // n - 1 = 3, 4, 364, 365 are the 64-bit program's path thresholds (588,
  // 589 the earlier one's), 7, 8, 28, 29 the 32-bit one's.
  for (idx n : {2, 4, 5, 6, 8, 9, 10, 29, 30, 31, 100, 364, 365, 366, 367, 400, 589, 590, 591,
                1001})
    for (idx inc : {1, 2})
      for (int byte_off : {0, 8, 16, 24, 4}) {
        std::vector<double> v(n);
        for (idx i = 0; i < n; ++i) v[i] = value(i, 9);
        const idx places[][2] = {{0, 1}, {1, n - 1}, {n - 1, n - 1}, {n / 2, n - 2},
                                 {n / 3, n / 3 + 4}, {n - 2, n - 1}};
        for (const auto& pl : places) {
          raw_vector r(n, inc, byte_off);
          for (idx i = 0; i < n; ++i) r.set(i, v[i], inc);
          r.set(pl[0], -2.0, inc);  // the same magnitude twice
          r.set(pl[1], 2.0, inc);
          std::vector<double> copy(n * inc);
          std::memcpy(copy.data(), r.x, (n - 1) * inc * 8 + 8);
          const std::int64_t got = zmt_blas_avx2_xidamax(&n, r.x, &inc);
          ASSERT_EQ(got, first_max(n, copy.data(), inc))
              << "n=" << n << " inc=" << inc << " byte offset " << byte_off << " at " << pl[0]
              << "," << pl[1];
        }
        // Equal magnitudes everywhere: the first.
        raw_vector e(n, inc, byte_off);
        for (idx i = 0; i < n; ++i) e.set(i, i % 2 ? -0.75 : 0.75, inc);
        ASSERT_EQ(zmt_blas_avx2_xidamax(&n, e.x, &inc), 1)
            << "n=" << n << " inc=" << inc << " byte offset " << byte_off;
      }
}

TEST_F(Avx2Vector, IdamaxTiesNaNsAndArguments) {
  struct Case {
    std::vector<double> x;
    std::int64_t want;
  };
  const Case cases[] = {
      {{3, -5, 5, 1}, 2},
      {{kNaN, 5}, 2},
#if ZMT_BITS == 64
      {{kNaN, 1, 2, 3, 4}, 1},     // the vector phase leaves the result
      {{kNaN, 1, 2, 3, 4, 5}, 6},  // the scalar step after it replaces it
#if ZMT_PREV_RELEASE
      {{1, kNaN, 1, 1, 1, 1}, 1},  // the lanes start at index 1, the lowest
      {{1, kNaN, kNaN, kNaN, kNaN}, 2},  // unless every lane met a NaN
#else
      {{1, kNaN, 1, 1, 1, 1}, 2},  // a lane records the NaN's index
#endif
      {{kNaN, 1, 2, 3}, 4},        // scalar steps only
#elif ZMT_PREV_RELEASE
      // Below n - 1 = 16 only scalar steps: the first element after the
      // NaN replaces it.
      {{kNaN, 8, 1, 2, 3, 4, 5, 6, 7}, 2},
      {{kNaN, 1, 9, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6}, 3},
      {{1, kNaN, 1, 1, 1, 1, 1, 1, 1}, 3},
      // 16 elements in the eight lanes leave the result at 1; the 4-lane
      // phase after them (elements 18 to 21) leaves it too; element 22,
      // scalar, replaces it.
      {{kNaN, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6, 7, 9, 8, 9, 9, 3}, 22},
      {{kNaN, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6, 7}, 1},
      // A NaN in the 4-lane phase: its lane records it while its best stays
      // the largest.
      {{9, 1, 2, 3, 4, 5, 6, 7, 8, 1, 1, 2, 3, 4, 5, 6, 7, 1, kNaN, 1, 1}, 19},
#else
      {{kNaN, 1, 2, 3, 4, 5, 6, 7, 8}, 1},
      {{kNaN, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 10},
      {{1, kNaN, 1, 1, 1, 1, 1, 1, 1}, 2},
      {{kNaN, 1, 2, 3, 4, 5, 6, 7}, 8},
      {{1, kNaN, 1, 1, 1, 1, 1, 1}, 3},
#endif
  };
  for (idx inc : {1, 2})
    for (const Case& c : cases) {
      const idx n = static_cast<idx>(c.x.size());
      std::vector<double> s(n * inc, 99.0);
      for (idx i = 0; i < n; ++i) s[i * inc] = c.x[i];
      EXPECT_EQ(zmt_blas_avx2_xidamax(&n, s.data(), &inc), c.want) << "n=" << n << " inc=" << inc;
#if ZMT_PREV_RELEASE
      // The earlier programs' IDAMAX stub binds the set's idamax: the same
      // search.
      EXPECT_EQ(zmt_blas_avx2_idamax(&n, s.data(), &inc), c.want) << "n=" << n << " inc=" << inc;
#endif
    }
  const double x[4] = {1, 2, 3, 4};
  const idx four = 4, n0 = 0, nneg = -3, one = 1;
  for (idx inc : {0, -1}) EXPECT_EQ(zmt_blas_avx2_xidamax(&four, x, &inc), 0) << inc;
  EXPECT_EQ(zmt_blas_avx2_xidamax(&n0, x, &one), 0);
  EXPECT_EQ(zmt_blas_avx2_xidamax(&nneg, x, &one), 0);
  // n = 1 reads nothing past x(1).
  if (native()) {
    zmt_test::page_end pe(1);
    ASSERT_NE(pe.end(), nullptr);
    pe.last(1)[0] = kNaN;
    EXPECT_EQ(zmt_blas_avx2_xidamax(&one, pe.last(1), &one), 1);
  }
}

// The program's IDAMAX as the scalar step and the lanes' vector phases:
// lanes, elements a step of the first phase (a second one of 4 lanes takes
// the groups of four it leaves, when kSecondPhase), the first n - 1 with a
// vector phase and the first with a peel, and whether the lanes' indices
// start at the result found so far (else at "none").
#if ZMT_BITS == 64 && ZMT_PREV_RELEASE
constexpr int kLanes = 4, kStep = 4;
constexpr idx kVectorFrom = 4, kPeelFrom = 589;
constexpr bool kLanesFromResult = true, kSecondPhase = false;
#elif ZMT_BITS == 64
constexpr int kLanes = 4, kStep = 4;
constexpr idx kVectorFrom = 4, kPeelFrom = 365;
constexpr bool kLanesFromResult = false, kSecondPhase = false;
#elif ZMT_PREV_RELEASE
constexpr int kLanes = 8, kStep = 16;
constexpr idx kVectorFrom = 16, kPeelFrom = 29;
constexpr bool kLanesFromResult = false, kSecondPhase = true;
#else
constexpr int kLanes = 8, kStep = 8;
constexpr idx kVectorFrom = 8, kPeelFrom = 29;
constexpr bool kLanesFromResult = false, kSecondPhase = false;
#endif

std::int64_t model_idamax(idx n, const double* x, idx inc) {
  if (n <= 0 || inc <= 0) return 0;
  const auto mag = [&](idx i) {  // |x(i)|, 1-based
    double v;
    std::memcpy(&v, x + (i - 1) * inc, 8);
    return std::fabs(v);
  };
  double best = mag(1);
  std::int64_t r = 1;
  const auto step = [&](idx i) {
    if (!(best >= mag(i))) best = mag(i), r = i;
  };
  const std::int64_t none = INT64_MAX;
  const auto phase = [&](int lanes, idx first, idx count) {
    double lb[8];
    std::int64_t li[8];
    for (int l = 0; l < lanes; ++l) lb[l] = best, li[l] = kLanesFromResult ? r : none;
    for (idx q = 0; q < count; ++q) {
      const int l = static_cast<int>(q % lanes);
      const double e = mag(first + q);
      if (!(e <= lb[l])) li[l] = first + q;
      if (e > lb[l]) lb[l] = e;
    }
    double m = lb[0];
    for (int l = 1; l < lanes; ++l) m = lb[l] > m ? lb[l] : m;
    std::int64_t lowest = none;
    bool any = false;
    for (int l = 0; l < lanes; ++l) {
      any = any || li[l] != none;
      if (lb[l] == m && li[l] < lowest) lowest = li[l];
    }
    if (m == m && any && lowest != none) r = lowest;
    best = m;
  };
  const auto vector = [&](idx first, idx len) {  // returns the elements taken
    const idx wide = len / kStep * kStep;
    phase(kLanes, first, wide);
    const idx narrow = kSecondPhase ? (len - wide) / 4 * 4 : 0;
    if (narrow > 0) phase(4, first + wide, narrow);
    return wide + narrow;
  };
  idx next = 2;
  const std::uintptr_t x2 = reinterpret_cast<std::uintptr_t>(x + inc);
  if (n - 1 >= kVectorFrom && (inc > 1 || n - 1 < kPeelFrom)) {
    next = 2 + vector(2, n - 1);
  } else if (n - 1 >= kPeelFrom && x2 % 8 == 0) {
    const idx head = std::min<idx>(static_cast<idx>((32 - x2 % 32) % 32 / 8), n - 1);
    for (idx i = 2; i <= 1 + head; ++i) step(i);
    next = 2 + head + vector(2 + head, n - 1 - head);
  }
  for (idx i = next; i <= n; ++i) step(i);
  return r;
}

// NaNs and ties around the path thresholds, at every placement of x(2):
// which elements the scalar step and the lanes see shows in the result.
TEST_F(Avx2Vector, IdamaxWithNaNsFollowsItsPaths) {
  for (idx n : {kVectorFrom, kVectorFrom + 1, kVectorFrom + 2, kVectorFrom + 6,
                2 * kVectorFrom + 3, kPeelFrom, kPeelFrom + 1, kPeelFrom + 2, kPeelFrom + 11,
                kPeelFrom + 22})
    for (idx inc : {1, 3})
      for (int byte_off : {0, 8, 16, 24, 4})
        for (int pattern = 0; pattern < 6; ++pattern) {
          raw_vector r(n, inc, byte_off);
          for (idx i = 0; i < n; ++i) r.set(i, (i * 7 + pattern) % 5 - 2.0, inc);
          r.set((pattern * 5) % n, kNaN, inc);
          if (pattern % 2) r.set(0, kNaN, inc);
          if (pattern >= 3) r.set(n - 1 - pattern % n, 9.0, inc);
          ASSERT_EQ(zmt_blas_avx2_xidamax(&n, r.x, &inc), model_idamax(n, r.x, inc))
              << "n=" << n << " inc=" << inc << " byte offset " << byte_off << " pattern "
              << pattern;
        }
}

TEST_F(Avx2Vector, CopyMovesExactlyTheElements) {
  const idx incs[][2] = {{1, 1}, {2, -1}, {-1, 3}};
  for (idx n : {0, 1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 31, 33, 100, 1875, 1876, 2000})
    for (const auto& ic : incs)
      for (idx xo : {0, 1, 3})
        for (idx yo : {0, 2, 3}) {
          strided x(n, ic[0], xo, 10), y(n, ic[1], yo, 11);
          zmt_blas_avx2_xdcopy(&n, x.base, &ic[0], y.base, &ic[1]);
          for (idx i = 0; i < n; ++i)
            ASSERT_TRUE(same_bits(y[i], x[i])) << "n=" << n << " i=" << i;
          ASSERT_TRUE(y.guards_intact()) << "n=" << n << " incs " << ic[0] << "," << ic[1];
        }
  // incy = 0: y ends as the last element of x.
  const double x[3] = {1, 2, 3};
  double y = 0;
  const idx three = 3, one = 1, zero = 0;
  zmt_blas_avx2_xdcopy(&three, x, &one, &y, &zero);
  EXPECT_EQ(y, 3.0);
  // y not 8-byte aligned: the same values.
  std::vector<unsigned char> raw(64);
  double* yu = reinterpret_cast<double*>(raw.data() + 3);
  const idx five = 5;
  const double x5[5] = {1, 2, 3, 4, 5};
  zmt_blas_avx2_xdcopy(&five, x5, &one, yu, &one);
  EXPECT_EQ(std::memcmp(yu, x5, sizeof x5), 0);
}

#if ZMT_BITS == 64
TEST_F(Avx2Vector, AxpyIsOneFusedStepPerElement) {
  const idx incs[][2] = {{1, 1}, {-1, 1}, {1, -2}, {3, 2}};
  const double alpha = 0.7133;
  for (idx n : {0, 1, 2, 3, 4, 5, 9, 15, 16, 17, 31, 32, 33, 47, 64, 100})
    for (const auto& ic : incs)
      for (idx xo : {0, 1})
        for (idx yo : {0, 1, 2, 3}) {
          strided x(n, ic[0], xo, 12), y(n, ic[1], yo, 13);
          std::vector<double> want;
          for (idx i = 0; i < n; ++i) want.push_back(std::fma(alpha, x[i], y[i]));
          zmt_blas_avx2_xdaxpy(&n, &alpha, x.base, &ic[0], y.base, &ic[1]);
          for (idx i = 0; i < n; ++i)
            ASSERT_TRUE(same_bits(y[i], want[i])) << "n=" << n << " yo=" << yo << " i=" << i;
          ASSERT_TRUE(y.guards_intact()) << "n=" << n << " yo=" << yo;
        }
  // incy = 0 accumulates into y(1) in order, each step fused.
  strided x(7, 1, 0, 14);
  double y = 0.25, want = 0.25;
  for (idx i = 0; i < 7; ++i) want = std::fma(alpha, x[i], want);
  const idx seven = 7, one = 1, zero = 0;
  zmt_blas_avx2_xdaxpy(&seven, &alpha, x.base, &one, &y, &zero);
  EXPECT_TRUE(same_bits(y, want));
}

TEST_F(Avx2Vector, RankOneUpdateFollowsItsFormula) {
  const double alpha = -1.3;
  auto run = [&](idx m, idx n, idx incx, idx incy, idx lda) {
    strided x(m, incx, 1, 15), y(n, incy, 2, 16);
    std::vector<double> a(lda * (n > 0 ? n : 0) + 1);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = value(static_cast<idx>(i), 17);
    std::vector<double> want = a;
    for (idx j = 0; j < n; ++j)
      for (idx i = 0; i < m; ++i)
        want[i + j * lda] = std::fma(alpha * y[j], x[i], want[i + j * lda]);
    zmt_blas_avx2_xdger(&m, &n, &alpha, x.base, &incx, y.base, &incy, a.data(), &lda);
    for (std::size_t i = 0; i < a.size(); ++i)
      ASSERT_TRUE(same_bits(a[i], want[i]))
          << "m=" << m << " n=" << n << " incx=" << incx << " incy=" << incy << " cell " << i;
  };
  for (idx m : {1, 3, 17, 40})
    for (idx n : {1, 2, 5})
      for (idx incx : {1, -1, 2})
        for (idx incy : {1, -2}) run(m, n, incx, incy, m + 3);
  run(1000, 3, 2, 1, 1001);  // two row blocks, 512 and 488
  run(1000, 2, -3, -1, 1000);
  run(0, 3, 1, 1, 4);
  run(3, 0, 2, 1, 4);
}

TEST_F(Avx2Vector, RankOneUpdateSpecialValues) {
  const idx m = 3, n = 2, lda = 3, one = 1;
  double x[3] = {1.0, kInf, kNaN}, y[2] = {0.0, kNaN};
  double a[6] = {1, 2, 3, 4, 5, 6};
  const double zero = 0.0, alpha = 1.0;
  zmt_blas_avx2_xdger(&m, &n, &zero, x, &one, y, &one, a, &lda);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a[i], i + 1.0);
  // y(1) = 0 still updates its column: 0·inf gives NaN.
  double x2[3] = {1.0, kInf, 2.0}, y2[2] = {0.0, 1.0};
  zmt_blas_avx2_xdger(&m, &n, &alpha, x2, &one, y2, &one, a, &lda);
  EXPECT_EQ(a[0], 1.0);
  EXPECT_TRUE(std::isnan(a[1]));
  EXPECT_EQ(a[2], 3.0);
  EXPECT_EQ(a[5], 8.0);
  // The strided x equals its contiguous copy, m = 1000.
  std::vector<double> xs(2000), xc(1000), y3 = {0.5, -2.0, 3.0};
  for (idx i = 0; i < 1000; ++i) xs[2 * i] = xc[i] = value(i, 18);
  std::vector<double> a1(3000), a2;
  for (idx i = 0; i < 3000; ++i) a1[i] = value(i, 19);
  a2 = a1;
  const idx mm = 1000, nn = 3, two = 2;
  const double al = 0.37;
  zmt_blas_avx2_xdger(&mm, &nn, &al, xs.data(), &two, y3.data(), &one, a1.data(), &mm);
  zmt_blas_avx2_xdger(&mm, &nn, &al, xc.data(), &one, y3.data(), &one, a2.data(), &mm);
  EXPECT_EQ(std::memcmp(a1.data(), a2.data(), 3000 * sizeof(double)), 0);
}
#endif

TEST_F(Avx2Vector, NothingIsReadPastVectorsThatEndAtAPage) {
  if (!native())
    GTEST_SKIP() << "masked loads that reach an unmapped page are checked natively only "
                    "(the emulator faults on their disabled lanes)";
  const idx one = 1, minus = -1;
  for (idx n = 1; n <= 40; ++n) {
    zmt_test::page_end px(n), py(n);
    ASSERT_NE(px.end(), nullptr);
    ASSERT_NE(py.end(), nullptr);
    double* x = px.last(n);
    double* y = py.last(n);
    for (idx i = 0; i < n; ++i) x[i] = value(i, 20), y[i] = value(i, 21);
    const double want = model_dot_unit(n, x, y);
    EXPECT_TRUE(same_bits(zmt_blas_avx2_xddot(&n, x, &one, y, &one), want)) << n;
    zmt_blas_avx2_xdswap(&n, x, &one, y, &one);
    zmt_blas_avx2_xdswap(&n, x, &minus, y, &minus);
    const double alpha = 2.0;
    zmt_blas_avx2_xdscal(&n, &alpha, x, &one);
    zmt_blas_avx2_xdcopy(&n, x, &one, y, &one);
#if ZMT_BITS == 64
    zmt_blas_avx2_xdaxpy(&n, &alpha, x, &one, y, &one);
    const double times = 3.0;
#else
    const double times = 1.0;
#endif
    EXPECT_GE(zmt_blas_avx2_xidamax(&n, x, &one), 1);
    for (idx i = 0; i < n; ++i) ASSERT_EQ(y[i], times * x[i]) << "n=" << n << " i=" << i;
  }
  // DCOPY n = 3 at every alignment of x and y against the page end.
  for (idx xs = 3; xs <= 6; ++xs)
    for (idx ys = 3; ys <= 6; ++ys) {
      zmt_test::page_end px(xs), py(ys);
      const double* x = px.last(xs);
      double* y = py.last(ys) + (ys - 3);
      const idx three = 3;
      zmt_blas_avx2_xdcopy(&three, x + (xs - 3), &one, y, &one);
    }
}

}  // namespace
