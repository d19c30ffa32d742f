// The sx set's unpacked GEMM and small-matrix family, bit for bit against
// scalar models of their orders of operations: every letter case, alpha 1
// and another alpha, m and n from 1 to 13, odd leading dimensions, operands
// at 0 and 8 modulo 16 and at addresses that are not a multiple of 8.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "blas/kernel/sx/sx_gemm.h"
#include "tests/blas/kernel/sx/sx_gemm_model.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"

namespace {

using idx = zmt_int;
using sx_test::bits;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave just the helper and the test would go on to the kernels.
#define SX_NEEDS_SSSE3() \
  if (!zmt_test::host_cpu().ssse3) GTEST_SKIP() << "this processor lacks SSSE3"

// A column-major matrix whose first element lies `shift` bytes past a
// 64-byte boundary (any byte count), read and written bytewise.
struct Mat {
  idx rows, cols, ld;
  // Holds one column even when c is 0, plus 128 spare bytes. Rounding up to 64 uses at most 63 of
  // them, which leaves room for the small shifts used here.
  std::vector<unsigned char> raw;
  // Points into raw and owns nothing. With a shift of 4 it is not aligned for a double, so get and
  // set go through memcpy instead of dereferencing it.
  double* p;
  // Requires ld_ >= r. Rows from r to ld - 1 of each column get fill_rest, by default the guard
  // value that expect_block looks for after a call.
  Mat(idx r, idx c, idx ld_, int shift, unsigned seed, double fill_rest = sx_test::guard_value())
      : rows(r), cols(c), ld(ld_), raw(static_cast<std::size_t>(ld_ * (c > 0 ? c : 1) + 16) * 8) {
    auto a = reinterpret_cast<std::uintptr_t>(raw.data());
    a = (a + 63) / 64 * 64 + static_cast<std::uintptr_t>(shift);
    p = reinterpret_cast<double*>(a);
    // Values are drawn for the padding rows too and then dropped, so element (i, j) takes the
    // value numbered i + j * ld.
    const auto v = sx_test::random_values(static_cast<std::size_t>(ld * cols), seed);
    for (idx j = 0; j < cols; ++j)
      for (idx i = 0; i < ld; ++i) set(i, j, i < rows ? v[static_cast<std::size_t>(i + j * ld)] : fill_rest);
  }
  // A copy keeps the values at the same offset into its own bytes.
  Mat(const Mat& o) : rows(o.rows), cols(o.cols), ld(o.ld), raw(o.raw) {
    // The default copy would leave p aimed at the source's bytes. The new vector may start at
    // another address modulo 64, so a copy preserves values but not alignment; the tests use
    // copies as snapshots, not as kernel operands.
    p = reinterpret_cast<double*>(raw.data() +
                                  (reinterpret_cast<const unsigned char*>(o.p) - o.raw.data()));
  }
  // Memberwise assignment would replace the bytes and take over the other object's p, so it is
  // ruled out.
  Mat& operator=(const Mat&) = delete;
  double get(idx i, idx j) const {
    double x;
    std::memcpy(&x, p + i + j * ld, 8);
    return x;
  }
  void set(idx i, idx j, double x) { std::memcpy(p + i + j * ld, &x, 8); }
  const double* at(idx i, idx j) const { return p + i + j * ld; }
};

// Any other letter, such as 'c', 'C', 't' or 'X', counts as transposed.
bool plain(const char* t) { return *t == 'N' || *t == 'n'; }

// Stored operand for op(X) of r x c.
Mat stored(const char* t, idx r, idx c, idx pad, int shift, unsigned seed) {
  // A transposed operand is stored with its dimensions swapped: a 5 x 3 op(X) with "T" and pad 1
  // becomes a 3 x 5 matrix with ld 4. The result is built in place, without the copy constructor,
  // so it keeps the requested shift.
  return plain(t) ? Mat(r, c, r + pad, shift, seed) : Mat(c, r, c + pad, shift, seed);
}
double op(const char* t, const Mat& x, idx i, idx l) { return plain(t) ? x.get(i, l) : x.get(l, i); }

// Gives -1 for an address that is no multiple of 8, 1 for one 8 bytes past a 16-byte boundary and
// 0 on such a boundary. With 1, peeling a single double reaches the boundary; with -1 no number of
// whole doubles does.
int phase(const double* p) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  return (a & 7) ? -1 : ((a & 15) ? 1 : 0);
}

// ---- scalar model of the unpacked GEMM ----------------------------------

struct L2 {
  // Two running sums of one accumulator. Both start at +0.0, and that first addition is part of
  // the modelled order: it turns a -0.0 product into +0.0.
  double lo = 0.0, hi = 0.0;
};

// Dot product of a column of A (x) with a column of B (y) when B's columns are taken in twos. The
// alignment of x alone picks the road, and the two columns of a pair spread their steps
// differently.
double model_dot_tn_pair(const double* x, const double* y, idx k, bool first_of_pair) {
  auto p = [&](idx l) { double a, b; std::memcpy(&a, x + l, 8); std::memcpy(&b, y + l, 8); return a * b; };
  const int ph = phase(x);
  const idx peel = ph == 1;
  double s = 0.0;
  idx l = 0;
  // The blocked road needs a full block of 8 after the peel. With peel 1, k = 8 fails (8 < 9) and
  // all steps run in the plain chain below; k = 9 peels step 0 and blocks steps 1 to 8.
  if (k >= 8 && ph >= 0 && k >= 8 + peel) {
    L2 acc[2];
    if (peel) acc[0].lo = p(0);
    for (l = peel; l + 8 <= k; l += 8)
      for (int q = 0; q < 4; ++q) {
        // For the first column of a pair, steps l, l+1, l+4 and l+5 go to acc[0] and the other
        // four to acc[1]. The second column sends all eight to acc[0], so equal data can round
        // differently in the two columns.
        L2& a = acc[first_of_pair ? q % 2 : 0];
        a.lo = a.lo + p(l + 2 * q);
        a.hi = a.hi + p(l + 2 * q + 1);
      }
    // Accumulators are joined lane by lane before the lanes meet. Adding lo and hi of each
    // accumulator first would be another rounding order.
    if (first_of_pair) acc[0].lo = acc[0].lo + acc[1].lo, acc[0].hi = acc[0].hi + acc[1].hi;
    s = acc[0].lo + acc[0].hi;
  }
  // Takes the steps after the last block, or the whole sum when the blocked road was not entered,
  // since l is then still 0.
  for (; l < k; ++l) s = s + p(l);
  return s;
}

// Dot product for the last column of an odd n. Here the alignment of y, the column of B, decides
// the peel, unlike in the pair model. Rows inside a group of four work in blocks of 2, the
// leftover rows in blocks of 8.
double model_dot_tn_single(const double* x, const double* y, idx k, bool in_quad) {
  auto p = [&](idx l) { double a, b; std::memcpy(&a, x + l, 8); std::memcpy(&b, y + l, 8); return a * b; };
  const int ph = phase(y);
  const idx peel = ph == 1, need = in_quad ? 2 : 8;
  double s = 0.0;
  idx l = 0;
  // For a row in a group of four with peel 1, k = 3 is the least depth that qualifies: step 0 and
  // step 1 add up in lo, step 2 goes to hi, giving (p0 + p1) + p2.
  if (k >= need && ph >= 0 && k >= need + peel) {
    L2 acc[4];
    if (peel) acc[0].lo = p(0);
    for (l = peel; l + need <= k; l += need)
      for (int q = 0; q < need / 2; ++q) {
        acc[q].lo = acc[q].lo + p(l + 2 * q);
        acc[q].hi = acc[q].hi + p(l + 2 * q + 1);
      }
    // With blocks of 2 just acc[0] was filled, so this joining applies to the blocks of 8 alone.
    // Each lane is summed as a tree, (0 + 1) + (2 + 3), and not as a chain.
    if (!in_quad) {
      const double lo = (acc[0].lo + acc[1].lo) + (acc[2].lo + acc[3].lo);
      const double hi = (acc[0].hi + acc[1].hi) + (acc[2].hi + acc[3].hi);
      acc[0].lo = lo, acc[0].hi = hi;
    }
    s = acc[0].lo + acc[0].hi;
  }
  for (; l < k; ++l) s = s + p(l);
  return s;
}

// Dot product with both operands transposed. p(l) yields the product of step l; no address is
// examined, so alignment does not change the order. Depth 70 in the single column splits into
// steps 0 to 63 in 32-blocks, 64 to 67 as one group of four, then 68 and 69 one by one.
template <class P>
double model_dot_tt(idx k, bool single, P p) {
  const idx k4 = k / 4 * 4;
  double s = 0.0;
  idx l = 0;
  if (single && k4 >= 32) {
    L2 acc[2];
    for (; l + 32 <= k4; l += 32)
      for (int chunk = 0; chunk < 4; ++chunk) {
        // Each run of eight steps is summed on its own, the first four for lo and the last four
        // for hi, before it joins an accumulator. Runs 0 and 2 go to acc[0], runs 1 and 3 to
        // acc[1].
        const idx d = l + 8 * chunk;
        double lo = p(d), hi = p(d + 4);
        for (int q = 1; q < 4; ++q) lo = lo + p(d + q), hi = hi + p(d + 4 + q);
        acc[chunk % 2].lo = acc[chunk % 2].lo + lo;
        acc[chunk % 2].hi = acc[chunk % 2].hi + hi;
      }
    s = (acc[0].lo + acc[1].lo) + (acc[0].hi + acc[1].hi);
  }
  // Each group of four is summed before it meets s. The single column adds it from the lowest step
  // up, paired columns from the highest step down, which can differ in the last bit.
  for (; l < k4; l += 4)
    s = s + (single ? ((p(l) + p(l + 1)) + p(l + 2)) + p(l + 3)
                    : ((p(l + 3) + p(l + 2)) + p(l + 1)) + p(l));
  for (; l < k; ++l) s = s + p(l);
  return s;
}

// C after the unpacked GEMM, element by element.
std::vector<double> model_pst(const char* ta, const char* tb, idx m, idx n, idx k, double alpha,
                              const Mat& A, const Mat& B, double beta, const Mat& C) {
  // The result is packed with leading dimension m, without C's padding rows; expect_block indexes
  // it the same way.
  std::vector<double> out(static_cast<std::size_t>(m * n));
  for (idx j = 0; j < n; ++j)
    for (idx i = 0; i < m; ++i) {
      double r;
      if (plain(ta)) {
        // Beta 0 of either sign starts from +0.0 without looking at C, so a NaN there does not
        // survive.
        r = beta == 0.0 ? 0.0 : (beta == 1.0 ? C.get(i, j) : C.get(i, j) * beta);
        // With A plain, alpha is folded into B's element first and the products are added straight
        // onto the scaled C. The transposed form below sums the products alone and applies alpha
        // at the end, so the two round differently.
        for (idx l = 0; l < k; ++l) r = r + op(ta, A, i, l) * (alpha * op(tb, B, l, j));
      } else {
        const bool single = (n % 2 == 1) && j == n - 1;
        double s;
        if (plain(tb)) {
          // Real element addresses are passed, since the dot models choose their road from them.
          // With an odd leading dimension neighbouring columns alternate between 0 and 8 modulo
          // 16, so the phase is found anew for each element of C.
          s = single ? model_dot_tn_single(A.at(0, i), B.at(0, j), k, i < m / 4 * 4)
                     : model_dot_tn_pair(A.at(0, i), B.at(0, j), k, j % 2 == 0);
        } else {
          s = model_dot_tt(k, single, [&](idx l) { return A.get(l, i) * B.get(j, l); });
        }
        r = beta == 0.0 ? alpha * s : beta * C.get(i, j) + alpha * s;
      }
      out[static_cast<std::size_t>(i + j * m)] = r;
    }
  return out;
}


// Compares bit patterns, so +0.0 and -0.0 differ. A failed ASSERT returns from this helper only;
// the calling test continues with its next case. Columns past n are not examined.
void expect_block(const Mat& C, idx m, idx n, const std::vector<double>& want,
                  const std::string& what) {
  for (idx j = 0; j < n; ++j) {
    for (idx i = 0; i < C.ld; ++i) {
      const double got = C.get(i, j);
      if (i < m) {
        ASSERT_EQ(bits(got), bits(want[static_cast<std::size_t>(i + j * m)]))
            << what << " at (" << i << "," << j << ") got " << got << " want "
            << want[static_cast<std::size_t>(i + j * m)];
      } else {
        ASSERT_EQ(bits(got), bits(sx_test::guard_value())) << what << " row " << i << " below m";
      }
    }
  }
}

const char* const kLetters[][2] = {{"N", "N"}, {"N", "T"}, {"T", "N"}, {"T", "T"},
                                   {"n", "c"}, {"C", "n"}, {"t", "X"}};
// Byte offsets of an operand past a 64-byte boundary.
const int kShifts[] = {0, 8, 4};

// std::to_string prints six decimals, so an alpha of 1 + 2^-52 shows up as 1.000000 in a failure
// message.
std::string label(const char* ta, const char* tb, idx m, idx n, idx k, double alpha, double beta,
                  int shift) {
  return std::string(ta) + tb + " m" + std::to_string(m) + " n" + std::to_string(n) + " k" +
         std::to_string(k) + " alpha " + std::to_string(alpha) + " beta " +
         std::to_string(beta) + " shift " + std::to_string(shift);
}

TEST(SxUnpackedGemm, EveryFormMatchesItsScalarOrderBitForBit) {
  SX_NEEDS_SSSE3();
  unsigned seed = 1;
  // Depths around the blocks of 8 and 4, the two-lane roads' thresholds
  // (8 + peel, 2 + peel) and the 32-blocks of the TT single column.
  const idx depths[] = {0, 1, 2, 3, 5, 8, 9, 11, 12, 17, 33, 70};
  for (const auto& t : kLetters)
    for (idx k : depths)
      for (idx m : {1, 2, 4, 5, 7, 13})
        for (idx n : {1, 2, 3, 6})
          for (int shift : kShifts) {
            const double alpha = (seed % 3 == 0) ? 1.0 : -1.375;
            const double beta = seed % 4 == 0 ? 0.0 : (seed % 4 == 1 ? 1.0 : 0.625);
            Mat A = stored(t[0], m, k, 1 + (seed & 1), shift, seed);
            // An even seed gives B the same shift as A, an odd one moves it by 8 modulo 16: 0
            // becomes 8, 8 becomes 0, and 4 becomes 12, which is still no multiple of 8.
            Mat B = stored(t[1], k, n, 1 + (seed >> 1 & 1), (shift + 8 * (seed & 1)) % 16, seed + 1);
            // The leading dimension is m + 1 or m + 3, so there is at least one guard row under
            // the block.
            Mat C(m, n, m + 1 + (seed & 2), shift, seed + 2);
            if (beta == 0.0) C.set(0, 0, zmt_test::kNaN);
            // Must come before the call, which overwrites the C that the model reads.
            const auto want = model_pst(t[0], t[1], m, n, k, alpha, A, B, beta, C);
            zmt_blas_sx_dgemm_pst(t[0], t[1], &m, &n, &k, &alpha, A.p, &A.ld, B.p, &B.ld, &beta,
                                  C.p, &C.ld);
            expect_block(C, m, n, want, label(t[0], t[1], m, n, k, alpha, beta, shift));
            ++seed;
          }
}

TEST(SxUnpackedGemm, EmptyShapesNaNBetaAndNegativeDepth) {
  SX_NEEDS_SSSE3();
  for (const auto& t : kLetters) {
    Mat A = stored(t[0], 5, 3, 1, 0, 3), B = stored(t[1], 3, 4, 1, 8, 4);
    // m or n of 0 leave C alone even for beta 0.
    for (idx m : {0, 5})
      for (idx n : {0, 4}) {
        // Leaves the three shapes (0, 0), (0, 4) and (5, 0). Beta is 0, so a routine that scaled
        // before checking for emptiness could show up as zeros in C.
        if (m && n) continue;
        Mat C(5, 4, 6, 0, 5);
        const Mat before = C;
        const idx k = 3;
        const double alpha = 2.0, beta = 0.0;
        zmt_blas_sx_dgemm_pst(t[0], t[1], &m, &n, &k, &alpha, A.p, &A.ld, B.p, &B.ld, &beta, C.p,
                              &C.ld);
        // Compares the whole byte store, including guard rows and the slack around the matrix.
        ASSERT_EQ(C.raw, before.raw) << t[0] << t[1] << " m" << m << " n" << n;
      }
    // A NaN beta turns the whole block into NaN; a negative k adds nothing.
    idx m = 5, n = 4, k = 3, kneg = -2;
    const double alpha = 1.5, nan = zmt_test::kNaN, half = 0.5;
    Mat C(5, 4, 6, 8, 6);
    zmt_blas_sx_dgemm_pst(t[0], t[1], &m, &n, &k, &alpha, A.p, &A.ld, B.p, &B.ld, &nan, C.p, &C.ld);
    for (idx j = 0; j < n; ++j)
      for (idx i = 0; i < m; ++i) ASSERT_TRUE(std::isnan(C.get(i, j))) << t[0] << t[1];
    Mat D(5, 4, 6, 8, 7);
    const Mat d0 = D;
    zmt_blas_sx_dgemm_pst(t[0], t[1], &m, &n, &kneg, &alpha, A.p, &A.ld, B.p, &B.ld, &half, D.p,
                          &D.ld);
    // Without products the plain form leaves C * 0.5, while the dot form still adds alpha times an
    // empty sum. That +0.0 would turn a -0.0 into +0.0, hence the two expected expressions.
    for (idx j = 0; j < n; ++j)
      for (idx i = 0; i < m; ++i)
        ASSERT_EQ(bits(D.get(i, j)), bits(plain(t[0]) ? d0.get(i, j) * 0.5
                                                       : 0.5 * d0.get(i, j) + alpha * 0.0))
            << t[0] << t[1];
  }
}

TEST(SxUnpackedGemm, ScalingPassZeroFillsAndMultiplies) {
  // beta equal to 0 (either sign) writes +0.0 over anything, NaN included;
  // any other beta multiplies; rows below m and columns past n stay.
  for (double beta : {0.0, -0.0, 2.5, zmt_test::kNaN}) {
    // The call covers 4 x 2 of this 5 x 3 matrix, so row 4 and column 2 hold ordinary values, and
    // rows 5 and 6 guards, that must stay.
    Mat C(5, 3, 7, 8, 11);
    C.set(1, 1, zmt_test::kNaN);
    const Mat before = C;
    const idx m = 4, n = 2;
    zmt_blas_sx_dgemm_mscale(&m, &n, &beta, C.p, &C.ld);
    for (idx j = 0; j < 3; ++j)
      for (idx i = 0; i < C.ld; ++i) {
        const double old = before.get(i, j);
        const double want = (i < m && j < n) ? (beta == 0.0 ? 0.0 : beta * old) : old;
        // NaN results are checked by kind, not by bits, so the test does not depend on which NaN
        // the multiplication yields.
        if (std::isnan(want))
          ASSERT_TRUE(std::isnan(C.get(i, j))) << "beta " << beta << " (" << i << ", " << j << ")";
        else
          ASSERT_EQ(bits(C.get(i, j)), bits(want)) << "beta " << beta << " (" << i << ", " << j << ")";
      }
  }
}

#if ZMT_BITS == 64

// Small-matrix member of depth K on every element.
std::vector<double> model_small(int K, const char* ta, const char* tb, idx m, idx n, double alpha,
                                const Mat& A, const Mat& B, const Mat& C) {
  std::vector<double> out(static_cast<std::size_t>(m * n));
  for (idx j = 0; j < n; ++j)
    for (idx i = 0; i < m; ++i) {
      const auto p = [&](int l) { return op(ta, A, i, l) * op(tb, B, l, j); };
      double r;
      // With alpha exactly 1 the products are chained onto C one at a time; otherwise they are
      // summed first, scaled, and C is added last. Depth 1 differs again: alpha multiplies B's
      // element before A's does.
      if (alpha == 1.0) {
        r = C.get(i, j);
        for (int l = 0; l < K; ++l) r = r + p(l);
      } else if (K == 1) {
        r = op(ta, A, i, 0) * (op(tb, B, 0, j) * alpha) + C.get(i, j);
      } else {
        double s = p(0);
        for (int l = 1; l < K; ++l) s = s + p(l);
        r = s * alpha + C.get(i, j);
      }
      out[static_cast<std::size_t>(i + j * m)] = r;
    }
  return out;
}

using member_fn = void (*)(const char*, const char*, const zmt_int*, const zmt_int*,
                           const zmt_int*, const double*, const double*, const zmt_int*,
                           const double*, const zmt_int*, const double*, double*,
                           const zmt_int*, std::size_t, std::size_t);
// Indexed by depth minus one: kMembers[K - 1] is the member for depth K.
const member_fn kMembers[10] = {zmt_blas_sx_dgemm_sm_01, zmt_blas_sx_dgemm_sm_02,
                                zmt_blas_sx_dgemm_sm_03, zmt_blas_sx_dgemm_sm_04,
                                zmt_blas_sx_dgemm_sm_05, zmt_blas_sx_dgemm_sm_06,
                                zmt_blas_sx_dgemm_sm_07, zmt_blas_sx_dgemm_sm_08,
                                zmt_blas_sx_dgemm_sm_09, zmt_blas_sx_dgemm_sm_10};

TEST(SxSmallGemm, EveryMemberMatchesItsFormsBitForBit) {
  SX_NEEDS_SSSE3();
  unsigned seed = 100;
  for (int K = 1; K <= 10; ++K)
    for (const auto& t : kLetters)
      for (idx m : {1, 2, 3, 8, 10, 13})
        for (idx n : {1, 2, 7, 10, 11})
          for (double alpha : {1.0, 1.0 + 0x1p-52, -0.3}) {
            // Among the alphas, 1 + 2^-52 is the next double above 1. It must take the general
            // form, so a member that compared alpha with 1 loosely could be caught here.
            const int shift = kShifts[seed % 3];
            Mat A = stored(t[0], m, K, 1 + (seed & 1), shift, seed);
            Mat B = stored(t[1], K, n, 2, (shift + 8) % 16, seed + 1);
            Mat C(m, n, m + 1 + (seed & 2), kShifts[(seed / 3) % 3], seed + 2);
            const auto want = model_small(K, t[0], t[1], m, n, alpha, A, B, C);
            // The dispatcher hands k to the member of that depth; the member
            // itself only asks whether k is 0.
            const idx k = K;
            const double beta = 1.0;
            // Odd seeds go through the dispatcher and even ones call the member directly; both are
            // held to the same model.
            if (seed % 2)
              zmt_blas_sx_dgemm_sm_01_10(t[0], t[1], &m, &n, &k, &alpha, A.p, &A.ld, B.p, &B.ld,
                                         &beta, C.p, &C.ld, 1, 1);
            else
              kMembers[K - 1](t[0], t[1], &m, &n, &k, &alpha, A.p, &A.ld, B.p, &B.ld, &beta, C.p,
                              &C.ld, 1, 1);
            expect_block(C, m, n, want, "K " + std::to_string(K) + " " +
                                            label(t[0], t[1], m, n, k, alpha, beta, shift));
            ++seed;
          }
}

TEST(SxSmallGemm, QuickReturnsBetaPassAndOtherBetas) {
  SX_NEEDS_SSSE3();
  const idx m = 7, n = 5;
  Mat A = stored("N", m, 10, 1, 0, 1), B = stored("N", 10, n, 1, 0, 2);
  struct Case {
    idx k;
    double alpha, beta;
    int expect;  // 0 untouched, 1 beta*C, 2 zeros
  };
  // The first four rows have alpha 0 or k 0, where C is just scaled by beta. The last four have
  // real work to do but a beta other than 1, and there the members are expected to leave C as it
  // is.
  const Case cases[] = {{3, 0.0, 1.0, 0},  {3, -0.0, 0.0, 2}, {0, 2.0, 0.5, 1},
                        {3, 0.0, 2.0, 1},  {3, 1.0, 0.0, 0},  {3, 1.0, 2.5, 0},
                        {3, 2.0, -1.0, 0}, {3, 1.0, zmt_test::kNaN, 0}};
  for (int K : {1, 2, 5, 10})
    for (const Case& c : cases) {
      Mat C(m, n, m + 2, 8, 9);
      C.set(1, 1, zmt_test::kNaN);
      const Mat before = C;
      kMembers[K - 1]("N", "T", &m, &n, &c.k, &c.alpha, A.p, &A.ld, B.p, &B.ld, &c.beta, C.p,
                      &C.ld, 1, 1);
      for (idx j = 0; j < n; ++j)
        for (idx i = 0; i < C.ld; ++i) {
          double want = before.get(i, j);
          if (i < m && c.expect == 1) want = c.beta * want;
          if (i < m && c.expect == 2) want = 0.0;
          ASSERT_EQ(bits(C.get(i, j)), bits(want))
              << "K " << K << " k " << c.k << " alpha " << c.alpha << " beta " << c.beta;
        }
    }
  // m or n of 0: nothing is read (null operands) or written.
  for (idx mm : {0, 3}) {
    // Exactly one dimension is 0 in each round: 0 x 3, then 3 x 0.
    const idx nn = mm ? 0 : 3, k = 2;
    const double alpha = 1.0, beta = 0.0;
    kMembers[1]("N", "N", &mm, &nn, &k, &alpha, nullptr, &m, nullptr, &m, &beta, nullptr, &m, 1, 1);
  }
  // The dispatcher leaves k outside 1 to 10 alone.
  for (idx k : {0, -1, 11}) {
    Mat C(m, n, m, 0, 3);
    const Mat before = C;
    const double alpha = 1.0, beta = 1.0;
    zmt_blas_sx_dgemm_sm_01_10("N", "N", &m, &n, &k, &alpha, A.p, &A.ld, B.p, &B.ld, &beta, C.p,
                               &C.ld, 1, 1);
    ASSERT_EQ(C.raw, before.raw) << "k " << k;
  }
}

// Values from which the two alpha forms and depth one's early scaling of B
// can be told apart.
TEST(SxSmallGemm, WorkedValues) {
  SX_NEEDS_SSSE3();
  // From 2^53 on doubles are 2 apart, so 2^53 + 1 is a tie that rounds back to 2^53, while 2^53 +
  // 2 is exact. That makes the order of additions visible.
  const double two53 = 9007199254740992.0;
  struct Case {
    int K;
    double alpha, c;
    std::vector<double> a, b;
    double want;
  };
  // In the first case, summing the products before adding C would give 2^53 + 2. In the fourth,
  // 0.5*2 + 0.25*4 = 2, then 2*3 + 1 = 7. In the last, (3*0.1)*10 would land just above 3, whereas
  // 3*(0.1*10) is exactly 3.
  const Case cases[] = {
      {3, 1.0, two53, {1, 1, 0}, {1, 1, 1}, two53},             // each 1 rounds away
      {3, 2.0, 0.0, {two53, 1, 1}, {1, 1, 1}, 2 * two53},       // left to right
      {2, 1.0, two53, {1, 1}, {1, 1}, two53},
      {2, 3.0, 1.0, {0.5, 0.25}, {2, 4}, 7.0},
      {1, 10.0, 0.0, {3.0}, {0.1}, 3.0},                        // 10*0.1 rounds to 1
  };
  for (const Case& c : cases) {
    // Each operand is one column of K values, so k also serves as both leading dimensions; A is
    // passed with "T" to make that column the row of op(A).
    const idx m = 1, n = 1, k = c.K, one = 1;
    const double beta = 1.0;
    double cv = c.c;
    kMembers[c.K - 1]("T", "N", &m, &n, &k, &c.alpha, c.a.data(), &k, c.b.data(), &k, &beta, &cv,
                      &one, 1, 1);
    EXPECT_EQ(bits(cv), bits(c.want)) << "K " << c.K << " got " << cv;
  }
}

#endif

}  // namespace
