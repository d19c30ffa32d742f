// The vector routines and rank-one updates of the avx512 set and of the
// many-core set (which compiles the same sources), called directly: copy,
// dot product, swap, scaling, index of the largest magnitude, xdgemmger and
// xdger. Every case runs once per set.
//
// The dot product has a fixed order, checked bit for bit against scalar
// models:
//   unit strides: 32 partial sums (element 32b+8q+l into lane l of vector
//     q), then 16 into vectors 0/1, 8 into vector 0, the tail into vector 0;
//     v = (A0+A1)+(A2+A3), w_i = v_i + v_(i+4), (w0+w2)+(w1+w3);
//   other strides: s(k mod 4), the last of an odd count into s0,
//     (s0+s1)+(s2+s3);
// every product accumulated with one fused multiply-add. The rank-one
// updates have one formula per element (see the models below). Copy, swap
// and scaling are exact, and every routine is also run on vectors that end
// at an unreadable page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "blas/dispatch/kset_built.h"
#include "blas/kernel/avx512/avx512_kernels.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/page_end.h"
#include "tests/blas/models/unpacked_models.h"

ZMT_KSET_DECLARE_SET(avx512)
#if ZMT_KSET_BUILT_avx512_hc
ZMT_KSET_DECLARE_SET(avx512_hc)
#endif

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

// One row per set: what the processor must offer, and the set's routines.
struct VectorSet {
  const char* name;
  bool zmt_test::host_features::*needs;
  const char* needs_text;
  ZMT_KSET_FN_T(xddot) * xddot;
  ZMT_KSET_FN_T(xdcopy) * xdcopy;
  ZMT_KSET_FN_T(xdswap) * xdswap;
  ZMT_KSET_FN_T(xdscal) * xdscal;
  ZMT_KSET_FN_T(xidamax) * xidamax;
  ZMT_KSET_FN_T(xdgemmger) * xdgemmger;
#if ZMT_BITS == 64
  ZMT_KSET_FN_T(xdger) * xdger;
#endif
};

#if ZMT_BITS == 64
#define VECTOR_SET_GER(set) , zmt_blas_##set##_xdger
#else
#define VECTOR_SET_GER(set)
#endif
#define VECTOR_SET(set, needs, text)                                                           \
  VectorSet {                                                                                  \
    #set, &zmt_test::host_features::needs, text, zmt_blas_##set##_xddot,                       \
        zmt_blas_##set##_xdcopy, zmt_blas_##set##_xdswap, zmt_blas_##set##_xdscal,             \
        zmt_blas_##set##_xidamax, zmt_blas_##set##_xdgemmger VECTOR_SET_GER(set)               \
  }
const VectorSet kSets[] = {
    VECTOR_SET(avx512, avx512, "AVX-512 F/CD/BW/DQ/VL"),
#if ZMT_KSET_BUILT_avx512_hc
    VECTOR_SET(avx512_hc, avx512fcd, "AVX-512 F/CD"),
#endif
};
#undef VECTOR_SET
#undef VECTOR_SET_GER

// Test names show the set, not the row's bytes.
void PrintTo(const VectorSet& set, std::ostream* os) { *os << set.name; }
std::string set_name(const ::testing::TestParamInfo<VectorSet>& info) { return info.param.name; }

class Avx512Vector : public ::testing::TestWithParam<VectorSet> {
 protected:
  void SetUp() override {
    if (!(zmt_test::host_cpu().*set().needs))
      GTEST_SKIP() << "the " << set().name << " set needs " << set().needs_text
                   << ", which this processor (or emulator) does not offer";
  }
  const VectorSet& set() const { return GetParam(); }
};

// Values whose products round, so a changed order shows in the bits.
double value(idx i, int salt) { return hashed_value(i, salt) * (1.0 + 1e-3 * (i % 7)); }

// A vector of n elements with stride inc inside a buffer, `off` elements past
// a 64-byte boundary, with guard cells before and after.
struct strided {
  strided(idx n, idx inc, idx off, int salt) : n(n), inc(inc), store(span(n, inc) + off + 16) {
    base = store.at(off + 8);
    for (idx q = -8; q < span(n, inc) + 8; ++q) base[q] = kGuard;
    for (idx i = 0; i < n; ++i) (*this)[i] = value(i, salt);
  }
  double& operator[](idx i) { return base[pos(i, n, inc)]; }
  // Every cell outside the vector still holds the guard.
  bool guards_intact() const {
    for (idx q = -8; q < 0; ++q)
      if (base[q] != kGuard) return false;
    for (idx q = span(n, inc); q < span(n, inc) + 8; ++q)
      if (base[q] != kGuard) return false;
    return true;
  }
  idx n, inc;
  buffer store;
  double* base;
};

double model_dot_unit(idx n, const double* x, const double* y) {
  double a[4][8] = {};
  idx i = 0;
  for (; n - i >= 32; i += 32)
    for (int q = 0; q < 4; ++q)
      for (int l = 0; l < 8; ++l) a[q][l] = std::fma(x[i + 8 * q + l], y[i + 8 * q + l], a[q][l]);
  if ((n - i) & 16) {
    for (int q = 0; q < 2; ++q)
      for (int l = 0; l < 8; ++l) a[q][l] = std::fma(x[i + 8 * q + l], y[i + 8 * q + l], a[q][l]);
    i += 16;
  }
  if ((n - i) & 8) {
    for (int l = 0; l < 8; ++l) a[0][l] = std::fma(x[i + l], y[i + l], a[0][l]);
    i += 8;
  }
  if (i < n)  // the masked tail: lanes past n add 0·0
    for (int l = 0; l < 8; ++l)
      a[0][l] = std::fma(i + l < n ? x[i + l] : 0.0, i + l < n ? y[i + l] : 0.0, a[0][l]);
  double v[8], w[4];
  for (int l = 0; l < 8; ++l) v[l] = (a[0][l] + a[1][l]) + (a[2][l] + a[3][l]);
  for (int l = 0; l < 4; ++l) w[l] = v[l] + v[l + 4];
  return (w[0] + w[2]) + (w[1] + w[3]);
}

double model_dot_strided(strided& x, strided& y) {
  double s[4] = {};
  const idx n = x.n;
  for (idx k = 0; k < n; ++k) {
    const int q = (n % 2 == 1 && k == n - 1) ? 0 : static_cast<int>(k % 4);
    s[q] = std::fma(x[k], y[k], s[q]);
  }
  return (s[0] + s[1]) + (s[2] + s[3]);
}

TEST_P(Avx512Vector, DotFollowsItsOrderBitForBit) {
  for (idx n : {0, 1, 3, 7, 8, 15, 16, 24, 31, 32, 33, 40, 63, 100, 1001}) {
    // Unit strides, at every relative alignment: the result must not move.
    for (idx ox : {0, 1, 5}) {
      for (idx oy : {0, 3}) {
        strided x(n, 1, ox, 1), y(n, 1, oy, 2);
        const idx one = 1;
        const double got = set().xddot(&n, x.base, &one, y.base, &one);
        ASSERT_TRUE(same_bits(got, n == 0 ? 0.0 : model_dot_unit(n, x.base, y.base)))
            << n << " " << ox << " " << oy;
      }
    }
    for (auto inc : {std::pair<idx, idx>{2, -1}, {-1, -1}, {1, 3}, {-2, 1}}) {
      strided x(n, inc.first, 1, 3), y(n, inc.second, 0, 4);
      const double got = set().xddot(&n, x.base, &x.inc, y.base, &y.inc);
      ASSERT_TRUE(same_bits(got, model_dot_strided(x, y))) << n << " " << inc.first;
    }
  }
  // n = 3: the third product joins the first partial sum on both paths,
  // (x0y0 + x2y2) + x1y1 from unit strides (the lanes), fma(x2, y2, x0y0) +
  // x1y1 from others; (1e16 - 1e16) + 1 either way, where a sum in element
  // order gives 0.
  const double x[6] = {1e16, 0, 1, 0, -1e16, 0}, xu[3] = {1e16, 1, -1e16}, y[3] = {1, 1, 1};
  const idx n = 3, two = 2, one = 1;
  EXPECT_EQ(set().xddot(&n, x, &two, y, &one), 1.0);
  EXPECT_EQ(set().xddot(&n, xu, &one, y, &one), 1.0);
}

// Zero increments act as a chain of exchanges in element order: with
// incx = 0, x[0] ends with the old y[2] and y with old x[0], y[0], y[1].
TEST_P(Avx512Vector, SwapWithAZeroIncrementChainsTheExchanges) {
  const idx n = 3, zero = 0, one = 1;
  double x = 7.0, y[3] = {1.0, 2.0, 3.0};
  set().xdswap(&n, &x, &zero, y, &one);
  EXPECT_EQ(x, 3.0);
  EXPECT_EQ(y[0], 7.0);
  EXPECT_EQ(y[1], 1.0);
  EXPECT_EQ(y[2], 2.0);
  double u[3] = {1.0, 2.0, 3.0}, v = 7.0;
  set().xdswap(&n, u, &one, &v, &zero);
  EXPECT_EQ(v, 3.0);
  EXPECT_EQ(u[0], 7.0);
  EXPECT_EQ(u[1], 1.0);
  EXPECT_EQ(u[2], 2.0);
}

TEST_P(Avx512Vector, CopySwapAndScaleAreExactAndStayInside) {
  const std::pair<idx, idx> incs[] = {{1, 1}, {-1, -1}, {1, -1}, {2, 3}, {-2, 1}};
  for (idx n : {1, 5, 8, 9, 33, 100, 1875, 1876}) {
    for (auto inc : incs) {
      for (idx off : {0, 3}) {
        strided x(n, inc.first, off, 1), y(n, inc.second, 1, 2);
        set().xdcopy(&n, x.base, &x.inc, y.base, &y.inc);
        for (idx i = 0; i < n; ++i) ASSERT_EQ(y[i], value(i, 1)) << n << " " << inc.first;
        ASSERT_TRUE(y.guards_intact());

        strided a(n, inc.first, off, 5), b(n, inc.second, 2, 6);
        set().xdswap(&n, a.base, &a.inc, b.base, &b.inc);
        for (idx i = 0; i < n; ++i) {
          ASSERT_EQ(a[i], value(i, 6));
          ASSERT_EQ(b[i], value(i, 5));
        }
        ASSERT_TRUE(a.guards_intact() && b.guards_intact()) << n << " " << inc.first;

        const double alpha = 1.375;
        set().xdscal(&n, &alpha, x.base, &x.inc);
        for (idx i = 0; i < n; ++i) ASSERT_EQ(x[i], value(i, 1) * alpha);
        ASSERT_TRUE(x.guards_intact());
      }
    }
  }
  // incy = 0 keeps the last element; scaling by 0 turns infinities into NaN,
  // by 1 changes nothing.
  const idx n = 5, one = 1, zero = 0;
  double x[5] = {1, 2, 3, kInf, -0.0}, y = 0;
  set().xdcopy(&n, x, &one, &y, &zero);
  EXPECT_TRUE(same_bits(y, -0.0));
  const double unit = 1.0, nil = 0.0;
  set().xdscal(&n, &unit, x, &one);
  EXPECT_EQ(x[3], kInf);
  EXPECT_TRUE(same_bits(x[4], -0.0));
  set().xdscal(&n, &nil, x, &one);
  EXPECT_TRUE(std::isnan(x[3]));
  EXPECT_EQ(x[0], 0.0);
}

// First index of the largest magnitude, NaNs skipped (1 for a NaN x0).
std::int64_t plain_idamax(strided& x) {
  if (std::isnan(x[0])) return 1;
  std::int64_t r = 1;
  double best = std::fabs(x[0]);
  for (idx k = 1; k < x.n; ++k)
    if (std::fabs(x[k]) > best) best = std::fabs(x[k]), r = k + 1;
  return r;
}

TEST_P(Avx512Vector, IdamaxFindsTheFirstLargestMagnitude) {
  // 441 and 442 elements: the unit path without and with its alignment head.
  for (idx n : {2, 7, 8, 9, 17, 100, 441, 442, 513, 1025, 4097, 4098, 5000}) {
    for (idx inc : {1, 3}) {
      strided x(n, inc, 1, 7);
      ASSERT_EQ(set().xidamax(&n, x.base, &inc), plain_idamax(x)) << n << " " << inc;
      // Ties of opposite sign in different chunks (and lanes): the first.
      for (idx at : {n / 3, n - 1}) {
        x[at] = 3.0;
        x[n / 5 + (n > 5 ? 1 : 0)] = -3.0;
        const std::int64_t first = std::min<idx>(at, n / 5 + (n > 5 ? 1 : 0)) + 1;
        ASSERT_EQ(set().xidamax(&n, x.base, &inc), first) << n << " " << inc;
      }
      // A NaN first element gives 1; later NaNs are skipped on the strided
      // path.
      x[0] = kNaN;
      ASSERT_EQ(set().xidamax(&n, x.base, &inc), 1) << n << " " << inc;
      if (inc != 1) {
        x[0] = 0.5;
        x[n - 1] = -kNaN;
        x[1] = 4.0;
        ASSERT_EQ(set().xidamax(&n, x.base, &inc), 2) << n;
      }
    }
  }
  // Ties: the first of equal magnitudes, whatever the sign.
  const double tie[3] = {1, -3, 3};
  const idx three = 3;
  const double v[2] = {1, 2};
  const idx zero = 0, one = 1, minus = -1, two = 2;
  EXPECT_EQ(set().xidamax(&three, tie, &one), 2);
  const double tie3[7] = {1, 0, 0, -3, 0, 0, 3};
  EXPECT_EQ(set().xidamax(&three, tie3, &three), 2);
  EXPECT_EQ(set().xidamax(&zero, v, &one), 0);
  EXPECT_EQ(set().xidamax(&two, v, &minus), 0);
  EXPECT_EQ(set().xidamax(&two, v, &zero), 0);
  EXPECT_EQ(set().xidamax(&one, nullptr, &one), 1);  // x is not read
}

TEST_P(Avx512Vector, VectorsEndingAtAnUnreadablePage) {
  if (zmt_test::under_emulator())
    GTEST_SKIP() << "the emulator faults on masked lanes that reach an unmapped page";
  for (idx n = 1; n <= 40; ++n) {
    zmt_test::page_end px(n), py(n);
    ASSERT_TRUE(px.end() && py.end());
    double* x = px.last(n);
    double* y = py.last(n);
    for (idx i = 0; i < n; ++i) x[i] = value(i, 1), y[i] = value(i, 2);
    const idx one = 1;
    set().xdcopy(&n, x, &one, y, &one);
    EXPECT_EQ(y[n - 1], x[n - 1]);
    for (idx i = 0; i < n; ++i) y[i] = value(i, 2);
    EXPECT_TRUE(same_bits(set().xddot(&n, x, &one, y, &one), model_dot_unit(n, x, y)));
    set().xdswap(&n, x, &one, y, &one);
    EXPECT_EQ(x[n - 1], value(n - 1, 2));
    const double two = 2.0;
    set().xdscal(&n, &two, x, &one);
    EXPECT_EQ(x[n - 1], 2.0 * value(n - 1, 2));
    x[n - 1] = 9.0;
    EXPECT_EQ(set().xidamax(&n, x, &one), n);
    // One column of each rank-one update, x and C at the page end.
    const idx ld = n, cols = 1;
    const double alpha = 0.5, beta = 2.0;
    set().xdgemmger("N", "N", &n, &cols, &alpha, x, &one, x, &one, &beta, y, &ld, 1, 1);
#if ZMT_BITS == 64
    set().xdger(&n, &cols, &alpha, x, &one, x, &one, y, &ld);
#endif
  }
}

// The rank-one GEMM update against its scalar model (unpacked_models.h).
TEST_P(Avx512Vector, GemmgerFollowsItsFormulaPerElement) {
  unpacked_models::check_gemmger(set().xdgemmger);
}

TEST_P(Avx512Vector, GemmgerWithAlphaZeroAndBetaOneTouchesNothing) {
  unpacked_models::check_gemmger_touches_nothing(set().xdgemmger);
}

#if ZMT_BITS == 64
TEST_P(Avx512Vector, GerUpdatesEveryElementOnceWithTheReferenceStrides) {
  struct shape {
    idx m, n, incx, incy;
  };
  // The reference edge list: incy -1 and incx -2 (far-end starts), three row
  // blocks of a gathered x (1025), groups of four then 1, 2 or 2+1 columns.
  const shape shapes[] = {{3, 3, 1, -1}, {3, 4, -2, 1}, {1025, 3, 2, 1}, {9, 5, 1, 1},
                          {17, 6, 1, 2}, {33, 7, 1, -3}, {513, 7, -1, 1}, {40, 9, 0, 1}};
  for (const shape& s : shapes) {
    for (double alpha : {0.75, kNaN}) {
      const idx lda = s.m + 3;
      strided x(s.m, s.incx == 0 ? 1 : s.incx, 0, 1), y(s.n, s.incy, 0, 2);
      std::vector<double> a(lda * s.n);
      for (std::size_t q = 0; q < a.size(); ++q) a[q] = value(q, 3);
      const auto a0 = a;
      set().xdger(&s.m, &s.n, &alpha, x.base, &s.incx, y.base, &s.incy, a.data(), &lda);
      for (idx j = 0; j < s.n; ++j)
        for (idx i = 0; i < lda; ++i) {
          const double a_old = a0[i + j * lda];
          const double xi = s.incx == 0 ? x[0] : x[i];
          const double want = i < s.m ? std::fma(xi, alpha * y[j], a_old) : a_old;
          ASSERT_TRUE(same_bits(a[i + j * lda], want))
              << s.m << "x" << s.n << " " << s.incx << " " << s.incy << " (" << i << "," << j
              << ")";
        }
    }
  }
  // alpha 0 and empty shapes return at once.
  zmt_test::page_end pe(0);
  const idx m = 8, n = 2, one = 1, zero = 0;
  const double nil = 0.0, two = 2.0, v[8] = {};
  set().xdger(&m, &n, &nil, v, &one, v, &one, pe.end(), &m);
  set().xdger(&zero, &n, &two, v, &one, v, &one, pe.end(), &m);
  set().xdger(&m, &zero, &two, v, &one, v, &one, pe.end(), &m);
}
#endif

INSTANTIATE_TEST_SUITE_P(Sets, Avx512Vector, ::testing::ValuesIn(kSets), set_name);

}  // namespace
