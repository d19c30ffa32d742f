// The small-matrix paths as a caller reaches them: DGETRF for every shape up
// to 16 x 16 and DGETRS for n and nrhs up to 8, through the 32-bit-integer
// front ends, on whatever kernel set this processor binds.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "service/frontends/lapack_iface.h"

namespace {

// Fills matrix padding below, so that a stray write shows up as a non-NaN and a stray read spreads
// NaN into the results.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Plain partial-pivoting LU, also reporting how clearly each pivot won: the
// ratio of the largest candidate magnitude to the runner-up.
struct Reference {
  std::vector<int> ipiv;
  // Smallest ratio over the columns. It stays infinite when no column offered two candidates, as
  // with m = 1.
  double closest_call = INFINITY;
};

// Takes the matrix by value, so the elimination works on a private copy and the caller's data
// survives for the residual check.
Reference reference_lu(int m, int n, std::vector<double> a, int lda) {
  Reference r;
  for (int j = 0; j < std::min(m, n); ++j) {
    int p = j;
    // Starting below any magnitude lets the first candidate win even when it is zero, and leaves
    // second negative until a column has shown two candidates.
    double best = -1, second = -1;
    for (int i = j; i < m; ++i) {
      const double v = std::fabs(a[i + j * lda]);
      // The strict comparison keeps the lowest row on a tie: for 3 and -3 the first stays pivot,
      // the other becomes runner-up and the ratio is 1.
      if (v > best) {
        second = best;
        best = v;
        p = i;
      } else if (v > second) {
        second = v;
      }
    }
    // The floor avoids dividing by zero: 0.5 against 0 gives a huge ratio, while an all-zero
    // column gives 0 and so marks the pivots as undecided.
    if (second >= 0) r.closest_call = std::min(r.closest_call, best / std::max(second, 1e-300));
    r.ipiv.push_back(p + 1);
    // A zero pivot means the whole remaining column is zero, so there is nothing to eliminate and
    // dividing would give NaN.
    if (a[p + j * lda] == 0.0) continue;
    for (int k = 0; k < n; ++k) std::swap(a[j + k * lda], a[p + k * lda]);
    for (int i = j + 1; i < m; ++i) a[i + j * lda] /= a[j + j * lda];
    for (int k = j + 1; k < n; ++k)
      for (int i = j + 1; i < m; ++i) a[i + k * lda] -= a[i + j * lda] * a[j + k * lda];
  }
  return r;
}

std::vector<double> random_matrix(int kind, int m, int n, int lda, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> a(static_cast<size_t>(lda) * n, kNaN);
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < m; ++i) {
      double v = u(rng);
      if (kind == 1) v += (i == k ? 5.0 : 0.0);                      // diagonally heavy
      // The exponent runs from -15 to 14, and scaling by a power of two adds no rounding.
      if (kind == 2) v = std::ldexp(v, (3 * i + 5 * k) % 30 - 15);  // graded
      // Column 0 is all ones here, so with m > 1 the first pivot is a tie and the pivot comparison
      // is skipped for this kind.
      if (kind == 3) v = (i + 1.0) / (i + k + 1.0);                 // Hilbert-like, badly scaled
      a[i + k * lda] = v;
    }
  return a;
}

TEST(SmallLuFrontEnd, DgetrfEveryShapeUpTo16) {
  std::mt19937_64 rng(2026);
  for (int kind = 0; kind < 4; ++kind)
    for (int m = 1; m <= 16; ++m)
      for (int n = 1; n <= 16; ++n) {
        const int lda = m + 1;
        const auto a0 = random_matrix(kind, m, n, lda, rng);
        auto a = a0;
        std::vector<int> ipiv(std::min(m, n), -7);
        int info = -99;
        DGETRF(&m, &n, a.data(), &lda, ipiv.data(), &info);
        SCOPED_TRACE("kind " + std::to_string(kind) + " m=" + std::to_string(m) +
                     " n=" + std::to_string(n));
        ASSERT_EQ(info, 0);
        const Reference ref = reference_lu(m, n, a0, lda);
        // Rounding may settle a near tie either way, so pivots are compared only where every
        // choice was clear; the residual below is checked regardless.
        if (ref.closest_call > 1.0 + 1e-6) {
          EXPECT_EQ(ipiv, ref.ipiv);
        }
        // || P·A − L·U || / (max(m, n) · eps · ||A||), padding untouched.
        std::vector<double> pa(a0);
        // The interchanges must be replayed in ascending order, since a later one can move a row
        // that an earlier one already moved.
        for (int j = 0; j < std::min(m, n); ++j)
          for (int k = 0; k < n; ++k) std::swap(pa[j + k * lda], pa[ipiv[j] - 1 + k * lda]);
        double worst = 0, norm = 0;
        for (int i = 0; i < m; ++i)
          for (int k = 0; k < n; ++k) {
            long double s = 0;
            // L and U share the array, with L's unit diagonal implied. For m = 5, n = 3, entry (4,
            // 2) sums j = 0 to 2; entry (1, 2) stops at j = 1, where L counts as 1.
            for (int j = 0; j <= std::min({i, k, std::min(m, n) - 1}); ++j)
              s += static_cast<long double>(i == j ? 1.0 : a[i + j * lda]) * a[j + k * lda];
            worst = std::max(worst, std::fabs(static_cast<double>(s) - pa[i + k * lda]));
            norm = std::max(norm, std::fabs(pa[i + k * lda]));
          }
        EXPECT_LT(worst / (std::max(m, n) * DBL_EPSILON * norm), 8.0);
        for (int k = 0; k < n; ++k) ASSERT_TRUE(std::isnan(a[m + k * lda]));
      }
}

TEST(SmallLuFrontEnd, DgetrfZeroColumnAndEmptyShapes) {
  // Column 2 exactly zero: info 2, the factorisation still completes.
  int m = 4, n = 4, lda = 4, info = -1;
  // Stored by columns, so the second group of four values is the zero column. Eliminating column 1
  // subtracts multiples of zero and leaves it exactly zero.
  std::vector<double> a = {4, 1, 2, 3, 0, 0, 0, 0, 1, 5, 2, 1, 2, 1, 7, 3};
  std::vector<int> ipiv(4, -7);
  DGETRF(&m, &n, a.data(), &lda, ipiv.data(), &info);
  EXPECT_EQ(info, 2);
  EXPECT_EQ(ipiv[1], 2);
  // The entries below the zero pivot must stay 0; dividing them by it would leave NaN.
  for (int i = 2; i < 4; ++i) EXPECT_EQ(a[i + 4], 0.0);
  // m = 0 or n = 0: info 0, nothing written.
  for (auto [mm, nn] : {std::pair{0, 5}, std::pair{5, 0}}) {
    std::vector<double> b(10, 1.5);
    int piv[2] = {-7, -7}, inf = -1, ld = 5;
    DGETRF(&mm, &nn, b.data(), &ld, piv, &inf);
    EXPECT_EQ(inf, 0);
    EXPECT_EQ(piv[0], -7);
    for (double v : b) EXPECT_EQ(v, 1.5);
  }
}

TEST(SmallLuFrontEnd, DgetrsEveryOptionAndSizeUpTo8) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int n = 1; n <= 8; ++n)
    for (int nrhs = 1; nrhs <= 8; ++nrhs)
      for (const char* trans : {"N", "n", "T", "t", "C", "c"}) {
        // Only b gets a padding row; the factors are packed with lda equal to n.
        const int lda = n, ldb = n + 1;
        const auto a0 = random_matrix(0, n, n, lda, rng);
        auto lu = a0;
        std::vector<int> ipiv(n);
        int info = -1;
        DGETRF(&n, &n, lu.data(), &lda, ipiv.data(), &info);
        ASSERT_EQ(info, 0);
        std::vector<double> b(static_cast<size_t>(ldb) * nrhs, kNaN);
        for (int c = 0; c < nrhs; ++c)
          for (int i = 0; i < n; ++i) b[i + c * ldb] = u(rng);
        auto x = b;
        info = -1;
        // The trailing 1 is the length of the trans string, which Fortran calling conventions pass
        // as a hidden last argument.
        DGETRS(trans, &n, &nrhs, lu.data(), &lda, ipiv.data(), x.data(), &ldb, &info, 1);
        ASSERT_EQ(info, 0);
        // Setting bit 0x20 lowercases an ASCII letter. For real matrices "C" means the same as
        // "T", so everything but "n" is checked as transposed.
        const bool notrans = (trans[0] | 0x20) == 'n';
        SCOPED_TRACE(std::string(trans) + " n=" + std::to_string(n) +
                     " nrhs=" + std::to_string(nrhs));
        for (int c = 0; c < nrhs; ++c) {
          double r = 0, xn = 0, an = 0;
          for (int i = 0; i < n; ++i) {
            long double s = 0;
            for (int k = 0; k < n; ++k) {
              // Uses the original matrix, not the factors, so the residual covers factorisation
              // and solve together.
              const double aik = notrans ? a0[i + k * lda] : a0[k + i * lda];
              an = std::max(an, std::fabs(aik));
              s += static_cast<long double>(aik) * x[k + c * ldb];
            }
            r = std::max(r, std::fabs(static_cast<double>(s) - b[i + c * ldb]));
            xn = std::max(xn, std::fabs(x[i + c * ldb]));
          }
          EXPECT_LT(r / (n * DBL_EPSILON * an * xn), 8.0);
          ASSERT_TRUE(std::isnan(x[n + c * ldb])) << "padding written";
        }
      }
}

TEST(SmallLuFrontEnd, DgetrsEmptyMatrixWithZeroLeadingDimension) {
  // Even an empty matrix needs a leading dimension of at least 1, so lda = 0 is an error. With
  // info starting at 0, the -5 can only come from the call.
  int n = 0, nrhs = 1, lda = 0, ldb = 1, info = 0, ipiv = 1;
  double a = 1, b = 2;
  // Capturing has to begin before the call, because the error message is printed during it.
  testing::internal::CaptureStdout();
  DGETRS("N", &n, &nrhs, &a, &lda, &ipiv, &b, &ldb, &info, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(info, -5);
  EXPECT_EQ(out, "\nZolta ZMT ERROR: Parameter 5 was incorrect on entry to DGETRS.\n");
  EXPECT_EQ(b, 2.0);
}

}  // namespace
