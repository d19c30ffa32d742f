// Checks of a set's triangle packing and TRSM panel kernels, included by
// each set's test with ZMT_PANEL_SET (the set code), ZMT_PANEL_SUITE(name)
// (the set's test-suite names) and ZMT_PANEL_NEEDS() (a skip when the
// processor lacks the set's level) defined: the packed layouts against the coefficient table of every shape, and the four kernels bit for
// bit against a scalar solve in the stated order (sum from +0.0 in solve
// order, one subtraction, times the stored reciprocal), with B off its
// 16-byte boundary, odd leading dimensions, NaN where a value must not be
// read and guard cells around the panel.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "blas/kernel/common/trsm/trsm_panel_entries.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"

#if ZMT_BITS == 64

#define ZMT_PANEL_CAT_(a, b, c) a##b##c
#define ZMT_PANEL_CAT(a, b, c) ZMT_PANEL_CAT_(a, b, c)
// zmt_blas_<set>_<name>
#define ZMT_PANEL_FN(name) ZMT_PANEL_CAT(zmt_blas_, ZMT_PANEL_SET, _##name)
#define ZMT_PANEL_DECLARE_(set) ZMT_TRSM_PANEL_DECLARE(set)
ZMT_PANEL_DECLARE_(ZMT_PANEL_SET)

namespace {

using zmt_test::buffer;
using zmt_test::hashed_value;
using zmt_test::kNaN;
using zmt_test::same_bits;
using idx = zmt_int;

// ---------------------------------------------------------------------------
// Packed layout.

idx pairs_of(idx m) {
  const idx g = (m + 3) / 4;
  return 8 * g * g + 2 * g;
}
// Pair index of E(s, t) (t < s) or d(s) (t == s).
idx pair_at(idx s, idx t) {
  const idx g = s / 4, q = 4 * g;
  const idx base = 8 * g * g + 2 * g;
  if (t < q) return base + 4 * t + (s - q);
  static const idx col[4] = {0, 4, 7, 9};
  return base + 16 * g + col[t - q] + (s - t);
}

struct shape {
  char side, uplo, trans, diag;
};

// E(s, t) written out per shape, m the order.
double coeff(const shape& sh, const std::vector<double>& a, idx lda, idx m, idx s, idx t) {
  const bool left = sh.side == 'L' || sh.side == 'l';
  const bool upper = sh.uplo == 'U' || sh.uplo == 'u';
  const bool notrans = sh.trans == 'N' || sh.trans == 'n';
  auto A = [&](idx i, idx j) { return a[i + j * lda]; };
  const int kind = left ? (!upper && notrans   ? 0
                           : upper && !notrans ? 1
                           : upper             ? 2
                                               : 3)
                        : (!upper && !notrans ? 0
                           : upper && notrans ? 1
                           : upper            ? 2
                                              : 3);
  switch (kind) {
    case 0:
      return A(s, t);
    case 1:
      return A(t, s);
    case 2:
      return A(m - 1 - s, m - 1 - t);
    default:
      return A(m - 1 - t, m - 1 - s);
  }
}

// A triangle whose named half holds distinct values and whose other half
// (and, for a unit diagonal, the diagonal) holds NaN.
std::vector<double> make_triangle(const shape& sh, idx m, idx lda) {
  const bool upper = sh.uplo == 'U' || sh.uplo == 'u';
  const bool unit = sh.diag == 'U' || sh.diag == 'u';
  std::vector<double> a(lda * m, kNaN);
  for (idx j = 0; j < m; ++j)
    for (idx i = 0; i < m; ++i) {
      const bool named = upper ? i < j : i > j;
      if (named) a[i + j * lda] = 1.0 + i + 100.0 * j;
      if (i == j && !unit) a[i + j * lda] = 3.0 + 0.25 * i;
    }
  return a;
}

std::vector<double> pack(const shape& sh, idx m, const std::vector<double>& a, idx lda,
                         idx dst_off = 0) {
  buffer buf(2 * pairs_of(m) + 8);
  double* dst = buf.at(dst_off);
  for (idx q = 0; q < 2 * pairs_of(m) + 2; ++q) dst[q] = -7.0;
  ZMT_PANEL_FN(dtrsm_copya)(&sh.side, &sh.uplo, &sh.trans, &sh.diag, &m, a.data(), &lda, dst);
  EXPECT_TRUE(same_bits(dst[2 * pairs_of(m)], -7.0)) << "wrote past the packed triangle";
  return std::vector<double>(dst, dst + 2 * pairs_of(m));
}

double pair_value(const std::vector<double>& p, idx k) {
  EXPECT_TRUE(same_bits(p[2 * k], p[2 * k + 1])) << "pair " << k << " not doubled";
  return p[2 * k];
}

TEST(ZMT_PANEL_SUITE(TrsmCopya), EveryShapeMatchesTheCoefficientTable) {
  for (const char side : {'L', 'r'})
    for (const char uplo : {'U', 'l'})
      for (const char trans : {'N', 't', 'C'})
        for (const char diag : {'N', 'u'})
          for (const idx m : {1, 2, 3, 4, 5, 6, 7, 9, 13, 32}) {
            const shape sh{side, uplo, trans, diag};
            const bool unit = diag == 'u';
            const idx lda = m + (m % 2 ? 2 : 1);
            const auto a = make_triangle(sh, m, lda);
            const auto p = pack(sh, m, a, lda, m % 2);
            const std::string what =
                std::string{side, uplo, trans, diag} + " m=" + std::to_string(m);
            const idx G = (m + 3) / 4;
            for (idx s = 0; s < 4 * G; ++s)
              for (idx t = 0; t <= s; ++t) {
                double want = 0.0;  // every pair of a padded position
                if (s < m)
                  want = s == t ? (unit ? 1.0 : 1.0 / coeff(sh, a, lda, m, s, s))
                                : coeff(sh, a, lda, m, s, t);
                ASSERT_TRUE(same_bits(pair_value(p, pair_at(s, t)), want))
                    << what << " s=" << s << " t=" << t;
              }
            for (const double v : p) ASSERT_FALSE(std::isnan(v)) << what;
          }
}

TEST(ZMT_PANEL_SUITE(TrsmCopya), WorkedExamples) {
  // m = 4, left lower: d(0), E(1,0), E(2,0), E(3,0), d(1), ...
  {
    const shape sh{'L', 'L', 'N', 'N'};
    const auto a = make_triangle(sh, 4, 4);
    const auto p = pack(sh, 4, a, 4);
    auto A = [&](idx i, idx j) { return a[i + 4 * j]; };
    const double want[10] = {1 / A(0, 0), A(1, 0), A(2, 0),     A(3, 0), 1 / A(1, 1),
                             A(2, 1),     A(3, 1), 1 / A(2, 2), A(3, 2), 1 / A(3, 3)};
    ASSERT_EQ(p.size(), 20u);
    for (int k = 0; k < 10; ++k) EXPECT_TRUE(same_bits(pair_value(p, k), want[k])) << k;
  }
  // m = 1, right upper: d(0) then nine zero pairs.
  {
    const shape sh{'R', 'U', 'N', 'N'};
    const std::vector<double> a = {4.0};
    const auto p = pack(sh, 1, a, 1);
    EXPECT_EQ(pair_value(p, 0), 0.25);
    for (int k = 1; k < 10; ++k) EXPECT_TRUE(same_bits(pair_value(p, k), 0.0)) << k;
  }
  // m = 5, right upper: 36 pairs; the second rectangle holds A(t, 4) first in
  // each group of four, the last diagonal block d(4) and zeros.
  {
    const shape sh{'R', 'U', 'N', 'N'};
    const auto a = make_triangle(sh, 5, 5);
    const auto p = pack(sh, 5, a, 5);
    ASSERT_EQ(p.size(), 72u);
    for (idx t = 0; t < 4; ++t)
      for (idx i = 0; i < 4; ++i)
        EXPECT_TRUE(same_bits(pair_value(p, 10 + 4 * t + i), i == 0 ? a[t + 4 * 5] : 0.0));
    EXPECT_TRUE(same_bits(pair_value(p, 26), 1.0 / a[4 + 4 * 5]));
    for (int k = 27; k < 34; ++k) EXPECT_TRUE(same_bits(pair_value(p, k), 0.0)) << k;
  }
  // m = 32, left lower, non-unit: 528 pairs from 1/A(0,0) to 1/A(31,31).
  {
    const shape sh{'L', 'L', 'N', 'N'};
    const auto a = make_triangle(sh, 32, 33);
    const auto p = pack(sh, 32, a, 33);
    ASSERT_EQ(p.size(), 2u * 528);
    EXPECT_TRUE(same_bits(pair_value(p, 0), 1.0 / a[0]));
    EXPECT_TRUE(same_bits(pair_value(p, 527), 1.0 / a[31 + 31 * 33]));
  }
  // Backward order starts at the last index: left upper, m = 8.
  {
    const shape sh{'L', 'U', 'N', 'N'};
    const auto a = make_triangle(sh, 8, 8);
    const auto p = pack(sh, 8, a, 8);
    EXPECT_TRUE(same_bits(pair_value(p, 0), 1.0 / a[7 + 7 * 8]));
    EXPECT_TRUE(same_bits(pair_value(p, 1), a[6 + 7 * 8]));
  }
}

TEST(ZMT_PANEL_SUITE(TrsmCopya), SharedLayoutsAreByteIdentical) {
  // Left upper T = right upper N, left lower N = right lower T, and so on.
  const idx m = 11, lda = 12;
  for (const char uplo : {'U', 'L'})
    for (const char diag : {'N', 'U'}) {
      const auto a = make_triangle({'L', uplo, 'N', diag}, m, lda);
      const auto l_n = pack({'L', uplo, 'N', diag}, m, a, lda);
      const auto l_t = pack({'L', uplo, 'T', diag}, m, a, lda);
      const auto r_n = pack({'R', uplo, 'N', diag}, m, a, lda);
      const auto r_t = pack({'R', uplo, 'T', diag}, m, a, lda);
      for (std::size_t q = 0; q + 4 < l_n.size(); ++q) {  // padded tail may differ
        ASSERT_TRUE(same_bits(l_t[q], r_n[q])) << uplo << diag << q;
        ASSERT_TRUE(same_bits(l_n[q], r_t[q])) << uplo << diag << q;
      }
    }
}

// ---------------------------------------------------------------------------
// Kernels.

using kernel = void (*)(const idx*, const idx*, const double*, double*, const idx*, double*,
                        const idx*, const idx*);

// A packed triangle of order n with random pairs; `poison` sets NaN where a
// kernel must not let a value matter: the d pairs (for unit solves) and the
// rectangle pairs of missing positions of a short last block row.
std::vector<double> random_packed(idx n, int salt, bool unit_poison, bool pad_poison) {
  std::vector<double> p(2 * pairs_of(n));
  for (idx k = 0; k < pairs_of(n); ++k) p[2 * k] = 0.5 * hashed_value(k, salt);
  const idx G = (n + 3) / 4;
  for (idx s = 0; s < 4 * G; ++s)
    for (idx t = 0; t <= s; ++t) {
      double& v = p[2 * pair_at(s, t)];
      if (s >= n) {
        if (pad_poison) v = kNaN;
      } else if (s == t) {
        v = unit_poison ? kNaN : 0.75 + 0.5 * hashed_value(s, salt + 1);
      }
    }
  for (idx k = 0; k < pairs_of(n); ++k) p[2 * k + 1] = p[2 * k];
  return p;
}

// Scalar solve in the stated order for one strip: p in solve order.
void model_solve(idx count, const std::vector<double>& packed, bool unit, std::vector<double>& x) {
  for (idx s = 0; s < count; ++s) {
    double sum = 0.0;
    for (idx t = 0; t < s; ++t) sum = sum + x[t] * packed[2 * pair_at(s, t)];
    double v = x[s] - sum;
    if (!unit) v = v * packed[2 * pair_at(s, s)];
    x[s] = v;
  }
}

constexpr double kGuard = -12345.5;

struct panel {
  idx m, n, ldb, off;
  buffer buf;
  std::vector<double> init;
  panel(idx m_, idx n_, idx ldb_, idx off_)
      : m(m_), n(n_), ldb(ldb_), off(off_), buf(ldb_ * (n_ + 2) + 8) {
    double* raw = buf.at(0);
    const idx total = ldb * (n + 2) + 4;
    for (idx q = 0; q < total; ++q) raw[q] = kNaN;  // guards read as NaN
    for (idx j = 0; j < n; ++j)
      for (idx i = 0; i < m; ++i) at(i, j) = hashed_value(i + 1000 * j, 7);
    init.assign(raw, raw + total);
  }
  double& at(idx i, idx j) { return buf.at(off + ldb)[i + j * ldb]; }  // one guard column first
  std::vector<double> all() { return std::vector<double>(buf.at(0), buf.at(0) + init.size()); }
  idx where(idx i, idx j) const { return off + ldb + i + j * ldb; }
};

void expect_same(const std::vector<double>& got, const std::vector<double>& want,
                 const std::string& what) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t q = 0; q < got.size(); ++q)
    ASSERT_TRUE(same_bits(got[q], want[q]))
        << what << " at " << q << ": " << got[q] << " want " << want[q];
}

struct right_case {
  kernel k;
  bool backward;
  const char* name;
};

TEST(ZMT_PANEL_SUITE(TrsmRightKernels), FollowTheScalarOrderBitForBit) {
  ZMT_PANEL_NEEDS();
  const right_case kernels[] = {{ZMT_PANEL_FN(dtrsm_rl), false, "rl"},
                                {ZMT_PANEL_FN(dtrsm_ru), true, "ru"}};
  struct layout {
    idx ldb_extra, off;
  };
  const layout layouts[] = {{2, 0}, {3, 1}, {1, 1}, {4, 1}};
  for (const auto& kc : kernels)
    for (const idx n : {1, 2, 3, 4, 5, 7, 8, 13, 32, 36})
      for (const idx m : {4, 12})
        for (const idx diag : {1, 0})
          for (const auto& lay : layouts) {
            const bool unit = diag != 1;
            const auto packed = random_packed(n, static_cast<int>(n), unit, true);
            buffer pk(packed.size() + 2);
            std::copy(packed.begin(), packed.end(), pk.at(0));
            panel p(m, n, m + lay.ldb_extra, lay.off);
            // Model: row by row, columns in solve order.
            auto want = p.init;
            for (idx i = 0; i < m; ++i) {
              std::vector<double> x(n);
              for (idx s = 0; s < n; ++s) x[s] = want[p.where(i, kc.backward ? n - 1 - s : s)];
              model_solve(n, packed, unit, x);
              for (idx s = 0; s < n; ++s) want[p.where(i, kc.backward ? n - 1 - s : s)] = x[s];
            }
            const idx stride = 4 * n;
            buffer scratch(m / 4 * stride + 4);
            double* start = kc.backward ? &p.at(m - 2, n - 1) : &p.at(0, 0);
            const idx ldb = p.ldb;
            kc.k(&m, &n, pk.at(0), scratch.at(0), &stride, start, &ldb, &diag);
            const std::string what = std::string(kc.name) + " m=" + std::to_string(m) +
                                     " n=" + std::to_string(n) + " diag=" + std::to_string(diag) +
                                     " ldb=" + std::to_string(ldb) +
                                     " off=" + std::to_string(lay.off);
            expect_same(p.all(), want, what);
            if (HasFatalFailure()) return;
            // Sliver b holds the b-th processed row block, in the kernel's row order.
            for (idx b = 0; b < m / 4; ++b)
              for (idx s = 0; s < n; ++s)
                for (idx q = 0; q < 4; ++q) {
                  const idx r0 = kc.backward ? m - 4 - 4 * b : 4 * b;
                  const idx row = kc.backward ? r0 + (q + 2) % 4 : r0 + q;
                  const idx col = kc.backward ? n - 1 - s : s;
                  ASSERT_TRUE(
                      same_bits(scratch.at(0)[b * stride + 4 * s + q], want[p.where(row, col)]))
                      << what << " sliver " << b << " s=" << s << " q=" << q;
                }
            // A shared sliver gives the same B.
            panel p0(m, n, m + lay.ldb_extra, lay.off);
            const idx zero = 0;
            double* start0 = kc.backward ? &p0.at(m - 2, n - 1) : &p0.at(0, 0);
            kc.k(&m, &n, pk.at(0), scratch.at(0), &zero, start0, &ldb, &diag);
            expect_same(p0.all(), want, what + " stride 0");
            if (HasFatalFailure()) return;
          }
}

TEST(ZMT_PANEL_SUITE(TrsmRightKernels), RowCountBelowFourChangesNothing) {
  ZMT_PANEL_NEEDS();
  for (kernel k : {ZMT_PANEL_FN(dtrsm_rl), ZMT_PANEL_FN(dtrsm_ru)}) {
    const idx n = 5, ldb = 7, diag = 1, stride = 20;
    const auto packed = random_packed(n, 3, false, false);
    buffer pk(packed.size());
    std::copy(packed.begin(), packed.end(), pk.at(0));
    for (const idx m : {0, 3}) {
      panel p(4, n, ldb, 0);
      buffer scratch(64);
      for (int q = 0; q < 64; ++q) scratch.at(0)[q] = kGuard;
      k(&m, &n, pk.at(0), scratch.at(0), &stride, &p.at(0, 0), &ldb, &diag);
      expect_same(p.all(), p.init, "m=" + std::to_string(m));
      for (int q = 0; q < 64; ++q) ASSERT_EQ(scratch.at(0)[q], kGuard);
    }
  }
}

TEST(ZMT_PANEL_SUITE(TrsmLeftKernels), FollowTheScalarOrderBitForBit) {
  ZMT_PANEL_NEEDS();
  struct left_case {
    kernel k;
    bool backward;
    const char* name;
  };
  const left_case kernels[] = {{ZMT_PANEL_FN(dtrsm_ll), false, "ll"},
                               {ZMT_PANEL_FN(dtrsm_lu), true, "lu"}};
  for (const auto& kc : kernels)
    for (const idx m : {4, 8, 32, 68})
      for (const idx n : {1, 3, 4, 7, 9})
        for (const idx diag : {1, 2})
          for (const idx off : {0, 1}) {
            const bool unit = diag != 1;
            const idx ldb = m + 1 + off;  // odd with the offset start, even aligned
            const auto packed = random_packed(m, static_cast<int>(m) + 5, unit, false);
            buffer pk(packed.size() + 2);
            std::copy(packed.begin(), packed.end(), pk.at(0));
            panel p(m, n, ldb, off);
            auto want = p.init;
            const idx solved = n / 4 * 4;
            for (idx j = 0; j < solved; ++j) {
              std::vector<double> x(m);
              for (idx s = 0; s < m; ++s) x[s] = want[p.where(kc.backward ? m - 1 - s : s, j)];
              model_solve(m, packed, unit, x);
              for (idx s = 0; s < m; ++s) want[p.where(kc.backward ? m - 1 - s : s, j)] = x[s];
            }
            const idx stride = 4 * m;
            const idx scratch_len = (n / 4 > 0 ? n / 4 : 1) * stride;
            buffer scratch(scratch_len + 4);
            for (idx q = 0; q < scratch_len + 2; ++q) scratch.at(0)[q] = kGuard;
            double* start = kc.backward ? &p.at(m - 1, 0) : &p.at(0, 0);
            kc.k(&m, &n, pk.at(0), scratch.at(0), &stride, start, &ldb, &diag);
            const std::string what = std::string(kc.name) + " m=" + std::to_string(m) +
                                     " n=" + std::to_string(n) + " diag=" + std::to_string(diag) +
                                     " off=" + std::to_string(off);
            expect_same(p.all(), want, what);
            if (HasFatalFailure()) return;
            // With a stride of 4m the scratch holds the whole solution.
            for (idx q = 0; q < scratch_len + 2; ++q) {
              const idx b = q / stride, s = (q % stride) / 4, c = q % 4;
              const double expect = (n < 4 || q >= scratch_len)
                                        ? kGuard
                                        : want[p.where(kc.backward ? m - 1 - s : s, 4 * b + c)];
              ASSERT_TRUE(same_bits(scratch.at(0)[q], expect)) << what << " scratch " << q;
            }
            // A shared sliver gives the same B.
            panel p0(m, n, ldb, off);
            const idx zero = 0;
            double* start0 = kc.backward ? &p0.at(m - 1, 0) : &p0.at(0, 0);
            kc.k(&m, &n, pk.at(0), scratch.at(0), &zero, start0, &ldb, &diag);
            expect_same(p0.all(), want, what + " stride 0");
            if (HasFatalFailure()) return;
          }
}

TEST(ZMT_PANEL_SUITE(TrsmKernels), SolveTheSystemOfTheirPackedTriangle) {
  // Packing plus kernel solve T·X = P (left) and X·T = P (right) for every
  // shape the panel solvers send to each kernel.
  ZMT_PANEL_NEEDS();
  struct use {
    char side, uplo, trans;
    kernel k;
    bool backward;
  };
  const use uses[] = {
      {'L', 'L', 'N', ZMT_PANEL_FN(dtrsm_ll), false}, {'L', 'U', 'T', ZMT_PANEL_FN(dtrsm_ll), false},
      {'L', 'U', 'N', ZMT_PANEL_FN(dtrsm_lu), true},  {'L', 'L', 'T', ZMT_PANEL_FN(dtrsm_lu), true},
      {'R', 'U', 'N', ZMT_PANEL_FN(dtrsm_rl), false}, {'R', 'L', 'T', ZMT_PANEL_FN(dtrsm_rl), false},
      {'R', 'L', 'N', ZMT_PANEL_FN(dtrsm_ru), true},  {'R', 'U', 'T', ZMT_PANEL_FN(dtrsm_ru), true}};
  for (const auto& u : uses) {
    const bool left = u.side == 'L';
    const idx m = 8, n = left ? 8 : 7, k = left ? m : n, lda = k + 1, ldb = m + 3;
    std::vector<double> a(lda * k);
    for (idx j = 0; j < k; ++j)
      for (idx i = 0; i < k; ++i)
        a[i + j * lda] = i == j ? 2.0 + 0.1 * i : 0.3 * hashed_value(i + 50 * j, 11);
    const shape sh{u.side, u.uplo, u.trans, 'N'};
    buffer pk(2 * pairs_of(k));
    ZMT_PANEL_FN(dtrsm_copya)(&sh.side, &sh.uplo, &sh.trans, &sh.diag, &k, a.data(), &lda, pk.at(0));
    std::vector<double> b(ldb * n), x;
    for (idx q = 0; q < ldb * n; ++q) b[q] = hashed_value(q, 13);
    x = b;
    buffer scratch(4 * 64);
    const idx stride = 0, diag = 1;
    double* start = left ? (u.backward ? &x[m - 1] : &x[0])
                         : (u.backward ? &x[(m - 2) + (n - 1) * ldb] : &x[0]);
    u.k(&m, &n, pk.at(0), scratch.at(0), &stride, start, &ldb, &diag);
    // Residual of op(A) against the solution.
    const bool upper = u.uplo == 'U', notrans = u.trans == 'N';
    auto op = [&](idx i, idx j) {
      const idx r = notrans ? i : j, c = notrans ? j : i;
      const bool named = r == c || (upper ? r < c : r > c);
      return named ? a[r + c * lda] : 0.0;
    };
    for (idx i = 0; i < m; ++i)
      for (idx j = 0; j < n; ++j) {
        double s = 0.0;
        for (idx q = 0; q < k; ++q)
          s += left ? op(i, q) * x[q + j * ldb] : x[i + q * ldb] * op(q, j);
        EXPECT_NEAR(s, b[i + j * ldb], 1e-13)
            << u.side << u.uplo << u.trans << " " << i << "," << j;
      }
  }
}

}  // namespace

#endif  // ZMT_BITS == 64
