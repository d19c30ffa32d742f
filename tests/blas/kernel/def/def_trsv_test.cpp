// The baseline set's triangular solve with one vector: all eight cases across
// the 32-element block boundary, any stride, and its diagonal edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/blas_values.h"
#include "blas/blas.h"
#include "blas/dispatch/dispatch_internal.h"
#include "blas/kernel/def/trsm_internal.h"

namespace {

using zmt_test::same_bits;
using zmt_test::pos;
using zmt_test::span;
using zmt_test::kNaN;

using idx = zmt_int;
constexpr double kEps = std::numeric_limits<double>::epsilon();

double value(idx i, int salt) { return std::sin(0.41 * static_cast<double>(i) + 0.9 * salt); }

struct trsv_case {
  const char *uplo, *trans, *diag;
};

std::string name_of(const trsv_case& c) { return std::string(c.uplo) + c.trans + c.diag; }

std::vector<trsv_case> all_cases() {
  std::vector<trsv_case> v;
  for (const char* u : {"U", "L"})
    for (const char* t : {"N", "T"})
      for (const char* d : {"N", "U"}) v.push_back({u, t, d});
  return v;
}

// A well-conditioned triangle; the diagonal of a unit triangle holds NaN.
std::vector<double> make_a(idx n, idx lda, bool unit) {
  std::vector<double> a(lda * n);
  for (idx j = 0; j < n; ++j) {
    for (idx i = 0; i < lda; ++i) a[i + j * lda] = value(i * 13 + j, 1) / (n + 1.0);
    a[j + j * lda] = unit ? kNaN : 1.25 + 0.5 * value(j, 2);
  }
  return a;
}

// ||op(A)·x - b|| element by element against a backward-error bound.
void expect_solved(const trsv_case& c, idx n, const std::vector<double>& a, idx lda,
                   const double* x, const double* b, idx inc) {
  const bool upper = c.uplo[0] == 'U', trans = c.trans[0] != 'N', unit = c.diag[0] == 'U';
  for (idx i = 0; i < n; ++i) {
    long double s = 0, mag = 0;
    for (idx k = 0; k < n; ++k) {
      const bool in = upper ? (trans ? k <= i : k >= i) : (trans ? k >= i : k <= i);
      if (!in) continue;
      const double aik = k == i && unit ? 1.0 : (trans ? a[k + i * lda] : a[i + k * lda]);
      const long double p = static_cast<long double>(aik) * x[pos(k, n, inc)];
      s += p;
      mag += std::fabs(static_cast<double>(p));
    }
    const double bi = b[pos(i, n, inc)];
    ASSERT_NEAR(static_cast<double>(s), bi,
                4 * (n + 1) * kEps * (static_cast<double>(mag) + std::fabs(bi)))
        << name_of(c) << " n=" << n << " inc=" << inc << " row " << i;
  }
}

void solve(const trsv_case& c, idx n, const double* a, idx lda, double* x, idx inc) {
  zmt_blas_def_xdtrsv(c.uplo, c.trans, c.diag, &n, a, &lda, x, &inc, 1, 1, 1);
}

TEST(DefTrsv, AllCasesAcrossTheBlockBoundary) {
  for (const auto& c : all_cases()) {
    for (idx n : {1, 2, 31, 32, 33, 64, 65, 100}) {
      const idx lda = n + 2;
      const auto a = make_a(n, lda, c.diag[0] == 'U');
      for (idx inc : {1, -1, 2, -3}) {
        std::vector<double> b(span(n, inc));
        for (idx q = 0; q < static_cast<idx>(b.size()); ++q) b[q] = value(q, 3);
        std::vector<double> x = b;
        solve(c, n, a.data(), lda, x.data(), inc);
        expect_solved(c, n, a, lda, x.data(), b.data(), inc);
        if (HasFatalFailure()) return;
        // Elements between the strided ones are untouched.
        for (idx q = 0; q < static_cast<idx>(b.size()); ++q) {
          if (q % std::max<idx>(inc, -inc) != 0) {
            ASSERT_EQ(x[q], b[q]);
          }
        }
      }
    }
  }
}

TEST(DefTrsv, NegativeStrideSolvesTheReversedVector) {
  // The blocked solve updates through the DGEMV entry; pinned to this set's
  // product, both directions take the same sums whatever set the processor
  // binds (another set may add a strided y in another order).
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xdgemv)> pin{zmt_dispatch::slot_xdgemv,
                                                         &zmt_blas_def_xdgemv};
  for (const auto& c : all_cases()) {
    for (idx n : {32, 33, 70}) {
      const idx lda = n;
      const auto a = make_a(n, lda, c.diag[0] == 'U');
      std::vector<double> x(n), r(n);
      for (idx q = 0; q < n; ++q) x[q] = value(q, 4);
      std::reverse_copy(x.begin(), x.end(), r.begin());
      solve(c, n, a.data(), lda, x.data(), -1);
      solve(c, n, a.data(), lda, r.data(), 1);
      for (idx q = 0; q < n; ++q)
        ASSERT_TRUE(same_bits(x[q], r[n - 1 - q])) << name_of(c) << " n=" << n << " at " << q;
    }
  }
}

TEST(DefTrsv, DiagonalEdgeCases) {
  for (const auto& c : all_cases()) {
    const idx n = 40, lda = 40;
    // A unit solve ignores what the diagonal holds (NaN or anything else).
    if (c.diag[0] == 'U') {
      auto a_nan = make_a(n, lda, true);
      auto a_five = a_nan;
      for (idx j = 0; j < n; ++j) a_five[j + j * lda] = 5.0;
      std::vector<double> x1(n), x2(n);
      for (idx q = 0; q < n; ++q) x1[q] = x2[q] = value(q, 5);
      solve(c, n, a_nan.data(), lda, x1.data(), 1);
      solve(c, n, a_five.data(), lda, x2.data(), 1);
      for (idx q = 0; q < n; ++q) ASSERT_TRUE(same_bits(x1[q], x2[q])) << name_of(c);
      continue;
    }
    // A zero on a non-unit diagonal gives infinities or NaNs, no error.
    auto a = make_a(n, lda, false);
    a[20 + 20 * lda] = 0.0;
    std::vector<double> x(n, 1.0);
    solve(c, n, a.data(), lda, x.data(), 1);
    EXPECT_TRUE(std::any_of(x.begin(), x.end(), [](double v) { return !std::isfinite(v); }))
        << name_of(c);
  }
  // n = 0 touches nothing; transposition letter C acts like T.
  const idx zero = 0, one = 1;
  zmt_blas_def_xdtrsv("U", "N", "N", &zero, nullptr, &one, nullptr, &one, 1, 1, 1);
  const idx n = 35, lda = 35;
  const auto a = make_a(n, lda, false);
  std::vector<double> xt(n), xc(n);
  for (idx q = 0; q < n; ++q) xt[q] = xc[q] = value(q, 6);
  solve({"L", "T", "N"}, n, a.data(), lda, xt.data(), 1);
  solve({"l", "c", "n"}, n, a.data(), lda, xc.data(), 1);
  for (idx q = 0; q < n; ++q) ASSERT_TRUE(same_bits(xt[q], xc[q]));
}

TEST(DefTrsv, ThroughTheGenericEntry) {
  for (const auto& c : all_cases()) {
    const idx n = 150, lda = 151;
    const auto a = make_a(n, lda, c.diag[0] == 'U');
    for (idx inc : {1, -2}) {
      std::vector<double> b(span(n, inc));
      for (idx q = 0; q < static_cast<idx>(b.size()); ++q) b[q] = value(q, 7);
      std::vector<double> x = b;
      zmt_blas_dtrsv(c.uplo, c.trans, c.diag, &n, a.data(), &lda, x.data(), &inc);
      expect_solved(c, n, a, lda, x.data(), b.data(), inc);
    }
  }
}

}  // namespace
