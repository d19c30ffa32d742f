// The 32-bit program's plain-descriptor GEMM pieces of the sx set: the 2x2
// packers, the micro-kernels (even steps in lane 0, odd ones in lane 1),
// the one-row edge kernel and the kernel entry, bit for bit against scalar
// models of their order on values spread over many binades.
//
// Natively (64-bit) the same code runs with 32-bit integers from a test-only
// instance (sx_plain32_instance.cpp) on the full tables; the 32-bit build
// tests the set's own routines on smaller ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/blas_values.h"
#include "support/spread_values.h"
#include "tests/blas/kernel/sx/sx_gemm_model.h"

#if ZMT_TEST_SX32_NATIVE || ZMT_BITS == 32

#ifndef ZMT_TEST_SX32_NATIVE
#define ZMT_TEST_SX32_NATIVE 0
#endif

namespace {

using I = std::int32_t;
using zmt_test::same_bits;
using zmt_test::spread_value;

constexpr bool kNative = ZMT_TEST_SX32_NATIVE != 0;

}  // namespace

#if ZMT_TEST_SX32_NATIVE
#define SX32(x) zmt_test_sx32_##x
#else
#define SX32(x) zmt_blas_sx_dgemm_##x
#endif

extern "C" {
#define SX32_COPY(x) \
  void SX32(x)(const I*, const I*, const double*, const I*, double*, const I*, const double*);
SX32_COPY(copyan)
SX32_COPY(copyat)
SX32_COPY(copybn)
SX32_COPY(copybt)
#define SX32_MICRO(x)                                                                          \
  void SX32(x)(const char*, const char*, const I*, const I*, const I*, const double*,          \
               const double*, const I*, const double*, const I*, const double*, double*,       \
               const I*, double*);
SX32_MICRO(ker0_1)
SX32_MICRO(ker0_0)
void SX32(ker0_pst)(const char*, const char*, const I*, const I*, const I*, const double*,
                    const double*, const I*, const double*, const I*, const double*, double*,
                    const I*, std::int32_t);
void SX32(ker0)(const char*, const char*, const I*, const I*, const I*, const double*,
                const double*, const I*, const double*, const I*, const double*, double*,
                const I*, double*, std::int32_t);
}

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kGuard = -7.25e300;

// Doubles starting `offset` doubles past a 64-byte boundary.
struct buffer {
  std::vector<double> room;
  double* p;
  buffer(std::size_t n, std::size_t offset = 0, double fill = kGuard)
      : room(n + offset + 8, fill) {
    auto at = reinterpret_cast<std::uintptr_t>(room.data());
    p = room.data() + ((64 - at % 64) % 64) / 8 + offset;
  }
};

I even_up(I k) { return (k + 1) & ~1; }

// op(X)(r, s) of a column-major matrix stored plainly (trans false) or
// transposed, with leading dimension ld.
struct matrix {
  std::vector<double> v;
  I rows, cols, ld;
  bool trans;
  matrix(I r, I c, bool t, int salt) : rows(r), cols(c), trans(t) {
    ld = (t ? c : r) + 3;
    v.resize(static_cast<std::size_t>(ld) * (t ? r : c) + 1);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = spread_value(static_cast<zmt_int>(i), salt);
  }
  double operator()(I r, I c) const { return trans ? v[c + r * ld] : v[r + c * ld]; }
};

// ---- packers -----------------------------------------------------------------

// The packed A block's value at (row i, step s), alpha folded in.
double packed_a_value(const matrix& a, double alpha, I i, I s) {
  return (i < a.rows && s < a.cols) ? alpha * a(i, s) : 0.0;
}

TEST(Sx32Packing, ExamplesOfTheTwoByTwoLayouts) {
  // A, m = 5, k = 5: panel 2 is a(4,0) a(4,1) 0 0, a(4,2) a(4,3) 0 0, a(4,4) 0 0 0.
  matrix a(5, 5, false, 1);
  const I m = 5, k = 5, S = 16;
  const double one = 1.0;
  buffer buf(3 * S);
  SX32(copyan)(&m, &k, a.v.data(), &a.ld, buf.p, &S, &one);
  const double* p2 = buf.p + 2 * S;
  const double want2[12] = {a(4, 0), a(4, 1), 0, 0, a(4, 2), a(4, 3), 0, 0, a(4, 4), 0, 0, 0};
  for (int e = 0; e < 12; ++e) EXPECT_TRUE(same_bits(p2[e], want2[e])) << e;
  EXPECT_TRUE(same_bits(buf.p[0], a(0, 0)) && same_bits(buf.p[1], a(0, 1)) &&
              same_bits(buf.p[2], a(1, 0)) && same_bits(buf.p[3], a(1, 1)));
  EXPECT_TRUE(same_bits(p2[12], kGuard)) << "past kpad2 steps the panel is not written";

  // B, k = 5, n = 5: group 0 is b(0,0) b(1,0) b(0,1) b(1,1), ..., b(4,0) 0 b(4,1) 0;
  // column 4 alone at 2S: b(0,4) .. b(4,4) 0.
  matrix b(5, 5, false, 2);
  buffer bb(3 * S);
  SX32(copybn)(&k, &m, b.v.data(), &b.ld, bb.p, &S, nullptr);
  const double want0[12] = {b(0, 0), b(1, 0), b(0, 1), b(1, 1), b(2, 0), b(3, 0),
                            b(2, 1), b(3, 1), b(4, 0), 0,       b(4, 1), 0};
  for (int e = 0; e < 12; ++e) EXPECT_TRUE(same_bits(bb.p[e], want0[e])) << e;
  for (int s = 0; s < 6; ++s)
    EXPECT_TRUE(same_bits(bb.p[2 * S + s], s < 5 ? b(s, 4) : 0.0)) << s;
}

TEST(Sx32Packing, EveryShapeAgreesWithTheLayoutAndLeavesTheGapAlone) {
  for (bool trans : {false, true})
    for (I m = 1; m <= 9; ++m)
      for (I k = 1; k <= 9; ++k) {
        SCOPED_TRACE("trans " + std::to_string(trans) + " m " + std::to_string(m) + " k " +
                     std::to_string(k));
        const I kpad2 = even_up(k), S = 2 * kpad2 + 3 + (kpad2 & 2);
        // A with alpha NaN: the zero slots stay 0.0.
        matrix a(m, k, trans, 3);
        const double alpha = kNaN;
        buffer buf(static_cast<std::size_t>((m + 1) / 2) * S);
        (trans ? SX32(copyat) : SX32(copyan))(&m, &k, a.v.data(), &a.ld, buf.p, &S, &alpha);
        for (I p = 0; p < (m + 1) / 2; ++p) {
          for (I t = 0; t < kpad2 / 2; ++t)
            for (I r = 0; r < 2; ++r)
              for (I h = 0; h < 2; ++h) {
                const double got = buf.p[p * S + 4 * t + 2 * r + h];
                const bool real = 2 * p + r < m && 2 * t + h < k;
                if (real)
                  EXPECT_TRUE(std::isnan(got));
                else
                  EXPECT_TRUE(same_bits(got, 0.0));
              }
          for (I e = 2 * kpad2; e < S && p + 1 < (m + 1) / 2; ++e)
            EXPECT_TRUE(same_bits(buf.p[p * S + e], kGuard));
        }
        // B (k x n with n = m), values moved bit for bit.
        matrix b(k, m, trans, 4);
        const I n = m;
        buffer bb(static_cast<std::size_t>((n + 1) / 2) * S);
        (trans ? SX32(copybt) : SX32(copybn))(&k, &n, b.v.data(), &b.ld, bb.p, &S, nullptr);
        for (I j = 0; j < n; ++j)
          for (I s = 0; s < kpad2; ++s) {
            const double want = s < k ? b(s, j) : 0.0;
            const double got = (n & 1) && j == n - 1
                                   ? bb.p[(n / 2) * S + s]
                                   : bb.p[(j / 2) * S + 4 * (s / 2) + 2 * (j & 1) + (s & 1)];
            EXPECT_TRUE(same_bits(got, want)) << "j " << j << " s " << s;
          }
      }
  // Nothing to pack: the buffer is untouched.
  const I zero = 0, minus = -1, two = 2, S = 8;
  const double one = 1.0;
  matrix a(2, 2, false, 5);
  buffer buf(16);
  SX32(copyan)(&zero, &two, a.v.data(), &a.ld, buf.p, &S, &one);
  SX32(copyat)(&two, &minus, a.v.data(), &a.ld, buf.p, &S, &one);
  SX32(copybn)(&zero, &two, a.v.data(), &a.ld, buf.p, &S, nullptr);
  SX32(copybt)(&two, &minus, a.v.data(), &a.ld, buf.p, &S, nullptr);
  for (int e = 0; e < 16; ++e) EXPECT_TRUE(same_bits(buf.p[e], kGuard));
}

// ---- micro-kernels -------------------------------------------------------------

struct problem {
  I m, n, k;
  matrix a, b;
  double alpha;
  I S, kpad2;
  buffer pa;
  problem(I m_, I n_, I k_, bool tb, int salt)
      : m(m_), n(n_), k(k_), a(m_, k_, false, salt), b(k_, n_, tb, salt + 1),
        alpha(spread_value(7, salt)), S(2 * even_up(k_) + 2), kpad2(even_up(k_)),
        pa(static_cast<std::size_t>((m_ + 1) / 2) * (2 * even_up(k_) + 2)) {
    SX32(copyan)(&m, &k, a.v.data(), &a.ld, pa.p, &S, &alpha);
  }
  // p_s of row i, column j (padding steps give +0.0 products).
  double p(I i, I s, I j) const {
    return s < k ? packed_a_value(a, alpha, i, s) * b(s, j) : 0.0 * 0.0;
  }
  // The micro-kernels' sum: even steps in lane 0, odd in lane 1.
  double micro_sum(I i, I j) const {
    double even = 0.0, odd = 0.0;
    for (I s = 0; s < kpad2; ++s) (s % 2 == 0 ? even : odd) = (s % 2 == 0 ? even : odd) + p(i, s, j);
    return even + odd;
  }
  // The edge kernel's sum for a row (packed B: units up to ceil(k/2) with
  // the padding step; the caller's B: floor(k/2) units, the odd step last).
  double edge_sum(I i, I j, bool packed) const {
    const I U = packed ? (k + 1) / 2 : k / 2;
    const bool single = (n & 1) && j == n - 1;
    double s = 0.0;
    I done = 0;  // steps summed in the blocked part
    if (!single && U >= 2) {
      double lane[2] = {0.0, 0.0};
      done = 4 * (U / 2);
      for (I t = 0; t < done; ++t) lane[(t % 4) / 2] = lane[(t % 4) / 2] + p(i, t, j);
      s = lane[0] + lane[1];
      for (I t = done; t < 2 * U; ++t) s = s + p(i, t, j);
    } else if (!single) {
      for (I t = 0; t < 2 * U; ++t) s = s + p(i, t, j);
    } else {
      if (U >= 8) {
        double v[4][2] = {};
        done = 16 * (U / 8);
        for (I t = 0; t < done; t += 4) {
          const I slot = packed ? (t % 16) / 4 : ((t % 16) / 4) % 2;
          v[slot][0] = v[slot][0] + (p(i, t, j) + p(i, t + 1, j));
          v[slot][1] = v[slot][1] + (p(i, t + 2, j) + p(i, t + 3, j));
        }
        double l[2];
        for (int h = 0; h < 2; ++h)
          l[h] = packed ? (v[0][h] + v[1][h]) + (v[2][h] + v[3][h]) : v[0][h] + v[1][h];
        s = l[0] + l[1];
      }
      for (I t = done; t < 2 * U; t += 2) s = s + (p(i, t, j) + p(i, t + 1, j));
    }
    if (!packed && (k & 1)) s = s + p(i, k - 1, j);
    return s;
  }
};

// C with `offset` doubles past a 16-byte boundary, ldc = m + extra; every
// element gets a spread value, so the rows below m guard the block.
struct c_block {
  I ldc;
  buffer buf;
  c_block(I m, I n, I extra, std::size_t offset)
      : ldc(m + extra), buf(static_cast<std::size_t>(m + extra) * (n + 1), offset) {
    for (I e = 0; e < ldc * (n + 1); ++e) buf.p[e] = spread_value(e, 99);
  }
  double* c() { return buf.p; }
};

void expect_block(c_block& got, const std::vector<double>& want, I m, I n) {
  for (I j = 0; j <= n; ++j)
    for (I i = 0; i < got.ldc; ++i) {
      const double w = (i < m && j < n) ? want[i + j * m] : spread_value(i + j * got.ldc, 99);
      ASSERT_TRUE(same_bits(got.c()[i + j * got.ldc], w))
          << "C(" << i << ", " << j << ") " << got.c()[i + j * got.ldc] << " vs " << w;
    }
}

TEST(Sx32Micro, TwoByTwoTilesPairTheStepsIntoLanes) {
  const std::vector<I> ms = {2, 4, 6, 8, 10};
  std::vector<I> ns, ks;
  if (kNative) {
    for (I n = 0; n <= 17; ++n) ns.push_back(n);
    ks = {1, 2, 3, 4, 5, 31, 32, 33, 256};
  } else {
    ns = {0, 1, 2, 3, 5, 7, 8, 9, 14, 17};
    ks = {1, 2, 3, 5, 33};
  }
  const char* letters[] = {"N", "n", "T"};
  int salt = 10;
  for (I m : ms)
    for (I n : ns)
      for (I k : ks)
        for (const char* tb : letters) {
          if (!kNative && m > 4 && tb[0] == 'n') continue;
          SCOPED_TRACE("m " + std::to_string(m) + " n " + std::to_string(n) + " k " +
                       std::to_string(k) + " transb " + tb);
          const bool trans = tb[0] == 'T';
          problem pr(m, n, k, trans, ++salt);
          std::vector<double> want(static_cast<std::size_t>(m) * n);
          for (I j = 0; j < n; ++j)
            for (I i = 0; i < m; ++i)
              want[i + j * m] = spread_value(i + j * (m + (n & 1)), 99) + pr.micro_sum(i, j);
          // B as stored, C at 8 mod 16 with an odd ldc when n is odd.
          c_block c1(m, n, n & 1, n & 1);
          buffer work(8 * static_cast<std::size_t>(pr.kpad2));
          const double one = 1.0;
          SX32(ker0_1)("N", tb, &m, &n, &k, &one, pr.pa.p, &pr.S, pr.b.v.data(), &pr.b.ld, &one,
                       c1.c(), &c1.ldc, work.p);
          expect_block(c1, want, m, n);
          // The same B packed: the same bits.
          if (n > 0) {
            const I SB = 2 * pr.kpad2 + 4;
            buffer pb(static_cast<std::size_t>((n + 1) / 2) * SB);
            (trans ? SX32(copybt) : SX32(copybn))(&k, &n, pr.b.v.data(), &pr.b.ld, pb.p, &SB,
                                                  nullptr);
            c_block c0(m, n, n & 1, n & 1);
            SX32(ker0_0)("N", "N", &m, &n, &pr.kpad2, &one, pr.pa.p, &pr.S, pb.p, &SB, &one,
                         c0.c(), &c0.ldc, work.p);
            expect_block(c0, want, m, n);
          }
        }
}

TEST(Sx32Micro, EvenAndOddStepsMeetOnlyAtTheEnd) {
  // k = 3, products 1, 2^53, 1 into C = 0: the even lane sums 1 + 1 before it
  // meets 2^53, so the result is 2^53 + 2 (a single chain gives 2^53).
  const I m = 2, n = 1, k = 3, S = 8, ld = 2, ldb = 3;
  const double one = 1.0;
  const double a[6] = {1, 0, 1, 0, 1, 0};  // op(A) 2 x 3, row 1 zero
  const double b[3] = {1, 0x1p53, 1};
  buffer pa(2 * S), work(64), c(4, 0, 0.0);
  SX32(copyan)(&m, &k, a, &ld, pa.p, &S, &one);
  SX32(ker0_1)("N", "N", &m, &n, &k, &one, pa.p, &S, b, &ldb, &one, c.p, &ld, work.p);
  EXPECT_EQ(c.p[0], 0x1p53 + 2);
}

// ---- edge kernel and entry ---------------------------------------------------------

TEST(Sx32Edge, OneRowFollowsItsUnitOrder) {
  std::vector<I> ns = {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17};
  std::vector<I> ks = {1, 2, 3, 4, 5, 15, 16, 17, 31, 32, 33};
  if (!kNative) {
    ns = {1, 2, 3, 8, 9, 17};
    ks = {1, 2, 3, 16, 17, 33};
  }
  int salt = 500;
  for (I n : ns)
    for (I k : ks)
      for (int form = 0; form < 3; ++form) {  // packed B, B "N", B "T"
        const bool packed = form == 0, trans = form == 2;
        SCOPED_TRACE("n " + std::to_string(n) + " k " + std::to_string(k) + " form " +
                     std::to_string(form));
        const I m = 3, one_row = 1;
        problem pr(m, n, k, trans, ++salt);
        const double* a_row = pr.pa.p + pr.S;  // the panel of row 2
        const I SB = 2 * pr.kpad2 + 2;
        buffer pb(static_cast<std::size_t>((n + 1) / 2) * SB);
        (trans ? SX32(copybt) : SX32(copybn))(&k, &n, pr.b.v.data(), &pr.b.ld, pb.p, &SB,
                                              nullptr);
        const double* b = packed ? pb.p : pr.b.v.data();
        const I* ldb = packed ? &SB : &pr.b.ld;
        const I kk = packed ? pr.kpad2 : k;
        const std::int32_t code = packed ? 2 : 3;
        for (double beta : {-0.0, 1.0, 2.5}) {
          // C row of spread values, NaN when beta is zero (it must not survive).
          const I ldc = 3;
          std::vector<double> c(static_cast<std::size_t>(ldc) * n + 1);
          for (std::size_t e = 0; e < c.size(); ++e)
            c[e] = beta == 0.0 ? kNaN : spread_value(static_cast<zmt_int>(e), 77);
          const std::vector<double> before = c;
          SX32(ker0_pst)("N", trans ? "t" : "n", &one_row, &n, &kk, nullptr, a_row, &pr.S, b,
                         ldb, &beta, c.data(), &ldc, code);
          for (I j = 0; j < n; ++j) {
            const double s = pr.edge_sum(2, j, packed);
            const double want = beta == 0.0 ? s : s + before[j * ldc];
            ASSERT_TRUE(same_bits(c[j * ldc], want)) << "column " << j << " beta " << beta;
            for (I i = 1; i < ldc && j * ldc + i < static_cast<I>(c.size()); ++i)
              ASSERT_TRUE(same_bits(c[j * ldc + i], before[j * ldc + i]));
          }
        }
      }
}

TEST(Sx32Entry, EvenRowsToTheMicroKernelTheOddRowToTheEdge) {
  for (I m : {1, 2, 3, 7})
    for (I n : {1, 5, 8})
      for (I k : {3, 17})
        for (bool packed : {false, true}) {
          SCOPED_TRACE("m " + std::to_string(m) + " n " + std::to_string(n) + " k " +
                       std::to_string(k) + (packed ? " packed" : " stored"));
          problem pr(m, n, k, false, 900 + m + n + k);
          const I SB = 2 * pr.kpad2 + 2;
          buffer pb(static_cast<std::size_t>((n + 1) / 2) * SB);
          SX32(copybn)(&k, &n, pr.b.v.data(), &pr.b.ld, pb.p, &SB, nullptr);
          std::vector<double> want(static_cast<std::size_t>(m) * n);
          for (I j = 0; j < n; ++j)
            for (I i = 0; i < m; ++i) {
              const double s = (i < m / 2 * 2) ? pr.micro_sum(i, j) : pr.edge_sum(i, j, packed);
              want[i + j * m] = spread_value(i + j * (m + 1), 99) + s;
            }
          c_block c(m, n, 1, 0);
          buffer work(8 * static_cast<std::size_t>(pr.kpad2));
          const double one = 1.0;
          const I kk = packed ? pr.kpad2 : k;
          SX32(ker0)("N", "N", &m, &n, &kk, &one, pr.pa.p, &pr.S, packed ? pb.p : pr.b.v.data(),
                     packed ? &SB : &pr.b.ld, &one, c.c(), &c.ldc, work.p, packed ? 2 : 3);
          expect_block(c, want, m, n);
        }
}

#if ZMT_BITS == 32 && !ZMT_PREV_RELEASE
// The qtw descriptor's edge kernel keeps the 64-bit design: on one row of a
// 2-row packed A block it gives the 64-bit routine's sums (column groups of
// four in two lanes, leftover columns in blocks of eight, the pairs of the
// caller's untransposed B starting where B is 16-byte aligned).
extern "C" {
void zmt_blas_sx_dgemm_copyan_qtw(const I*, const I*, const double*, const I*, double*, const I*,
                                  const double*);
void zmt_blas_sx_dgemm_copybn_qtw(const I*, const I*, const double*, const I*, double*, const I*,
                                  const double*);
void zmt_blas_sx_dgemm_qtw_ker0_pst(const char*, const char*, const I*, const I*, const I*,
                                    const double*, const double*, const I*, const double*,
                                    const I*, const double*, double*, const I*, std::int32_t);
}

TEST(Sx32Edge, QtwRowKeepsTheSixtyFourBitOrders) {
  for (I n : {1, 3, 4, 7, 9})
    for (I k : {1, 3, 8, 9, 17, 33})
      for (int form = 0; form < 4; ++form) {  // packed, "N" at peel 0 and 1, "T"
        SCOPED_TRACE("n " + std::to_string(n) + " k " + std::to_string(k) + " form " +
                     std::to_string(form));
        const bool packed = form == 0, trans = form == 3;
        const I m = 3, one_row = 1, kp = (k + 3) / 4 * 4, S = 2 * kp + 2;
        matrix a(m, k, false, 40 + form), b(k, n, trans, 50 + form);
        const double alpha = 1.0;
        buffer pa(2 * static_cast<std::size_t>(S));
        zmt_blas_sx_dgemm_copyan_qtw(&m, &k, a.v.data(), &a.ld, pa.p, &S, &alpha);
        const I SB = 4 * kp;
        buffer pb(static_cast<std::size_t>((n + 3) / 4) * SB);
        zmt_blas_sx_dgemm_copybn_qtw(&k, &n, b.v.data(), &b.ld, pb.p, &SB, nullptr);
        // The caller's B at a 16-byte boundary (peel 0) or 8 past it (peel 1).
        buffer bs(b.v.size(), form == 2 ? 1 : 0);
        std::memcpy(bs.p, b.v.data(), b.v.size() * sizeof(double));
        const I kk = packed ? kp : k;
        const double beta = 1.0;
        const I ldc = 1;
        std::vector<double> c(static_cast<std::size_t>(n));
        for (I j = 0; j < n; ++j) c[j] = spread_value(j, 60);
        zmt_blas_sx_dgemm_qtw_ker0_pst("N", trans ? "T" : "N", &one_row, &n, &kk, &alpha,
                                       pa.p + S, &S, packed ? pb.p : bs.p,
                                       packed ? &SB : &b.ld, &beta, c.data(), &ldc,
                                       packed ? 2 : 3);
        for (I j = 0; j < n; ++j) {
          const auto p = [&](zmt_int s) { return s < k ? a(2, s) * b(s, j) : 0.0 * 0.0; };
          const bool group = j < n / 4 * 4;
          int q = 0;
          if (!packed && !trans) q = sx_test::peel_of(bs.p + (group ? (j / 4 * 4 + 1) : j) * b.ld);
          const double sum =
              group ? sx_test::edge_group(kk, q, p) : sx_test::edge_column(kk, q, 1, 0, p);
          EXPECT_TRUE(same_bits(c[j], sum + spread_value(j, 60))) << "column " << j;
        }
      }
}
#endif  // ZMT_BITS == 32 && !ZMT_PREV_RELEASE

}  // namespace

#endif  // ZMT_TEST_SX32_NATIVE || ZMT_BITS == 32
