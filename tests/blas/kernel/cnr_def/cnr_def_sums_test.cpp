// The reproducible baseline set's fixed summation orders, checked bit for bit
// against scalar models of the orders (dot product, matrix-vector product,
// triangular solve with one vector), with operands placed 8 bytes off the
// 16-byte grid so that no address-dependent start could pass; plus the edge
// cases of those routines and the set's constants.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "blas/kernel/common/kset_interface.h"
#include "support/blas_values.h"
#include "tests/blas/models/earlier_dot_forms.h"

ZMT_KSET_DECLARE_SET(cnr_def)

extern "C" {
int zmt_blas_cnr_def_get_ikernel_api_version(void);
void zmt_blas_cnr_def_dgemm_pst(const char* transa, const char* transb, const zmt_int* m,
                                const zmt_int* n, const zmt_int* k, const double* alpha,
                                const double* a, const zmt_int* lda, const double* b,
                                const zmt_int* ldb, const double* beta, double* c,
                                const zmt_int* ldc);
#if ZMT_BITS == 64
void zmt_blas_cnr_def_xdaxpy(const zmt_int* n, const double* alpha, const double* x,
                             const zmt_int* incx, double* y, const zmt_int* incy);
#endif
}

namespace {

using zmt_test::buffer;
using zmt_test::hashed_value;
using zmt_test::kInf;
using zmt_test::kNaN;
using zmt_test::pos;
using zmt_test::same_bits;

// ---- models of the summation schemes --------------------------------------

enum class scheme { serial, pairwise, one, two, four };

// s combined with t[0..) by addition, grouped as the scheme says; a scheme
// below its threshold (2 terms for pairwise, 8 for the others) is serial.
double model(double s, const std::vector<double>& t, scheme sc) {
  const std::size_t len = t.size();
  const std::size_t threshold = sc == scheme::pairwise ? 2 : 8;
  if (sc == scheme::serial || len < threshold) {
    for (double v : t) s = s + v;
    return s;
  }
  if (sc == scheme::pairwise) {
    double lane[2] = {s, +0.0};
    const std::size_t even = len / 2 * 2;
    for (std::size_t p = 0; p < even; ++p) lane[p % 2] = lane[p % 2] + t[p];
    double r = lane[0] + lane[1];
    if (even < len) r = r + t[even];
    return r;
  }
  double acc[4][2] = {{s, +0.0}, {+0.0, +0.0}, {+0.0, +0.0}, {+0.0, +0.0}};
  const std::size_t full = len / 8 * 8;
  for (std::size_t p = 0; p < full; ++p) {
    const std::size_t q = (p % 8) / 2;
    const std::size_t a = sc == scheme::one ? 0 : (sc == scheme::two ? q % 2 : q);
    acc[a][p % 2] = acc[a][p % 2] + t[p];
  }
  double lane[2];
  for (int l = 0; l < 2; ++l) {
    if (sc == scheme::one) lane[l] = acc[0][l];
    if (sc == scheme::two) lane[l] = acc[0][l] + acc[1][l];
    if (sc == scheme::four) lane[l] = (acc[0][l] + acc[1][l]) + (acc[2][l] + acc[3][l]);
  }
  double r = lane[0] + lane[1];
  for (std::size_t p = full; p < len; ++p) r = r + t[p];
  return r;
}

// Subtracting a term is adding its negation, bit for bit.
std::vector<double> negated(std::vector<double> t) {
  for (double& v : t) v = -v;
  return t;
}

// Values spread over many binades, so a changed grouping shows in the bits.
double spread(zmt_int i, int salt) {
  return hashed_value(i, salt) * std::ldexp(1.0, static_cast<int>(i * 7 % 23) - 11);
}

// An n-vector with increment inc, `shift` elements past a 64-byte boundary
// (by default 8 bytes past a 16-byte one).
struct vec {
  vec(zmt_int n_, zmt_int inc_, int salt, std::size_t shift = 1)
      : n(n_), inc(inc_), store(static_cast<std::size_t>(zmt_test::span(n_, inc_)) + 4),
        p(store.at(shift)) {
    for (zmt_int i = 0; i < zmt_test::span(n, inc); ++i) p[i] = kNaN;
    for (zmt_int i = 0; i < n; ++i) (*this)[i] = spread(i, salt);
  }
  double& operator[](zmt_int i) { return p[pos(i, n, inc)]; }
  zmt_int n, inc;
  buffer store;
  double* p;
};

// ---- dot product ------------------------------------------------------------

// The two groupings of the dot product, by element position. Both keep four
// two-lane accumulators A0..A3; with unit pairing (both increments 1 or both
// -1: memory order) every whole run of eight sends its pairs to A0, A1, A2,
// A3. The 64-bit program sends every pair after the runs of eight to A0,
// pairs the elements of other strides into A0 too, and folds the
// accumulators as ((A0 + A1) + A2) + A3. The 32-bit program sends a run of
// four after them as one pair to A0 and one to A1 before the pairs for A0,
// adds the products of other strides one at a time to lane 0 of A0, and
// folds as (A0 + A1) + (A2 + A3). A last single product goes to lane 0 of
// A0 in both; lane 0 + lane 1 is the result.
double model_dot(vec& x, vec& y, bool thirty_two) {
  const zmt_int n = x.n;
  double acc[4][2] = {};
  const bool unit = (x.inc == 1 && y.inc == 1) || (x.inc == -1 && y.inc == -1);
  auto prod = [&](zmt_int k) { return unit ? x.p[k] * y.p[k] : x[k] * y[k]; };
  zmt_int k = 0;
  if (unit) {
    for (; k + 8 <= n; k += 8)
      for (int q = 0; q < 8; ++q) acc[q / 2][q % 2] += prod(k + q);
    if (thirty_two && k + 4 <= n) {
      for (int q = 0; q < 4; ++q) acc[q / 2][q % 2] += prod(k + q);
      k += 4;
    }
  } else if (thirty_two) {
    for (; k < n; ++k) acc[0][0] += prod(k);
  }
  for (; k + 2 <= n; k += 2) {
    acc[0][0] += prod(k);
    acc[0][1] += prod(k + 1);
  }
  if (k < n) acc[0][0] += prod(k);
  double lane[2];
  for (int l = 0; l < 2; ++l)
    lane[l] = thirty_two ? (acc[0][l] + acc[1][l]) + (acc[2][l] + acc[3][l])
                         : ((acc[0][l] + acc[1][l]) + acc[2][l]) + acc[3][l];
  return lane[0] + lane[1];
}

// Every length class of the runs (below 8; 8 + 4 + 1; 16 + 4; 16 + 8 + 4 +
// 2 + 1 at 31; 32 + 4 + 1) at both 16-byte phases of the operands: the sum
// follows this program's grouping and never the addresses.
TEST(CnrDefDot, FollowsTheIndexOrderBitForBit) {
  const bool thirty_two = ZMT_BITS == 32;
  const zmt_int incs[][2] = {{1, 1}, {-1, -1}, {2, -3}, {1, 2}};
  for (zmt_int n : {1, 2, 7, 8, 13, 14, 16, 20, 31, 37})
    for (const auto& inc : incs)
      for (std::size_t shift : {0, 1}) {
        vec x(n, inc[0], 1, shift), y(n, inc[1], 2, shift);
        const double d = zmt_blas_cnr_def_xddot(&n, x.p, &inc[0], y.p, &inc[1]);
        const double want = model_dot(x, y, thirty_two);
        EXPECT_TRUE(same_bits(d, want)) << "n " << n << " incs " << inc[0] << "," << inc[1]
                                        << " shift " << shift << ": " << d << " vs " << want;
      }
}

TEST(CnrDefDot, EdgeCases) {
  const zmt_int zero = 0, one = 1, unit = 1;
  const double x[1] = {-2.0}, y[1] = {0.0};
  EXPECT_TRUE(same_bits(zmt_blas_cnr_def_xddot(&zero, x, &unit, y, &unit), +0.0));
  // A -0.0 product joins the +0.0 start.
  EXPECT_TRUE(same_bits(zmt_blas_cnr_def_xddot(&one, x, &unit, y, &unit), +0.0));
}

// ---- matrix-vector product --------------------------------------------------

// The earlier release keeps zero increments plain: one multiplication by
// beta after another, the rows into one element of y row by row, and with
// incx 0 each transposed dot product term by term.
constexpr bool kEarlier = ZMT_PREV_RELEASE;

struct matrix {
  matrix(zmt_int m_, zmt_int n_, int salt)
      : m(m_), n(n_), ld(m_ + 3), store(static_cast<std::size_t>(ld * n_) + 4), p(store.at(1)) {
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int i = 0; i < ld; ++i) p[i + j * ld] = i < m ? spread(i * 13 + j, salt) : kNaN;
  }
  double operator()(zmt_int i, zmt_int j) const { return p[i + j * ld]; }
  zmt_int m, n, ld;
  buffer store;
  double* p;
};

// Transposed: d_j = a(0,j)·x_0 then the other m-1 products by the scheme of
// the column's class; y_j := y_j + alpha·d_j.
std::vector<double> model_gemv_t(const matrix& a, vec& x, vec& y, double alpha) {
  const zmt_int m = a.m, n = a.n;
  const bool unit = x.inc == 1 && y.inc == 1;
  std::vector<double> out(static_cast<std::size_t>(n));
  for (zmt_int j = 0; j < n; ++j) {
    scheme sc = scheme::four;
    if (kEarlier && x.inc == 0) {
      sc = scheme::serial;
    } else if (j < n / 4 * 4) {
      sc = scheme::pairwise;
    } else if (unit && (j - n / 4 * 4) < (n % 4) / 2 * 2) {
      sc = (j - n / 4 * 4) % 2 == 0 ? scheme::two : scheme::one;
    }
    std::vector<double> t;
    for (zmt_int i = 1; i < m; ++i) t.push_back(a(i, j) * x[i]);
    const double d = model(a(0, j) * x[0], t, sc);
    out[static_cast<std::size_t>(j)] = y[j] + alpha * d;
  }
  return out;
}

TEST(CnrDefGemv, TransposedSumsFollowTheColumnSchemes) {
  const zmt_int shapes[][2] = {{20, 7}, {1, 5}, {2, 3}, {9, 6}, {33, 11}};
  const zmt_int incs[][2] = {{1, 1}, {2, -1}, {-1, 1}, {0, 1}, {0, -2}};
  const double alpha = 0.75, beta = 1.0;
  for (const auto& s : shapes)
    for (const auto& inc : incs) {
      const matrix a(s[0], s[1], 3);
      vec x(s[0], inc[0], 4), y(s[1], inc[1], 5);
      const std::vector<double> want = model_gemv_t(a, x, y, alpha);
      zmt_blas_cnr_def_xdgemv("T", &s[0], &s[1], &alpha, a.p, &a.ld, x.p, &inc[0], &beta, y.p,
                              &inc[1], 1);
      for (zmt_int j = 0; j < s[1]; ++j)
        EXPECT_TRUE(same_bits(y[j], want[static_cast<std::size_t>(j)]))
            << s[0] << "x" << s[1] << " incs " << inc[0] << "," << inc[1] << " column " << j;
    }
}

TEST(CnrDefGemv, PlainRowsAddTheirProductsLeftToRight) {
  const zmt_int shapes[][2] = {{9, 15}, {4, 8}, {3, 3}};
  const zmt_int incs[][2] = {{1, 1}, {2, -1}};
  const double alpha = -1.5, beta = 0.25;
  for (const auto& s : shapes)
    for (const auto& inc : incs) {
      const matrix a(s[0], s[1], 6);
      vec x(s[1], inc[0], 7), y(s[0], inc[1], 8);
      std::vector<double> want;
      for (zmt_int i = 0; i < s[0]; ++i) {
        double v = y[i] * beta;
        for (zmt_int j = 0; j < s[1]; ++j) v = v + a(i, j) * (alpha * x[j]);
        want.push_back(v);
      }
      zmt_blas_cnr_def_xdgemv("N", &s[0], &s[1], &alpha, a.p, &a.ld, x.p, &inc[0], &beta, y.p,
                              &inc[1], 1);
      for (zmt_int i = 0; i < s[0]; ++i)
        EXPECT_TRUE(same_bits(y[i], want[static_cast<std::size_t>(i)]))
            << s[0] << "x" << s[1] << " incs " << inc[0] << "," << inc[1] << " row " << i;
    }
}

// incy 0 without transposition: every row adds into one element; blocks of
// four columns through two accumulators, single columns through four (row
// by row in the earlier release).
TEST(CnrDefGemv, RowsIntoOneElementFollowTheAccumulators) {
  const double alpha = 1.0, beta = 1.0;
  const zmt_int incx = 1, incy = 0;
  const zmt_int shapes[][2] = {{9, 1}, {19, 5}, {7, 4}};
  for (const auto& shape : shapes) {
    const zmt_int m = shape[0], n = shape[1];
    const matrix a(m, n, 9);
    vec x(n, 1, 10);
    double y = 0.5, s = y;
    auto term = [&](zmt_int i, zmt_int j) { return a(i, j) * (alpha * x[j]); };
    zmt_int j = 0;
    for (; j + 4 <= n; j += 4) {
      // Runs of 8 rows: row pairs into P, Q, P, Q, each pair one step per
      // column; the rows left one at a time.
      zmt_int i = 0;
      if (!kEarlier && m >= 8) {
        double pq[2][2] = {{s, +0.0}, {+0.0, +0.0}};
        for (; i + 8 <= m; i += 8)
          for (int pair = 0; pair < 4; ++pair)
            for (zmt_int c = 0; c < 4; ++c)
              for (int l = 0; l < 2; ++l)
                pq[pair % 2][l] = pq[pair % 2][l] + term(i + 2 * pair + l, j + c);
        s = (pq[0][0] + pq[1][0]) + (pq[0][1] + pq[1][1]);
      }
      for (; i < m; ++i)
        for (zmt_int c = 0; c < 4; ++c) s = s + term(i, j + c);
    }
    for (; j < n; ++j) {
      std::vector<double> t;
      for (zmt_int i = 0; i < m; ++i) t.push_back(term(i, j));
      s = model(s, t, kEarlier ? scheme::serial : scheme::four);
    }
    zmt_blas_cnr_def_xdgemv("N", &m, &n, &alpha, a.p, &a.ld, x.p, &incx, &beta, &y, &incy, 1);
    EXPECT_TRUE(same_bits(y, s)) << m << "x" << n << ": " << y << " vs " << s;
  }
}

#if ZMT_PREV_RELEASE
// The earlier release's unpacked GEMM with A transposed groups the rows left
// by the groups of four (B plain) or every row (B transposed) in pairs,
// quad then pair-8, and keeps the octet form for a last single row; beta 0
// with B transposed sums in turn. Here every sum starts at its first term,
// whatever the operands' addresses (all 8 bytes past a 16-byte boundary).
TEST(CnrDefGemmPst, EarlierRowGroupingStartsAtTheFirstTerm) {
  namespace f = earlier_dot_forms;
  for (const char* tb : {"N", "T"})
    for (zmt_int k : {7, 9, 19})
      for (double beta : {-0.7, 0.0}) {
        const zmt_int m = 7, n = 2;
        const bool bt = *tb == 'T';
        const matrix a(k, m, 21);                          // op(A) = A^T: m x k
        const matrix b(bt ? n : k, bt ? k : n, 22);        // op(B): k x n
        const matrix c0(m, n, 23);
        std::vector<double> c(c0.p, c0.p + c0.ld * n);
        const double alpha = 1.3;
        zmt_blas_cnr_def_dgemm_pst("T", tb, &m, &n, &k, &alpha, a.p, &a.ld, b.p, &b.ld, &beta,
                                   c.data(), &c0.ld);
        for (zmt_int j = 0; j < n; ++j)
          for (zmt_int i = 0; i < m; ++i) {
            auto u = [&](zmt_int p) { return a(p, i) * (bt ? b(j, p) : b(p, j)); };
            double d;
            const zmt_int first = bt ? 0 : 4;  // where the pairs start
            if (bt && beta == 0.0) {
              d = f::sequential(k, u);
            } else if (i < first) {
              d = model(+0.0, [&] {
                std::vector<double> t;
                for (zmt_int p = 0; p < k; ++p) t.push_back(u(p));
                return t;
              }(), scheme::pairwise);
            } else if (i == m - 1 && (m - first) % 2 == 1) {
              d = f::octet(k, 0, u);
            } else {
              d = (i - first) % 2 == 0 ? f::quad(k, 0, u) : f::pair8(k, 0, u);
            }
            const double old = c0(i, j);
            const double want = beta == 0.0 ? d * alpha : old * beta + d * alpha;
            EXPECT_TRUE(same_bits(c[i + j * c0.ld], want))
                << "T" << tb << " k " << k << " beta " << beta << " (" << i << "," << j << ")";
          }
      }
}
#endif  // ZMT_PREV_RELEASE

TEST(CnrDefGemv, BetaAndAlphaEdgeCases) {
  const zmt_int m = 3, n = 2, lda = 3, inc = 1, inc0 = 0;
  const double a[6] = {1, 2, 3, 4, 5, 6}, x[3] = {1, 1, 1};
  const double zero = 0.0, one = 1.0, nan = kNaN;
  {
    double y[3] = {kNaN, kInf, 1.0};
    zmt_blas_cnr_def_xdgemv("N", &m, &n, &zero, a, &lda, x, &inc, &one, y, &inc, 1);
    EXPECT_TRUE(std::isnan(y[0]) && std::isinf(y[1]) && y[2] == 1.0);  // untouched
    zmt_blas_cnr_def_xdgemv("N", &m, &n, &zero, a, &lda, x, &inc, &zero, y, &inc, 1);
    for (double v : y) EXPECT_TRUE(same_bits(v, +0.0));
    zmt_blas_cnr_def_xdgemv("N", &m, &n, &zero, a, &lda, x, &inc, &nan, y, &inc, 1);
    for (double v : y) EXPECT_TRUE(std::isnan(v));
  }
  {
    // incy 0 and 11 multiplications by beta: one round of eight as four on
    // the value and four on a separate factor, then three more (in the
    // earlier release eleven in a row).
    const zmt_int rows = 11;
    const double beta = 1.1;
    double y = 3.0;
    zmt_blas_cnr_def_xdgemv("N", &rows, &inc, &zero, a, &rows, x, &inc, &beta, &y, &inc0, 1);
    double want = 3.0;
    if (kEarlier) {
      for (int q = 0; q < 11; ++q) want = want * beta;
    } else {
      double u = 3.0, v = 1.0;
      for (int q = 0; q < 4; ++q) {
        u = u * beta;
        v = v * beta;
      }
      want = u * v;
      for (int q = 0; q < 3; ++q) want = want * beta;
    }
    EXPECT_TRUE(same_bits(y, want)) << y << " vs " << want;
  }
}

// ---- triangular solve with one vector --------------------------------------

// Column j of a triangle with a dominant diagonal.
struct triangle {
  explicit triangle(zmt_int n_) : n(n_), a(n_ + 1, n_, 11) {
    for (zmt_int j = 0; j < n; ++j) a.p[j + j * a.ld] = 2.0 + std::fabs(a(j, j));
  }
  double operator()(zmt_int i, zmt_int j) const { return a(i, j); }
  zmt_int n;
  matrix a;
};

// The transposed solves: a row's terms are the solved elements (in the
// order of the solve for strided vectors, increasing otherwise), subtracted
// by the schemes; unit strides solve row pairs (two, then one accumulator).
std::vector<double> model_trsv_t(const triangle& t, bool upper, bool unit, vec& x) {
  const zmt_int n = t.n;
  std::vector<double> v(static_cast<std::size_t>(n));
  for (zmt_int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = x[i];
  auto at = [&](zmt_int i) -> double& { return v[static_cast<std::size_t>(i)]; };
  auto finish = [&](double s, zmt_int i) { return unit ? s : s / t(i, i); };
  auto terms = [&](zmt_int row, zmt_int from, zmt_int to, bool down) {
    std::vector<double> r;
    for (zmt_int q = 0; q < to - from; ++q) {
      const zmt_int k = down ? to - 1 - q : from + q;
      r.push_back(t(k, row) * at(k));
    }
    return negated(r);
  };
  if (x.inc != 1) {
    for (zmt_int s = 0; s < n; ++s) {
      const zmt_int i = upper ? s : n - 1 - s;
      const auto tr = upper ? terms(i, 0, i, false) : terms(i, i + 1, n, true);
      at(i) = finish(model(at(i), tr, scheme::four), i);
    }
    return v;
  }
  zmt_int done = 0;
  for (; done + 2 <= n; done += 2) {
    const zmt_int f = upper ? done : n - 1 - done, g = upper ? f + 1 : f - 1;
    const zmt_int from = upper ? 0 : f + 1, to = upper ? f : n;
    const double sf = model(at(f), terms(f, from, to, false), scheme::two);
    double sg = model(at(g), terms(g, from, to, false), scheme::one);
    at(f) = finish(sf, f);
    sg = sg - t(f, g) * at(f);
    at(g) = finish(sg, g);
  }
  if (done < n) {
    const zmt_int i = upper ? n - 1 : 0;
    const auto tr = upper ? terms(i, 0, i, false) : terms(i, 1, n, false);
    at(i) = finish(model(at(i), tr, scheme::four), i);
  }
  return v;
}

TEST(CnrDefTrsv, TransposedBlocksFollowTheirSchemes) {
  // Orders up to one block of 32, so the kernels alone solve: 9 has a row
  // with exactly 8 terms, 13 and 31 an odd row left over.
  for (zmt_int n : {1, 2, 9, 13, 20, 31})
    for (bool upper : {true, false})
      for (bool unit : {false, true})
        for (zmt_int inc : {1, -1, 2}) {
          const triangle t(n);
          vec x(n, inc, 12);
          const std::vector<double> want = model_trsv_t(t, upper, unit, x);
          zmt_blas_cnr_def_xdtrsv(upper ? "U" : "L", "T", unit ? "U" : "N", &n, t.a.p, &t.a.ld,
                                  x.p, &inc, 1, 1, 1);
          for (zmt_int i = 0; i < n; ++i)
            EXPECT_TRUE(same_bits(x[i], want[static_cast<std::size_t>(i)]))
                << (upper ? "U" : "L") << "T" << (unit ? "U" : "N") << " n " << n << " incx "
                << inc << " element " << i;
        }
}

// The left-side block kernels serve the three-level solve, which the 32-bit
// programs do not have.
#if ZMT_BITS == 64
// ---- triangular solve kernels ----------------------------------------------

enum class lcase { lut, lln, lun, llt };

// The left-side block kernels: row pairs (forward: (2k, 2k+1); backward:
// (i-2, i-1) from the bottom) and column pairs by the pairwise scheme; an
// odd row with a column pair, or a row pair with the odd column, by two and
// one accumulators (forward kernels: the column 2p or the row solved first
// takes two) or pairwise (backward kernels); the odd corner by four.
std::vector<double> model_trsml(lcase c, bool unit, const matrix& a, const matrix& b) {
  const zmt_int m = b.m, n = b.n;
  const bool fwd = c == lcase::lut || c == lcase::lln;
  const bool col_terms = c == lcase::lut || c == lcase::llt;  // T(l, row) from A's columns
  std::vector<double> x(static_cast<std::size_t>(m * n));
  auto X = [&](zmt_int i, zmt_int j) -> double& { return x[static_cast<std::size_t>(i + j * m)]; };
  for (zmt_int j = 0; j < n; ++j)
    for (zmt_int i = 0; i < m; ++i) X(i, j) = b(i, j);
  auto tri = [&](zmt_int row, zmt_int l) { return col_terms ? a(l, row) : a(row, l); };
  auto r = [&](zmt_int i) { return 1.0 / a(i, i); };
  // Rows solved before row `row` (the same for both rows of a pair).
  auto solved = [&](zmt_int first_of_pair) {
    return fwd ? std::pair<zmt_int, zmt_int>{0, first_of_pair}
               : std::pair<zmt_int, zmt_int>{first_of_pair + 2, m};
  };
  auto s_of = [&](zmt_int row, zmt_int col, std::pair<zmt_int, zmt_int> ls, scheme sc) {
    std::vector<double> t;
    for (zmt_int l = ls.first; l < ls.second; ++l) t.push_back(tri(row, l) * X(l, col));
    return model(X(row, col), negated(t), sc);
  };
  const zmt_int me = m / 2 * 2, ne = n / 2 * 2;
  // Row pairs in the order of the solve: first row index of each pair.
  std::vector<zmt_int> pairs;
  for (zmt_int q = 0; q < me / 2; ++q) pairs.push_back(fwd ? 2 * q : m - 2 - 2 * q);
  const zmt_int odd_row = fwd ? m - 1 : 0;
  const std::pair<zmt_int, zmt_int> odd_terms = fwd ? std::pair<zmt_int, zmt_int>{0, m - 1}
                                                    : std::pair<zmt_int, zmt_int>{1, m};
  for (zmt_int col = 0; col < n; ++col) {
    const bool odd_col = col >= ne;
    for (zmt_int i0 : pairs) {
      const zmt_int first = fwd ? i0 : i0 + 1, second = fwd ? i0 + 1 : i0;
      scheme s_first = scheme::pairwise, s_second = scheme::pairwise;
      if (odd_col && fwd) {
        s_first = scheme::two;
        s_second = scheme::one;
      }
      const double sf = s_of(first, col, solved(i0), s_first);
      double ss = s_of(second, col, solved(i0), s_second);
      const double t = c == lcase::lut || c == lcase::lun ? a(i0, i0 + 1) : a(i0 + 1, i0);
      X(first, col) = unit ? sf : sf * r(first);
      ss = ss - t * X(first, col);
      X(second, col) = unit ? ss : ss * r(second);
    }
    if (m % 2) {
      scheme sc = scheme::pairwise;
      if (odd_col) {
        sc = scheme::four;
      } else if (fwd) {
        sc = col % 2 == 0 ? scheme::two : scheme::one;
      }
      const double s = s_of(odd_row, col, odd_terms, sc);
      X(odd_row, col) = unit ? s : s * r(odd_row);
    }
  }
  return x;
}

extern "C" {
#define CNR_TRSML(name)                                                                        \
  void zmt_blas_cnr_def_##name(const char* diag, const zmt_int* m, const zmt_int* n,           \
                               const double* alpha, const double* a, const zmt_int* lda,       \
                               double* b, const zmt_int* ldb, zmt_strlen);
CNR_TRSML(dtrsml_lut)
CNR_TRSML(dtrsml_lln)
CNR_TRSML(dtrsml_lun)
CNR_TRSML(dtrsml_llt)
CNR_TRSML(dtrsml2x2_lut)
CNR_TRSML(dtrsml2x2_lln)
CNR_TRSML(dtrsml2x2_lun)
CNR_TRSML(dtrsml2x2_llt)
#undef CNR_TRSML
}

TEST(CnrDefTrsmKernels, BlocksFollowTheirSchemes) {
  using kernel = void (*)(const char*, const zmt_int*, const zmt_int*, const double*,
                          const double*, const zmt_int*, double*, const zmt_int*, zmt_strlen);
  const struct {
    lcase c;
    kernel general, even;
    const char* name;
  } kernels[] = {
      {lcase::lut, zmt_blas_cnr_def_dtrsml_lut, zmt_blas_cnr_def_dtrsml2x2_lut, "lut"},
      {lcase::lln, zmt_blas_cnr_def_dtrsml_lln, zmt_blas_cnr_def_dtrsml2x2_lln, "lln"},
      {lcase::lun, zmt_blas_cnr_def_dtrsml_lun, zmt_blas_cnr_def_dtrsml2x2_lun, "lun"},
      {lcase::llt, zmt_blas_cnr_def_dtrsml_llt, zmt_blas_cnr_def_dtrsml2x2_llt, "llt"},
  };
  // Odd and even orders and widths, rows with fewer and more than 8 terms
  // (13: a group of eight and four single terms in the odd row).
  const zmt_int shapes[][2] = {{1, 1}, {2, 3}, {13, 5}, {9, 2}, {20, 6}, {21, 7}};
  const double one = 1.0;
  for (const auto& k : kernels)
    for (const auto& sh : shapes)
      for (bool unit : {false, true}) {
        const zmt_int m = sh[0], n = sh[1];
        matrix a(m, m, 13);
        for (zmt_int j = 0; j < m; ++j) a.p[j + j * a.ld] = 2.0 + std::fabs(a(j, j));
        const matrix b0(m, n, 14);
        const std::vector<double> want = model_trsml(k.c, unit, a, b0);
        const bool even = m % 2 == 0 && n % 2 == 0;
        for (kernel f : {k.general, k.even}) {
          if (f == k.even && !even) continue;
          matrix b(m, n, 14);
          f(unit ? "U" : "N", &m, &n, &one, a.p, &a.ld, b.p, &b.ld, 1);
          for (zmt_int j = 0; j < n; ++j)
            for (zmt_int i = 0; i < m; ++i)
              ASSERT_TRUE(same_bits(b(i, j), want[static_cast<std::size_t>(i + j * m)]))
                  << k.name << (f == k.even ? " 2x2" : "") << (unit ? " unit" : "") << " " << m
                  << "x" << n << " (" << i << "," << j << ")";
        }
      }
}

#endif  // ZMT_BITS == 64

TEST(CnrDefVector, IdamaxCases) {
  struct Case {
    std::vector<double> x;
    zmt_int n, inc;
    std::int64_t want;
  };
  const Case cases[] = {
      {{3, -3}, 2, 1, 1},
      {{1, 5, 5}, 3, 1, 2},
      {{1, 5, 5}, 3, 0, 0},
#if ZMT_BITS == 64
      // The paired run records the NaN's index without taking its value.
      {{1, 0, kNaN, 0, 0.5}, 3, 2, 2},
#endif
  };
  for (const Case& c : cases)
    EXPECT_EQ(zmt_blas_cnr_def_xidamax(&c.n, c.x.data(), &c.inc), c.want);
}

// ---- vector routines and constants -----------------------------------------

TEST(CnrDefVector, AxpyAndTheConstants) {
#if ZMT_BITS == 64
  const zmt_int n = 3, inc = 1;
  const double x[3] = {kInf, kNaN, 1.0};
  double y[3] = {1.0, 2.0, 3.0};
  const double minus_zero = -0.0, nan = kNaN;
  zmt_blas_cnr_def_xdaxpy(&n, &minus_zero, x, &inc, y, &inc);
  EXPECT_TRUE(y[0] == 1.0 && y[1] == 2.0 && y[2] == 3.0);
  zmt_blas_cnr_def_xdaxpy(&n, &nan, x, &inc, y, &inc);
  for (double v : y) EXPECT_TRUE(std::isnan(v));
#endif
  EXPECT_EQ(zmt_blas_cnr_def_get_kernel_api_version(), 1);
  EXPECT_EQ(zmt_blas_cnr_def_dgemm_api_support(), 0);
  EXPECT_EQ(zmt_blas_cnr_def_get_ikernel_api_version(), 1);
}

}  // namespace
