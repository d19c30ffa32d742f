// The baseline set's blocked triangular solve with many right-hand sides:
// residuals for all sixteen option combinations across the 64/128/256/1024
// block boundaries, the subnormal path, the diagonal edge cases, and which
// diagonal-block routine a single block reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/blas_values.h"
#include "blas/kernel/def/trsm_internal.h"

namespace {

using zmt_test::same_bits;
using zmt_test::trsm_case;
using zmt_test::hashed_value;
using zmt_test::kNaN;
using zmt_test::kInf;

using idx = zmt_int;
constexpr double kEps = std::numeric_limits<double>::epsilon();

std::vector<trsm_case> all_cases() {
  std::vector<trsm_case> v;
  for (int bits = 0; bits < 16; ++bits)
    v.push_back({!(bits & 8), !(bits & 4), !(bits & 2), !(bits & 1)});
  return v;
}

// A well-conditioned triangle of order k (both triangles filled, so reading
// the wrong one shows); a unit triangle holds NaN on its diagonal.
std::vector<double> make_a(idx k, idx lda, bool unit) {
  std::vector<double> a(std::max<idx>(lda * k, 1));
  for (idx j = 0; j < k; ++j) {
    for (idx i = 0; i < lda; ++i) a[i + j * lda] = hashed_value(i * 17 + j * 5, 1) / std::sqrt(k + 1.0);
    a[j + j * lda] = unit ? kNaN : (j % 2 ? 1.0 : -1.0) * (2.0 + hashed_value(j, 2));
  }
  return a;
}

std::vector<double> make_b(idx m, idx n, idx ldb) {
  std::vector<double> b(std::max<idx>(ldb * std::max<idx>(n, 0), 1));
  for (idx q = 0; q < static_cast<idx>(b.size()); ++q) b[q] = hashed_value(q, 3);
  return b;
}

void trsm(const trsm_case& c, idx m, idx n, double alpha, const double* a, idx lda, double* b,
          idx ldb) {
  zmt_blas_def_xdtrsm(c.side(), c.uplo(), c.trans(), c.diag(), &m, &n, &alpha, a, &lda, b, &ldb, 1,
                      1, 1, 1);
}

// Checks op(A)·X = alpha·B0 (side L) or X·op(A) = alpha·B0 (side R) element
// by element with a backward-error bound, and that nothing outside the m x n
// block changed.
void expect_solved(const trsm_case& c, idx m, idx n, double alpha, const std::vector<double>& a,
                   idx lda, const std::vector<double>& x, const std::vector<double>& b0, idx ldb) {
  const idx k = c.left ? m : n;
  auto opA = [&](idx i, idx j) -> double {  // element (i, j) of op(A)
    const idx r = c.notrans ? i : j, s = c.notrans ? j : i;
    if (r == s) return c.nonunit ? a[r + s * lda] : 1.0;
    const bool in = c.upper ? r < s : r > s;
    return in ? a[r + s * lda] : 0.0;
  };
  for (idx j = 0; j < n; ++j) {
    for (idx i = 0; i < m; ++i) {
      double s = 0, mag = 0;
      for (idx t = 0; t < k; ++t) {
        const double p = c.left ? opA(i, t) * x[t + j * ldb] : x[i + t * ldb] * opA(t, j);
        s += p;
        mag += std::fabs(p);
      }
      const double want = alpha * b0[i + j * ldb];
      ASSERT_NEAR(s, want, 8 * (k + 1) * kEps * (mag + std::fabs(want)))
          << c.name() << " m=" << m << " n=" << n << " alpha=" << alpha << " at (" << i << "," << j
          << ")";
    }
    for (idx i = m; i < ldb; ++i) ASSERT_TRUE(same_bits(x[i + j * ldb], b0[i + j * ldb]));
  }
}

TEST(DefTrsm, ResidualsAcrossTheBlockBoundaries) {
  // (order of the triangle, other dimension): around the third-level blocks
  // (64, 128) and panels (64, 128, 256), the second level (128, 256) and the
  // first (256, 512, 1024), with short last blocks in every position.
  std::vector<std::pair<idx, idx>> shapes = {{1, 1},   {2, 3},     {7, 2},     {63, 64}, {64, 65},
                                             {65, 7},  {128, 129}, {129, 130}, {256, 9}, {257, 257},
                                             {513, 5}, {1025, 3},  {3, 1030},  {40, 520}};
  if (std::string(ZMT_TEST_EMULATOR).size() > 0) {
    // Emulated runs keep every boundary but with thin other dimensions.
    shapes = {{1, 1},   {2, 3},   {63, 64}, {64, 65},  {65, 7},   {128, 3}, {129, 5},
              {256, 9}, {257, 6}, {513, 5}, {1025, 3}, {3, 1030}, {40, 520}};
  }
  for (const auto& c : all_cases()) {
    int round = 0;
    for (const auto& [k, other] : shapes) {
      const idx m = c.left ? k : other, n = c.left ? other : k;
      const idx lda = k + 3, ldb = m + 2;
      const double alpha = (round++ % 2) ? -2.0 : 1.0;
      const auto a = make_a(k, lda, !c.nonunit);
      const auto b0 = make_b(m, n, ldb);
      auto x = b0;
      trsm(c, m, n, alpha, a.data(), lda, x.data(), ldb);
      expect_solved(c, m, n, alpha, a, lda, x, b0, ldb);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(DefTrsm, SubnormalDiagonalTakesTheDividingPath) {
  const double sub = std::ldexp(1.0, -1060);
  for (const auto& c : all_cases()) {
    const idx m = 70, n = 66;
    const idx k = c.left ? m : n, lda = k, ldb = m;
    auto a = make_a(k, lda, false);
    a[45 + 45 * lda] = sub;  // anywhere on the diagonal
    const double alpha = -1.5;
    auto x = make_b(m, n, ldb);
    auto want = x;
    trsm(c, m, n, alpha, a.data(), lda, x.data(), ldb);
    zmt_blas_def_dtrsm_pst(c.side(), c.uplo(), c.trans(), c.diag(), &m, &n, &alpha, a.data(), &lda,
                           want.data(), &ldb, 1, 1, 1, 1);
    if (c.nonunit) {
      for (idx q = 0; q < ldb * n; ++q)
        ASSERT_TRUE(same_bits(x[q], want[q])) << c.name() << " at " << q;
    } else {
      // A unit diagonal is never tested: the blocked path solves it.
      const auto b0 = make_b(m, n, ldb);
      expect_solved(c, m, n, alpha, a, lda, x, b0, ldb);
    }
  }
}

TEST(DefTrsm, AlphaAndSizeEdgeCases) {
  for (const auto& c : all_cases()) {
    const idx m = 9, n = 11, ldb = 10;
    const idx k = c.left ? m : n;
    // n = 0: nothing is read.
    trsm(c, 5, 0, 1.0, nullptr, 5, nullptr, 5);
    // m = 0 (side L) or n, m negative: nothing is written.
    if (c.left) {
      std::vector<double> b(4, 7.0);
      trsm(c, 0, 2, 2.0, nullptr, 1, b.data(), 1);
      trsm(c, -3, 2, 2.0, nullptr, 1, b.data(), 1);
      EXPECT_EQ(b, std::vector<double>(4, 7.0));
    }
    // alpha = 0: +0.0 everywhere in the block, NaN and infinity overwritten;
    // a unit triangle is not read at all.
    {
      auto b = make_b(m, n, ldb);
      b[3] = kNaN;
      b[ldb + 1] = kInf;
      b[2 * ldb + 4] = -1.0;
      const auto b0 = b;
      const auto a = make_a(k, k, false);
      trsm(c, m, n, 0.0, c.nonunit ? a.data() : nullptr, k, b.data(), ldb);
      for (idx j = 0; j < n; ++j)
        for (idx i = 0; i < ldb; ++i)
          ASSERT_TRUE(same_bits(b[i + j * ldb], i < m ? 0.0 : b0[i + j * ldb])) << c.name();
    }
    // alpha NaN scales: every element becomes NaN.
    {
      auto b = make_b(m, n, ldb);
      const auto a = make_a(k, k, !c.nonunit);
      trsm(c, m, n, kNaN, a.data(), k, b.data(), ldb);
      for (idx j = 0; j < n; ++j)
        for (idx i = 0; i < m; ++i) ASSERT_TRUE(std::isnan(b[i + j * ldb])) << c.name();
    }
    // Lower-case and other letters: "c" is a transposition, any side letter
    // but L is side R.
    {
      const auto a = make_a(k, k, !c.nonunit);
      auto b1 = make_b(m, n, ldb), b2 = b1;
      trsm(c, m, n, 0.5, a.data(), k, b1.data(), ldb);
      const idx mm = m, nn = n, kk = k, lb = ldb;
      const double alpha = 0.5;
      const char* side = c.left ? "l" : "x";
      const char* uplo = c.upper ? "u" : "l";
      const char* trans = c.notrans ? "n" : "c";
      const char* diag = c.nonunit ? "n" : "u";
      zmt_blas_def_xdtrsm(side, uplo, trans, diag, &mm, &nn, &alpha, a.data(), &kk, b2.data(), &lb,
                          1, 1, 1, 1);
      for (idx q = 0; q < ldb * n; ++q) ASSERT_TRUE(same_bits(b1[q], b2[q])) << c.name();
    }
  }
}

TEST(DefTrsm, ZeroDiagonalGivesInfinitiesWithoutError) {
  for (const auto& c : all_cases()) {
    if (!c.nonunit) continue;
    const idx m = 80, n = 70;
    const idx k = c.left ? m : n;
    auto a = make_a(k, k, false);
    a[30 + 30 * k] = 0.0;
    auto b = make_b(m, n, m);
    trsm(c, m, n, 1.0, a.data(), k, b.data(), m);
    EXPECT_TRUE(std::any_of(b.begin(), b.end(), [](double v) { return !std::isfinite(v); }))
        << c.name();
  }
}

// A problem that fits one third-level block goes straight to one
// diagonal-block routine, after alpha has been applied to B.
TEST(DefTrsm, SingleBlockReachesItsDiagonalBlockRoutine) {
  using kernel_fn = void (*)(ZMT_DEF_TRSML_ARGS);
  struct Case {
    trsm_case c;
    idx m, n;
    kernel_fn kernel;  // null: the side-R block solve
  };
  const Case cases[] = {
      // The left-side block kernels: the 32-bit programs solve the left
      // side with the four-row design instead.
#if ZMT_BITS == 64
      {{true, true, true, true}, 64, 64, zmt_blas_def_dtrsml2x2_lun},
      {{true, true, true, false}, 63, 64, zmt_blas_def_dtrsml_lun},
      {{true, false, true, true}, 128, 128, zmt_blas_def_dtrsml2x2_lln},
      {{true, false, true, true}, 128, 127, zmt_blas_def_dtrsml_lln},
      {{true, true, false, true}, 64, 128, zmt_blas_def_dtrsml2x2_lut},
      {{true, true, false, true}, 33, 128, zmt_blas_def_dtrsml_lut},
      {{true, false, false, false}, 64, 64, zmt_blas_def_dtrsml2x2_llt},
      {{true, false, false, true}, 64, 9, zmt_blas_def_dtrsml_llt},
#endif
      {{false, true, true, true}, 256, 64, nullptr},
      {{false, false, false, true}, 17, 33, nullptr},
  };
  for (const auto& t : cases) {
    const idx k = t.c.left ? t.m : t.n, lda = k + 1, ldb = t.m + 1;
    const auto a = make_a(k, lda, !t.c.nonunit);
    auto x = make_b(t.m, t.n, ldb), want = x;
    const double alpha = 3.0, one = 1.0;
    trsm(t.c, t.m, t.n, alpha, a.data(), lda, x.data(), ldb);
    for (idx j = 0; j < t.n; ++j)
      for (idx i = 0; i < t.m; ++i) want[i + j * ldb] *= alpha;
    if (t.kernel) {
      t.kernel(t.c.diag(), &t.m, &t.n, &one, a.data(), &lda, want.data(), &ldb, 1);
    } else {
      zmt_blas_def_dtrsm_i(t.c.side(), t.c.uplo(), t.c.trans(), t.c.diag(), &t.m, &t.n, &one,
                           a.data(), &lda, want.data(), &ldb, 1, 1, 1, 1);
    }
    for (idx q = 0; q < ldb * t.n; ++q)
      ASSERT_TRUE(same_bits(x[q], want[q])) << t.c.name() << " m=" << t.m << " n=" << t.n;
  }
}

}  // namespace
