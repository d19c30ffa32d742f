// The tx set's triangular solve (64-bit earlier program), called directly:
// the sixteen letter cases against a plain reference over the panel,
// step and block edges; the left-side block solvers bit for bit against a
// scalar model of their sums (the peel decided by the solved segment's
// first address, the lane arrangement of each loop), with B at every
// address class and the operands ending at an unreadable page; a subnormal
// diagonal diverts the whole call to the unpacked solve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "blas/kernel/tx/tx_trsm.h"
#include "support/host_cpu.h"
#include "support/page_end.h"
#include "support/spread_values.h"
#include "tests/blas/kernel/tx/prev/tx_test_support.h"

extern "C" {
void zmt_blas_tx_xdtrsm(const char* side, const char* uplo, const char* transa, const char* diag,
                        const zmt_int* m, const zmt_int* n, const double* alpha, const double* a,
                        const zmt_int* lda, double* b, const zmt_int* ldb, zmt_strlen, zmt_strlen,
                        zmt_strlen, zmt_strlen);
void zmt_blas_tx_dtrsm_l1(const char* side, const char* uplo, const char* transa,
                          const char* diag, const zmt_int* m, const zmt_int* n,
                          const double* alpha, const double* a, const zmt_int* lda, double* b,
                          const zmt_int* ldb, zmt_strlen, zmt_strlen, zmt_strlen, zmt_strlen);
void zmt_blas_tx_dtrsm_l2(const char* side, const char* uplo, const char* transa,
                          const char* diag, const zmt_int* m, const zmt_int* n,
                          const double* alpha, const double* a, const zmt_int* lda, double* b,
                          const zmt_int* ldb, zmt_strlen, zmt_strlen, zmt_strlen, zmt_strlen);
void zmt_blas_tx_dtrsm_pst(const char* side, const char* uplo, const char* transa,
                           const char* diag, const zmt_int* m, const zmt_int* n,
                           const double* alpha, const double* a, const zmt_int* lda, double* b,
                           const zmt_int* ldb, zmt_strlen, zmt_strlen, zmt_strlen, zmt_strlen);
}

namespace {

using tx_test::bits;
using tx_test::i64;

// A well-conditioned triangle (both halves filled: the solve must read only
// its own), diagonal 1.5 .. 2.5, off-diagonal values of size about 1/k.
std::vector<double> triangle(i64 k, i64 lda, unsigned seed) {
  std::vector<double> a = zmt_test::spread_values(static_cast<std::size_t>(lda * k), seed);
  for (double& v : a) v = std::fmod(v, 1.0) / static_cast<double>(k);
  for (i64 i = 0; i < k; ++i) a[i + i * lda] = 2.0 + 0.5 * std::sin(static_cast<double>(i));
  return a;
}

// op(A)*X = alpha*B or X*op(A) = alpha*B, solved plainly.
std::vector<double> reference(bool left, bool upper, bool trans, bool unit, i64 m, i64 n,
                              double alpha, const std::vector<double>& a, i64 lda,
                              std::vector<double> b, i64 ldb) {
  const i64 k = left ? m : n;
  // Element (i, j) of op(A), within the triangle named by uplo.
  const auto op = [&](i64 i, i64 j) {
    const i64 r = trans ? j : i, c = trans ? i : j;
    if (r == c) return unit ? 1.0 : a[r + c * lda];
    if (upper ? r > c : r < c) return 0.0;
    return a[r + c * lda];
  };
  for (double& v : b) v *= alpha;
  // op(A) is upper triangular when upper != trans.
  const bool op_upper = upper != trans;
  if (left) {
    for (i64 j = 0; j < n; ++j)
      for (i64 t = 0; t < k; ++t) {
        const i64 i = op_upper ? k - 1 - t : t;
        double s = b[i + j * ldb];
        for (i64 l = 0; l < k; ++l)
          if (l != i && (op_upper ? l > i : l < i)) s -= op(i, l) * b[l + j * ldb];
        b[i + j * ldb] = s / op(i, i);
      }
  } else {
    // X*op(A) = B: column j of X from the columns solved before it.
    for (i64 t = 0; t < k; ++t) {
      const i64 j = op_upper ? t : k - 1 - t;
      for (i64 i = 0; i < m; ++i) {
        double s = b[i + j * ldb];
        for (i64 l = 0; l < k; ++l)
          if (l != j && (op_upper ? l < j : l > j)) s -= b[i + l * ldb] * op(l, j);
        b[i + j * ldb] = s / op(j, j);
      }
    }
  }
  return b;
}

void expect_close(const std::vector<double>& got, const std::vector<double>& want, i64 m, i64 n,
                  i64 ldb, const std::string& what) {
  double worst = 0.0;
  for (i64 j = 0; j < n; ++j)
    for (i64 i = 0; i < m; ++i) {
      const double w = want[i + j * ldb], g = got[i + j * ldb];
      worst = std::max(worst, std::fabs(g - w) / (1.0 + std::fabs(w)));
    }
  EXPECT_LT(worst, 1e-12) << what;
  // Rows past m in each column are never written.
  for (i64 j = 0; j < n; ++j)
    for (i64 i = m; i < ldb; ++i)
      ASSERT_EQ(bits(got[i + j * ldb]), bits(want[i + j * ldb])) << what << " wrote past m";
}

struct Shape {
  char side;
  i64 m, n;
};

TEST(TxTrsm, SixteenCasesAgainstTheReference) {
  TX_NEEDS_SSE3();
  std::vector<Shape> shapes;
  for (i64 m : {1, 15, 16, 17, 64, 65, 100, 129}) shapes.push_back({'L', m, m < 64 ? 1025 : 40});
  shapes.push_back({'L', 129, 1025});
  for (i64 n : {256, 257}) shapes.push_back({'R', 1025, n});
  shapes.push_back({'R', 30, 300});
  for (const Shape& s : shapes)
    for (char uplo : {'U', 'l'})
      for (char trans : {'N', 't', 'C'})
        for (char diag : {'N', 'u'}) {
          if (trans == 'C' && (s.m > 200 || s.n > 200)) continue;
          const bool left = s.side == 'L';
          const i64 k = left ? s.m : s.n, lda = k + 3, ldb = s.m + 2;
          const std::vector<double> a = triangle(k, lda, 11);
          const std::vector<double> b0 = zmt_test::spread_values(
              static_cast<std::size_t>(ldb * s.n), 12);
          std::vector<double> b = b0;
          const double alpha = -0.75;
          const char side = left ? 'l' : 'R';
          zmt_blas_tx_xdtrsm(&side, &uplo, &trans, &diag, &s.m, &s.n, &alpha, a.data(), &lda,
                             b.data(), &ldb, 1, 1, 1, 1);
          const auto want = reference(left, uplo == 'U', trans != 'N', diag == 'u', s.m, s.n,
                                      alpha, a, lda, b0, ldb);
          // The reference scales the rows past m too: keep them as they were.
          std::vector<double> w = want;
          for (i64 j = 0; j < s.n; ++j)
            for (i64 i = s.m; i < ldb; ++i) w[i + j * ldb] = b0[i + j * ldb];
          expect_close(b, w, s.m, s.n, ldb,
                       std::string(1, side) + uplo + trans + diag + " m=" + std::to_string(s.m) +
                           " n=" + std::to_string(s.n));
        }
}

TEST(TxTrsm, QuickReturnsAlphaZeroAndTheSubnormalDiversion) {
  TX_NEEDS_SSE3();
  const i64 m = 20, n = 9, lda = 22, ldb = 21;
  std::vector<double> a = triangle(m, lda, 4);
  // Room for both sides' shapes (20 x 9 and 9 x 20).
  const std::vector<double> b0 = zmt_test::spread_values(static_cast<std::size_t>(ldb * m), 5);
  // n = 0: nothing written, whatever alpha.
  {
    std::vector<double> b = b0;
    const i64 zero = 0;
    const double alpha = 0.0;
    zmt_blas_tx_xdtrsm("L", "U", "N", "N", &m, &zero, &alpha, a.data(), &lda, b.data(), &ldb, 1,
                       1, 1, 1);
    EXPECT_EQ(b, b0);
  }
  // alpha 0: B becomes +0 and infinities in A do not reach it.
  {
    std::vector<double> an = a, b = b0;
    an[1 + 3 * lda] = INFINITY;
    const double alpha = 0.0;
    zmt_blas_tx_xdtrsm("L", "U", "N", "N", &m, &n, &alpha, an.data(), &lda, b.data(), &ldb, 1, 1,
                       1, 1);
    for (i64 j = 0; j < n; ++j)
      for (i64 i = 0; i < m; ++i) EXPECT_EQ(bits(b[i + j * ldb]), 0u);
  }
  // A subnormal on the diagonal (non-unit): the unpacked solve's bits, both
  // sides; a unit diagonal ignores it.
  a[7 + 7 * lda] = 4.9e-320;
  for (char side : {'L', 'R'})
    for (char uplo : {'U', 'L'}) {
      const i64 mm = side == 'L' ? m : n, nn = side == 'L' ? n : m;
      std::vector<double> got = b0, want = b0;
      const double alpha = 1.5;
      zmt_blas_tx_xdtrsm(&side, &uplo, "T", "N", &mm, &nn, &alpha, a.data(), &lda, got.data(),
                         &ldb, 1, 1, 1, 1);
      zmt_blas_tx_dtrsm_pst(&side, &uplo, "T", "N", &mm, &nn, &alpha, a.data(), &lda, want.data(),
                            &ldb, 1, 1, 1, 1);
      for (std::size_t e = 0; e < got.size(); ++e)
        ASSERT_EQ(bits(got[e]), bits(want[e])) << side << uplo << " element " << e;
    }
}

// Levels 1 and 2 of the blocked path take the right side only: with side
// "L" (either case) they return at once. A holds NaNs and infinities and B a
// pattern, so any solve or GEMM update would change B's bits; the right side
// on the same operands does change them (the guard is live).
TEST(TxTrsm, BlockedLevelsReturnAtOnceOnTheLeftSide) {
  TX_NEEDS_SSE3();
  using Level = decltype(&zmt_blas_tx_dtrsm_l1);
  const struct {
    Level fn;
    const char* name;
  } levels[] = {{zmt_blas_tx_dtrsm_l1, "dtrsm_l1"}, {zmt_blas_tx_dtrsm_l2, "dtrsm_l2"}};
  const i64 m = 70, n = 150, lda = n + 1, ldb = m + 3;
  std::vector<double> a(static_cast<std::size_t>(lda * n));
  for (std::size_t e = 0; e < a.size(); ++e) a[e] = e % 3 ? NAN : -INFINITY;
  const std::vector<double> b0 = zmt_test::spread_values(static_cast<std::size_t>(ldb * n), 21);
  const double alpha = 1.0;
  for (const auto& lv : levels)
    for (char side : {'L', 'l', 'R'})
      for (char uplo : {'U', 'L'})
        for (char trans : {'N', 'T'})
          for (char diag : {'N', 'U'}) {
            std::vector<double> b = b0;
            lv.fn(&side, &uplo, &trans, &diag, &m, &n, &alpha, a.data(), &lda, b.data(), &ldb, 1,
                  1, 1, 1);
            std::size_t changed = 0;
            for (std::size_t e = 0; e < b.size(); ++e) changed += bits(b[e]) != bits(b0[e]);
            const std::string what =
                std::string(lv.name) + " " + side + uplo + trans + diag;
            if (side == 'R')
              EXPECT_GT(changed, 0u) << what << ": the right side must solve";
            else
              EXPECT_EQ(changed, 0u) << what << ": side L must leave B alone";
          }
}

// ---- block solvers -----------------------------------------------------------

// Where the solver's B lies: the address class of element (i, j) decides
// the peel and whether a loop runs in vectors. The model itself works on an
// aligned copy of B.
struct b_place {
  std::uintptr_t base;  // byte address of the solver's B(0, 0)
  i64 ldb;
  // 0: on a 16-byte boundary, 1: 8 past one, -1: not a multiple of 8.
  int phase(i64 i, i64 j) const {
    const std::uintptr_t u = base + 8 * static_cast<std::uintptr_t>(i + j * ldb);
    return u % 8 ? -1 : (u % 16 ? 1 : 0);
  }
};

// Two-lane partial sums of the transposed solvers, written from their rules:
// s - sum of terms over the solved segment, with the peel and blocks decided
// by the segment's first element in the reference column.
template <class Term>
double model_sum(double s, i64 len, int ph, int width, int form, Term term) {
  // form 0: one vector per result (width 2); 1: four vectors, one per pair
  // of a step of eight; 2 and 3: the first / second row of a pair.
  if (ph < 0 || len < ph + width) {
    for (i64 l = 0; l < len; ++l) s -= term(l);
    return s;
  }
  i64 l = 0;
  if (ph == 1) s -= term(0), l = 1;
  double lo[4] = {s, 0, 0, 0}, hi[4] = {0, 0, 0, 0};
  for (; l + width <= len; l += width)
    for (int q = 0; q < width / 2; ++q) {
      const int v = form == 1 ? q : form == 3 ? q % 2 : 0;
      lo[v] -= term(l + 2 * q);
      hi[v] -= term(l + 2 * q + 1);
    }
  if (form == 1) s = ((lo[0] + lo[1]) + (lo[2] + lo[3])) + ((hi[0] + hi[1]) + (hi[2] + hi[3]));
  else if (form == 3) s = (lo[0] + lo[1]) + (hi[0] + hi[1]);
  else s = lo[0] + hi[0];
  for (; l < len; ++l) s -= term(l);
  return s;
}

void model_transposed(bool upper, bool unit, i64 m, i64 n, const double* a, i64 lda, double* b,
                      const b_place& at) {
  const i64 ldb = at.ldb;
  const auto A = [&](i64 i, i64 j) { return a[i + j * lda]; };
  const auto B = [&](i64 i, i64 j) -> double& { return b[i + j * ldb]; };
  const auto dv = [&](double x, i64 r) { return unit ? x : x / A(r, r); };
  if (m % 2) {
    for (i64 c = 0; c < n; ++c)
      for (i64 t = 0; t < m; ++t) {
        const i64 r = upper ? t : m - 1 - t, s0 = upper ? 0 : r + 1, len = upper ? r : m - 1 - r;
        B(r, c) = dv(model_sum(B(r, c), len, at.phase(s0, c), 8, 1,
                               [&](i64 l) { return A(s0 + l, r) * B(s0 + l, c); }),
                     r);
      }
    return;
  }
  for (i64 c = 0; c < n; ++c)
    for (i64 t = 0; t < m; t += 2) {
      const i64 r = upper ? t : m - 2 - t, s0 = upper ? 0 : r + 2, len = upper ? r : m - 2 - r;
      const bool group = c < n / 4 * 4;
      const int ph = at.phase(s0, group ? c / 4 * 4 + 3 : c);
      const int width = group ? 2 : 8;
      // lut solves row r first, llt row r + 1.
      const int form_r = group ? 0 : (upper ? 2 : 3), form_r1 = group ? 0 : (upper ? 3 : 2);
      double u = model_sum(B(r, c), len, ph, width, form_r,
                           [&](i64 l) { return A(s0 + l, r) * B(s0 + l, c); });
      double v = model_sum(B(r + 1, c), len, ph, width, form_r1,
                           [&](i64 l) { return A(s0 + l, r + 1) * B(s0 + l, c); });
      if (upper) {
        B(r, c) = dv(u, r);
        B(r + 1, c) = dv(v - B(r, c) * A(r, r + 1), r + 1);
      } else {
        B(r + 1, c) = dv(v, r + 1);
        B(r, c) = dv(u - B(r + 1, c) * A(r + 1, r), r);
      }
    }
}

// The update solvers subtract each solved value element by element, so
// rows taken one at a time in solve order give their bits.
void model_update(bool upper, bool unit, i64 m, i64 n, const double* a, i64 lda, double* b,
                  i64 ldb) {
  const auto A = [&](i64 i, i64 j) { return a[i + j * lda]; };
  for (i64 c = 0; c < n; ++c) {
    double* x = b + c * ldb;
    for (i64 t = 0; t < m; ++t) {
      const i64 r = upper ? m - 1 - t : t;
      if (!unit) x[r] = x[r] / A(r, r);
      for (i64 l = upper ? 0 : r + 1; l < (upper ? r : m); ++l) x[l] = x[l] - x[r] * A(l, r);
    }
  }
}

struct BlockSolver {
  void (*fn)(ZMT_TX_TRSM_BLOCK_ARGS);
  bool upper, transposed;
  const char* name;
};
const BlockSolver kBlockSolvers[] = {{zmt_blas_tx_dtrsm_lut, true, true, "lut"},
                                     {zmt_blas_tx_dtrsm_llt, false, true, "llt"},
                                     {zmt_blas_tx_dtrsm_lun, true, false, "lun"},
                                     {zmt_blas_tx_dtrsm_lln, false, false, "lln"}};

// The model's result for a B of ldb x n values at byte address base.
std::vector<double> modelled(const BlockSolver& sv, bool unit, i64 m, i64 n, const double* a,
                             i64 lda, std::vector<double> b, i64 ldb, std::uintptr_t base) {
  if (sv.transposed) model_transposed(sv.upper, unit, m, n, a, lda, b.data(), {base, ldb});
  else model_update(sv.upper, unit, m, n, a, lda, b.data(), ldb);
  return b;
}

// Every loop form and address class: B at 0, 8 and 4 bytes past a 16-byte
// boundary (the last one keeps every loop scalar), odd and even ldb (the
// group's first three columns then share the fourth's alignment or not),
// A at 0 or 8 bytes past one; the bytes around B stay as they were.
TEST(TxTrsmBlockSolvers, BitForBitAgainstTheModel) {
  TX_NEEDS_SSE3();
  for (const BlockSolver& sv : kBlockSolvers)
    for (i64 m : {0, 1, 2, 15, 16, 24, 31, 32})
      for (i64 n : {0, 3, 4, 7, 8})
        for (i64 ldb : {m + 2, m + 3})
          for (std::size_t boff : {0u, 8u, 4u})
            for (i64 aoff : {0, 1})
              for (const char* diag : {"N", "u", "U"}) {
                const i64 lda = m + 1;
                std::vector<double> abuf(static_cast<std::size_t>(aoff + lda * std::max<i64>(m, 1)));
                const std::vector<double> tri = triangle(std::max<i64>(m, 1), lda, 21);
                std::copy(tri.begin(), tri.end(), abuf.begin() + aoff);
                const double* a = abuf.data() + aoff;
                const bool unit = diag[0] != 'N';
                if (unit && m > 0) abuf[static_cast<std::size_t>(aoff)] = NAN;  // never read
                const std::size_t count = static_cast<std::size_t>(ldb * n);
                const std::vector<double> b0 = zmt_test::spread_values(count, 22);
                // B inside a larger buffer (16-byte aligned), at boff bytes.
                std::vector<double> raw(count + 2, 7.25);
                char* base = reinterpret_cast<char*>(raw.data()) + boff;
                if (count) std::memcpy(base, b0.data(), count * sizeof(double));
                std::vector<double> want_raw = raw;
                const std::vector<double> want =
                    modelled(sv, unit, m, n, a, lda, b0, ldb, reinterpret_cast<std::uintptr_t>(base));
                if (count)
                  std::memcpy(reinterpret_cast<char*>(want_raw.data()) + boff, want.data(),
                              count * sizeof(double));
                sv.fn(diag, &m, &n, a, &lda, reinterpret_cast<double*>(base), &ldb);
                for (std::size_t e = 0; e < raw.size(); ++e)
                  ASSERT_EQ(bits(raw[e]), bits(want_raw[e]))
                      << sv.name << " m=" << m << " n=" << n << " ldb=" << ldb << " boff=" << boff
                      << " aoff=" << aoff << " diag=" << diag << " word " << e;
              }
}

// A and B each end where an unreadable page begins (A's last column and
// B's last column are the operands' last readable doubles).
TEST(TxTrsmBlockSolvers, OperandsEndingAtAnUnreadablePage) {
  TX_NEEDS_SSE3();
  for (const BlockSolver& sv : kBlockSolvers)
    for (i64 m : {15, 16, 32})
      for (i64 n : {5, 6}) {
        const i64 lda = m, ldb = m;
        const std::size_t ac = static_cast<std::size_t>(lda * m), bc = static_cast<std::size_t>(ldb * n);
        zmt_test::page_end pa(ac), pb(bc);
        ASSERT_TRUE(pa.end() && pb.end());
        const std::vector<double> tri = triangle(m, lda, 31);
        const std::vector<double> b0 = zmt_test::spread_values(bc, 32);
        std::copy(tri.begin(), tri.end(), pa.last(ac));
        std::copy(b0.begin(), b0.end(), pb.last(bc));
        double* b = pb.last(bc);
        const std::vector<double> want = modelled(sv, false, m, n, pa.last(ac), lda, b0, ldb,
                                                  reinterpret_cast<std::uintptr_t>(b));
        sv.fn("N", &m, &n, pa.last(ac), &lda, b, &ldb);
        for (std::size_t e = 0; e < bc; ++e)
          ASSERT_EQ(bits(b[e]), bits(want[e])) << sv.name << " m=" << m << " n=" << n << " element " << e;
      }
}

}  // namespace
