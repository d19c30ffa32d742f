// The avx set's triangular-solve leaves: the packed triangle written by the
// two copies, the 24 four-row micro-kernels bit for bit against the
// sequential formula (every product rounded, then subtracted, in solve
// order; no fused multiply-add at this level), the panel solvers against a
// plain substitution, and the unpacked solve bit for bit against a scalar
// model of its loop orders.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "blas/kernel/avx/avx_kernels.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "tests/blas/models/trsm_a4_cases.h"

namespace {

using zmt_test::kInf;
using zmt_test::kNaN;
using zmt_test::same_bits;

class AvxTrsm : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx) GTEST_SKIP() << "this processor (or emulator) cannot run AVX code";
  }
};

bool is_letter(char c, char upper) { return c == upper || c == upper + ('a' - 'A'); }

// ---- unpacked solve ---------------------------------------------------------

using i64 = long long;

// The loop orders of the unpacked solve, one rounded operation at a time.
void model_pst(const char* side, const char* uplo, const char* transa, const char* diag, i64 m,
               i64 n, double alpha, const double* a, i64 lda, double* b, i64 ldb) {
  if (m == 0 || n == 0) return;
  auto B = [&](i64 i, i64 j) -> double& { return b[i + j * ldb]; };
  auto A = [&](i64 i, i64 j) { return a[i + j * lda]; };
  if (alpha == 0.0) {
    for (i64 j = 0; j < n; ++j)
      for (i64 i = 0; i < m; ++i) B(i, j) = 0.0;
    return;
  }
  const bool left = is_letter(*side, 'L'), upper = is_letter(*uplo, 'U'),
             nt = is_letter(*transa, 'N'), nonunit = is_letter(*diag, 'N');
  auto scale = [&](i64 j) {
    if (alpha != 1.0)
      for (i64 i = 0; i < m; ++i) B(i, j) = B(i, j) * alpha;
  };
  auto dot = [&](double t, const double* x, const double* y, i64 p) {
    i64 i = 0;
    if (p >= 16) {
      double acc[4][4] = {{t, 0, 0, 0}, {}, {}, {}};
      for (; i + 16 <= p; i += 16)
        for (int g = 0; g < 4; ++g)
          for (int l = 0; l < 4; ++l) acc[g][l] = acc[g][l] - x[i + 4 * g + l] * y[i + 4 * g + l];
      double s[4];
      for (int l = 0; l < 4; ++l) s[l] = (acc[0][l] + acc[1][l]) + (acc[2][l] + acc[3][l]);
      t = (s[0] + s[2]) + (s[1] + s[3]);
    }
    for (; i < p; ++i) t = t - x[i] * y[i];
    return t;
  };
  for (i64 j = 0; left && j < n; ++j) {
    if (nt) {
      scale(j);
      for (i64 s = 0; s < m; ++s) {
        const i64 k = upper ? m - 1 - s : s;
        if (nonunit) B(k, j) = B(k, j) / A(k, k);
        for (i64 i = upper ? 0 : k + 1; i < (upper ? k : m); ++i) B(i, j) = B(i, j) - B(k, j) * A(i, k);
      }
    } else {
      for (i64 s = 0; s < m; ++s) {
        const i64 i = upper ? s : m - 1 - s;
        double t = alpha * B(i, j);
        t = upper ? dot(t, a + i * lda, &B(0, j), i) : dot(t, a + i + 1 + i * lda, &B(i + 1, j), m - 1 - i);
        if (nonunit) t = t / A(i, i);
        B(i, j) = t;
      }
    }
  }
  if (left) return;
  auto axpy = [&](i64 j, i64 k, double s) {
    for (i64 i = 0; i < m; ++i) B(i, j) = B(i, j) - B(i, k) * s;
  };
  auto divide = [&](i64 j) {
    if (nonunit)
      for (i64 i = 0; i < m; ++i) B(i, j) = B(i, j) / A(j, j);
  };
  if (nt) {
    for (i64 s = 0; s < n; ++s) {
      const i64 j = upper ? s : n - 1 - s;
      scale(j);
      for (i64 k = upper ? 0 : j + 1; k < (upper ? j : n); ++k) axpy(j, k, A(k, j));
      divide(j);
    }
  } else {
    for (i64 s = 0; s < n; ++s) {
      const i64 k = upper ? n - 1 - s : s;
      divide(k);
      for (i64 j = upper ? 0 : k + 1; j < (upper ? k : n); ++j) axpy(j, k, A(j, k));
      scale(k);
    }
  }
}

struct PstCase {
  const char *side, *uplo, *trans, *diag;
};
const PstCase kPstCases[] = {
    {"L", "U", "N", "N"}, {"L", "L", "N", "U"}, {"L", "U", "T", "N"}, {"l", "l", "c", "u"},
    {"R", "U", "N", "N"}, {"X", "L", "N", "U"}, {"r", "u", "t", "n"}, {"R", "X", "C", "N"},
    {"L", "U", "N", "U"}, {"L", "L", "N", "n"}, {"L", "u", "T", "X"}, {"L", "L", "T", "N"},
    {"R", "U", "N", "U"}, {"R", "L", "N", "N"}, {"R", "U", "T", "U"}, {"R", "L", "T", "u"},
};

// A triangle for the unpacked solve: well conditioned, the other half NaN,
// the diagonal NaN for a unit diagonal (never read).
std::vector<double> pst_matrix(const PstCase& c, i64 order, i64 lda, unsigned seed) {
  std::vector<double> a = zmt_trsm_a4::values(lda * order, seed, -1.0, 1.0);
  const bool upper = is_letter(*c.uplo, 'U'), unit = !is_letter(*c.diag, 'N');
  for (i64 j = 0; j < order; ++j)
    for (i64 i = 0; i < lda; ++i) {
      double& v = a[i + j * lda];
      if (i == j)
        v = unit ? kNaN : 1.0 + std::fabs(v);
      else if (i >= order || (upper ? i > j : i < j))
        v = kNaN;
      else
        v /= static_cast<double>(order);
    }
  return a;
}

// The 16 letter cases (upper and lower case, "C" and other letters) and the
// shapes whose left, transposed sums take 15, 16, 17 and 33 products (serial
// and blocked), bit for bit; alpha 1 (no scaling), 0.75 and -3.
TEST_F(AvxTrsm, UnpackedSolveFollowsItsLoopOrders) {
  struct Shape {
    i64 m, n;
  };
  for (const PstCase& c : kPstCases)
    for (const Shape sh : {Shape{34, 3}, Shape{18, 2}, Shape{5, 7}, Shape{1, 1}, Shape{3, 34},
                           Shape{17, 17}})
      for (double alpha : {1.0, 0.75, -3.0}) {
        const bool left = is_letter(*c.side, 'L');
        const i64 order = left ? sh.m : sh.n, lda = order + 2, ldb = sh.m + 1;
        const std::vector<double> a = pst_matrix(c, order, lda, static_cast<unsigned>(sh.m + sh.n));
        std::vector<double> b = zmt_trsm_a4::values(ldb * sh.n, 3, -2.0, 2.0);
        for (i64 j = 0; j < sh.n; ++j) b[sh.m + j * ldb] = kNaN;  // padding row
        std::vector<double> want = b;
        const zmt_int m = sh.m, n = sh.n, la = lda, lb = ldb;
        zmt_blas_avx_dtrsm_pst(c.side, c.uplo, c.trans, c.diag, &m, &n, &alpha, a.data(), &la,
                               b.data(), &lb);
        model_pst(c.side, c.uplo, c.trans, c.diag, sh.m, sh.n, alpha, a.data(), lda, want.data(),
                  ldb);
        for (std::size_t s = 0; s < b.size(); ++s)
          ASSERT_TRUE(same_bits(b[s], want[s]))
              << c.side << c.uplo << c.trans << c.diag << " m " << m << " n " << n << " alpha "
              << alpha << ": B[" << s << "] is " << b[s] << ", want " << want[s];
      }
}

// alpha 0 stores +0.0 over NaNs without reading A; m or n of 0 touches
// nothing (null A, alpha 0); a NaN alpha makes every element NaN; a zero
// B(k, j) against an infinite A(i, k) still updates (NaN).
TEST_F(AvxTrsm, UnpackedSolveSpecialValues) {
  const zmt_int two = 2, zero = 0, ld = 2;
  for (const PstCase& c : kPstCases) {
    const double z = 0.0, nz = -0.0;
    std::vector<double> b(4, kNaN);
    zmt_blas_avx_dtrsm_pst(c.side, c.uplo, c.trans, c.diag, &two, &two, &nz, nullptr, &ld,
                           b.data(), &ld);
    for (double v : b) EXPECT_TRUE(same_bits(v, 0.0)) << c.side << c.uplo << c.trans << c.diag;
    std::vector<double> keep(4, 5.0);
    zmt_blas_avx_dtrsm_pst(c.side, c.uplo, c.trans, c.diag, &zero, &two, &z, nullptr, &ld,
                           keep.data(), &ld);
    zmt_blas_avx_dtrsm_pst(c.side, c.uplo, c.trans, c.diag, &two, &zero, &z, nullptr, &ld,
                           keep.data(), &ld);
    for (double v : keep) EXPECT_EQ(v, 5.0);
    const double one = 1.0, nan = kNaN;
    const double a[4] = {1.0, 0.5, 0.5, 1.0};
    std::vector<double> x = {1.0, 2.0, 3.0, 4.0};
    zmt_blas_avx_dtrsm_pst(c.side, c.uplo, c.trans, c.diag, &two, &two, &nan, a, &ld, x.data(),
                           &ld);
    for (double v : x) EXPECT_TRUE(std::isnan(v)) << c.side << c.uplo << c.trans << c.diag;
    // Off-diagonal infinity against a zero solution component.
    const double ai[4] = {1.0, kInf, kInf, 1.0};
    std::vector<double> y = {0.0, 0.0, 0.0, 0.0};
    zmt_blas_avx_dtrsm_pst(c.side, c.uplo, c.trans, c.diag, &two, &two, &one, ai, &ld, y.data(),
                           &ld);
    int nans = 0;
    for (double v : y) nans += std::isnan(v);
    EXPECT_EQ(nans, 2) << c.side << c.uplo << c.trans << c.diag;
  }
}

// ---- packed triangle ----------------------------------------------------------
// The packed triangle, the micro-kernels and the panel solvers exist in the
// 64-bit program only.
#if ZMT_BITS == 64

using zmt_trsm_a4::Member;
using zmt_trsm_a4::packed_size;

// The packed triangle as the layout says, from L[q][k] of the case table:
// strips (off-diagonal blocks, then the 10- or 6-entry diagonal block),
// then the tail unknowns' coefficients and Dq.
std::vector<double> model_packed(char side, char uplo, char trans, bool unit, bool rf, i64 n,
                                 const std::vector<double>& a, i64 lda) {
  const bool left = side == 'L', lower = uplo == 'L', t = trans == 'T';
  auto op = [&](i64 x, i64 y) { return t ? a[y + x * lda] : a[x + y * lda]; };
  const bool op_lower = lower != t;
  auto L = [&](i64 q, i64 k) {
    if (left) return op_lower ? op(q, k) : op(n - 1 - q, n - 1 - k);
    return op_lower ? op(n - 1 - k, n - 1 - q) : op(k, q);
  };
  auto D = [&](i64 q) { return rf ? L(q, q) : 1.0 / L(q, q); };
  std::vector<double> out;
  const i64 n4 = n / 4 * 4;
  for (i64 s = 0; s < n4 / 4; ++s) {
    for (i64 k = 0; k < s; ++k)
      for (i64 u = 0; u < 4; ++u)
        for (i64 tt = 0; tt < 4; ++tt) out.push_back(L(4 * s + tt, 4 * k + u));
    for (i64 r = 0; r < 4; ++r) {
      for (i64 c = 0; c < r; ++c) out.push_back(L(4 * s + r, 4 * s + c));
      if (!unit) out.push_back(D(4 * s + r));
    }
  }
  for (i64 q = n4; q < n; ++q) {
    for (i64 k = 0; k < q; ++k) out.push_back(L(q, k));
    if (!unit) out.push_back(D(q));
  }
  return out;
}

// A square matrix with A(i, j) = 100 i + j (+ 0.5 on the diagonal): every
// packed value names the element it came from.
std::vector<double> named_matrix(i64 n, i64 lda) {
  std::vector<double> a(static_cast<std::size_t>(lda * n), kNaN);
  for (i64 j = 0; j < n; ++j)
    for (i64 i = 0; i < n; ++i) a[i + j * lda] = 100.0 * i + j + (i == j ? 0.5 : 0.0);
  return a;
}

// Runs a copy into a buffer with guard values; returns what it wrote and
// checks that nothing past `size` changed.
std::vector<double> packed_of(bool rf, const char* letters, i64 n, const std::vector<double>& a,
                              i64 lda, i64 size) {
  std::vector<double> out(static_cast<std::size_t>(size + 8), -7.0);
  const zmt_int o = n, l = lda;
  const char side[2] = {letters[0], 0}, uplo[2] = {letters[1], 0}, tr[2] = {letters[2], 0},
             dg[2] = {letters[3], 0};
  (rf ? zmt_blas_avx_dtrsm_copya_a4_rf : zmt_blas_avx_dtrsm_copya_a4)(side, uplo, tr, dg, &o,
                                                                      a.data(), &l, out.data());
  for (i64 i = size; i < size + 8; ++i) EXPECT_EQ(out[i], -7.0) << letters << " n " << n << " wrote past " << size;
  out.resize(static_cast<std::size_t>(size));
  return out;
}

// The two worked examples: order 8 (36 entries, left lower) and order 6
// from ("R", "U", "N") (21 entries, reciprocal diagonal).
TEST_F(AvxTrsm, PackedTriangleExamples) {
  const i64 lda = 9;
  const std::vector<double> a = named_matrix(8, lda);
  auto e = [](i64 q, i64 k) { return 100.0 * q + k + (q == k ? 0.5 : 0.0); };
  std::vector<double> want8 = {e(0, 0), e(1, 0), e(1, 1), e(2, 0), e(2, 1), e(2, 2), e(3, 0),
                               e(3, 1), e(3, 2), e(3, 3)};
  for (i64 u = 0; u < 4; ++u)
    for (i64 t = 4; t < 8; ++t) want8.push_back(e(t, u));
  for (double v : {e(4, 4), e(5, 4), e(5, 5), e(6, 4), e(6, 5), e(6, 6), e(7, 4), e(7, 5),
                   e(7, 6), e(7, 7)})
    want8.push_back(v);
  ASSERT_EQ(want8.size(), 36u);
  EXPECT_EQ(packed_of(true, "LLNN", 8, a, lda, 36), want8);

  auto r = [&](i64 i, i64 j) { return i == j ? 1.0 / e(i, j) : e(i, j); };
  const std::vector<double> want6 = {r(0, 0), r(0, 1), r(1, 1), r(0, 2), r(1, 2), r(2, 2), r(0, 3),
                                     r(1, 3), r(2, 3), r(3, 3), r(0, 4), r(1, 4), r(2, 4), r(3, 4),
                                     r(4, 4), r(0, 5), r(1, 5), r(2, 5), r(3, 5), r(4, 5), r(5, 5)};
  EXPECT_EQ(packed_of(false, "RUNN", 6, a, lda, 21), want6);
}

// Every (side, uplo, trans) at orders 1 to 9, unit and both non-unit forms,
// against the layout; the sizes N(N+1)/2 and N(N-1)/2 (N = 5: 10 + 5; N = 3:
// 1 + 2 + 3); lower-case letters read as upper case.
TEST_F(AvxTrsm, PackedTriangleLayout) {
  const i64 lda = 10;
  const std::vector<double> a = named_matrix(9, lda);
  for (const char* sides : {"L", "R"})
    for (const char* uplos : {"U", "L"})
      for (const char* trs : {"N", "T"})
        for (bool unit : {false, true})
          for (bool rf : {false, true})
            for (i64 n = 1; n <= 9; ++n) {
              const i64 size = unit ? n * (n - 1) / 2 : n * (n + 1) / 2;
              ASSERT_EQ(size, packed_size(n, unit));
              const std::vector<double> want =
                  model_packed(*sides, *uplos, *trs, unit, rf, n, a, lda);
              const bool lower_case = n % 2 == 0;
              char letters[5] = {*sides, *uplos, *trs, unit ? 'U' : 'N', 0};
              if (lower_case)
                for (int i = 0; i < 4; ++i) letters[i] = static_cast<char>(letters[i] | 0x20);
              EXPECT_EQ(packed_of(rf, letters, n, a, lda, size), want) << letters << " n " << n;
            }
}

// Cases with the same solve order and coefficients give one buffer:
// ("R", "U", "N") = ("L", "U", "T"), and likewise for the other three
// pairs; a zero diagonal gives an infinite reciprocal; order 0 writes
// nothing.
TEST_F(AvxTrsm, PackedTriangleSharedBuffersAndZeroDiagonal) {
  const i64 n = 7, lda = 8;
  std::vector<double> a = named_matrix(n, lda);
  const char* pairs[4][2] = {{"RUNN", "LUTN"}, {"RLTN", "LLNN"}, {"LUNN", "RUTN"}, {"RLNN", "LLTN"}};
  for (auto& p : pairs)
    EXPECT_EQ(packed_of(false, p[0], n, a, lda, 28), packed_of(false, p[1], n, a, lda, 28))
        << p[0] << " vs " << p[1];
  a[0] = 0.0;
  EXPECT_EQ(packed_of(false, "LLNN", n, a, lda, 28)[0], kInf);
  packed_of(false, "LLNN", 0, a, lda, 0);
}

// ---- micro-kernels --------------------------------------------------------------

const Member kMembers[24] = ZMT_TRSM_A4_MEMBERS(avx);

// Every member over orders 1 to 9, 32, 128 and 256 and one or two passes,
// bit for bit against the sequential formula. B carries guard rows and
// columns; a left member leaves the order mod 4 rows it does not cover
// (the last ones going down, the first ones going up) and, below order 4,
// all of B and the scratch. A NaN after the packed triangle catches a read
// past it (a unit member reads no diagonal entry). The same vector in a
// 4-wide and an 8-wide pass gets the same bits, since both match the model.
TEST_F(AvxTrsm, MembersMatchTheSequentialFormula) {
  for (const Member& k : kMembers)
    for (i64 order : {1, 2, 3, 4, 5, 6, 7, 8, 9, 32, 128, 256})
      for (int passes : {1, 2}) {
        if (order > 32 && passes == 2) continue;
        const i64 count = passes * k.width;
        const bool unit = k.mode == zmt_trsm_a4::kUnit;
        std::vector<double> packed =
            zmt_trsm_a4::random_packed(order, unit, static_cast<unsigned>(order * 5 + count));
        packed.push_back(kNaN);
        const i64 rows = k.left ? order : count, cols = k.left ? count : order, ldb = rows + 3;
        std::vector<double> b =
            zmt_trsm_a4::values(ldb * (cols + 1), static_cast<unsigned>(order + count), -1.0, 1.0);
        std::vector<double> want = b;
        std::vector<double> scratch(static_cast<std::size_t>(order * 8 + 8), kNaN);
        const zmt_int o = order, c = count, l = ldb;
        k.f(&o, &c, packed.data(), scratch.data(), b.data(), &l);
        zmt_trsm_a4::model_a4<false>(k, order, count, packed, want, ldb);
        for (std::size_t s = 0; s < b.size(); ++s)
          ASSERT_TRUE(same_bits(b[s], want[s]))
              << k.name << " order " << order << " count " << count << ": B[" << s << "] is "
              << b[s] << ", want " << want[s];
        if (k.left && order < 4) {
          for (double v : scratch) ASSERT_TRUE(std::isnan(v)) << k.name << " wrote its scratch";
        }
      }
}

// No right-hand side: B and the scratch keep their values.
TEST_F(AvxTrsm, MembersWithoutRightHandSidesTouchNothing) {
  for (const Member& k : kMembers) {
    const std::vector<double> packed = zmt_trsm_a4::random_packed(9, k.mode == zmt_trsm_a4::kUnit, 1);
    std::vector<double> b(90, 2.5), scratch(80, 2.5);
    const zmt_int o = 9, zero = 0, l = 9;
    k.f(&o, &zero, packed.data(), scratch.data(), b.data(), &l);
    for (double v : b) ASSERT_EQ(v, 2.5) << k.name;
    for (double v : scratch) ASSERT_EQ(v, 2.5) << k.name;
  }
}

// ---- panel solvers ----------------------------------------------------------------

using zmt_trsm_a4::Solve;

void run_panel(const Solve& s, const std::vector<double>& a, i64 lda, std::vector<double>& b,
               char trans_letter = 'T') {
  zmt_trsm_a4::run_panel(zmt_blas_avx_dtrsm_left_ker, zmt_blas_avx_dtrsm_right_ker, s, a, lda, b,
                         trans_letter);
}

// All eight side/triangle/transposition cases, unit (NaN diagonal, never
// read) and non-unit, over shapes that take every route: left m = 1, 2, 3
// (unpacked only) and 5 (one group and a leftover row), right m = 7 and 12
// (a 4-wide pass and leftover rows; 8 and 4), right-hand sides left over,
// order 6 (a group and two single unknowns). B's padding rows keep their
// bits; "C" solves as "T".
TEST_F(AvxTrsm, PanelSolversAgreeWithSubstitution) {
  const std::vector<i64> sizes = {1, 2, 3, 5, 6, 7, 12, 21, 40};
  for (bool left : {true, false})
    for (bool upper : {false, true})
      for (bool trans : {false, true})
        for (bool unit : {false, true})
          for (i64 m : sizes)
            for (i64 n : sizes) {
              const Solve s{left, upper, trans, unit, m, n};
              const i64 order = left ? m : n, lda = order + 1, ldb = m + 2;
              std::vector<double> a =
                  zmt_trsm_a4::triangle(order, upper, static_cast<unsigned>(m + 7 * n));
              if (unit)
                for (i64 i = 0; i < order; ++i) a[i + i * lda] = kNaN;
              std::vector<double> b =
                  zmt_trsm_a4::values(ldb * n, static_cast<unsigned>(m * n), -1.0, 1.0);
              for (i64 j = 0; j < n; ++j) b[m + j * ldb] = b[m + 1 + j * ldb] = -0.0;
              const std::vector<double> want = zmt_trsm_a4::reference(s, a, lda, b);
              std::vector<double> c = b;
              run_panel(s, a, lda, b);
              if (trans) {
                run_panel(s, a, lda, c, 'C');
                ASSERT_EQ(0, std::memcmp(b.data(), c.data(), b.size() * sizeof(double)))
                    << s.name() << ": C differs from T";
              }
              double worst = 0.0;
              for (i64 j = 0; j < n; ++j) {
                for (i64 i = 0; i < m; ++i) {
                  const double d = std::fabs(b[i + j * ldb] - want[i + j * ldb]);
                  worst = std::isnan(d) ? 1e300 : std::max(worst, d);
                }
                ASSERT_TRUE(same_bits(b[m + j * ldb], -0.0) &&
                            same_bits(b[m + 1 + j * ldb], -0.0))
                    << s.name() << ": padding row changed";
              }
              ASSERT_LT(worst, 1e-12 * static_cast<double>(order)) << s.name();
            }
}

struct ScopedDaz {
  unsigned saved = _mm_getcsr();
  explicit ScopedDaz(bool on) { _mm_setcsr(on ? saved | 0x8040u : saved & ~0x8040u); }
  ~ScopedDaz() { _mm_setcsr(saved); }
};

// A subnormal diagonal element only among the leftover rows (left, m = 7:
// row 6 is solved by the unpacked routine) or in the single-unknown tail
// (right, n = 6) still selects the dividing members for the whole call:
// the first unknown solved is B divided by its diagonal, not multiplied by
// a reciprocal, whether denormals read as zero or not.
TEST_F(AvxTrsm, SubnormalDiagonalSelectsDivision) {
  for (bool daz : {false, true})
    for (bool left : {true, false}) {
      const i64 m = left ? 7 : 8, n = left ? 8 : 6, order = left ? m : n, lda = order + 1,
                ldb = m + 2;
      std::vector<double> a = zmt_trsm_a4::triangle(order, false, 11);
      // Left lower: row 0 first, row m-1 left over; right lower (backward):
      // column n-1 first, column 0 in the tail.
      const i64 first = left ? 0 : order - 1, sub = left ? order - 1 : 0;
      a[sub + sub * lda] = std::ldexp(1.0, -1060);
      const double d = a[first + first * lda] = 3.0;
      std::vector<double> b = zmt_trsm_a4::values(ldb * n, 12, -1.0, 1.0);
      const std::vector<double> b0 = b;
      {
        ScopedDaz mode(daz);
        run_panel({left, false, false, false, m, n}, a, lda, b);
      }
      bool differs = false;
      for (i64 y = 0; y < (left ? n : m); ++y) {
        const i64 at = left ? y * ldb : y + first * ldb;
        ASSERT_TRUE(same_bits(b[at], b0[at] / d)) << (left ? "left" : "right") << (daz ? " DAZ" : "") << " " << y;
        differs |= !same_bits(b0[at] / d, b0[at] * (1.0 / d));
      }
      EXPECT_TRUE(differs) << "values do not tell division from reciprocals";
    }
}

#endif  // ZMT_BITS == 64

}  // namespace
