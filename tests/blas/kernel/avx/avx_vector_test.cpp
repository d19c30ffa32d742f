// The avx set's vector routines, called directly: dot product, copy, swap,
// scaling and index search; the matrix-vector product; the rank-one update
// and the GEMM with one inner column; the triangular solve with one vector.
//
// Where the order of operations is fixed, bit for bit against scalar models
// (every product rounded before it is added):
//   dot, both strides 1: sixteen partial sums below 2048 elements, eight
//     from 2048 on; other strides eight partial sums; tails one at a time;
//   GEMV, A: y(i) + A(i,j)·(alpha·x(j)) for j ascending; Aᵀ: even and odd
//     rows in two sums, ((alpha·s0) + (alpha·s1)) + y(j), once per staged
//     segment of 1000 rows when a stride is not 1;
//   rank-one: A(i,j) + x(i)·(alpha·y(j)); GEMM with one inner column:
//     t = alpha·y(j), then t·x(i), C + t·x(i) or beta·C + t·x(i).
// The triangular solve against a plain substitution.
// The earlier programs' set has no dot, copy or rank-one members (its
// scaling and index search are also named dscal and idamax), and its
// transposed solve kernels their own sums (below).
// The 32-bit programs' level-1 forms and solve with one vector too (the
// eight sums for both strides 1 at every n, scaling with the stride's
// absolute value, the index search in four lanes); their other vector
// routines are of another design.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "blas/kernel/avx/avx_kernels.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"

ZMT_KSET_DECLARE_SET(avx)

namespace {

using zmt_test::kInf;
using zmt_test::kNaN;
using zmt_test::same_bits;
using i64 = long long;

class AvxVector : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx) GTEST_SKIP() << "this processor (or emulator) cannot run AVX code";
  }
};

std::vector<double> values(i64 count, unsigned seed, double lo = -1.0, double hi = 1.0) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> d(lo, hi);
  std::vector<double> v(static_cast<std::size_t>(count));
  for (auto& x : v) x = d(gen);
  return v;
}

// Index of logical element k (0-based) of an n-vector with stride inc.
i64 at(i64 k, i64 n, i64 inc) { return inc >= 0 ? k * inc : (k - (n - 1)) * inc; }
i64 span(i64 n, i64 inc) { return n <= 0 ? 1 : (n - 1) * (inc < 0 ? -inc : inc) + 1; }

// ---- level 1 -------------------------------------------------------------------

// The earlier programs have no copy or dot member in this set.
#if !ZMT_PREV_RELEASE
double model_dot(i64 n, const double* x, i64 incx, const double* y, i64 incy) {
  if (n <= 0) return 0.0;
  auto p = [&](i64 k) { return x[at(k, n, incx)] * y[at(k, n, incy)]; };
  double sum = 0.0;
  i64 k = 0;
  auto eight = [&](double* s) {
    return ((s[0] + s[2]) + (s[4] + s[6])) + ((s[1] + s[3]) + (s[5] + s[7]));
  };
  if (incx == 1 && incy == 1 && ZMT_BITS == 64 && n < 2048) {
    if (n >= 16) {
      double s[16] = {};
      for (; k + 16 <= n; k += 16)
        for (int l = 0; l < 16; ++l) s[l] = s[l] + p(k + l);
      double t[4];
      for (int l = 0; l < 4; ++l) t[l] = (s[l] + s[4 + l]) + (s[8 + l] + s[12 + l]);
      sum = (t[0] + t[2]) + (t[1] + t[3]);
    }
  } else if (incx == 1 && incy == 1) {
    double s[8] = {};
    for (; k + 32 <= n; k += 32)
      for (int l = 0; l < 32; ++l) s[l % 8] = s[l % 8] + p(k + l);
    for (; k + 2 <= n; k += 2) s[0] = s[0] + p(k), s[1] = s[1] + p(k + 1);
    sum = eight(s);
  } else if (n >= 8) {
    double s[8] = {};
    for (; k + 8 <= n; k += 8)
      for (int l = 0; l < 8; ++l) s[l] = s[l] + p(k + l);
    sum = eight(s);
  }
  for (; k < n; ++k) sum = sum + p(k);
  return sum;
}

// Both groupings at the 2048 switch of the 64-bit program (n = 2047 and
// 2048), the tails, and strides 2, -1 (both -1 takes the strided
// grouping), 0.
TEST_F(AvxVector, DotFollowsItsPartialSums) {
  struct Case {
    i64 n, incx, incy;
  };
  for (const Case c : {Case{0, 1, 1}, Case{-3, 1, 1}, Case{1, 1, 1}, Case{15, 1, 1}, Case{16, 1, 1},
                       Case{47, 1, 1}, Case{2047, 1, 1}, Case{2048, 1, 1}, Case{2049, 1, 1},
                       Case{2081, 1, 1},
                       Case{7, 2, 1}, Case{8, 1, -1}, Case{37, -1, -1}, Case{37, 2, 3},
                       Case{9, 0, 1}}) {
    const std::vector<double> x = values(span(c.n, c.incx), 1), y = values(span(c.n, c.incy), 2);
    const zmt_int n = c.n, ix = c.incx, iy = c.incy;
    const double got = zmt_blas_avx_xddot(&n, x.data(), &ix, y.data(), &iy);
    EXPECT_TRUE(same_bits(got, model_dot(c.n, x.data(), c.incx, y.data(), c.incy)))
        << "n " << c.n << " incx " << c.incx << " incy " << c.incy;
  }
}
#endif

TEST_F(AvxVector, CopySwapScaleAndIndexSearch) {
  // (3, -5, 5, 1): the first of the two largest magnitudes.
  const double t[4] = {3, -5, 5, 1};
  zmt_int n = 4, one = 1, zero = 0, minus = -1;
  EXPECT_EQ(zmt_blas_avx_xidamax(&n, t, &one), 2);
  EXPECT_EQ(zmt_blas_avx_xidamax(&n, t, &zero), 0);
  EXPECT_EQ(zmt_blas_avx_xidamax(&n, t, &minus), 0);
  // Copy and swap with both strides -1 walk the same pairs as with both 1.
  const std::vector<double> x = values(37, 3);
  for (zmt_int inc : {1, -1, 2}) {
    std::vector<double> y(static_cast<std::size_t>(span(37, inc)), kNaN);
    zmt_int nn = 37;
#if !ZMT_PREV_RELEASE
    zmt_blas_avx_xdcopy(&nn, x.data(), &one, y.data(), &inc);
    for (i64 k = 0; k < 37; ++k) ASSERT_EQ(y[at(k, 37, inc)], x[k]) << "copy inc " << inc;
#endif
    std::vector<double> u = x, v = values(37, 4);
    const std::vector<double> v0 = v;
    zmt_int ux = inc, uy = inc == 2 ? 1 : inc;
    nn = inc == 2 ? 18 : 37;
    zmt_blas_avx_xdswap(&nn, u.data(), &ux, v.data(), &uy);
    for (i64 k = 0; k < nn; ++k) {
      ASSERT_EQ(u[at(k, nn, ux)], v0[at(k, nn, uy)]) << "swap inc " << inc;
      ASSERT_EQ(v[at(k, nn, uy)], x[at(k, nn, ux)]) << "swap inc " << inc;
    }
  }
  // Swap with a zero stride behaves as the sequential loop.
  double sx[1] = {1.0}, sy[2] = {2.0, 3.0};
  zmt_int two = 2;
  zmt_blas_avx_xdswap(&two, sx, &zero, sy, &one);
  EXPECT_EQ(sx[0], 3.0);
  EXPECT_EQ(sy[0], 1.0);
  EXPECT_EQ(sy[1], 2.0);
  // Scaling: alpha 1 leaves the bits, alpha 0 turns infinity into NaN, a
  // zero stride multiplies the first element n times.
  std::vector<double> s = {kNaN, kInf, -2.0};
  const double a1 = 1.0, a0 = 0.0, half = 0.5;
  zmt_int three = 3;
  zmt_blas_avx_xdscal(&three, &a1, s.data(), &one);
  EXPECT_TRUE(std::isnan(s[0]) && s[1] == kInf && s[2] == -2.0);
  zmt_blas_avx_xdscal(&three, &a0, s.data(), &one);
  EXPECT_TRUE(std::isnan(s[1]));
  EXPECT_TRUE(same_bits(s[2], -0.0));
  double z[1] = {3.0};
  zmt_blas_avx_xdscal(&three, &half, z, &zero);
  EXPECT_EQ(z[0], 0.375);
  // Stride -2 scales the same elements as 2, each once; the others keep
  // their bits.
  std::vector<double> w = values(9, 5), w0 = w;
  zmt_int five = 5, m2 = -2;
  const double third = 1.0 / 3.0;
  zmt_blas_avx_xdscal(&five, &third, w.data(), &m2);
  for (std::size_t i = 0; i < 9; ++i)
    EXPECT_TRUE(same_bits(w[i], i % 2 == 0 ? third * w0[i] : w0[i])) << "scal element " << i;
  // The first of two largest magnitudes in different lanes, behind an
  // unaligned start and past the lane runs.
  for (std::size_t first : {1, 5, 6, 31})
    for (std::size_t second : {first + 1, first + 3, std::size_t{36}}) {
      std::vector<double> v = values(37, 6);
      v[first] = -9.0, v[second] = 9.0;
      zmt_int n37 = 37, n36 = 36;
      EXPECT_EQ(zmt_blas_avx_xidamax(&n37, v.data(), &one), static_cast<std::int64_t>(first) + 1)
          << first << " " << second;
      EXPECT_EQ(zmt_blas_avx_xidamax(&n36, v.data() + 1, &one), static_cast<std::int64_t>(first))
          << "from element 1, " << first << " " << second;
    }
  // With a NaN the index is one of the vector's.
  std::vector<double> v = values(37, 7);
  v[10] = kNaN;
  zmt_int n37 = 37;
  const std::int64_t r = zmt_blas_avx_xidamax(&n37, v.data(), &one);
  EXPECT_TRUE(r >= 1 && r <= 37) << r;
#if ZMT_PREV_RELEASE
  // The earlier names are the same routines (the 32-bit program's dscal its
  // own vector loop, with the same products).
  std::vector<double> e = values(37, 8), f = e;
  const double sc = -0.75;
  zmt_blas_avx_dscal(&n37, &sc, e.data(), &minus);
  zmt_blas_avx_xdscal(&n37, &sc, f.data(), &minus);
  EXPECT_EQ(0, std::memcmp(e.data(), f.data(), e.size() * sizeof(double)));
  zmt_int n26 = 26;
  EXPECT_EQ(zmt_blas_avx_idamax(&n26, v.data() + 11, &one),
            zmt_blas_avx_xidamax(&n26, v.data() + 11, &one));
  EXPECT_EQ(zmt_blas_avx_idamax(&n, t, &one), 2);
#endif
}

#if ZMT_BITS == 64

// ---- matrix-vector product -------------------------------------------------------

void model_gemv(bool plain, i64 m, i64 n, double alpha, const std::vector<double>& a, i64 lda,
                const std::vector<double>& x, i64 incx, double beta, std::vector<double>& y,
                i64 incy) {
  if (m <= 0 || n <= 0 || (alpha == 0.0 && beta == 1.0)) return;
  const i64 leny = plain ? m : n, lenx = plain ? n : m;
  auto X = [&](i64 k) { return x[at(k, lenx, incx)]; };
  auto Y = [&](i64 k) -> double& { return y[at(k, leny, incy)]; };
  for (i64 k = 0; k < leny; ++k) {
    if (beta == 0.0)
      Y(k) = 0.0;
    else if (beta != 1.0)
      Y(k) = beta * Y(k);
  }
  if (alpha == 0.0) return;
  if (plain) {
    for (i64 j = 0; j < n; ++j) {
      const double ax = alpha * X(j);
      for (i64 i = 0; i < m; ++i) Y(i) = Y(i) + a[i + j * lda] * ax;
    }
    return;
  }
  const i64 seg = incx == 1 && incy == 1 ? m : 1000;
  for (i64 j = 0; j < n; ++j)
    for (i64 r = 0; r < m; r += seg) {
      double s[2] = {0.0, 0.0};
      for (i64 i = r; i < std::min(m, r + seg); ++i)
        s[(i - r) % 2] = s[(i - r) % 2] + a[i + j * lda] * X(i);
      Y(j) = ((alpha * s[0]) + (alpha * s[1])) + Y(j);
    }
}

// Transposed m = 2500 with incx 2 (three segments), odd m, incx -1, odd and
// even lda; special alpha and beta; negative m or n touches nothing.
TEST_F(AvxVector, GemvFollowsItsOrders) {
  struct Case {
    const char* trans;
    i64 m, n, lda, incx, incy;
    double alpha, beta;
  };
  const Case cases[] = {
      {"T", 2500, 3, 2501, 2, 1, 0.5, 2.0},  {"t", 2500, 3, 2500, 1, 1, 0.5, 2.0},
      {"C", 37, 9, 38, 1, 1, -1.5, 0.0},     {"X", 33, 130, 33, -1, 2, 1.0, 1.0},
      {"N", 37, 9, 38, 1, 1, -1.5, -0.0},    {"n", 1003, 131, 1004, -1, 1, 0.75, 0.5},
      {"N", 17, 5, 17, 1, -2, kNaN, 1.0},    {"N", 5, 3, 5, 1, 1, 0.0, 2.0},
      {"T", 5, 3, 5, 1, 1, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    const bool plain = (*c.trans | 0x20) == 'n';
    const i64 leny = plain ? c.m : c.n, lenx = plain ? c.n : c.m;
    const std::vector<double> a = values(c.lda * c.n, 5), x = values(span(lenx, c.incx), 6);
    std::vector<double> y = values(span(leny, c.incy), 7), want = y;
    if (c.beta == 0.0) y[0] = want[0] = kNaN;
    const zmt_int m = c.m, n = c.n, lda = c.lda, ix = c.incx, iy = c.incy;
    zmt_blas_avx_xdgemv(c.trans, &m, &n, &c.alpha, a.data(), &lda, x.data(), &ix, &c.beta,
                        y.data(), &iy, 1);
    model_gemv(plain, c.m, c.n, c.alpha, a, c.lda, x, c.incx, c.beta, want, c.incy);
    for (std::size_t k = 0; k < y.size(); ++k)
      ASSERT_TRUE(same_bits(y[k], want[k]))
          << c.trans << " m " << c.m << " n " << c.n << " incx " << c.incx << ": y[" << k
          << "] is " << y[k] << ", want " << want[k];
    std::vector<double> r = values(span(leny, c.incy), 7);
    if (c.beta == 0.0) r[0] = kNaN;
    zmt_blas_avx_xdgemv_cnr(c.trans, &m, &n, &c.alpha, a.data(), &lda, x.data(), &ix, &c.beta,
                            r.data(), &iy, 1);
    ASSERT_EQ(0, std::memcmp(r.data(), y.data(), y.size() * sizeof(double))) << "reproducible form";
  }
  const std::vector<double> a(16, kNaN), x(4, kNaN);
  std::vector<double> y(4, 3.0);
  const double one = 1.0, zero = 0.0;
  const zmt_int four = 4, neg = -2, inc = 1;
  zmt_blas_avx_xdgemv("N", &neg, &four, &one, a.data(), &four, x.data(), &inc, &zero, y.data(),
                      &inc, 1);
  zmt_blas_avx_xdgemv("T", &four, &neg, &one, a.data(), &four, x.data(), &inc, &zero, y.data(),
                      &inc, 1);
  for (double v : y) EXPECT_EQ(v, 3.0);
}

// incy = 0, beta 0.5, A: the single element is halved once per logical
// element, then every staged element starts from it and the last one
// written back stays.
TEST_F(AvxVector, GemvZeroStrideY) {
  const i64 m = 6, n = 3;
  const std::vector<double> a = values(m * n, 8), x = values(n, 9);
  double y = 3.0;
  const double alpha = 2.0, beta = 0.5;
  const zmt_int mm = m, nn = n, one = 1, zero = 0;
  zmt_blas_avx_xdgemv("N", &mm, &nn, &alpha, a.data(), &mm, x.data(), &one, &beta, &y, &zero, 1);
  double want = 3.0;
  for (i64 k = 0; k < m; ++k) want = want * beta;
  for (i64 j = 0; j < n; ++j) want = want + a[(m - 1) + j * m] * (alpha * x[j]);
  EXPECT_TRUE(same_bits(y, want)) << y << " vs " << want;
}

// ---- rank-one routines -----------------------------------------------------------

#if !ZMT_PREV_RELEASE  // the earlier program has neither in this set

TEST_F(AvxVector, RankOneUpdateFollowsItsOrder) {
  struct Case {
    i64 m, n, incx, incy;
    double alpha;
  };
  for (const Case c : {Case{1025, 3, 2, 1, 0.75}, Case{1025, 3, 1, 1, 0.75}, Case{9, 5, 1, 1, -2.0},
                       Case{9, 7, -1, 3, 1.5}, Case{6, 7, 1, 0, 2.0}, Case{4, 2, 1, 1, kNaN},
                       Case{4, 2, 1, 1, -0.0}, Case{0, 3, 1, 1, 1.0}, Case{-2, 3, 1, 1, 1.0}}) {
    const i64 lda = std::max<i64>(c.m, 1) + 1;
    const std::vector<double> x = values(span(c.m, c.incx), 10), y = values(span(c.n, c.incy), 11);
    std::vector<double> a = values(lda * c.n, 12), want = a;
    const zmt_int m = c.m, n = c.n, ix = c.incx, iy = c.incy, la = lda;
    zmt_blas_avx_xdger(&m, &n, &c.alpha, x.data(), &ix, y.data(), &iy, a.data(), &la);
    if (c.alpha != 0.0)
      for (i64 j = 0; j < c.n; ++j)
        for (i64 i = 0; i < c.m; ++i)
          want[i + j * lda] = want[i + j * lda] + x[at(i, c.m, c.incx)] * (c.alpha * y[at(j, c.n, c.incy)]);
    for (std::size_t k = 0; k < a.size(); ++k)
      ASSERT_TRUE(same_bits(a[k], want[k])) << "m " << c.m << " n " << c.n << " incx " << c.incx;
  }
  // A zero y(j) still carries an infinite x(i) into A.
  const double x[2] = {kInf, 1.0}, y[1] = {0.0}, one = 1.0;
  double a[2] = {1.0, 1.0};
  const zmt_int m = 2, n = 1, inc = 1;
  zmt_blas_avx_xdger(&m, &n, &one, x, &inc, y, &inc, a, &m);
  EXPECT_TRUE(std::isnan(a[0]));
  EXPECT_EQ(a[1], 1.0);
}

TEST_F(AvxVector, GemmWithOneInnerColumn) {
  struct Case {
    i64 m, n, incx, incy;
    double alpha, beta;
  };
  for (const Case c : {Case{17, 3, 1, 1, 0.75, 0.0}, Case{16, 3, 2, 5, 0.75, 0.0},
                       Case{15, 4, 1, 3, -1.5, 1.0}, Case{17, 2, 2, 1, 2.0, 2.5},
                       Case{1, 1, 1, 1, 2.0, kNaN}, Case{5, 2, 1, 1, kNaN, 1.0},
                       Case{15, 2, 1, 1, 0.0, 0.0}, Case{5, 2, 1, 1, 0.0, 1.0},
                       Case{5, 2, 1, 1, -0.0, 2.0}}) {
    const i64 ldc = c.m + 1;
    std::vector<double> x = values(span(c.m, c.incx), 13), y = values(span(c.n, c.incy), 14);
    if (c.alpha == 0.0) x[0] = y[0] = kNaN;  // never read
    std::vector<double> cm = values(ldc * c.n, 15), want = cm;
    if (c.beta == 0.0) cm[0] = want[0] = kNaN;
    const zmt_int m = c.m, n = c.n, ix = c.incx, iy = c.incy, lc = ldc;
    zmt_blas_avx_xdgemmger("N", "T", &m, &n, &c.alpha, x.data(), &ix, y.data(), &iy, &c.beta,
                           cm.data(), &lc, 1, 1);
    for (i64 j = 0; j < c.n; ++j)
      for (i64 i = 0; i < c.m; ++i) {
        double& w = want[i + j * ldc];
        if (c.alpha == 0.0) {
          w = c.beta == 0.0 ? 0.0 : (c.beta == 1.0 ? w : c.beta * w);
          continue;
        }
        const double t = c.alpha * y[j * c.incy], p = t * x[i * c.incx];
        w = c.beta == 0.0 ? p : (c.beta == 1.0 ? w + p : c.beta * w + p);
      }
    for (std::size_t k = 0; k < cm.size(); ++k)
      ASSERT_TRUE(same_bits(cm[k], want[k]))
          << "m " << c.m << " n " << c.n << " alpha " << c.alpha << " beta " << c.beta << " at " << k;
  }
}
#endif  // !ZMT_PREV_RELEASE

#endif  // ZMT_BITS == 64

// ---- triangular solve with one vector --------------------------------------------

// Every case, unit (NaN diagonal, never read) and not, strides 1, -1 and 2,
// around the block of 32 (n = 33: one block and a single row; n = 40: a
// block and eight rows), against a plain substitution.
TEST_F(AvxVector, TrsvAgreesWithSubstitution) {
  for (const char* uplo : {"U", "l"})
    for (const char* trans : {"N", "T", "c"})
      for (const char* diag : {"N", "u"})
        for (i64 n : {1, 2, 5, 17, 32, 33, 40, 70})
          for (i64 inc : {1, -1, 2}) {
            const bool upper = *uplo == 'U', plain = *trans == 'N', unit = *diag == 'u';
            const i64 lda = n + 1;
            std::vector<double> a = values(lda * n, static_cast<unsigned>(n));
            for (i64 j = 0; j < n; ++j)
              for (i64 i = 0; i < lda; ++i) {
                double& v = a[i + j * lda];
                if (i == j) v = unit ? kNaN : 1.0 + std::fabs(v);
                else if (i < n && (upper ? i < j : i > j)) v /= static_cast<double>(n);
                else v = kNaN;
              }
            std::vector<double> x = values(span(n, inc), static_cast<unsigned>(n + 100));
            std::vector<long double> want(static_cast<std::size_t>(n));
            for (i64 k = 0; k < n; ++k) want[k] = x[at(k, n, inc)];
            auto op = [&](i64 i, i64 j) -> long double {
              if (!plain) std::swap(i, j);
              return a[i + j * lda];
            };
            const bool lower_op = upper != plain;
            for (i64 s = 0; s < n; ++s) {
              const i64 i = lower_op ? s : n - 1 - s;
              for (i64 s2 = 0; s2 < s; ++s2) {
                const i64 j = lower_op ? s2 : n - 1 - s2;
                want[i] -= op(i, j) * want[j];
              }
              if (!unit) want[i] /= op(i, i);
            }
            const zmt_int nn = n, la = lda, ix = inc;
            zmt_blas_avx_xdtrsv(uplo, trans, diag, &nn, a.data(), &la, x.data(), &ix, 1, 1, 1);
            for (i64 k = 0; k < n; ++k)
              ASSERT_NEAR(x[at(k, n, inc)], static_cast<double>(want[k]), 1e-13)
                  << uplo << trans << diag << " n " << n << " inc " << inc << " k " << k;
          }
}

// The diagonal-block kernels of the solve with one vector, bit for bit
// against the sums the transposed forms are built from: with unit stride
// rows in pairs (16-term groups: the first row's quarters alternating
// between two partial sums, the second row's in one; then 4-term groups;
// then single terms), an odd row alone by the 16-term scheme; other
// strides every row alone, upper by the 16-term scheme over the rows above
// in ascending order, lower by the 8-term scheme over the rows below from
// the bottom up. The column forms divide and subtract column by column.
// The earlier release's kernels: pairs without the 4-term groups (the rest
// of a pair one term at a time after the 16-term groups), lower rows of
// other strides by the 16-term scheme.
struct TrsvSums {
  bool earlier;
  bool pair_quads;
  int lower_strided_lanes;
};
constexpr TrsvSums kTrsvSumsPerRelease[] = {{false, true, 2}, {true, false, 4}};
constexpr TrsvSums kTrsvSums = kTrsvSumsPerRelease[ZMT_PREV_RELEASE ? 1 : 0];

double red4(const double* l) { return (l[0] + l[2]) + (l[1] + l[3]); }

// t minus the terms p[0..T-1] by groups of 4·lanes.
double model_scheme(double t, const std::vector<double>& p, int lanes) {
  const std::size_t group = 4 * static_cast<std::size_t>(lanes), count = p.size();
  std::size_t k = 0;
  if (count >= group) {
    double w[4][4] = {{t, 0, 0, 0}, {}, {}, {}};
    for (; k + group <= count; k += group)
      for (int q = 0; q < 4; ++q)
        for (int l = 0; l < lanes; ++l) w[q][l] = w[q][l] - p[k + q * lanes + l];
    double v[4] = {};
    for (int l = 0; l < lanes; ++l) v[l] = (w[0][l] + w[1][l]) + (w[2][l] + w[3][l]);
    t = lanes == 4 ? red4(v) : v[0] + v[1];
  }
  for (; k < count; ++k) t = t - p[k];
  return t;
}

void model_pair(double& ta, double& tb, const std::vector<double>& pa,
                const std::vector<double>& pb) {
  const std::size_t count = pa.size();
  std::size_t k = 0;
  if (count >= 16) {
    double wa[2][4] = {{ta, 0, 0, 0}, {}}, wb[4] = {tb, 0, 0, 0};
    for (; k + 16 <= count; k += 16)
      for (int q = 0; q < 4; ++q)
        for (int l = 0; l < 4; ++l) {
          wa[q % 2][l] = wa[q % 2][l] - pa[k + 4 * q + l];
          wb[l] = wb[l] - pb[k + 4 * q + l];
        }
    double s[4];
    for (int l = 0; l < 4; ++l) s[l] = wa[0][l] + wa[1][l];
    ta = red4(s);
    tb = red4(wb);
  }
  if (kTrsvSums.pair_quads && count - k >= 4) {
    double va[4] = {ta, 0, 0, 0}, vb[4] = {tb, 0, 0, 0};
    for (; k + 4 <= count; k += 4)
      for (int l = 0; l < 4; ++l) va[l] = va[l] - pa[k + l], vb[l] = vb[l] - pb[k + l];
    ta = red4(va);
    tb = red4(vb);
  }
  for (; k < count; ++k) ta = ta - pa[k], tb = tb - pb[k];
}

TEST_F(AvxVector, TrsvKernelsFollowTheirSums) {
  using kernel = void (*)(const zmt_int*, const double*, const zmt_int*, double*, const zmt_int*);
  struct K {
    const char* name;
    kernel f;
    bool upper, trans, unit;
  };
  const K kernels[] = {{"unn", zmt_blas_avx_dtrsv_unn, true, false, false},
                       {"lnu", zmt_blas_avx_dtrsv_lnu, false, false, true},
                       {"utn", zmt_blas_avx_dtrsv_utn, true, true, false},
                       {"utu", zmt_blas_avx_dtrsv_utu, true, true, true},
                       {"ltn", zmt_blas_avx_dtrsv_ltn, false, true, false},
                       {"ltu", zmt_blas_avx_dtrsv_ltu, false, true, true}};
  for (const K& k : kernels)
    for (i64 n = 1; n <= 40; ++n)
      for (i64 inc : {1, 2, -1}) {
        const i64 lda = n + 1;
        std::vector<double> a = values(lda * n, static_cast<unsigned>(n * 7));
        for (i64 i = 0; i < n; ++i) a[i + i * lda] = k.unit ? kNaN : 1.0 + std::fabs(a[i + i * lda]);
        const std::vector<double> x0 = values(span(n, inc), static_cast<unsigned>(n + 50));
        // Upper transposed kernels take the lowest address, the others
        // element 0 (the same place for a positive stride).
        const i64 e0 = inc < 0 && !(k.upper && k.trans) ? -(n - 1) * inc : 0;
        std::vector<double> got = x0, want = x0;
        const zmt_int nn = n, la = lda, ix = inc;
        k.f(&nn, a.data(), &la, got.data() + e0, &ix);
        auto X = [&](i64 j) -> double& { return want[at(j, n, inc)]; };
        auto A = [&](i64 i, i64 j) { return a[i + j * lda]; };
        auto div = [&](i64 j, double t) { X(j) = k.unit ? t : t / A(j, j); };
        if (!k.trans) {
          for (i64 s = 0; s < n; ++s) {
            const i64 j = k.upper ? n - 1 - s : s;
            if (!k.unit) X(j) = X(j) / A(j, j);
            for (i64 i = 0; i < n; ++i)
              if (k.upper ? i < j : i > j) X(i) = X(i) - X(j) * A(i, j);
          }
        } else if (inc == 1) {
          // Rows in pairs from the top (upper) or the bottom (lower).
          i64 s = 0;
          for (; s + 2 <= n; s += 2) {
            const i64 ra = k.upper ? s : n - 1 - s, rb = k.upper ? ra + 1 : ra - 1;
            std::vector<double> pa, pb;
            for (i64 i = k.upper ? 0 : ra + 1; i < (k.upper ? ra : n); ++i)
              pa.push_back(A(i, ra) * X(i)), pb.push_back(A(i, rb) * X(i));
            double ta = X(ra), tb = X(rb);
            model_pair(ta, tb, pa, pb);
            div(ra, ta);
            tb = tb - X(ra) * A(ra, rb);
            div(rb, tb);
          }
          if (s < n) {
            const i64 r = k.upper ? n - 1 : 0;
            std::vector<double> p;
            for (i64 i = k.upper ? 0 : 1; i < (k.upper ? n - 1 : n); ++i) p.push_back(A(i, r) * X(i));
            div(r, model_scheme(X(r), p, 4));
          }
        } else {
          for (i64 s = 0; s < n; ++s) {
            const i64 j = k.upper ? s : n - 1 - s;
            std::vector<double> p;
            if (k.upper)
              for (i64 i = 0; i < j; ++i) p.push_back(A(i, j) * X(i));
            else
              for (i64 i = n - 1; i > j; --i) p.push_back(A(i, j) * X(i));
            div(j, model_scheme(X(j), p, k.upper ? 4 : kTrsvSums.lower_strided_lanes));
          }
        }
        for (std::size_t q = 0; q < got.size(); ++q)
          ASSERT_TRUE(same_bits(got[q], want[q]))
              << k.name << " n " << n << " inc " << inc << " at " << q << ": " << got[q]
              << " vs " << want[q];
      }
}

}  // namespace
