// The sx set's unpacked triangular solve: the baseline set's routine bit for
// bit in every letter case, and the dot products of the left, transposed
// cases against a scalar model of the eight-term scheme, both with the start
// taken from B's alignment (the set's form) and fixed at 0 (the switch of the
// shared source).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "blas/kernel/def/trsm_internal.h"
#include "blas/kernel/common/trsm/trsm_panel_entries.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"

// The shared source instantiated once more here, to reach the fixed start.
#define ZMT_KSET pst_model
#include "blas/kernel/common/trsm/trsm_unblocked.h"
#undef ZMT_KSET

// Checks a triangular solver by solving two identical copies of B in place by two routes and
// comparing the results bit for bit, padding included. One test sets the sx routine against the
// baseline one over all option combinations. The other passes the sx routine and the fixed-start
// instantiation through one function pointer type and compares each with a scalar model, column by
// column. In that model the solve order comes from model_left_trans, the start from start_from and
// the summation from eight_term. Since rounding must match exactly, the order of operations in
// these helpers is part of the check.
ZMT_TRSM_PANEL_DECLARE(sx)

namespace {

using zmt_test::buffer;
using zmt_test::hashed_value;
using zmt_test::kNaN;
using zmt_test::same_bits;
using zmt_test::trsm_case;
using idx = zmt_int;

using solver = void (*)(const char*, const char*, const char*, const char*, const idx*, const idx*,
                        const double*, const double*, const idx*, double*, const idx*, zmt_strlen,
                        zmt_strlen, zmt_strlen, zmt_strlen);

// Both triangles are filled, so one matrix serves upper and lower cases. The diagonal is never 1,
// so a unit-diagonal solve that divided by it would differ from the model.
std::vector<double> make_a(idx k, idx lda) {
  std::vector<double> a(lda * k);
  for (idx j = 0; j < k; ++j)
    for (idx i = 0; i < k; ++i)
      a[i + j * lda] = i == j ? 1.5 + 0.01 * i : 0.4 * hashed_value(i + 97 * j, 3) / (k + 1);
  return a;
}

// Rows from m to ldb - 1 hold -99, which exposes a stray write below the block; with m zero or
// negative every row is padding.
void fill_b(double* b, idx m, idx n, idx ldb) {
  for (idx j = 0; j < n; ++j)
    for (idx i = 0; i < ldb; ++i) b[i + j * ldb] = i < m ? hashed_value(i + 31 * j, 5) : -99.0;
}

TEST(SxTrsmPst, EqualsTheBaselineSolveBitForBit) {
  if (!zmt_test::host_cpu().ssse3) GTEST_SKIP() << "processor lacks SSSE3 (sx set)";
  struct size {
    idx m, n;
  };
  const size sizes[] = {{9, 5}, {17, 3}, {1, 1}, {13, 20}, {0, 4}, {-2, 3}};
  for (int bits = 0; bits < 16; ++bits) {
    // A set bit turns an option off: bits = 5 gives left, lower, not transposed, unit diagonal.
    const trsm_case c{!(bits & 8), !(bits & 4), !(bits & 2), !(bits & 1)};
    for (const auto& sz : sizes)
      for (const double alpha : {1.0, -1.5, 0.0, -0.0, kNaN})
        for (const idx off : {0, 1}) {
          const idx m = sz.m, n = sz.n, k = c.left ? m : n;
          // For these sizes off = 0 makes ldb even, so all columns share one 16-byte alignment,
          // while off = 1 makes it odd and the alignment alternates.
          const idx lda = (k > 0 ? k : 1) + 1, ldb = (m > 0 ? m : 1) + 1 + off;
          const auto a = make_a(k > 0 ? k : 1, lda);
          const idx cols = n > 0 ? n : 1;
          buffer b1(ldb * cols + 4), b2(ldb * cols + 4);
          fill_b(b1.at(off), m, cols, ldb);
          fill_b(b2.at(off), m, cols, ldb);
          zmt_blas_def_dtrsm_pst(c.side(), c.uplo(), c.trans(), c.diag(), &m, &n, &alpha,
                                 a.data(), &lda, b1.at(off), &ldb, 1, 1, 1, 1);
          zmt_blas_sx_dtrsm_pst(c.side(), c.uplo(), c.trans(), c.diag(), &m, &n, &alpha, a.data(),
                                &lda, b2.at(off), &ldb, 1, 1, 1, 1);
          for (idx q = 0; q < ldb * cols; ++q)
            ASSERT_TRUE(same_bits(b1.at(off)[q], b2.at(off)[q]))
                << c.name() << " m=" << m << " n=" << n << " alpha=" << alpha << " off=" << off
                << " at " << q;
        }
  }
}

// t minus the dot product of x and y (len terms) by the eight-term scheme
// with start p (-1: one term at a time).
double eight_term(double t, const double* x, idx xs, const double* y, idx len, int p) {
  auto seq = [&](double v, idx from, idx to) {
    for (idx k = from; k < to; ++k) v = v - x[k * xs] * y[k];
    return v;
  };
  // A group needs eight terms after the start: with p = 1, len = 8 is still summed one by one and
  // len = 9 forms one group.
  if (len <= 7 || p < 0 || len < p + 8) return seq(t, 0, len);
  t = seq(t, 0, p);
  // The running value enters one lane only; the other seven start at zero, so it is counted once
  // when the lanes are added.
  double acc[4][2] = {{t, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}};
  // End of the last full group: len = 20 and p = 1 give e = 17, two groups over terms 1 to 16 and
  // a tail of 17 to 19.
  const idx e = len - ((len - p) % 8);
  for (idx g = p; g < e; g += 8)
    for (int q = 0; q < 8; ++q) acc[q / 2][q % 2] = acc[q / 2][q % 2] - x[(g + q) * xs] * y[g + q];
  double v[2];
  // This pairing of the additions fixes the rounding; another order could change the last bits.
  for (int l = 0; l < 2; ++l) v[l] = (acc[0][l] + acc[1][l]) + (acc[2][l] + acc[3][l]);
  return seq(v[0] + v[1], e, len);
}

// At an address 8 past a 16-byte boundary, one leading term brings y onto the boundary; an address
// not a multiple of 8 can never get there, hence -1.
int start_from(const double* y) {
  const auto u = reinterpret_cast<std::uintptr_t>(y);
  return u % 16 == 0 ? 0 : u % 8 == 0 ? 1 : -1;
}

// Left, transposed solve of one column in the stated order.
void model_left_trans(bool upper, bool unit, idx m, double alpha, const double* a, idx lda,
                      double* c, bool fixed_start) {
  if (upper) {
    // The transposed upper triangle acts as a lower one, so rows go forward and c[0..i-1] is
    // already solved when row i needs it.
    for (idx i = 0; i < m; ++i) {
      double t = alpha * c[i];
      t = eight_term(t, a + i * lda, 1, c, i, fixed_start ? 0 : start_from(c));
      if (!unit) t = t / a[i + i * lda];
      c[i] = t;
    }
  } else {
    // Here the solved part lies below row i, so y moves with i and the start taken from its
    // address can change from row to row.
    for (idx i = m - 1; i >= 0; --i) {
      double t = alpha * c[i];
      const double* y = c + i + 1;
      t = eight_term(t, a + (i + 1) + i * lda, 1, y, m - 1 - i, fixed_start ? 0 : start_from(y));
      if (!unit) t = t / a[i + i * lda];
      c[i] = t;
    }
  }
}

// Gives the fixed-start solve the solver signature, dropping the string lengths.
void fixed_start_solve(const char* side, const char* uplo, const char* transa, const char* diag,
                       const idx* m, const idx* n, const double* alpha, const double* a,
                       const idx* lda, double* b, const idx* ldb, zmt_strlen, zmt_strlen,
                       zmt_strlen, zmt_strlen) {
  zmt_kset_pst_model_ns::trsm::unpacked_solve(zmt_kset_pst_model_ns::trsm::dot_start::zero, side,
                                              uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
}

TEST(SxTrsmPst, LeftTransposedDotProductsFollowTheirStart) {
  if (!zmt_test::host_cpu().ssse3) GTEST_SKIP() << "processor lacks SSSE3 (sx set)";
  struct form {
    solver f;
    bool fixed;
    const char* name;
  };
  const form forms[] = {{zmt_blas_sx_dtrsm_pst, false, "from address"},
                        {fixed_start_solve, true, "fixed at 0"}};
  // The longest dot product has m - 1 terms: m = 8 never forms a group, m = 9 forms one only from
  // start 0, and m = 21 reaches two groups plus a tail.
  for (const auto& fm : forms)
    for (const char* uplo : {"U", "l"})
      for (const char* diag : {"N", "u"})
        for (const idx m : {8, 9, 16, 21})
          for (const idx off : {0, 1}) {
            const idx n = 3, lda = m + 2, ldb = m + 1;  // odd ldb: columns alternate alignment
            const double alpha = -0.75;
            const auto a = make_a(m, lda);
            buffer got(ldb * n + 4), want(ldb * n + 4);
            fill_b(got.at(off), m, n, ldb);
            fill_b(want.at(off), m, n, ldb);
            fm.f("L", uplo, "T", diag, &m, &n, &alpha, a.data(), &lda, got.at(off), &ldb, 1, 1, 1,
                 1);
            const bool upper = *uplo == 'U';
            for (idx j = 0; j < n; ++j)
              model_left_trans(upper, *diag == 'u', m, alpha, a.data(), lda,
                               want.at(off) + j * ldb, fm.fixed);
            for (idx q = 0; q < ldb * n; ++q)
              ASSERT_TRUE(same_bits(got.at(off)[q], want.at(off)[q]))
                  << fm.name << " " << uplo << diag << " m=" << m << " off=" << off << " at "
                  << q;
          }
}

}  // namespace
