// The avx set's unpacked GEMM, C scaling and small-matrix members: against
// scalar models of their orders of operations, bit for bit, and against the
// plain reference.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/blas/kernel/avx/avx_gemm_test.h"
#include "tests/blas/models/gemm_reference.h"

// Checks the avx routines that work on unpacked matrices by redoing their arithmetic in scalar
// code, in the same order, so that each rounding matches. For the general routine, pst_model walks
// C element by element and, when A is transposed, hands the products to one of the tn_ or tt_
// functions, chosen by the element's row and column. The small-matrix test builds its expected C
// in place, the scaling test takes the def set declared here as its standard, and the dispatcher
// is compared with direct calls to the members. Results mostly meet in expect_same, which compares
// the whole storage of C.
ZMT_KSET_DECLARE_SET(def)

namespace {

using gemm_reference::c_block;
using gemm_reference::operand;
using gemm_reference::spread;
using gemm_reference::transposed;
using zmt_test::kInf;
using zmt_test::kNaN;
using zmt_test::same_bits;

using dot_fn = std::function<double(zmt_int)>;  // x(l) = A(l, i)*b(l, j)

// Dot products of the transposed-A cases, lane by lane as the vector code
// forms them.
double lanes_reduce(const double v[4]) { return (v[0] + v[2]) + (v[1] + v[3]); }

// Sums the first column of a pair in a TN product. Groups of four alternate between two
// accumulators: in each block of 16, offsets 0-3 and 8-11 go to P, 4-7 and 12-15 to Q. Below k =
// 16 no block runs and the sum is purely sequential.
double tn_pair_first(zmt_int k, const dot_fn& x) {
  double P[4] = {0, 0, 0, 0}, Q[4] = {0, 0, 0, 0};
  zmt_int l = 0;
  for (; k - l >= 16; l += 16)
    for (int blk = 0; blk < 4; ++blk)
      for (int q = 0; q < 4; ++q) {
        double* acc = blk % 2 == 0 ? P : Q;
        acc[q] = acc[q] + x(l + 4 * blk + q);
      }
  double v[4];
  for (int q = 0; q < 4; ++q) v[q] = P[q] + Q[q];
  double s = lanes_reduce(v);
  // Up to 15 leftover products are added one by one after the lanes are reduced. With k = 17 that
  // is x(16) alone.
  for (; l < k; ++l) s = s + x(l);
  return s;
}
// The second column of a pair has a single accumulator, so lane 0 takes offsets 0, 4, 8 and 12 in
// turn. Its rounding can therefore differ from the first column's for the same products.
double tn_pair_second(zmt_int k, const dot_fn& x) {
  double R[4] = {0, 0, 0, 0};
  zmt_int l = 0;
  for (; k - l >= 16; l += 16)
    for (int t = 0; t < 16; ++t) R[t % 4] = R[t % 4] + x(l + t);
  double s = lanes_reduce(R);
  for (; l < k; ++l) s = s + x(l);
  return s;
}
// Works in steps of 4 instead of 16, so k = 7 already uses the lanes once and leaves three
// products for the tail.
double tn_lone_grouped_row(zmt_int k, const dot_fn& x) {
  double acc[4] = {0, 0, 0, 0};
  zmt_int l = 0;
  for (; k - l >= 4; l += 4)
    for (int q = 0; q < 4; ++q) acc[q] = acc[q] + x(l + q);
  double s = lanes_reduce(acc);
  for (; l < k; ++l) s = s + x(l);
  return s;
}
// Each group of four in a block of 16 has its own accumulator.
double tn_lone_single_row(zmt_int k, const dot_fn& x) {
  double acc[4][4] = {};
  zmt_int l = 0;
  for (; k - l >= 16; l += 16)
    for (int t = 0; t < 16; ++t) acc[t / 4][t % 4] = acc[t / 4][t % 4] + x(l + t);
  double v[4];
  // The accumulators are joined in pairs, (0 + 1) + (2 + 3); a running sum over the four could
  // round differently.
  for (int q = 0; q < 4; ++q) v[q] = (acc[0][q] + acc[1][q]) + (acc[2][q] + acc[3][q]);
  double s = lanes_reduce(v);
  for (; l < k; ++l) s = s + x(l);
  return s;
}
// Each group of four is summed from its highest index down before it joins s. For k = 6 that is
// ((x3 + x2) + x1) + x0, then x4, then x5.
double tt_pair(zmt_int k, const dot_fn& x) {
  double s = 0;
  zmt_int l = 0;
  for (; k - l >= 4; l += 4) s = s + (((x(l + 3) + x(l + 2)) + x(l + 1)) + x(l));
  for (; l < k; ++l) s = s + x(l);
  return s;
}
// Sums groups of four in rising index order first, then adds the group sums in two-lane
// accumulators. With k = 70 there are 17 groups: two rounds of eight, one single group, then
// products 68 and 69.
double tt_lone(zmt_int k, const dot_fn& x) {
  const zmt_int g = k / 4;
  std::vector<double> P(static_cast<std::size_t>(g));
  for (zmt_int q = 0; q < g; ++q) P[q] = ((x(4 * q) + x(4 * q + 1)) + x(4 * q + 2)) + x(4 * q + 3);
  double X[2] = {0, 0}, Y[2] = {0, 0};
  zmt_int q = 0;
  for (; g - q >= 8; q += 8)
    for (int h = 0; h < 8; h += 2) {
      // Group pairs alternate: X takes groups 0, 1, 4 and 5 of each eight, Y takes 2, 3, 6 and 7.
      double* acc = h % 4 == 0 ? X : Y;
      acc[0] = acc[0] + P[q + h];
      acc[1] = acc[1] + P[q + h + 1];
    }
  double s = (X[0] + Y[0]) + (X[1] + Y[1]);
  if (g - q >= 2) {
    // The sum so far enters lane 0 before the remaining pairs are added, not after them. For k =
    // 28 there are 7 groups and no round of eight: lane 0 takes groups 0, 2, 4, lane 1 takes 1, 3,
    // 5, and group 6 follows below.
    double Z[2] = {s, 0};
    for (; g - q >= 2; q += 2) Z[0] = Z[0] + P[q], Z[1] = Z[1] + P[q + 1];
    s = Z[0] + Z[1];
  }
  if (q < g) s = s + P[q];
  for (zmt_int l = 4 * g; l < k; ++l) s = s + x(l);
  return s;
}

// The whole unpacked GEMM, element by element.
void pst_model(bool ta, bool tb, zmt_int m, zmt_int n, zmt_int k, double alpha, operand& a,
               operand& b, double beta, c_block& c) {
  for (zmt_int j = 0; j < n; ++j)
    for (zmt_int i = 0; i < m; ++i) {
      double& cij = c.at(i, j);
      if (!ta) {
        // Scaling comes before any product is added. A zero beta stores 0 without reading C, so an
        // old NaN disappears.
        if (beta == 0.0) cij = 0.0;
        else if (beta != 1.0) cij = beta * cij;
        zmt_int l = 0;
        // Alpha is multiplied into b before a. The steps of four, two and one still add the
        // products strictly left to right, so k = 7 runs as 4 + 2 + 1 with the same result as a
        // simple loop.
        for (; k - l >= 4; l += 4)
          cij = (((cij + (alpha * b.at(l, j)) * a.at(i, l)) + (alpha * b.at(l + 1, j)) * a.at(i, l + 1)) +
                 (alpha * b.at(l + 2, j)) * a.at(i, l + 2)) + (alpha * b.at(l + 3, j)) * a.at(i, l + 3);
        for (; k - l >= 2; l += 2)
          cij = (cij + (alpha * b.at(l, j)) * a.at(i, l)) + (alpha * b.at(l + 1, j)) * a.at(i, l + 1);
        if (l < k) cij = cij + (alpha * b.at(l, j)) * a.at(i, l);
        continue;
      }
      const dot_fn x = [&](zmt_int l) { return a.at(i, l) * b.at(l, j); };
      // Columns go in pairs, and only an odd n leaves its last column alone: for n = 5 that is
      // column 4.
      const bool lone = j == n - 1 && n % 2 == 1;
      double s;
      // In the lone TN column, rows in full groups of four use a different order from the rest.
      // For m = 6, rows 0 to 3 are grouped and rows 4 and 5 are single.
      if (!tb)
        s = !lone ? (j % 2 == 0 ? tn_pair_first(k, x) : tn_pair_second(k, x))
                  : (i < m / 4 * 4 ? tn_lone_grouped_row(k, x) : tn_lone_single_row(k, x));
      else
        s = lone ? tt_lone(k, x) : tt_pair(k, x);
      // Alpha is applied once, to the finished sum, unlike in the case without transposed A. There
      // is no shortcut for k = 0: s is then 0 and the line still runs.
      cij = beta == 0.0 ? alpha * s : beta * cij + alpha * s;
    }
}

void expect_same(const c_block& got, const c_block& want, const std::string& what) {
  // Runs over all of v, so a change in cells outside the m rows fails too.
  for (std::size_t i = 0; i < want.v.size(); ++i)
    ASSERT_TRUE(same_bits(got.v[i], want.v[i])) << what << " at " << i % want.ld << "," << i / want.ld
                                                << " got " << got.v[i] << " want " << want.v[i];
}

TEST(AvxUnpacked, EveryLetterCaseFollowsItsOrderOfOperations) {
  AVX_OR_SKIP();
  // k 15, 16, 17 cross the sixteen-index blocks of TN; k 28, 32, 36 give the
  // TT lone column 7, 8 and 9 groups of four; k 1..7 the pair and single
  // tails; odd n and odd m the lone column and the single rows.
  int salt = 0;
  for (const auto& letters : gemm_reference::kLetterPairs)
    for (zmt_int m : {1, 6, 9})
      for (zmt_int n : {1, 4, 5})
        for (zmt_int k : {0, 1, 2, 3, 5, 7, 15, 16, 17, 28, 32, 36, 70})
          for (double beta : {0.0, 1.0, -1.3, kNaN}) {
            ++salt;
            const bool ta = transposed(letters[0]), tb = transposed(letters[1]);
            operand a(m, k, ta, 1, salt), b(k, n, tb, 2, salt + 1);
            c_block in(m, n, salt + 2);
            spread(a, salt);
            spread(b, salt + 1);
            spread(in, salt + 2);
            // The model stores zero over this NaN, so a routine that multiplied C by a zero beta
            // would be caught.
            if (beta == 0.0) in.at(0, 0) = kNaN;
            c_block got = in, want = in;
            // Each third case takes -3.0. The beta loop has four entries, so each beta meets both
            // alphas as k advances.
            const double alpha = salt % 3 ? 0.7 : -3.0;
            gemm_reference::pst(zmt_blas_avx_dgemm_pst, letters[0], letters[1], m, n, k, alpha, a, b, beta, got);
            pst_model(ta, tb, m, n, k, alpha, a, b, beta, want);
            expect_same(got, want, std::string(letters[0]) + letters[1] + " m" + std::to_string(m) + " n" +
                                       std::to_string(n) + " k" + std::to_string(k) + " beta " + std::to_string(beta));
            if (HasFatalFailure()) return;
          }
}

TEST(AvxUnpacked, MatchesThePlainReferenceAndNeverShortCutsAlpha) {
  AVX_OR_SKIP();
  gemm_reference::check_gemm_shapes(zmt_blas_avx_dgemm_pst, {1, 3, 8, 17}, {0, 1, 4, 9, 33}, {1, 2, 5});
  gemm_reference::check_gemm_alpha(zmt_blas_avx_dgemm_pst);
}

TEST(AvxMscale, GivesTheBaselineSetsValuesElementForElement) {
  AVX_OR_SKIP();
  for (double beta : {0.0, -0.0, 1.0, -3.5, kNaN})
    for (auto [m, n] : {std::pair<zmt_int, zmt_int>{1, 1}, {3, 5}, {13, 4}, {17, 9}, {40, 1}}) {
      c_block c(m, n, 3);
      // The def result decides what a zero beta does to NaN and infinity; no rule is written out
      // here. In the 1 x 1 shape both land on the same cell and the infinity stays.
      c.at(0, 0) = kNaN;
      c.at(m - 1, n - 1) = kInf;
      c_block mine = c, base = c;
      zmt_blas_avx_dgemm_mscale(&m, &n, &beta, mine.v.data(), &mine.ld);
      zmt_blas_def_dgemm_mscale(&m, &n, &beta, base.v.data(), &base.ld);
      expect_same(mine, base, "beta " + std::to_string(beta) + " m" + std::to_string(m));
      mine.expect_guards_kept("mscale");
    }
}

using sm_fn = void (*)(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen);
// The member for depth K sits at index K - 1.
const sm_fn kMembers[10] = {zmt_blas_avx_dgemm_sm_01, zmt_blas_avx_dgemm_sm_02, zmt_blas_avx_dgemm_sm_03,
                            zmt_blas_avx_dgemm_sm_04, zmt_blas_avx_dgemm_sm_05, zmt_blas_avx_dgemm_sm_06,
                            zmt_blas_avx_dgemm_sm_07, zmt_blas_avx_dgemm_sm_08, zmt_blas_avx_dgemm_sm_09,
                            zmt_blas_avx_dgemm_sm_10};

void call_sm(sm_fn f, const char* ta, const char* tb, zmt_int m, zmt_int n, zmt_int k, double alpha,
             operand& a, operand& b, double beta, c_block& c) {
  f(ta, tb, &m, &n, &k, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld, &beta, c.v.data(), &c.ld, 1, 1);
}

TEST(AvxSmall, EveryMemberAddsItsProductsInTheOrderOfItsVariant) {
  AVX_OR_SKIP();
  int salt = 0;
  for (int K = 1; K <= 10; ++K)
    for (const auto& letters : gemm_reference::kLetterPairs)
      for (auto [m, n] : {std::pair<zmt_int, zmt_int>{20, 3}, {19, 2}, {5, 1}, {37, 5}})
        for (double alpha : {1.0, 3.0, kNaN}) {
          ++salt;
          const bool ta = transposed(letters[0]), tb = transposed(letters[1]);
          operand a(m, K, ta, 2, salt), b(K, n, tb, 1, salt + 1);
          c_block in(m, n, salt + 2);
          spread(a, salt);
          spread(b, salt + 1);
          spread(in, salt + 2);
          c_block got = in, want = in;
          // The k argument only matters when 0: a member forms its own K terms.
          call_sm(kMembers[K - 1], letters[0], letters[1], m, n, K == 10 ? 3 : K, alpha, a, b, 1.0, got);
          for (zmt_int j = 0; j < n; ++j)
            for (zmt_int i = 0; i < m; ++i) {
              double& c = want.at(i, j);
              // Three orders are possible. For K = 2, alpha 1 gives (c + a0*b0) + a1*b1, and alpha
              // 3 gives c + 3*(a0*b0 + a1*b1). Only depth one with another alpha multiplies alpha
              // into b first. A NaN alpha counts as unequal to 1.
              if (K == 1 && alpha != 1.0) {
                c = c + (alpha * b.at(0, j)) * a.at(i, 0);
              } else if (alpha == 1.0) {
                for (int l = 0; l < K; ++l) c = c + a.at(i, l) * b.at(l, j);
              } else {
                // The sum starts from the first product and not from +0, so a sum of -0 products
                // keeps its sign.
                double s = a.at(i, 0) * b.at(0, j);
                for (int l = 1; l < K; ++l) s = s + a.at(i, l) * b.at(l, j);
                c = c + alpha * s;
              }
            }
          expect_same(got, want, "sm_" + std::to_string(K) + " " + letters[0] + letters[1] + " m" +
                                     std::to_string(m) + " n" + std::to_string(n) + " alpha " + std::to_string(alpha));
          got.expect_guards_kept("sm");
          if (HasFatalFailure()) return;
        }
}

TEST(AvxSmall, QuickReturnsAndTheAlphaZeroPath) {
  AVX_OR_SKIP();
  operand a(6, 4, false, 0, 1), b(4, 5, false, 0, 2);
  // A product formed in spite of a zero alpha would turn row 2 into NaN through 0 * infinity.
  a.at(2, 1) = kInf;
  const c_block in = [] {
    c_block c(6, 5, 3);
    c.at(0, 0) = kNaN;
    return c;
  }();
  // With alpha or k zero, only beta acts on C. With both nonzero and beta other than 1, the member
  // must leave C alone, as the last three cases show: it adds products only when beta is 1.
  const struct {
    double alpha, beta;
    zmt_int k;
    int effect;  // 0 untouched, 1 zeroed, 2 scaled by beta
  } cases[] = {{0.0, 1.0, 4, 0}, {2.0, 1.0, 0, 0}, {0.0, 0.0, 4, 1}, {-0.0, 0.5, 4, 2},
               {2.0, 0.5, 0, 2}, {2.0, 0.0, 4, 0}, {2.0, 0.5, 4, 0}, {2.0, kNaN, 4, 0}};
  for (const auto& cs : cases) {
    c_block c = in;
    call_sm(zmt_blas_avx_dgemm_sm_04, "N", "N", 6, 5, cs.k, cs.alpha, a, b, cs.beta, c);
    for (zmt_int j = 0; j < 5; ++j)
      for (zmt_int i = 0; i < 6; ++i) {
        const double was = in.v[i + j * in.ld];
        const double want = cs.effect == 0 ? was : cs.effect == 1 ? 0.0 : cs.beta * was;
        ASSERT_TRUE(same_bits(c.at(i, j), want)) << cs.alpha << " " << cs.beta << " " << cs.k;
      }
  }
  // Alpha and beta are zero here, which would clear C if the shape were not tested first.
  for (auto [m, n] : {std::pair<zmt_int, zmt_int>{0, 5}, {6, 0}, {-1, 5}, {6, -2}}) {
    c_block c = in;
    call_sm(zmt_blas_avx_dgemm_sm_04, "N", "N", m, n, 4, 0.0, a, b, 0.0, c);
    expect_same(c, in, "empty shape");
  }
}

TEST(AvxSmall, DispatcherPicksTheMemberOfTheDepth) {
  AVX_OR_SKIP();
  for (zmt_int k : {-3, 0, 1, 2, 7, 10, 11}) {
    // Depths above 10 have no member and must leave C as it was, hence K = 0. Depths of zero or
    // below go to the member for depth two.
    const zmt_int K = k > 10 ? 0 : (k == 1 ? 1 : (k <= 0 ? 2 : k));
    // The operands hold ten depths whatever k is, so any member the dispatcher picks has all its
    // terms in storage.
    operand a(5, 10, false, 0, 4), b(10, 3, true, 0, 5);
    c_block in(5, 3, 6);
    spread(a, 4);
    spread(b, 5);
    spread(in, 6);
    c_block got = in, want = in;
    const double alpha = 1.5;
    call_sm(zmt_blas_avx_dgemm_sm_01_10, "N", "T", 5, 3, k, alpha, a, b, 1.0, got);
    if (K) call_sm(kMembers[K - 1], "N", "T", 5, 3, k, alpha, a, b, 1.0, want);
    expect_same(got, want, "k " + std::to_string(k));
  }
}

}  // namespace
