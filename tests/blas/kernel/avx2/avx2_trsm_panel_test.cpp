// The avx2 set's recursive-solve leaves: the 24 four-row TRSM micro-kernels
// bit for bit against scalar substitution over the packed values (one fused
// multiply-subtract per update, then the multiplication by the stored
// reciprocal, the division, or nothing), and the panel solvers with their
// triangle copies against a plain substitution.
#include "blas/kernel/avx2/avx2_kernels.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "tests/blas/models/trsm_a4_cases.h"

namespace {

using namespace zmt_trsm_a4;
using zmt_test::same_bits;

const Member kMembers[24] = ZMT_TRSM_A4_MEMBERS(avx2);

class Avx2TrsmA4 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx2fma)
      GTEST_SKIP() << "this processor (or emulator) cannot run AVX2 and FMA code";
  }
};

// Every member over orders 4, 5, 8, 13, 88 (left members: multiples of 4)
// and 4, 8, 16 right-hand sides (a multiple of the width); rows or columns
// of B outside the panel keep their bits.
TEST_F(Avx2TrsmA4, EveryMemberMatchesScalarSubstitution) {
  for (const Member& k : kMembers)
    for (i64 order : {4, 5, 8, 13, 88}) {
      if (k.left && order % 4 != 0) continue;
      for (i64 count : {4, 8, 16}) {
        if (count % k.width != 0) continue;
        const bool unit = k.mode == kUnit;
        const std::vector<double> packed =
            random_packed(order, unit, static_cast<unsigned>(order * 3 + count));
        const i64 rows = k.left ? order : count, cols = k.left ? count : order, ldb = rows + 3;
        std::vector<double> b = values(ldb * cols, 7, -1.0, 1.0), want = b;
        std::vector<double> scratch(static_cast<std::size_t>(order * 8), zmt_test::kNaN);
        const zmt_int o = order, c = count, l = ldb;
        k.f(&o, &c, packed.data(), scratch.data(), b.data(), &l);
        model_a4<true>(k, order, count, packed, want, ldb);
        for (std::size_t s = 0; s < b.size(); ++s)
          ASSERT_TRUE(same_bits(b[s], want[s]))
              << k.name << " order " << order << " count " << count << ": B[" << s << "] is "
              << b[s] << ", want " << want[s];
      }
    }
}

// A unit member with all coefficients zero returns B unchanged: no diagonal
// value is read (the packed triangle has none), nothing is scaled.
TEST_F(Avx2TrsmA4, UnitMemberWithZeroCoefficientsLeavesBUnchanged) {
  for (const Member& k : kMembers) {
    if (k.mode != kUnit) continue;
    const i64 order = k.left ? 8 : 7, count = 8, rows = k.left ? order : count,
              cols = k.left ? count : order;
    const std::vector<double> packed(static_cast<std::size_t>(packed_size(order, true)), 0.0);
    std::vector<double> b = values(rows * cols, 5, -1.0, 1.0);
    const std::vector<double> before = b;
    std::vector<double> scratch(static_cast<std::size_t>(order * 8));
    const zmt_int o = order, c = count, l = rows;
    k.f(&o, &c, packed.data(), scratch.data(), b.data(), &l);
    for (std::size_t s = 0; s < b.size(); ++s)
      ASSERT_TRUE(same_bits(b[s], before[s])) << k.name << " changed B[" << s << "]";
  }
}

// ---- panel solvers --------------------------------------------------------

void run_panel(const Solve& s, const std::vector<double>& a, i64 lda, std::vector<double>& b,
               char trans_letter = 'T') {
  zmt_trsm_a4::run_panel(zmt_blas_avx2_dtrsm_left_ker, zmt_blas_avx2_dtrsm_right_ker, s, a, lda,
                         b, trans_letter);
}

class Avx2TrsmPanel : public Avx2TrsmA4 {};

// All eight side/triangle/transposition cases, unit and non-unit, over
// orders and right-hand-side counts that take every route (kernels of
// width 8 and 4, remainder rows or columns, right-hand sides left over;
// right side n = 6, m = 21: one group, two remaining indices, 8- and 4-wide
// passes and one row for the unpacked solve);
// B's padding rows keep their bits.
TEST_F(Avx2TrsmPanel, EveryCaseAgreesWithSubstitution) {
  const std::vector<i64> sizes = {1, 3, 4, 6, 7, 12, 13, 21, 88};
  for (bool left : {true, false})
    for (bool upper : {false, true})
      for (bool trans : {false, true})
        for (bool unit : {false, true})
          for (i64 m : sizes)
            for (i64 n : sizes) {
              const Solve s{left, upper, trans, unit, m, n};
              const i64 order = left ? m : n, lda = order + 1, ldb = m + 2;
              std::vector<double> a = triangle(order, upper, static_cast<unsigned>(m + 7 * n));
              if (unit)
                for (i64 i = 0; i < order; ++i) a[i + i * lda] = zmt_test::kNaN;  // never read
              std::vector<double> b = values(ldb * n, static_cast<unsigned>(m * n), -1.0, 1.0);
              for (i64 j = 0; j < n; ++j) b[m + j * ldb] = b[m + 1 + j * ldb] = -0.0;
              const std::vector<double> want = reference(s, a, lda, b);
              run_panel(s, a, lda, b);
              double worst = 0.0;
              for (i64 j = 0; j < n; ++j) {
                for (i64 i = 0; i < m; ++i) {
                  const double d = std::fabs(b[i + j * ldb] - want[i + j * ldb]);
                  worst = std::isnan(d) ? 1e300 : std::max(worst, d);
                }
                ASSERT_TRUE(same_bits(b[m + j * ldb], -0.0) && same_bits(b[m + 1 + j * ldb], -0.0))
                    << s.name() << ": padding row changed";
              }
              ASSERT_LT(worst, 1e-12 * static_cast<double>(order)) << s.name();
            }
}

// transa "C" (both flags clear) is solved as "T".
TEST_F(Avx2TrsmPanel, ConjugateTransposeSolvesAsTranspose) {
  for (bool left : {true, false}) {
    const Solve s{left, true, true, false, 13, 21};
    const i64 order = left ? 13 : 21, lda = order + 1;
    const std::vector<double> a = triangle(order, true, 4);
    const std::vector<double> b0 = values((s.m + 2) * s.n, 9, -1.0, 1.0);
    std::vector<double> t = b0, c = b0;
    run_panel(s, a, lda, t, 'T');
    run_panel(s, a, lda, c, 'C');
    EXPECT_EQ(0, std::memcmp(t.data(), c.data(), t.size() * sizeof(double))) << s.name();
  }
}

// RAII for the flush-to-zero and denormals-are-zero modes.
struct ScopedDaz {
  unsigned saved = _mm_getcsr();
  explicit ScopedDaz(bool on) { _mm_setcsr(on ? saved | 0x8040u : saved & ~0x8040u); }
  ~ScopedDaz() { _mm_setcsr(saved); }
};

// A subnormal diagonal element, last in solve order (also in a remainder
// row), switches the whole call to the dividing form: the row solved first
// is B divided by its diagonal, not multiplied by a reciprocal, with the
// denormals-are-zero mode on or off. Values are chosen so that the two
// differ.
TEST_F(Avx2TrsmPanel, SubnormalDiagonalSwitchesToDivision) {
  for (bool daz : {false, true})
    for (i64 m : {8, 7}) {
      const i64 n = 12, lda = m + 1, ldb = m + 2;
      std::vector<double> a = triangle(m, false, 11);
      a[(m - 1) + (m - 1) * lda] = std::ldexp(1.0, -1060);
      std::vector<double> b = values(ldb * n, 12, -1.0, 1.0);
      const double d0 = a[0] = 3.0;
      const std::vector<double> b0 = b;
      {
        ScopedDaz mode(daz);
        run_panel({true, false, false, false, m, n}, a, lda, b);
      }
      bool differs = false;
      for (i64 j = 0; j < n; ++j) {
        const double x = b0[j * ldb];
        ASSERT_TRUE(same_bits(b[j * ldb], x / d0))
            << "m " << m << (daz ? " DAZ" : "") << " column " << j;
        differs |= !same_bits(x / d0, x * (1.0 / d0));
      }
      EXPECT_TRUE(differs) << "values do not tell division from reciprocals";
    }
}

// Dividing keeps a tiny diagonal finite: A(7,7) = 2^-1060 with B's row 7
// scaled to match solves to a finite value (a reciprocal would overflow).
TEST_F(Avx2TrsmPanel, TinyDiagonalStaysFinite) {
  ScopedDaz mode(false);
  const i64 m = 8, n = 8, lda = m + 1, ldb = m + 2;
  std::vector<double> a(static_cast<std::size_t>(lda * m), 0.0);
  for (i64 i = 0; i < m; ++i) a[i + i * lda] = 1.0;
  a[7 + 7 * lda] = std::ldexp(1.0, -1060);
  std::vector<double> b(static_cast<std::size_t>(ldb * n), 1.0);
  for (i64 j = 0; j < n; ++j) b[7 + j * ldb] = 3.0 * std::ldexp(1.0, -1060);
  run_panel({true, false, false, false, m, n}, a, lda, b);
  for (i64 j = 0; j < n; ++j) EXPECT_EQ(b[7 + j * ldb], 3.0) << "column " << j;
}

// The copy routines' packed format, on a lower triangle of order 5 packed
// for the right side backward (stored lower, not transposed): indices 4, 3,
// 2, 1, then 0.
TEST_F(Avx2TrsmPanel, CopyWritesThePackedFormat) {
  const i64 n = 5, lda = 6;
  std::vector<double> a(static_cast<std::size_t>(lda * n), zmt_test::kNaN);
  for (i64 j = 0; j < n; ++j)
    for (i64 i = j; i < n; ++i) a[i + j * lda] = 10.0 * i + j + (i == j ? 0.5 : 0.0);
  std::vector<double> out(32, -1.0), rf(32, -1.0);
  const zmt_int o = n, l = lda;
  zmt_blas_avx2_dtrsm_copya_a4("R", "L", "N", "N", &o, a.data(), &l, out.data());
  zmt_blas_avx2_dtrsm_copya_a4_rf("r", "l", "n", "n", &o, a.data(), &l, rf.data());
  auto T = [](i64 x, i64 y) { return 10.0 * std::max(x, y) + std::min(x, y); };
  const std::vector<double> want_rf = {
      44.5, T(3, 4), 33.5, T(2, 4), T(2, 3), 22.5, T(1, 4), T(1, 3), T(1, 2), 11.5,
      T(0, 4), T(0, 3), T(0, 2), T(0, 1), 0.5};
  for (std::size_t i = 0; i < want_rf.size(); ++i) {
    EXPECT_EQ(rf[i], want_rf[i]) << i;
    const bool is_diag = i == 0 || i == 2 || i == 5 || i == 9 || i == 14;
    EXPECT_EQ(out[i], is_diag ? 1.0 / want_rf[i] : want_rf[i]) << i;
  }
  EXPECT_EQ(rf[want_rf.size()], -1.0);
}

}  // namespace
