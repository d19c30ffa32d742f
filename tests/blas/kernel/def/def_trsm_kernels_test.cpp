// The baseline set's unblocked triangular solves, subnormal test and
// left-side diagonal-block kernels, checked bit for bit against plain scalar
// models of their fixed orders of operations (including the sums whose
// start depends on where an operand lies in memory).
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

using zmt_test::buffer;
using zmt_test::same_bits;
using zmt_test::kNaN;
using zmt_test::kInf;

using idx = zmt_int;

double value(idx i, int salt) { return std::sin(0.37 * static_cast<double>(i) + 1.7 * salt); }

// A triangle-friendly matrix: diagonal in [1, 2] (NaN for unit runs, which
// must never read it), off-diagonal entries small enough for a stable solve.
void fill_a(double* a, idx k, idx lda, bool unit, int salt) {
  // Off-diagonal entries are at most 1 / (k + 1) in magnitude, so those of one row sum to less
  // than 1 while a stored diagonal is at least 1. This keeps the solution from growing out of
  // range.
  for (idx j = 0; j < k; ++j) {
    for (idx i = 0; i < lda; ++i) a[i + j * lda] = value(i * 31 + j, salt) / (k + 1.0);
    a[j + j * lda] = unit ? kNaN : 1.5 + 0.5 * value(j, salt + 1);
  }
}

// Fills all ldb rows, not just the m that are solved. The tests compare whole columns, so a write
// below row m shows up as a difference from the model.
void fill_b(double* b, idx m, idx n, idx ldb, int salt) {
  for (idx j = 0; j < n; ++j)
    for (idx i = 0; i < ldb; ++i) b[i + j * ldb] = value(i + 7 * j, salt);
}

// ---- summation models ----------------------------------------------------

int start_of(const double* p) {
  // Number of terms to take singly before p reaches a 16-byte boundary: 0 or 1. The value -1 means
  // that no count of doubles gets there, and the models then drop to the plain one-by-one sum.
  const auto u = reinterpret_cast<std::uintptr_t>(p);
  return u % 16 == 0 ? 0 : (u % 8 == 0 ? 1 : -1);
}

// term(k) is the k-th rounded product.
template <class T>
double one_by_one(double v, T term, idx from, idx len) {
  for (idx k = from; k < len; ++k) v = v - term(k);
  return v;
}

// Subtracts blocks of eight terms over four accumulators of two lanes. With len = 20 and e = 1,
// term 0 goes alone, 1 to 8 and 9 to 16 form two blocks, and 17 to 19 are taken singly after the
// join. A sum too short for the start term plus one block is done entirely one by one.
template <class T>
double model_single_eight(double v, T term, idx len, int e) {
  if (len < 8 || e < 0 || len < e + 8) return one_by_one(v, term, 0, len);
  idx g = e;
  if (e == 1) v = v - term(0);
  // The running value sits in one lane and the others start at zero, so the join counts it exactly
  // once.
  double s[4][2] = {{v, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}};
  for (; g + 8 <= len; g += 8)
    for (int q = 0; q < 4; ++q)
      for (int l = 0; l < 2; ++l) s[q][l] = s[q][l] - term(g + 2 * q + l);
  double t[2];
  for (int l = 0; l < 2; ++l) t[l] = (s[0][l] + s[1][l]) + (s[2][l] + s[3][l]);
  return one_by_one(t[0] + t[1], term, g, len);
}

// The same scheme with one accumulator and steps of two. With len = 6 and e = 1, term 0 goes
// alone, then pairs (1, 2) and (3, 4), and term 5 follows the join.
template <class T>
double model_pair(double v, T term, idx len, int e) {
  if (len < 2 || e < 0 || len < e + 2) return one_by_one(v, term, 0, len);
  idx g = e;
  if (e == 1) v = v - term(0);
  double l[2] = {v, 0.0};
  for (; g + 2 <= len; g += 2) {
    l[0] = l[0] - term(g);
    l[1] = l[1] - term(g + 1);
  }
  return one_by_one(l[0] + l[1], term, g, len);
}

// The shared eight-term scheme seen from one of its two sums.
template <class T>
double model_shared_eight(double v, T term, idx len, int e, bool is_x) {
  // Both sums share this guard and start term. They differ only in how the block's terms are
  // spread over lanes and joined, which is enough to change the last bits.
  if (len < 8 || e < 0 || len < e + 8) return one_by_one(v, term, 0, len);
  idx g = e;
  if (e == 1) v = v - term(0);
  double r;
  // This sum keeps all eight terms in a single accumulator, even terms in lane 0 and odd ones in
  // lane 1.
  if (is_x) {
    double l[2] = {v, 0.0};
    for (; g + 8 <= len; g += 8)
      for (int q = 0; q < 8; ++q) l[q % 2] = l[q % 2] - term(g + q);
    r = l[0] + l[1];
  } else {
    // The other sum alternates between two accumulators: terms 0, 1, 4 and 5 go to y1 and 2, 3, 6
    // and 7 to y2. The join adds equal lanes first and then the two lane sums.
    double y1[2] = {v, 0.0}, y2[2] = {0.0, 0.0};
    for (; g + 8 <= len; g += 8) {
      for (int q = 0; q < 8; ++q) {
        double* dst = (q / 2) % 2 == 0 ? y1 : y2;  // pairs 1 and 3 vs 2 and 4
        dst[q % 2] = dst[q % 2] - term(g + q);
      }
    }
    r = (y1[0] + y2[0]) + (y1[1] + y2[1]);
  }
  return one_by_one(r, term, g, len);
}

// ---- model of the unblocked solves ---------------------------------------

struct solve_case {
  bool left, upper, notrans, nonunit;
};

std::string name_of(const solve_case& c) {
  return std::string(c.left ? "L" : "R") + (c.upper ? "U" : "L") + (c.notrans ? "N" : "T") +
         (c.nonunit ? "N" : "U");
}

// reciprocal_right: the diagonal-block variant (side R multiplies by 1/d).
void model_unblocked(const solve_case& c, bool reciprocal_right, idx m, idx n, double alpha,
                     const double* a, idx lda, double* b, idx ldb) {
  auto A = [&](idx i, idx j) { return a[i + j * lda]; };
  auto B = [&](idx i, idx j) -> double& { return b[i + j * ldb]; };
  auto scale = [&](idx j) {
    if (alpha != 1.0)
      for (idx i = 0; i < m; ++i) B(i, j) = B(i, j) * alpha;
  };
  // Returns before touching A(j, j) for a unit diagonal, which holds NaN in these tests. The
  // reciprocal form rounds twice, once for 1 / d and once for the product, so it is not
  // interchangeable with the division.
  auto diag = [&](idx j) {
    if (!c.nonunit) return;
    if (reciprocal_right) {
      const double r = 1.0 / A(j, j);
      for (idx i = 0; i < m; ++i) B(i, j) = B(i, j) * r;
    } else {
      for (idx i = 0; i < m; ++i) B(i, j) = B(i, j) / A(j, j);
    }
  };
  auto update = [&](idx j, idx k, double s) {
    for (idx i = 0; i < m; ++i) B(i, j) = B(i, j) - B(i, k) * s;
  };
  // Side L treats each column of B separately. The two not-transposed cases solve a row and at
  // once eliminate it from the rows still open; the two transposed ones gather a sum over the
  // solved rows, and only there does the memory phase of B matter.
  if (c.left) {
    for (idx j = 0; j < n; ++j) {
      if (c.notrans && c.upper) {
        scale(j);
        // Back substitution from the last row up, since row k of an upper triangle depends only on
        // the rows below it.
        for (idx k = m - 1; k >= 0; --k) {
          if (c.nonunit) B(k, j) = B(k, j) / A(k, k);
          for (idx i = 0; i < k; ++i) B(i, j) = B(i, j) - A(i, k) * B(k, j);
        }
      } else if (c.notrans) {
        scale(j);
        for (idx k = 0; k < m; ++k) {
          if (c.nonunit) B(k, j) = B(k, j) / A(k, k);
          for (idx i = k + 1; i < m; ++i) B(i, j) = B(i, j) - A(i, k) * B(k, j);
        }
      } else if (c.upper) {
        for (idx i = 0; i < m; ++i) {
          // Multiplying by an alpha of 1 is exact, so no test for it is needed here. The i terms
          // are the rows already solved above row i.
          double v = B(i, j) * alpha;
          v = model_single_eight(
              v, [&](idx k) { return A(k, i) * B(k, j); }, i, start_of(&B(0, j)));
          B(i, j) = c.nonunit ? v / A(i, i) : v;
        }
      } else {
        // The sum starts at row i + 1, so its phase changes with every row, unlike the case above,
        // where it starts at row 0 of the column.
        for (idx i = m - 1; i >= 0; --i) {
          double v = B(i, j) * alpha;
          v = model_single_eight(
              v, [&](idx k) { return A(i + 1 + k, i) * B(i + 1 + k, j); }, m - 1 - i,
              start_of(&B(i + 1, j)));
          B(i, j) = c.nonunit ? v / A(i, i) : v;
        }
      }
    }
    return;
  }
  if (c.upper && c.notrans) {
    // Column j is scaled first, then the solved columns are subtracted, then it is divided. The
    // subtracted columns already carry alpha, so scaling after the updates would apply it to them
    // twice.
    for (idx j = 0; j < n; ++j) {
      scale(j);
      for (idx k = 0; k < j; ++k) update(j, k, A(k, j));
      diag(j);
    }
  } else if (c.notrans) {
    for (idx j = n - 1; j >= 0; --j) {
      scale(j);
      for (idx k = j + 1; k < n; ++k) update(j, k, A(k, j));
      diag(j);
    }
  } else if (c.upper) {
    // Here each solved column is pushed into the open ones, and alpha comes last. The open columns
    // are still unscaled, so column k has to be subtracted before its own scaling; each column
    // then gets alpha exactly once.
    for (idx k = n - 1; k >= 0; --k) {
      diag(k);
      for (idx j = 0; j < k; ++j) update(j, k, A(j, k));
      scale(k);
    }
  } else {
    for (idx k = 0; k < n; ++k) {
      diag(k);
      for (idx j = k + 1; j < n; ++j) update(j, k, A(j, k));
      scale(k);
    }
  }
}

// A clear bit selects the first letter of each option. Bits 5 (0101) gives left, lower, not
// transposed and unit, printed as LLNU.
std::vector<solve_case> all_cases() {
  std::vector<solve_case> v;
  for (int bits = 0; bits < 16; ++bits)
    v.push_back({!(bits & 8), !(bits & 4), !(bits & 2), !(bits & 1)});
  return v;
}

using solve_fn = void (*)(ZMT_DEF_TRSM_ARGS);

// Passes sizes and leading dimensions by address, as the routines expect. The last flag lowers the
// letters for left, upper, not transposed and non-unit; the other four letters stay upper case.
void call(solve_fn f, const solve_case& c, idx m, idx n, const double* alpha, const double* a,
          idx lda, double* b, idx ldb, bool lower_case_letters = false) {
  const char* side = c.left ? (lower_case_letters ? "l" : "L") : "R";
  const char* uplo = c.upper ? (lower_case_letters ? "u" : "U") : "L";
  const char* trans = c.notrans ? (lower_case_letters ? "n" : "N") : "T";
  const char* diag = c.nonunit ? (lower_case_letters ? "n" : "N") : "U";
  f(side, uplo, trans, diag, &m, &n, alpha, a, &lda, b, &ldb, 1, 1, 1, 1);
}

TEST(DefTrsmUnblocked, BothSolvesFollowTheirOrderBitForBit) {
  const idx sizes[] = {1, 2, 3, 8, 9, 17, 33};
  const double alphas[] = {1.0, 0.5, -3.0};
  buffer abuf(40 * 41), bbuf(40 * 41), wbuf(40 * 41);
  for (const auto& c : all_cases()) {
    for (idx m : sizes) {
      for (idx n : {idx{1}, idx{4}, idx{9}}) {
        const idx k = c.left ? m : n;
        for (int boff = 0; boff < 2; ++boff) {
          for (double alpha : alphas) {
            // The spare row gives every column of B one padding entry, and for even m it also
            // makes ldb odd, so that neighbouring columns start at different phases.
            const idx lda = k + 1, ldb = m + 1;
            double* a = abuf.at(0);
            fill_a(a, k, lda, !c.nonunit, 3);
            for (int reciprocal = 0; reciprocal < 2; ++reciprocal) {
              double* b = bbuf.at(boff);
              // The solve overwrites B, so it is refilled before each of the two routines.
              fill_b(b, m, n, ldb, 4);
              // The model runs on a copy at the same 16-byte phase.
              double* want = wbuf.at(boff);
              std::copy(b, b + ldb * n, want);
              // Only side R differs between the two routines: one divides by the diagonal and the
              // other multiplies by its reciprocal. On side L both must match the dividing model.
              model_unblocked(c, reciprocal == 1 && !c.left, m, n, alpha, a, lda, want, ldb);
              call(reciprocal ? zmt_blas_def_dtrsm_i : zmt_blas_def_dtrsm_pst, c, m, n, &alpha, a,
                   lda, b, ldb);
              for (idx q = 0; q < ldb * n; ++q) {
                ASSERT_TRUE(same_bits(b[q], want[q]))
                    << (reciprocal ? "dtrsm_i " : "dtrsm_pst ") << name_of(c) << " m=" << m
                    << " n=" << n << " alpha=" << alpha << " offset=" << boff << " at " << q << ": "
                    << b[q] << " vs " << want[q];
              }
            }
          }
        }
      }
    }
  }
}

// The odd ldb of 29 makes the columns of B alternate between phases, so both start positions of
// the transposed sums are met within one solve. The second call also passes lower-case letters.
TEST(DefTrsmUnblocked, SideLeftSolvesAgreeAndLettersIgnoreCase) {
  buffer abuf(30 * 30), b1(30 * 6), b2(30 * 6);
  for (const auto& c : all_cases()) {
    if (!c.left) continue;
    const idx m = 29, n = 5, lda = 30, ldb = 29;
    const double alpha = 1.25;
    fill_a(abuf.at(0), m, lda, !c.nonunit, 5);
    fill_b(b1.at(1), m, n, ldb, 6);
    fill_b(b2.at(1), m, n, ldb, 6);
    call(zmt_blas_def_dtrsm_pst, c, m, n, &alpha, abuf.at(0), lda, b1.at(1), ldb);
    call(zmt_blas_def_dtrsm_i, c, m, n, &alpha, abuf.at(0), lda, b2.at(1), ldb, true);
    for (idx q = 0; q < m * n; ++q) ASSERT_TRUE(same_bits(b1.at(1)[q], b2.at(1)[q])) << name_of(c);
  }
}

TEST(DefTrsmUnblocked, EarlyExitsAndAlphaZero) {
  const solve_case c{true, true, true, true};
  // m = 0 or n = 0: nothing is read, not even alpha.
  for (idx m : {0, 3}) {
    // Exactly one of the two sizes is zero in each round. The null alpha means the size check has
    // to come before alpha is read.
    const idx n = m == 0 ? 3 : 0;
    call(zmt_blas_def_dtrsm_pst, c, m, n, nullptr, nullptr, 1, nullptr, 1);
  }
  const idx zero = 0, three = 3;
  const idx one = 1;
  zmt_blas_def_dtrsm_i("L", "U", "N", "N", &three, &zero, nullptr, nullptr, &one, nullptr, &one, 1,
                       1, 1, 1);
  // alpha = 0: B becomes +0.0 without reading A (NaN everywhere in A).
  double a[9];
  for (double& v : a) v = kNaN;
  double b[6] = {kNaN, kInf, -1.0, -0.0, 5.0, kNaN};
  const double alpha = 0.0;
  call(zmt_blas_def_dtrsm_pst, c, 3, 2, &alpha, a, 3, b, 3);
  for (double v : b) EXPECT_TRUE(same_bits(v, 0.0));
}

TEST(DefTrsmUnblocked, SubnormalTest) {
  // 2^-1074 is the smallest positive double. Everything nonzero below 2^-1022 is subnormal, so
  // -2^-1030 counts as well, while infinity, NaN and the smallest normal number do not.
  const double sub = std::ldexp(1.0, -1074);
  struct Case {
    std::vector<double> x;
    idx stride;
    int want;
  };
  const Case cases[] = {
      {{0.0, -0.0, 1.0}, 1, 0},
      {{1.0, sub}, 1, 1},
      {{-std::ldexp(1.0, -1030)}, 1, 1},
      {{kInf, kNaN, -kInf, std::numeric_limits<double>::min()}, 1, 0},
      {{1.0, sub, 2.0, 3.0}, 2, 0},  // the subnormal sits between the strided values
      {{1.0, 2.0, 3.0, -sub}, 3, 1},
  };
  for (const auto& c : cases) {
    // Rounds up to the number of elements the stride reaches: four values at stride 3 give (4 + 2)
    // / 3 = 2, namely elements 0 and 3.
    const idx n = static_cast<idx>((c.x.size() + c.stride - 1) / c.stride);
    EXPECT_EQ(zmt_blas_def_dtrsm_has_denormal(&n, c.x.data(), &c.stride), c.want);
  }
  const idx zero = 0, neg = -1, one = 1;
  EXPECT_EQ(zmt_blas_def_dtrsm_has_denormal(&zero, nullptr, &one), 0);
  EXPECT_EQ(zmt_blas_def_dtrsm_has_denormal(&neg, nullptr, &one), 0);
  // Stride lda + 1 reads exactly the diagonal.
  double a[16];
  for (double& v : a) v = sub;
  for (int i = 0; i < 4; ++i) a[i * 5] = 1.0;
  const idx four = 4, five = 5;
  EXPECT_EQ(zmt_blas_def_dtrsm_has_denormal(&four, a, &five), 0);
  // Element 10 is 2 + 2 * 4, the third diagonal entry, so now the walk has to find it.
  a[10] = -sub;
  EXPECT_EQ(zmt_blas_def_dtrsm_has_denormal(&four, a, &five), 1);
}

// The left-side block kernels serve the three-level solve, which the 32-bit
// programs do not have.
#if ZMT_BITS == 64
// ---- model of the left-side kernels ----------------------------------------

enum class kind { lun, lln, lut, llt };
const char* name_of(kind k) {
  switch (k) {
    case kind::lun:
      return "lun";
    case kind::lln:
      return "lln";
    case kind::lut:
      return "lut";
    case kind::llt:
      return "llt";
  }
  return "?";
}

// The earlier release's backward kernels (lun, llt) sum their paired pieces
// from the last term down: lane 0 takes term len-1, len-3, ..., lane 1 term
// len-2, len-4, ...; no start term; a lowest term left over goes alone after
// the join. Its lln starts the last row's sums at the alignment of B.
constexpr bool kEarlier = ZMT_PREV_RELEASE;

// With len = 5, lane 0 takes terms 4 and 2, lane 1 takes 3 and 1, and term 0 is subtracted after
// the join.
template <class T>
double model_pair_down(double v, T term, idx len) {
  if (len < 2) return one_by_one(v, term, 0, len);
  double l[2] = {v, 0.0};
  idx g = len;
  for (; g >= 2; g -= 2) {
    l[0] = l[0] - term(g - 1);
    l[1] = l[1] - term(g - 2);
  }
  return one_by_one(l[0] + l[1], term, 0, g);
}

// Scales B up front, then solves each column in groups of two rows with at most one row left over.
// For each group it first subtracts the rows already solved, in an order that depends on the
// kernel, on whether the column has a partner and on memory phase, and then solves the small
// triangle that remains.
void model_left(kind K, bool nonunit, idx m, idx n, double alpha, const double* a, idx lda,
                double* b, idx ldb) {
  auto A = [&](idx i, idx j) -> const double& { return a[i + j * lda]; };
  auto B = [&](idx i, idx j) -> double& { return b[i + j * ldb]; };
  const bool trans = K == kind::lut || K == kind::llt;
  auto opA = [&](idx i, idx k) { return trans ? A(k, i) : A(i, k); };
  if (n == 0) return;
  // Tested before m and before any use of A, so B becomes +0.0 even where it held NaN.
  if (alpha == 0.0) {
    for (idx j = 0; j < n; ++j)
      for (idx i = 0; i < m; ++i) B(i, j) = 0.0;
    return;
  }
  if (alpha != 1.0)
    for (idx j = 0; j < n; ++j)
      for (idx i = 0; i < m; ++i) B(i, j) = B(i, j) * alpha;
  if (m <= 0) return;
  const bool fwd = K == kind::lln || K == kind::lut;
  std::vector<std::pair<idx, idx>> groups;  // first row, size, in substitution order
  if (fwd) {
    // The odd row is always solved last. For m = 5 the forward kernels take rows 0-1, 2-3 and 4;
    // the backward ones take 3-4, 1-2 and 0.
    for (idx i0 = 0; i0 + 1 < m; i0 += 2) groups.push_back({i0, 2});
    if (m % 2) groups.push_back({m - 1, 1});
  } else {
    for (idx i0 = m - 2; i0 >= m % 2; i0 -= 2) groups.push_back({i0, 2});
    if (m % 2) groups.push_back({0, 1});
  }
  for (idx j = 0; j < n; ++j) {
    // Columns are also handled in twos, so for n = 3 columns 0 and 1 are partners and column 2 is
    // alone. Partnered and lone columns follow different summation orders.
    const bool jpair = j < n - n % 2;
    const idx j0 = j - j % 2;
    for (auto [i0, size] : groups) {
      // The rows already solved: everything above the group going forward, everything below it
      // going backward. For m = 5 and the backward group at row 1, that is rows 3 and 4.
      const idx k0 = fwd ? 0 : i0 + size;
      const idx len = fwd ? i0 : m - i0 - size;
      double v[2];
      for (idx r = 0; r < size; ++r) {
        const idx i = i0 + r;
        auto term = [&](idx t) { return opA(i, k0 + t) * B(k0 + t, j); };
        const double start = B(i, j);
        const bool down = kEarlier && (K == kind::lun || K == kind::llt);
        if (down && (size == 2 || jpair)) {
          v[r] = model_pair_down(start, term, len);
        } else if (size == 2 && jpair) {
          int e = 0;
          if (K == kind::lut) e = start_of(&A(0, i0 + 1));
          if (K == kind::llt) e = start_of(&A(i0 + 2, i0));
          // For even m the number of solved rows is even and they all go in pairs. For odd m the
          // first term goes alone, which leaves the last one over as well.
          if (K == kind::lun) e = static_cast<int>(m % 2);
          v[r] = model_pair(start, term, len, e);
        } else if (size == 2) {
          // A lone column with two rows shares the eight-term scheme between those rows, so r
          // picks which of its two sums is modelled. In the single-row case below, the two
          // partnered columns share it and j % 2 picks the sum.
          if (K == kind::lut)
            v[r] = model_shared_eight(start, term, len, start_of(&A(0, i0 + 1)), r == 1);
          if (K == kind::lln) v[r] = model_shared_eight(start, term, len, 0, r == 1);
          if (K == kind::llt) v[r] = model_pair(start, term, len, start_of(&A(i0 + 2, i0)));
          if (K == kind::lun) v[r] = model_pair(start, term, len, static_cast<int>(m % 2));
        } else if (jpair) {
          if (K == kind::lut)
            v[r] = model_shared_eight(start, term, len, start_of(&B(0, j0 + 1)), j % 2 == 1);
          if (K == kind::lln)
            v[r] = model_shared_eight(start, term, len, kEarlier ? start_of(&B(0, j0 + 1)) : 0,
                                      j % 2 == 1);
          if (K == kind::llt) v[r] = model_pair(start, term, len, start_of(&A(1, 0)));
          if (K == kind::lun) v[r] = model_pair(start, term, len, 1);
        } else {
          int e = 0;
          // One row and one column: the start now follows the phase of the last column of B, at
          // row 0 going forward and at row 1 going backward.
          if (K == kind::lut || (kEarlier && K == kind::lln)) e = start_of(&B(0, n - 1));
          if (K == kind::llt || K == kind::lun) e = start_of(&B(1, n - 1));
          v[r] = model_single_eight(start, term, len, e);
        }
      }
      if (size == 1) {
        if (nonunit) v[0] = v[0] * (1.0 / A(i0, i0));
        B(i0, j) = v[0];
        continue;
      }
      // f: row solved first; s: the other; c: coupling element.
      const int f = fwd ? 0 : 1, s = 1 - f;
      // Both sums were formed before either row of the group was solved, so the link between the
      // two rows is still missing. It is the single stored off-diagonal element, above the
      // diagonal for upper kinds and below it for lower ones, transposed or not.
      const double c = (K == kind::lun || K == kind::lut) ? A(i0, i0 + 1) : A(i0 + 1, i0);
      // The kernels multiply by the rounded reciprocal instead of dividing. A unit diagonal skips
      // both products and never reads the NaN stored there.
      if (nonunit) {
        v[f] = v[f] * (1.0 / A(i0 + f, i0 + f));
        v[s] = v[s] - c * v[f];
        v[s] = v[s] * (1.0 / A(i0 + s, i0 + s));
      } else {
        v[s] = v[s] - c * v[f];
      }
      B(i0, j) = v[0];
      B(i0 + 1, j) = v[1];
    }
  }
}

using kernel_fn = void (*)(ZMT_DEF_TRSML_ARGS);
// Both entries are held to the same model. The tests call the second one only when m and n are
// both even.
struct kernel_pair {
  kind k;
  kernel_fn general, two;
};
const kernel_pair kKernels[] = {
    {kind::lun, zmt_blas_def_dtrsml_lun, zmt_blas_def_dtrsml2x2_lun},
    {kind::lln, zmt_blas_def_dtrsml_lln, zmt_blas_def_dtrsml2x2_lln},
    {kind::lut, zmt_blas_def_dtrsml_lut, zmt_blas_def_dtrsml2x2_lut},
    {kind::llt, zmt_blas_def_dtrsml_llt, zmt_blas_def_dtrsml2x2_llt},
};

// Runs one kernel on one placement and compares with the model bit for bit.
void check_kernel(const kernel_pair& kp, kernel_fn f, bool nonunit, idx m, idx n, double alpha,
                  idx aoff, idx boff, idx lda, idx ldb, buffer& abuf, buffer& bbuf, buffer& wbuf) {
  double* a = abuf.at(aoff);
  fill_a(a, m, lda, !nonunit, 11);
  double* b = bbuf.at(boff);
  fill_b(b, m, n, ldb, 12);
  double* want = wbuf.at(boff);  // same 16-byte phase as b
  std::copy(b, b + ldb * n, want);
  model_left(kp.k, nonunit, m, n, alpha, a, lda, want, ldb);
  f(nonunit ? "N" : "U", &m, &n, &alpha, a, &lda, b, &ldb, 1);
  for (idx q = 0; q < ldb * n; ++q) {
    ASSERT_TRUE(same_bits(b[q], want[q]))
        << name_of(kp.k) << (f == kp.two ? " 2x2" : "") << (nonunit ? " N" : " U") << " m=" << m
        << " n=" << n << " alpha=" << alpha << " A offset " << aoff << " B offset " << boff
        << " lda=" << lda << " ldb=" << ldb << " at (" << q % ldb << "," << q / ldb << "): " << b[q]
        << " vs " << want[q];
  }
}

TEST(DefTrsmLeftKernels, FollowTheirSummationOrdersBitForBit) {
  // Sizes around the pair and eight-term thresholds and the block sizes the
  // driver uses; both 16-byte phases of A and B; leading dimensions of both
  // parities (which move A's columns between phases). A unit diagonal holds
  // NaN, which must not be read.
  std::vector<idx> ms = {1, 2, 3, 4, 7, 8, 9, 10, 11, 16, 17, 18, 33, 64, 65, 128};
  std::vector<idx> ns = {1, 2, 3, 5, 12};
  if (std::string(ZMT_TEST_EMULATOR).size() > 0) {
    // Emulated runs keep the sizes around the pair and eight-term thresholds.
    ms = {1, 2, 3, 4, 7, 8, 9, 10, 11, 16, 17, 18, 33, 64};
    ns = {1, 2, 3, 5};
  }
  buffer abuf(140 * 140), bbuf(140 * 14), wbuf(140 * 14);
  for (const auto& kp : kKernels) {
    for (idx m : ms) {
      for (idx n : ns) {
        for (int nonunit = 0; nonunit < 2; ++nonunit) {
          for (int place = 0; place < 8; ++place) {
            // The three bits of place choose the offset of A, the offset of B and the wider
            // leading dimensions. Place 6 gives A offset 0, B offset 1, lda = m + 1 and ldb = m +
            // 3, with alpha 2.5 because 6 is a multiple of 3.
            const idx aoff = place & 1, boff = (place >> 1) & 1;
            const idx lda = m + ((place >> 2) & 1), ldb = m + ((place >> 2) & 1) * 3;
            const double alpha = place % 3 == 0 ? 2.5 : 1.0;
            check_kernel(kp, kp.general, nonunit, m, n, alpha, aoff, boff, lda, ldb, abuf, bbuf,
                         wbuf);
            if (m % 2 == 0 && n % 2 == 0)
              check_kernel(kp, kp.two, nonunit, m, n, alpha, aoff, boff, lda, ldb, abuf, bbuf,
                           wbuf);
            // A failed assertion in check_kernel only leaves that function, so the loops have to
            // stop themselves.
            if (HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

TEST(DefTrsmLeftKernels, BlocksTallerThanTheRowArraysAreSolvedCorrectly) {
  // The not-transposed kernels keep two rows of A in arrays of 256 entries;
  // taller blocks must not overrun them and must give the same arithmetic.
  buffer abuf(301 * 301), bbuf(301 * 3), wbuf(301 * 3);
  for (const auto& kp : kKernels) {
    // 257 is the first height past the arrays and is odd, so it runs the general kernel only; 300
    // runs both.
    for (idx m : {257, 300}) {
      check_kernel(kp, kp.general, true, m, 3, 1.0, 0, 1, m + 1, m, abuf, bbuf, wbuf);
      if (m % 2 == 0) check_kernel(kp, kp.two, false, m, 2, -2.0, 1, 0, m, m, abuf, bbuf, wbuf);
    }
  }
}

TEST(DefTrsmLeftKernels, FrameEdgeCases) {
  for (const auto& kp : kKernels) {
    // n = 0: nothing is read.
    const idx three = 3, zero = 0;
    kp.general("N", &three, &zero, nullptr, nullptr, &three, nullptr, &three, 1);
    // alpha = 0: B becomes +0.0 without reading A.
    double a[9];
    for (double& v : a) v = kNaN;
    double b[6] = {kNaN, kInf, -1.0, -0.0, 5.0, kNaN};
    const double alpha = 0.0;
    const idx two = 2;
    kp.general("N", &three, &two, &alpha, a, &three, b, &three, 1);
    for (double v : b) EXPECT_TRUE(same_bits(v, 0.0)) << name_of(kp.k);
    // m = 1: one multiplication by the reciprocal (non-unit), untouched (unit).
    double a1 = 3.0, b1[2] = {1.0, 2.0};
    const idx one = 1, ld = 1;
    const double alpha1 = 1.0;
    kp.general("N", &one, &two, &alpha1, &a1, &ld, b1, &ld, 1);
    // The expected value is written as a product with 1 / 3 because that is the kernel's
    // arithmetic; a direct division is not guaranteed to give the same bits.
    EXPECT_TRUE(same_bits(b1[0], 1.0 * (1.0 / 3.0)));
    EXPECT_TRUE(same_bits(b1[1], 2.0 * (1.0 / 3.0)));
    double an = kNaN, b2[2] = {1.0, 2.0};
    kp.general("U", &one, &two, &alpha1, &an, &ld, b2, &ld, 1);
    EXPECT_EQ(b2[0], 1.0);
    EXPECT_EQ(b2[1], 2.0);
  }
}

TEST(DefTrsmLeftKernels, ZeroDiagonalGivesInfinitiesWithoutError) {
  for (const auto& kp : kKernels) {
    double a[4] = {0.0, 0.5, 0.5, 2.0};
    double b[2] = {1.0, 1.0};
    const idx two = 2, one = 1;
    const double alpha = 1.0;
    kp.general("N", &two, &one, &alpha, a, &two, b, &two, 1);
    // Going forward, row 0 becomes infinite at once and carries over into row 1. Going backward,
    // row 1 is 0.5 and only row 0 overflows, as 0.75 times infinity. One non-finite entry is
    // therefore enough.
    EXPECT_TRUE(!std::isfinite(b[0]) || !std::isfinite(b[1])) << name_of(kp.k);
  }
}

#endif  // ZMT_BITS == 64

}  // namespace
