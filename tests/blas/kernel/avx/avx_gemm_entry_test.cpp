// The avx set's DGEMM worker: the road it chooses for each shape, scalar
// class and letter pair (a table), and its results against a plain
// reference on every road in the four letter cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/blas/kernel/avx/avx_gemm_test.h"
#include "blas/kernel/avx/level3/gemm_road.h"

namespace {

using zmt_avx_gemm::road;
using i64 = long long;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const char* name(road r) {
  switch (r) {
    case road::none: return "none";
    case road::nocopy: return "nocopy";
    case road::small: return "small";
    case road::packed: return "packed";
  }
  return "?";
}

struct RoadCase {
  const char* letters;
  i64 m, n, k;
  double alpha, beta;
  road want;
};

// The choice is integer and compare work only: it runs on every processor.
TEST(AvxGemmRoad, ChoiceTable) {
  const double nan = kNaN;
  // m = k = 9 or 12 with beta 0 and alpha non-zero: the fixed-size road
  // (the earlier release has none; those shapes are then chosen by the
  // window, here two of them outside it).
  const road fixed12 = ZMT_PREV_RELEASE ? road::packed : road::nocopy;
  const RoadCase cases[] = {
      // Typical shapes.
      {"NN", 9, 777, 9, 1.0, 0.0, road::nocopy},
      {"TT", 12, 5000, 12, 1.0, -0.0, fixed12},
      {"NN", 60, 1000, 100, 1.0, 2.0, road::packed},
      {"NN", 50, 8, 200, 1.0, 2.0, road::packed},
      {"NN", 60, 10, 60, 1.0, 2.0, road::nocopy},
      {"NN", 100, 3, 3, 1.0, 2.0, road::nocopy},
      {"NN", 100, 5, 3, 1.0, 2.0, road::packed},
      {"NN", 30, 30, 5, 1.0, 2.0, road::nocopy},
      {"NN", 8, 8, 8, 1.0, 1.0, road::nocopy},
      {"NN", 8, 8, 8, 0.0, 1.0, road::small},
      {"NN", 4, 4, 200, 1.0, 2.0, road::packed},
      // Empty shapes, whatever beta.
      {"NN", 0, 5, 5, 1.0, 0.0, road::none},
      {"NN", 5, 0, 5, 1.0, 0.0, road::none},
      {"NN", -1, 5, 5, 1.0, 2.0, road::none},
      // k = 0, m = n = 20 (q = 10): tA takes the window, TN fails the small test.
      {"NN", 20, 20, 0, 1.0, 2.0, road::nocopy},
      {"TN", 20, 20, 0, 1.0, 2.0, road::packed},
      {"NN", 50, 50, 50, 0.0, 0.0, road::packed},
      {"NN", 8, 4, 1, 1.0, 1.0, road::nocopy},
      {"NN", 8, 4, 1, 0.0, 1.0, road::small},
      // q = m n / (m + n) on both sides of 9 (m <= 70).
      {"NN", 18, 18, 100, 1.0, 2.0, road::nocopy},   // q 9
      {"NN", 20, 19, 100, 1.0, 2.0, road::nocopy},   // q 9 (380 / 39)
      {"NN", 20, 20, 100, 1.0, 2.0, road::packed},   // q 10, k > 6
      {"NN", 20, 20, 6, 1.0, 2.0, road::nocopy},     // q 10, k 6
      {"NN", 20, 20, 7, 1.0, 2.0, road::packed},     // q 10, k 7, small test fails
      // m = 70 / 71 with q <= 9.
      {"NN", 70, 10, 50, 1.0, 2.0, road::nocopy},
      {"NN", 71, 10, 50, 1.0, 2.0, road::packed},
      {"NN", 71, 3, 3, 1.0, 2.0, road::nocopy},
      {"NN", 71, 3, 4, 1.0, 2.0, road::packed},
      {"NN", 71, 4, 3, 1.0, 2.0, road::packed},
      // k = 128 / 129.
      {"NN", 10, 10, 128, 1.0, 2.0, road::nocopy},
      {"NN", 10, 10, 129, 1.0, 2.0, road::packed},
      {"NN", 10, 10, 129, 1.0, 1.0, road::packed},
      // m or n = 40 / 41 with q > 9 and k <= 6.
      {"NN", 40, 40, 6, 1.0, 2.0, road::nocopy},
      {"NN", 41, 40, 6, 1.0, 2.0, road::packed},
      {"NN", 40, 41, 6, 1.0, 2.0, road::packed},
      // Each letter pair with q > 9, k <= 6, m, n <= 40.
      {"nn", 30, 30, 5, 1.0, 2.0, road::nocopy},
      {"NT", 30, 30, 5, 1.0, 2.0, road::nocopy},
      {"TT", 30, 30, 5, 1.0, 2.0, road::nocopy},
      {"CN", 30, 30, 5, 1.0, 2.0, road::packed},
      {"tn", 30, 30, 5, 1.0, 2.0, road::packed},
      {"Xc", 30, 30, 5, 1.0, 2.0, road::nocopy},
      // k = 3 / 4 and 6 / 7 around the windows.
      {"NN", 80, 2, 3, 1.0, 2.0, road::nocopy},
      {"NN", 80, 2, 4, 1.0, 2.0, road::packed},
      {"TN", 30, 30, 6, 1.0, 2.0, road::packed},
      {"NT", 30, 30, 6, 1.0, 2.0, road::nocopy},
      {"NT", 30, 30, 7, 1.0, 2.0, road::packed},
      // alpha 0 and NaN.
      {"NN", 60, 10, 60, 0.0, 2.0, road::packed},
      {"NN", 60, 10, 60, nan, 2.0, road::nocopy},
      {"NN", 5, 5, 5, 0.0, 1.0, road::small},
      {"NN", 5, 5, 5, 0.0, 0.0, road::packed},
      {"NN", 5, 5, 11, 0.0, 1.0, road::packed},
      {"NN", 5, 5, 0, 0.0, 1.0, road::packed},
      // beta 0, 1 and NaN.
      {"NN", 5, 5, 5, 0.0, nan, road::packed},
      {"NN", 200, 200, 200, 1.0, nan, road::packed},
      {"NN", 6, 6, 6, 1.0, 0.0, road::nocopy},
      // The fixed shapes: beta 0 and any alpha but 0; alpha 0 zero-fills
      // C on the packed road instead.
      {"TN", 9, 100, 9, 2.0, 0.0, road::nocopy},
      {"NT", 12, 100, 12, nan, 0.0, fixed12},
      {"NN", 9, 100, 9, 0.0, 0.0, road::packed},
      {"NN", 12, 10, 12, 0.0, -0.0, road::packed},
      {"NN", 9, 100, 9, 1.0, 1.0, road::nocopy},  // q 8
      {"NN", 12, 100, 12, 1.0, 2.0, road::packed}, // q 10, k 12: small test fails
      {"NN", 9, 9, 12, 1.0, 0.0, road::nocopy},
  };
  for (const RoadCase& c : cases) {
    const road got =
        zmt_avx_gemm::choose_road(c.letters[0], c.letters[1], c.m, c.n, c.k, c.alpha, c.beta);
    EXPECT_STREQ(name(got), name(c.want))
        << c.letters << " m " << c.m << " n " << c.n << " k " << c.k << " alpha " << c.alpha
        << " beta " << c.beta;
  }
}

#if ZMT_BITS == 64

// op(A) m x k, op(B) k x n stored as the letters say, C m x n, each with a
// leading dimension above its rows.
struct Gemm {
  char ta, tb;
  i64 m, n, k, lda, ldb, ldc;
  std::vector<double> a, b, c;
  Gemm(const char* letters, i64 m_, i64 n_, i64 k_, int salt)
      : ta(letters[0]), tb(letters[1]), m(m_), n(n_), k(k_) {
    const bool at = (ta & 0xDF) != 'N', bt = (tb & 0xDF) != 'N';
    lda = std::max<i64>(at ? k : m, 1) + 1;
    ldb = std::max<i64>(bt ? n : k, 1) + 2;
    ldc = std::max<i64>(m, 1) + 3;
    a.resize(static_cast<std::size_t>(lda * std::max<i64>(at ? m : k, 1)));
    b.resize(static_cast<std::size_t>(ldb * std::max<i64>(bt ? k : n, 1)));
    c.resize(static_cast<std::size_t>(ldc * std::max<i64>(n, 1)));
    for (std::size_t x = 0; x < a.size(); ++x) a[x] = zmt_test::hashed_value(static_cast<i64>(x), salt);
    for (std::size_t x = 0; x < b.size(); ++x) b[x] = zmt_test::hashed_value(static_cast<i64>(x), salt + 1);
    for (std::size_t x = 0; x < c.size(); ++x) c[x] = zmt_test::hashed_value(static_cast<i64>(x), salt + 2);
  }
  double av(i64 i, i64 l) const { return (ta & 0xDF) != 'N' ? a[l + i * lda] : a[i + l * lda]; }
  double bv(i64 l, i64 j) const { return (tb & 0xDF) != 'N' ? b[j + l * ldb] : b[l + j * ldb]; }
  void run(double alpha, double beta) {
    const zmt_int zm = m, zn = n, zk = k, zlda = lda, zldb = ldb, zldc = ldc;
    const char sa[2] = {ta, 0}, sb[2] = {tb, 0};
    zmt_blas_avx_xdgemm(sa, sb, &zm, &zn, &zk, &alpha, a.data(), &zlda, b.data(), &zldb, &beta,
                        c.data(), &zldc, 1, 1);
  }
};

// The worker against a plain reference, C outside its block untouched.
std::string check_against_reference(const char* letters, i64 m, i64 n, i64 k, double alpha,
                                    double beta) {
  Gemm g(letters, m, n, k, static_cast<int>(m * 7 + n * 3 + k));
  const std::vector<double> old = g.c;
  g.run(alpha, beta);
  const double eps = std::numeric_limits<double>::epsilon();
  for (i64 j = 0; j < std::max<i64>(n, 1); ++j) {
    for (i64 i = 0; i < g.ldc; ++i) {
      const double got = g.c[static_cast<std::size_t>(i + j * g.ldc)];
      const double was = old[static_cast<std::size_t>(i + j * g.ldc)];
      const std::string at = " at (" + std::to_string(i) + "," + std::to_string(j) + ")";
      if (i >= m || j >= n) {
        if (!zmt_test::same_bits(got, was)) return "outside the block" + at;
        continue;
      }
      long double s = 0, mag = 0;
      for (i64 l = 0; l < k; ++l) {
        s += static_cast<long double>(g.av(i, l)) * g.bv(l, j);
        mag += std::fabs(static_cast<long double>(g.av(i, l)) * g.bv(l, j));
      }
      const long double want = (alpha == 0.0 ? 0.0L : alpha * s) + (beta == 0.0 ? 0.0L : beta * static_cast<long double>(was));
      const long double bound = 4 * (k + 2) * eps * (std::fabs(alpha) * mag + std::fabs(beta * was)) + 1e-300;
      if (std::isnan(beta)) {
        if (!std::isnan(got)) return "beta NaN left a number" + at;
      } else if (!(std::fabs(got - want) <= bound)) {
        return "got " + std::to_string(got) + " want " + std::to_string(static_cast<double>(want)) + at;
      }
    }
  }
  return {};
}

struct Shape {
  i64 m, n, k;
  double alpha, beta;
};

// The shapes the no-copy road serves and the road table's shapes, in the
// four letter cases.
TEST(AvxGemmEntry, EveryRoadAgreesWithAPlainReference) {
  AVX_OR_SKIP();
  const Shape shapes[] = {
      {8, 8, 8, 1.5, 2.0},      {16, 16, 16, -1.0, 1.0},  {60, 10, 60, 1.0, 0.5},
      {10, 1000, 64, 2.0, 0.0}, {1000, 3, 3, 1.0, 1.0},   {30, 30, 5, -0.5, 2.0},
      {40, 40, 6, 1.0, -1.0},   {6, 500, 6, 1.0, 1.0},    {9, 500, 9, 1.0, 0.0},
      {12, 500, 12, -2.0, 0.0}, {6, 7, 6, 1.0, 0.0},      {60, 1000, 100, 1.0, 2.0},
      {50, 8, 200, 1.0, 2.0},   {100, 5, 3, 1.0, 0.0},    {4, 4, 200, 1.0, 2.0},
      {20, 20, 0, 1.0, 2.0},    {50, 50, 50, 0.0, 0.0},   {8, 4, 1, 0.0, 1.0},
      {8, 8, 8, 0.0, 3.0},      {5, 5, 5, 1.0, kNaN},     {200, 30, 200, 1.0, kNaN},
      {9, 9, 9, 0.0, 0.0},      {71, 10, 50, 1.0, 1.0},
  };
  for (const char* letters : {"NN", "NT", "TN", "TT"})
    for (const Shape& s : shapes)
      ASSERT_EQ(check_against_reference(letters, s.m, s.n, s.k, s.alpha, s.beta), "")
          << letters << " m " << s.m << " n " << s.n << " k " << s.k << " alpha " << s.alpha
          << " beta " << s.beta;
}

// m = k = 9 and 12 with beta 0 over NaN in C, n 1 to 8 (inside the
// no-copy window): the bits of the general beta-0 kernel (the fixed-size
// kernels of the current release give the same but for the sign of a
// zero, which these values never produce).
TEST(AvxGemmEntry, NineAndTwelveWithBetaZeroGiveTheGeneralKernelsBits) {
  AVX_OR_SKIP();
  for (i64 mk : {9, 12})
    for (i64 n = 1; n <= 8; ++n) {
      Gemm g("NN", mk, n, mk, static_cast<int>(mk + n));
      std::fill(g.c.begin(), g.c.end(), kNaN);
      std::vector<double> want = g.c;
      const zmt_int zm = mk, zn = n, zk = mk, zlda = g.lda, zldb = g.ldb, zldc = g.ldc;
      const double alpha = -1.25, beta = 0.0;
      zmt_blas_avx_dgemm_nocopy_anbn_b0("N", "N", &zm, &zn, &zk, &alpha, g.a.data(), &zlda,
                                        g.b.data(), &zldb, &beta, want.data(), &zldc);
      g.run(alpha, beta);
      for (std::size_t x = 0; x < want.size(); ++x)
        ASSERT_TRUE(zmt_test::same_bits(g.c[x], want[x])) << "m = k = " << mk << " n " << n
                                                          << " element " << x;
    }
}

// alpha 0 and beta 0 zero-fill C for m = k = 9 and 12 even when A and B
// hold NaN; m or n of 0 leaves C alone even with beta 0.
TEST(AvxGemmEntry, AlphaZeroBetaZeroGivesZerosAndEmptyShapesTouchNothing) {
  AVX_OR_SKIP();
  for (i64 mk : {9, 12}) {
    for (const char* letters : {"NN", "TN"}) {
      Gemm g(letters, mk, 7, mk, 5);
      std::fill(g.a.begin(), g.a.end(), kNaN);
      std::fill(g.b.begin(), g.b.end(), std::numeric_limits<double>::infinity());
      g.run(0.0, 0.0);
      for (i64 j = 0; j < 7; ++j)
        for (i64 i = 0; i < mk; ++i)
          ASSERT_TRUE(zmt_test::same_bits(g.c[static_cast<std::size_t>(i + j * g.ldc)], 0.0))
              << letters << " m = k = " << mk << " at (" << i << "," << j << ")";
    }
  }
  for (Shape s : {Shape{0, 5, 5, 1.0, 0.0}, Shape{5, 0, 5, 1.0, 0.0}}) {
    Gemm g("NN", s.m, s.n, s.k, 9);
    const std::vector<double> old = g.c;
    g.run(s.alpha, s.beta);
    for (std::size_t x = 0; x < old.size(); ++x)
      ASSERT_TRUE(zmt_test::same_bits(g.c[x], old[x])) << "m " << s.m << " n " << s.n;
  }
}

#endif  // ZMT_BITS == 64

}  // namespace
