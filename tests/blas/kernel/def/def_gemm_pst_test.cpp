// The baseline set's routines that work on C without packing: the unpacked
// GEMM with its fixed orders of accumulation (which depend on where the
// operands' columns lie), C scaling and the rank-one update.
#define ZMT_KSET def
#include "blas/kernel/def/def_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "tests/blas/models/earlier_dot_forms.h"

namespace {

using idx = zmt_int;

std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

std::vector<double> random_values(std::size_t count, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  std::uniform_int_distribution<int> expo(-20, 20);
  std::vector<double> v(count);
  for (auto& x : v) x = std::ldexp(mant(gen), expo(gen));
  return v;
}

// Storage whose element `first` lies at a chosen offset (0 or 8) mod 16.
struct Placed {
  std::vector<double> store;
  double* p;
  Placed(std::size_t count, int mod16) : store(count + 4, 0.0) {
    auto addr = reinterpret_cast<std::uintptr_t>(store.data());
    std::size_t skip = 0;
    while (((addr + 8 * skip) & 15) != static_cast<std::uintptr_t>(mod16)) ++skip;
    p = store.data() + skip;
  }
};

void pst(const char* ta, const char* tb, idx m, idx n, idx k, double alpha, const double* a,
         idx lda, const double* b, idx ldb, double beta, double* c, idx ldc) {
  zmt_blas_def_dgemm_pst(ta, tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// ---- scheme N (transa "N") ----------------------------------------------

// One column of C, m = 3, k = 12: with C(0,0) at 8 mod 16 its first element
// takes each block of eight terms as four single adds and one sum of four;
// the other two rows (and every row when C is 16-aligned) add one at a time.
TEST(DefGemmPst, SchemeNPeelsTheFirstRowOfAColumnAt8Mod16) {
  const idx m = 3, k = 12;
  const auto av = random_values(m * k, 1);
  const auto bv = random_values(k, 2);
  const auto cv = random_values(m, 3);
  const double alpha = 1.25;
  for (int mod : {8, 0}) {
    Placed c(m, mod);
    std::copy(cv.begin(), cv.end(), c.p);
    pst("N", "N", m, 1, k, alpha, av.data(), m, bv.data(), k, 1.0, c.p, m);
    auto t = [&](idx i, idx p) { return av[i + p * m] * (bv[p] * alpha); };
    for (idx i = 0; i < m; ++i) {
      double s = cv[i];
      if (i == 0 && mod == 8) {
        const double t1 = (((s + t(0, 0)) + t(0, 1)) + t(0, 2)) + t(0, 3);
        const double u = ((t(0, 4) + t(0, 5)) + t(0, 6)) + t(0, 7);
        s = (((t1 + u) + t(0, 8)) + t(0, 9)) + t(0, 10) + t(0, 11);
      } else {
        for (idx p = 0; p < k; ++p) s = s + t(i, p);
      }
      EXPECT_EQ(bits(c.p[i]), bits(s)) << "row " << i << " C mod16 " << mod;
    }
  }
}

TEST(DefGemmPst, SchemeNWithTwoRowsNeverPeels) {
  const idx m = 2, k = 8;
  const auto av = random_values(m * k, 4);
  const auto bv = random_values(k, 5);
  Placed c(m, 8);
  c.p[0] = 0.5;
  c.p[1] = -0.25;
  pst("n", "T", m, 1, k, 1.0, av.data(), m, bv.data(), 1, 1.0, c.p, m);
  for (idx i = 0; i < m; ++i) {
    double s = i == 0 ? 0.5 : -0.25;
    for (idx p = 0; p < k; ++p) s = s + av[i + p * m] * (bv[p] * 1.0);
    EXPECT_EQ(bits(c.p[i]), bits(s)) << i;
  }
}

TEST(DefGemmPst, SchemeNBetaCases) {
  // beta 0 overwrites NaN without reading it; k = 0 only scales.
  const idx m = 4, k = 3;
  const auto av = random_values(m * k, 6);
  const auto bv = random_values(k * 2, 7);
  std::vector<double> c(m * 2, kNaN);
  pst("N", "N", m, 2, k, 2.0, av.data(), m, bv.data(), k, 0.0, c.data(), m);
  for (double x : c) EXPECT_TRUE(std::isfinite(x));

  std::vector<double> d = {1.0, -2.0, 3.0, 4.0};
  pst("N", "N", 4, 1, 0, 2.0, av.data(), m, bv.data(), 1, 0.5, d.data(), 4);
  EXPECT_EQ(d, (std::vector<double>{0.5, -1.0, 1.5, 2.0}));
}

// ---- scheme T (transa transposed) -----------------------------------------

// Dot products of row i of op(A) with column j of B (transb "N"): rows below
// 4*floor(m/4) use two lane sums, the others eight partial sums; the first
// term goes alone when column j of B starts 8 mod 16.
TEST(DefGemmPst, SchemeTSummationFormsFollowTheAlignmentOfB) {
  struct Case {
    idx k;
    int bmod;
  };
  for (const Case cs : {Case{6, 0}, Case{6, 8}, Case{9, 0}, Case{10, 8}, Case{16, 0}}) {
    const idx m = 5, k = cs.k, lda = k;
    const auto av = random_values(lda * m, 10 + cs.k);
    const auto bv = random_values(k, 20 + cs.k);
    Placed b(k, cs.bmod);
    std::copy(bv.begin(), bv.end(), b.p);
    std::vector<double> c(m, 0.0);
    pst("T", "N", m, 1, k, 1.0, av.data(), lda, b.p, k, 0.0, c.data(), m);
    for (idx i = 0; i < m; ++i) {
      auto u = [&](idx p) { return av[p + i * lda] * bv[p]; };
      double d;
      if (i < 4) {  // pair form
        if (cs.bmod == 8 && k == 6) {  // ((((u0 + u1) + u3) + (u2 + u4)) + u5
          d = ((((+0.0 + u(0)) + u(1)) + u(3)) + ((+0.0 + u(2)) + u(4))) + u(5);
        } else {
          double l0 = +0.0, l1 = +0.0;
          idx p = 0;
          if (cs.bmod == 8) l0 = l0 + u(0), p = 1;
          for (; p + 1 < k; p += 2) l0 = l0 + u(p), l1 = l1 + u(p + 1);
          d = l0 + l1;
          if (p < k) d = d + u(p);
        }
      } else if (k == 6) {  // octet form needs 8 terms: sequential
        d = +0.0;
        for (idx p = 0; p < k; ++p) d = d + u(p);
      } else if (k == 9) {
        d = (((u(0) + u(2)) + (u(4) + u(6))) + ((u(1) + u(3)) + (u(5) + u(7)))) + u(8);
      } else if (k == 10) {
        d = ((((u(0) + u(1)) + u(3)) + (u(5) + u(7))) + ((u(2) + u(4)) + (u(6) + u(8)))) + u(9);
      } else {
        d = (((u(0) + u(8)) + (u(2) + u(10))) + ((u(4) + u(12)) + (u(6) + u(14)))) +
            (((u(1) + u(9)) + (u(3) + u(11))) + ((u(5) + u(13)) + (u(7) + u(15))));
      }
      EXPECT_EQ(bits(c[i]), bits(d * 1.0)) << "k " << k << " B mod16 " << cs.bmod << " row " << i;
    }
  }
}

#if !ZMT_PREV_RELEASE  // the earlier release pairs these rows (tested below)
// transb transposed: every row takes eight partial sums aligned to its own
// stored column of A. With lda odd the columns alternate between 16-aligned
// and 8 mod 16; with k = 8 the latter have only seven terms after the peel
// and are summed one at a time.
TEST(DefGemmPst, SchemeTWithTransposedBFollowsTheAlignmentOfA) {
  const idx m = 4, k = 8, lda = 9, ldb = 1;
  const auto av = random_values(lda * m, 30);
  const auto bv = random_values(k, 31);
  for (int amod : {0, 8}) {
    Placed a(lda * m, amod);
    std::copy(av.begin(), av.end(), a.p);
    std::vector<double> c(m, 3.0);
    pst("C", "T", m, 1, k, -0.75, a.p, lda, bv.data(), ldb, 0.5, c.data(), m);
    for (idx i = 0; i < m; ++i) {
      auto u = [&](idx p) { return av[p + i * lda] * bv[p]; };
      const bool aligned = ((amod + 8 * lda * i) % 16) == 0;
      double d;
      if (aligned) {
        d = ((u(0) + u(2)) + (u(4) + u(6))) + ((u(1) + u(3)) + (u(5) + u(7)));
      } else {
        d = +0.0;
        for (idx p = 0; p < k; ++p) d = d + u(p);
      }
      EXPECT_EQ(bits(c[i]), bits(3.0 * 0.5 + d * -0.75)) << "row " << i << " A mod16 " << amod;
    }
  }
}
#endif

#if ZMT_PREV_RELEASE
using earlier_dot_forms::h_of;
using earlier_dot_forms::octet;
using earlier_dot_forms::pair8;
using earlier_dot_forms::quad;

// transb "N", m = 7: rows 0-3 pair form; row 4 quad, row 5 pair-8, row 6
// octet, all aligned to B's column. m = 6 leaves a pair and no single row.
TEST(DefGemmPst, EarlierSchemeTPairsTheRowsLeftByTheGroupsOfFour) {
  for (idx m : {6, 7})
    for (idx k : {8, 9, 17, 24})
      for (int bmod : {0, 8}) {
        const idx lda = k + 1;
        const auto av = random_values(lda * m, 70 + k);
        const auto bv = random_values(k, 80 + k);
        Placed b(k, bmod);
        std::copy(bv.begin(), bv.end(), b.p);
        const auto cv = random_values(m, 90);
        std::vector<double> c = cv;
        const double alpha = 0.3, beta = -1.7;
        pst("T", "N", m, 1, k, alpha, av.data(), lda, b.p, k, beta, c.data(), m);
        const int h = h_of(b.p);
        for (idx i = 4; i < m; ++i) {
          auto u = [&](idx p) { return av[p + i * lda] * bv[p]; };
          const double d = i == 4 ? quad(k, h, u) : i == 5 ? pair8(k, h, u) : octet(k, h, u);
          EXPECT_EQ(bits(c[i]), bits(cv[i] * beta + d * alpha))
              << "m " << m << " k " << k << " B mod16 " << bmod << " row " << i;
        }
      }
}

// transb transposed: rows in pairs, both aligned to the stored column of A
// of the pair's second row (quad, then pair-8), a last single row octet on
// its own column; beta 0 sums every element sequentially.
TEST(DefGemmPst, EarlierSchemeTWithTransposedBPairsRowsOnTheSecondColumn) {
  const idx m = 5, ldb = 2;
  for (idx k : {8, 9, 16, 19})
    for (idx lda : {k, k + 1})
      for (int amod : {0, 8})
        for (double beta : {0.5, 0.0}) {
          const auto av = random_values(lda * m, 100 + k);
          const auto bv = random_values(ldb * k, 110 + k);
          Placed a(lda * m, amod);
          std::copy(av.begin(), av.end(), a.p);
          const auto cv = random_values(m, 120);
          std::vector<double> c = cv;
          const double alpha = -2.9;
          pst("T", "t", m, 1, k, alpha, a.p, lda, bv.data(), ldb, beta, c.data(), m);
          for (idx i = 0; i < m; ++i) {
            auto u = [&](idx p) { return av[p + i * lda] * bv[p * ldb]; };
            double d;
            if (beta == 0.0) {
              d = +0.0;
              for (idx p = 0; p < k; ++p) d = d + u(p);
            } else if (i == m - 1) {
              d = octet(k, h_of(a.p + i * lda), u);
            } else if (i % 2 == 0) {
              d = quad(k, h_of(a.p + (i + 1) * lda), u);
            } else {
              d = pair8(k, h_of(a.p + i * lda), u);
            }
            const double want = beta == 0.0 ? d * alpha : cv[i] * beta + d * alpha;
            EXPECT_EQ(bits(c[i]), bits(want)) << "k " << k << " lda " << lda << " A mod16 "
                                              << amod << " beta " << beta << " row " << i;
          }
        }
}
#endif  // ZMT_PREV_RELEASE

TEST(DefGemmPst, SchemeTStoreAndEmptyDepth) {
  const double a[2] = {1.0, 2.0}, b[2] = {3.0, 4.0};
  // beta 0: NaN in C never read.
  double c1[1] = {kNaN};
  pst("T", "N", 1, 1, 2, 2.0, a, 2, b, 2, 0.0, c1, 1);
  EXPECT_EQ(c1[0], 22.0);
  // k = 0 with alpha Inf: C*beta + (+0)*Inf is NaN.
  double c2[1] = {1.0};
  pst("T", "N", 1, 1, 0, kInf, a, 1, b, 1, 1.0, c2, 1);
  EXPECT_TRUE(std::isnan(c2[0]));
  // A B column address that is not a multiple of 8: sequential sums.
  alignas(16) unsigned char raw[8 * 10 + 4];
  double bcol[9];
  const auto vals = random_values(9, 40);
  std::memcpy(raw + 4, vals.data(), sizeof bcol);
  std::memcpy(bcol, raw + 4, sizeof bcol);  // values for the model
  const auto av = random_values(9, 41);
  double c3[1] = {0.0};
  pst("T", "N", 1, 1, 9, 1.0, av.data(), 9, reinterpret_cast<const double*>(raw + 4), 9, 0.0, c3, 1);
  double d = +0.0;
  for (int p = 0; p < 9; ++p) d = d + av[p] * bcol[p];
  EXPECT_EQ(bits(c3[0]), bits(d));
}

TEST(DefGemmPst, EmptyShapesLeaveCUntouched) {
  double c[4] = {kNaN, 1.0, 2.0, 3.0};
  const double a[4] = {1, 1, 1, 1};
  for (idx m : {0, -1}) pst("N", "N", m, 2, 2, 1.0, a, 2, a, 2, 0.0, c, 2);
  pst("T", "N", 2, 0, 2, 1.0, a, 2, a, 2, 0.0, c, 2);
  EXPECT_TRUE(std::isnan(c[0]));
  EXPECT_EQ(c[3], 3.0);
}

// Whatever the summation form, the result agrees with a plain product.
TEST(DefGemmPst, AgreesWithPlainProductForAllTranspositions) {
  const idx m = 7, n = 5, k = 19;
  for (const char* ta : {"N", "T"})
    for (const char* tb : {"N", "T"})
      for (int mod : {0, 8}) {
        const bool at = *ta == 'T', bt = *tb == 'T';
        const idx lda = (at ? k : m) + 1, ldb = (bt ? n : k) + 1, ldc = m + 1;
        const auto av = random_values(lda * (at ? m : k), 50);
        const auto bv = random_values(ldb * (bt ? k : n), 51);
        Placed c(ldc * n, mod);
        const auto cv = random_values(ldc * n, 52);
        std::copy(cv.begin(), cv.end(), c.p);
        pst(ta, tb, m, n, k, -1.5, av.data(), lda, bv.data(), ldb, 0.25, c.p, ldc);
        for (idx j = 0; j < n; ++j)
          for (idx i = 0; i < m; ++i) {
            double ref = 0.0, mag = std::fabs(cv[i + j * ldc] * 0.25);
            for (idx p = 0; p < k; ++p) {
              const double x = (at ? av[p + i * lda] : av[i + p * lda]) *
                               (bt ? bv[j + p * ldb] : bv[p + j * ldb]);
              ref += x;
              mag += std::fabs(x * 1.5);
            }
            ref = ref * -1.5 + cv[i + j * ldc] * 0.25;
            EXPECT_LE(std::fabs(c.p[i + j * ldc] - ref), 4 * (k + 2) * 1.2e-16 * mag)
                << ta << tb << " (" << i << "," << j << ")";
          }
      }
}

// ---- C scaling ------------------------------------------------------------

// Every name of the routine: beta 0 stores +0 without reading C, other betas
// multiply every element once.
TEST(DefGemmScale, BetaZeroStoresZerosOtherBetasMultiplyOnce) {
  const idx m = 3, n = 2, ldc = 4;
  const std::vector<double> c = {kNaN, -kInf, 1.0, 9.0, 2.0, -0.0, 4.0, 9.0};
  using scale_fn = void (*)(const idx*, const idx*, const double*, double*, const idx*);
  struct Name {
    const char* name;
    scale_fn f;
  };
  const Name names[] = {{"mscale", zmt_blas_def_dgemm_mscale},
                        {"scalm", zmt_blas_def_dgemm_scalm},
                        {"mscale_brc", zmt_blas_def_dgemm_mscale_brc}};
  for (const Name& nm : names) {
    for (double beta : {0.0, -0.0, 0.5, kNaN, 1.0}) {
      std::vector<double> w = c;
      nm.f(&m, &n, &beta, w.data(), &ldc);
      EXPECT_EQ(w[3], 9.0) << nm.name << ": row outside the block touched";
      EXPECT_EQ(w[7], 9.0) << nm.name;
      for (idx j = 0; j < n; ++j)
        for (idx i = 0; i < m; ++i) {
          const double old = c[i + j * ldc];
          const double want = beta == 0.0 ? +0.0 : old * beta;
          if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(w[i + j * ldc])) << nm.name << " beta " << beta;
          } else {
            EXPECT_EQ(bits(w[i + j * ldc]), bits(want))
                << nm.name << " beta " << beta << " at (" << i << "," << j << ")";
          }
        }
    }
    idx zero = 0;
    double one = 1.0;
    std::vector<double> w = c;
    nm.f(&zero, &n, &one, w.data(), &ldc);
    EXPECT_TRUE(std::isnan(w[0])) << nm.name;
  }
}

// ---- rank-one update ------------------------------------------------------

void ger(idx m, idx n, double alpha, const double* x, idx incx, const double* y, idx incy,
         double beta, double* c, idx ldc) {
  zmt_blas_def_xdgemmger("N", "N", &m, &n, &alpha, x, &incx, y, &incy, &beta, c, &ldc, 1, 1);
}

TEST(DefGemmGer, AlphaBetaCasesAndStrides) {
  const auto xv = random_values(12, 60);
  const auto yv = random_values(12, 61);
  const idx m = 5, n = 3, ldc = 6;
  const auto start = random_values(ldc * n, 62);
  struct Case {
    double alpha, beta;
  };
  for (const Case cs : {Case{2.0, 0.0}, Case{-0.5, 1.0}, Case{0.75, -3.0}, Case{0.0, 2.0}}) {
    for (int mod : {0, 8})
    for (idx ix : {1, 2}) {
      Placed c(ldc * n, mod);
      std::copy(start.begin(), start.end(), c.p);
      ger(m, n, cs.alpha, xv.data(), ix, yv.data(), 3, cs.beta, c.p, ldc);
      for (idx j = 0; j < n; ++j)
        for (idx i = 0; i < ldc; ++i) {
          const double old = start[i + j * ldc];
          double want = old;
          if (i < m) {
            const double t = yv[3 * j] * cs.alpha;
            const double xi = xv[ix * i];
            if (cs.alpha == 0.0) want = old * cs.beta;
            else if (cs.beta == 0.0) want = xi * t;
            else if (cs.beta == 1.0) want = xi * t + old;
            else want = old * cs.beta + xi * t;
          }
          EXPECT_EQ(bits(c.p[i + j * ldc]), bits(want))
              << "alpha " << cs.alpha << " beta " << cs.beta << " incx " << ix << " (" << i << ","
              << j << ")";
        }
    }
  }
}

TEST(DefGemmGer, NegativeIncrementsStepBackwardsFromTheAddress) {
  const double x[3] = {1.0, 2.0, 3.0}, y[2] = {10.0, 20.0};
  double c[3 * 2] = {};
  ger(3, 2, 1.0, x + 2, -1, y + 1, -1, 0.0, c, 3);
  EXPECT_EQ(c[0], 60.0);  // x(0) = x[2], y(0) = y[1]
  EXPECT_EQ(c[2], 20.0);  // x(2) = x[0]
  EXPECT_EQ(c[3], 30.0);  // y(1) = y[0]
}

TEST(DefGemmGer, ZeroAlphaSpecialCases) {
  double c[4] = {kNaN, kNaN, kNaN, 7.0};
  const double x[2] = {kNaN, kNaN};
  ger(2, 1, 0.0, x, 1, x, 1, 0.0, c, 2);  // beta 0: +0 everywhere, x not used
  EXPECT_EQ(bits(c[0]), 0u);
  EXPECT_EQ(bits(c[1]), 0u);
  EXPECT_TRUE(std::isnan(c[2]));
  double d[2] = {kNaN, 5.0};
  ger(2, 1, 0.0, x, 1, x, 1, 1.0, d, 2);  // beta 1: nothing written
  EXPECT_TRUE(std::isnan(d[0]));
  double e[2] = {kNaN, 1.0};
  ger(0, 1, 1.0, x, 1, x, 1, 0.0, e, 2);
  ger(2, -1, 1.0, x, 1, x, 1, 0.0, e, 2);
  EXPECT_TRUE(std::isnan(e[0]));
}

}  // namespace
