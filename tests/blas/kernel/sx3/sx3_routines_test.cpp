// The sx3 set's routines called directly: the unpacked GEMM and the dot
// product bit for bit against scalar models of their fixed summation
// orders, the vector routines and the unpacked triangular solve giving the
// same bits whatever the 16-byte alignment of their operands, the
// matrix-vector product's empty sizes and unit strides of either sign, the
// descriptor's buffer sizes and the constant and empty entries. The 32-bit
// programs run the unpacked GEMM's orders (and the earlier one its
// level-1 names); the rest is the 64-bit design.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"

#include "blas/dispatch/dispatch_internal.h"
#include "blas/kernel/sx3/sx3_gemm.h"
#include "blas/kernel/common/kset_interface.h"

ZMT_KSET_DECLARE_SET(sx3)
#if ZMT_BITS == 64
extern "C" int zmt_blas_sx3_get_ikernel_api_version(void);
extern "C" void zmt_blas_sx3_xsgemm_1_thr_qtw(void);
extern "C" void zmt_blas_sx3_zgemm_copyac_qtw(void);
#endif

namespace {

using zmt_test::hashed_value;
using zmt_test::kNaN;
using zmt_test::same_bits;
using idx = zmt_int;

class Sx3Routines : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().sse42) GTEST_SKIP() << "this processor cannot run SSE4.2 code";
  }
};

// Storage whose first element sits `shift` doubles past a 64-byte boundary.
struct Shifted {
  zmt_test::buffer buf;
  double* p;
  Shifted(const std::vector<double>& v, int shift) : buf(v.size() + 8), p(buf.at(shift)) {
    for (std::size_t i = 0; i < v.size(); ++i) p[i] = v[i];
  }
};

std::vector<double> hashed(idx count, int salt) {
  std::vector<double> v(static_cast<std::size_t>(count));
  for (idx i = 0; i < count; ++i) v[static_cast<std::size_t>(i)] = hashed_value(i, salt);
  return v;
}

// Every third value 1e8 times larger, so that sums grouped differently
// round differently.
std::vector<double> spread(idx count, int salt) {
  std::vector<double> v = hashed(count, salt);
  for (std::size_t i = 0; i < v.size(); i += 3) v[i] *= 1e8;
  return v;
}

// ---- Unpacked GEMM: scalar model of the fixed orders ----

struct Dot {
  const double* x;
  const double* y;
  idx incy;
  double p(idx l) const { return x[l] * y[l * incy]; }
};

double eight_step(const Dot& d, idx k) {
  double lo = 0.0, hi = 0.0;
  idx l = 0;
  for (; l + 8 <= k; l += 8)
    for (int q = 0; q < 8; q += 2) lo = lo + d.p(l + q), hi = hi + d.p(l + q + 1);
  double s = lo + hi;
  for (; l < k; ++l) s = s + d.p(l);
  return s;
}

double pair_step(const Dot& d, idx k) {
  double lo = 0.0, hi = 0.0;
  idx l = 0;
  for (; l + 2 <= k; l += 2) lo = lo + d.p(l), hi = hi + d.p(l + 1);
  double s = lo + hi;
  if (l < k) s = s + d.p(l);
  return s;
}

double top_down_fours(const Dot& d, idx k) {
  double s = 0.0;
  idx l = 0;
  for (; l + 4 <= k; l += 4) s = s + (((d.p(l + 3) + d.p(l + 2)) + d.p(l + 1)) + d.p(l));
  for (; l < k; ++l) s = s + d.p(l);
  return s;
}

double bottom_up_fours(const Dot& d, idx k) {
  double s = 0.0;
  idx l = 0;
  for (; l + 4 <= k; l += 4) s = s + (((d.p(l) + d.p(l + 1)) + d.p(l + 2)) + d.p(l + 3));
  for (; l < k; ++l) s = s + d.p(l);
  return s;
}

// The dot forms of each release (the update form and the last odd column
// of op(B) = B are the same in both).
struct DotForms {
  const char* release;
  double (*b_pair)(const Dot&, idx);  // op(B) = B, column pairs
  double (*b_trans)(const Dot&, idx);  // op(B) transposed, every column
};
constexpr DotForms kCurrentForms{"current", eight_step, top_down_fours};
constexpr DotForms kEarlierForms{"earlier", pair_step, bottom_up_fours};
constexpr DotForms kThisRelease = ZMT_PREV_RELEASE ? kEarlierForms : kCurrentForms;

void model_pst(bool an, bool bn, idx m, idx n, idx k, double alpha, const double* a, idx lda,
               const double* b, idx ldb, double beta, double* c, idx ldc,
               const DotForms& forms = kThisRelease) {
  for (idx j = 0; j < n; ++j)
    for (idx i = 0; i < m; ++i) {
      double& cij = c[i + j * ldc];
      if (an) {
        double v = beta == 0.0 ? 0.0 : beta == 1.0 ? cij : cij * beta;
        for (idx l = 0; l < k; ++l)
          v = v + a[i + l * lda] * (alpha * (bn ? b[l + j * ldb] : b[j + l * ldb]));
        cij = v;
        continue;
      }
      const Dot d{a + i * lda, bn ? b + j * ldb : b + j, bn ? 1 : ldb};
      const bool last_odd = (n & 1) && j == n - 1;
      double s;
      if (!bn)
        s = forms.b_trans(d, k);
      else if (!last_odd)
        s = forms.b_pair(d, k);
      else if (i < m / 4 * 4)
        s = pair_step(d, k);
      else
        s = eight_step(d, k);
      cij = beta == 0.0 ? alpha * s : beta * cij + alpha * s;
    }
}

TEST_F(Sx3Routines, UnpackedGemmMatchesTheScalarModelAtEveryAlignment) {
  struct Shape {
    idx m, n, k;
  };
  // Pairs and a last odd column, rows in fours and left over, depths below
  // and across the blocks of 2, 4 and 8.
  const Shape shapes[] = {{1, 1, 3}, {5, 3, 3}, {6, 4, 12}, {7, 5, 17}, {9, 3, 8}, {4, 1, 33},
                          {3, 2, 0}};
  const char* const letters[][2] = {{"N", "N"}, {"N", "T"}, {"T", "N"}, {"C", "t"}};
  for (const Shape s : shapes)
    for (const auto& t : letters)
      for (double beta : {0.0, 1.0, -0.75})
        for (double alpha : {1.5, 0.0})
        for (int shift : {0, 1}) {
          const bool an = *t[0] == 'N', bn = *t[1] == 'N';
          const idx lda = (an ? s.m : s.k) + 1, ldb = (bn ? s.k : s.n) + 2, ldc = s.m + 3;
          const Shifted a(spread(lda * (an ? s.k : s.m) + 1, 1), shift);
          // alpha 0 is no shortcut: an infinity in A still makes NaNs.
          if (alpha == 0.0) a.p[0] = zmt_test::kInf;
          const Shifted b(hashed(ldb * (bn ? s.n : s.k) + 1, 2), shift);
          std::vector<double> c0 = hashed(ldc * s.n, 3);
          if (beta == 0.0) c0[0] = kNaN;
          Shifted got(c0, shift);
          std::vector<double> want = c0;
          zmt_blas_sx3_dgemm_pst(t[0], t[1], &s.m, &s.n, &s.k, &alpha, a.p, &lda, b.p, &ldb,
                                 &beta, got.p, &ldc);
          model_pst(an, bn, s.m, s.n, s.k, alpha, a.p, lda, b.p, ldb, beta, want.data(), ldc);
          for (idx e = 0; e < ldc * s.n; ++e)
            ASSERT_TRUE(same_bits(got.p[e], want[static_cast<std::size_t>(e)]))
                << t[0] << t[1] << " m" << s.m << " n" << s.n << " k" << s.k << " beta " << beta
                << " alpha " << alpha << " shift " << shift << " element " << e;
        }
}

// Every depth from 1 to 17 and every row count from 1 to 9 over a column
// pair and a last odd column, both forms of op(B): the routine gives this
// release's bits, and the two releases' forms give different bits on some
// of these shapes (so the data can tell them apart).
TEST_F(Sx3Routines, UnpackedGemmDotFormsOfThisReleaseOverSmallShapes) {
  const idx n = 3;
  const double alpha = 1.5, beta = -0.75;
  int differing = 0;
  for (const char* tb : {"N", "T"})
    for (idx k = 1; k <= 17; ++k)
      for (idx m = 1; m <= 9; ++m) {
        const bool bn = *tb == 'N';
        const idx lda = k + 1, ldb = (bn ? k : n) + 1, ldc = m + 1;
        const std::vector<double> a = spread(lda * m, 11);
        const std::vector<double> b = spread(ldb * (bn ? n : k), 12);
        const std::vector<double> c0 = hashed(ldc * n, 13);
        std::vector<double> got = c0, want = c0, other = c0;
        zmt_blas_sx3_dgemm_pst("T", tb, &m, &n, &k, &alpha, a.data(), &lda, b.data(), &ldb, &beta,
                               got.data(), &ldc);
        model_pst(false, bn, m, n, k, alpha, a.data(), lda, b.data(), ldb, beta, want.data(), ldc);
        model_pst(false, bn, m, n, k, alpha, a.data(), lda, b.data(), ldb, beta, other.data(), ldc,
                  ZMT_PREV_RELEASE ? kCurrentForms : kEarlierForms);
        for (std::size_t e = 0; e < got.size(); ++e) {
          ASSERT_TRUE(same_bits(got[e], want[e]))
              << kThisRelease.release << " T" << tb << " m" << m << " k" << k << " element " << e;
          differing += !same_bits(want[e], other[e]);
        }
      }
  EXPECT_GT(differing, 100);
}

// ---- Dot product (the earlier programs' set has none) ----

#if ZMT_BITS == 64 && !ZMT_PREV_RELEASE
double model_dot(idx n, const double* x, idx incx, const double* y, idx incy) {
  const auto px = [&](idx i) { return x[zmt_test::pos(i, n, incx)] * y[zmt_test::pos(i, n, incy)]; };
  double s[8] = {};
  const auto combine = [&] { return ((s[0] + s[2]) + (s[4] + s[6])) + ((s[1] + s[3]) + (s[5] + s[7])); };
  if (incx == 1 && incy == 1) {
    const idx l32 = n / 32 * 32, l2 = n / 2 * 2;
    for (idx i = 0; i < l32; ++i) s[i % 8] = s[i % 8] + px(i);
    for (idx i = l32; i < l2; ++i) s[i % 2] = s[i % 2] + px(i);
    double r = combine();
    if (n & 1) r = r + px(n - 1);
    return r;
  }
  const idx l8 = n >= 8 ? n / 8 * 8 : 0;
  for (idx i = 0; i < l8; ++i) s[i % 8] = s[i % 8] + px(i);
  double r = n >= 8 ? combine() : 0.0;
  for (idx i = l8; i < n; ++i) r = r + px(i);
  return r;
}

TEST_F(Sx3Routines, DotMatchesTheScalarModel) {
  struct Case {
    idx n, incx, incy;
  };
  const Case cases[] = {{33, 1, 1}, {40, 1, 1}, {71, 1, 1}, {1, 1, 1}, {7, 2, 1},
                        {20, -1, -1}, {19, 3, -2}, {9, 1, 0}, {0, 1, 1}};
  for (const Case c : cases)
    for (int shift : {0, 1}) {
      const idx lx = zmt_test::span(c.n, c.incx), ly = zmt_test::span(c.n, c.incy);
      // Magnitudes far apart, so a different grouping changes the bits.
      std::vector<double> xv = hashed(lx, 5), yv = hashed(ly, 6);
      for (idx i = 0; i < lx; i += 3) xv[static_cast<std::size_t>(i)] *= 1e8;
      const Shifted x(xv, shift), y(yv, 1 - shift);
      const double got = zmt_blas_sx3_xddot(&c.n, x.p, &c.incx, y.p, &c.incy);
      const double want = c.n > 0 ? model_dot(c.n, x.p, c.incx, y.p, c.incy) : 0.0;
      EXPECT_TRUE(same_bits(got, want)) << "n " << c.n << " incx " << c.incx << " incy " << c.incy
                                        << " shift " << shift << ": " << got << " vs " << want;
    }
}
#elif ZMT_PREV_RELEASE
// The earlier names of the scaling and the index search: alpha 1 leaves x
// as it is (the 64-bit program returns at once, the 32-bit one multiplies
// by 1), a negative stride scales the same elements as a positive one, the
// search gives the first largest magnitude (1-based), 0 for n < 1.
TEST_F(Sx3Routines, EarlierNamesScaleAndSearch) {
  std::vector<double> x = {1.0, -3.0, 0.5, 3.0, -2.0, kNaN};
  const idx n = 5, one = 1, two = 2, minus_two = -2, zero = 0;
  EXPECT_EQ(zmt_blas_sx3_idamax(&n, x.data(), &one), 2);
  const idx three = 3;
  EXPECT_EQ(zmt_blas_sx3_idamax(&three, x.data(), &two), 3);  // 1, 0.5, -2
  EXPECT_EQ(zmt_blas_sx3_idamax(&zero, x.data(), &one), 0);
  const double half = -0.5, unit = 1.0;
  zmt_blas_sx3_dscal(&three, &half, x.data(), &minus_two);
  const double want[5] = {-0.5, -3.0, -0.25, 3.0, 1.0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(x[static_cast<std::size_t>(i)], want[i]) << i;
  zmt_blas_sx3_dscal(&one, &unit, x.data() + 5, &one);
  EXPECT_TRUE(std::isnan(x[5])) << "alpha 1 leaves x alone";
}
#endif

#if ZMT_BITS == 64

// ---- Vector routines and the unpacked solve: alignment does not matter ----

// A triangle-friendly square matrix: diagonal in [2, 3), the rest scaled.
std::vector<double> square(idx n, idx lda, int salt) {
  std::vector<double> a = hashed(lda * n, salt);
  for (idx j = 0; j < n; ++j)
    for (idx i = 0; i < n; ++i) {
      double& v = a[static_cast<std::size_t>(i + j * lda)];
      v = i == j ? 2.0 + std::fabs(v) : v / static_cast<double>(n);
    }
  return a;
}

TEST_F(Sx3Routines, GemvIsAlignmentFreeAndAgreesWithTheProduct) {
  const idx m = 37, n = 19, lda = 41, one = 1;
  const double alpha = 0.75, beta = -1.25;
  for (const char* tr : {"N", "T"}) {
    const bool t = *tr == 'T';
    const idx lx = t ? m : n, ly = t ? n : m;
    std::vector<double> out[2];
    for (int shift : {0, 1}) {
      const Shifted a(spread(lda * n, 7), shift), x(hashed(lx, 8), shift);
      Shifted y(hashed(ly, 9), 1 - shift);
      zmt_blas_sx3_xdgemv(tr, &m, &n, &alpha, a.p, &lda, x.p, &one, &beta, y.p, &one, 1);
      out[shift].assign(y.p, y.p + ly);
      for (idx r = 0; r < ly; ++r) {
        long double s = 0, mag = 0;
        for (idx q = 0; q < lx; ++q) {
          const long double term = static_cast<long double>(t ? a.p[q + r * lda] : a.p[r + q * lda]) * x.p[q];
          s += term;
          mag += std::fabs(term);
        }
        const double want = static_cast<double>(alpha * s + beta * hashed_value(r, 9));
        EXPECT_NEAR(out[shift][static_cast<std::size_t>(r)], want,
                    static_cast<double>(4 * (lx + 2) * 2.3e-16L * (mag + 4)))
            << tr << " row " << r;
      }
    }
    for (idx r = 0; r < ly; ++r)
      EXPECT_TRUE(same_bits(out[0][static_cast<std::size_t>(r)], out[1][static_cast<std::size_t>(r)]))
          << tr << " element " << r;
  }
}

// The shared front's early returns and unit strides on this set: an empty
// or negative size leaves y alone (the transposed kernels would still
// write it), and an increment of -1 walks its vector from the far end, so
// every sign pair gives the bits of increments 1 on the vectors reversed.
TEST_F(Sx3Routines, GemvEmptySizesAndUnitStridesOfEitherSign) {
  struct Empty {
    const char* trans;
    idx m, n;
  };
  for (const Empty& e : {Empty{"N", 0, 3}, Empty{"T", 0, 3}, Empty{"T", -2, 3},
                         Empty{"N", -1, 3}, Empty{"N", 3, 0}, Empty{"T", 3, -1}}) {
    const idx lda = 4, inc = 1;
    const double alpha = 1.5, beta = 0.0;
    std::vector<double> a(16, 1.0), x(8, 1.0), y(8, 7.0);
    zmt_blas_sx3_xdgemv(e.trans, &e.m, &e.n, &alpha, a.data(), &lda, x.data(), &inc, &beta,
                        y.data(), &inc, 1);
    for (std::size_t i = 0; i < y.size(); ++i)
      EXPECT_TRUE(same_bits(y[i], 7.0)) << e.trans << " m " << e.m << " n " << e.n << " y" << i;
  }
  const idx m = 37, n = 19, lda = 41;
  const double alpha = 0.75, beta = -1.25;
  for (const char* tr : {"N", "T"}) {
    const bool t = *tr == 'T';
    const idx lx = t ? m : n, ly = t ? n : m;
    const std::vector<double> a = spread(lda * n, 7), x = spread(lx, 8), y0 = spread(ly, 9);
    std::vector<double> want = y0;
    const idx plus = 1;
    zmt_blas_sx3_xdgemv(tr, &m, &n, &alpha, a.data(), &lda, x.data(), &plus, &beta, want.data(),
                        &plus, 1);
    for (idx ix : {1, -1})
      for (idx iy : {1, -1}) {
        if (ix == 1 && iy == 1) continue;
        std::vector<double> xs = x, ys = y0;
        if (ix < 0) std::reverse(xs.begin(), xs.end());
        if (iy < 0) std::reverse(ys.begin(), ys.end());
        zmt_blas_sx3_xdgemv(tr, &m, &n, &alpha, a.data(), &lda, xs.data(), &ix, &beta, ys.data(),
                            &iy, 1);
        for (idx r = 0; r < ly; ++r)
          EXPECT_TRUE(same_bits(ys[static_cast<std::size_t>(iy < 0 ? ly - 1 - r : r)],
                                want[static_cast<std::size_t>(r)]))
              << tr << " incx " << ix << " incy " << iy << " element " << r;
      }
  }
}

// The off-diagonal updates go through the BLAS DGEMV, pinned here to the
// set's own on one thread, as a CPU type 3 processor runs it.
TEST_F(Sx3Routines, TrsvIsAlignmentFreeAndSolves) {
  const zmt_test::FixedThreads one_thread(1);
  const zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xdgemv)> sx3_gemv(zmt_dispatch::slot_xdgemv,
                                                                     zmt_blas_sx3_xdgemv);
  const idx n = 70, lda = 73, one = 1;
  for (const char* up : {"U", "L"})
    for (const char* tr : {"N", "T"})
      for (const char* dg : {"N", "U"}) {
        std::vector<double> out[2];
        const std::vector<double> av = square(n, lda, 11), b = hashed(n, 12);
        for (int shift : {0, 1}) {
          const Shifted a(av, shift);
          Shifted x(b, 1 - shift);
          zmt_blas_sx3_xdtrsv(up, tr, dg, &n, a.p, &lda, x.p, &one, 1, 1, 1);
          out[shift].assign(x.p, x.p + n);
        }
        const std::string what = std::string(up) + tr + dg;
        for (idx i = 0; i < n; ++i) {
          ASSERT_TRUE(same_bits(out[0][static_cast<std::size_t>(i)], out[1][static_cast<std::size_t>(i)]))
              << what << " element " << i;
          // Residual row i of op(A) x = b.
          long double s = 0;
          for (idx q = 0; q < n; ++q) {
            const idx r = *tr == 'N' ? i : q, c = *tr == 'N' ? q : i;
            if (*up == 'U' ? r > c : r < c) continue;
            const double aij = r == c && *dg == 'U' ? 1.0 : av[static_cast<std::size_t>(r + c * lda)];
            s += static_cast<long double>(aij) * out[0][static_cast<std::size_t>(q)];
          }
          EXPECT_NEAR(static_cast<double>(s), b[static_cast<std::size_t>(i)], 1e-12) << what << " row " << i;
        }
      }
}

TEST_F(Sx3Routines, UnpackedSolveIsAlignmentFree) {
  const idx m = 21, n = 13, lda = 23, ldb = 24;
  const double alpha = -0.5;
  for (const char* side : {"L", "R"})
    for (const char* up : {"U", "L"})
      for (const char* tr : {"N", "T"})
        for (const char* dg : {"N", "U"}) {
          const idx order = *side == 'L' ? m : n;
          const std::vector<double> av = square(order, lda, 13), bv = hashed(ldb * n, 14);
          std::vector<double> out[2];
          for (int shift : {0, 1}) {
            const Shifted a(av, shift);
            Shifted b(bv, 1 - shift);
            zmt_blas_sx3_dtrsm_pst(side, up, tr, dg, &m, &n, &alpha, a.p, &lda, b.p, &ldb, 1, 1, 1, 1);
            out[shift].assign(b.p, b.p + ldb * n);
          }
          for (idx e = 0; e < ldb * n; ++e)
            ASSERT_TRUE(same_bits(out[0][static_cast<std::size_t>(e)], out[1][static_cast<std::size_t>(e)]))
                << side << up << tr << dg << " element " << e;
        }
}

// ---- Descriptor and entry list ----

TEST_F(Sx3Routines, BufferSizesFollowTheRequestAndTheSizeMode) {
  gemm_kernel_desc d;
  zmt_blas_sx3_dgemm_zero_desc(&d);
  zmt_blas_sx3_dgemm_get_optimal_kernel(&d);
  EXPECT_EQ(d.unroll_m, 2);
  EXPECT_EQ(d.unroll_n, 8);
  EXPECT_EQ(d.unroll_k, 4);
  EXPECT_EQ(d.min_m, 4);
  EXPECT_EQ(d.version_mask, 126);
  d.mb = 384, d.nb = 1000, d.kb = 256;
  d.b_panel_distance = -1, d.b_buffer_size = -1;
  const idx m = 1000, n = 50, k = 100;
  ASSERT_EQ(zmt_blas_sx3_dgemm_get_bufs_size(105, 107, &m, &n, &k, &d), 0);
  EXPECT_EQ(d.a_panel_distance, 200);
  EXPECT_EQ(d.a_buffer_size, 8 * 384 * 100 + 512);
  EXPECT_EQ(d.ext_buffer_size, 6912);
  EXPECT_EQ(d.b_panel_distance, -1) << "code 105 names no B buffer";
  EXPECT_EQ(d.b_buffer_size, -1);
  const idx five = 5;
  ASSERT_EQ(zmt_blas_sx3_dgemm_get_bufs_size(101, 107, &five, &n, &k, &d), 0);
  EXPECT_EQ(d.a_buffer_size, 8 * 6 * 100 + 512) << "5 rows round up to 6";
  EXPECT_EQ(zmt_blas_sx3_dgemm_get_bufs_size(101, 109, &m, &n, &k, &d), 1);
  EXPECT_EQ(zmt_blas_sx3_dgemm_get_bufs_size(107, 108, &m, &n, &k, &d), 1);
  EXPECT_EQ(zmt_blas_sx3_dgemm_get_kernel_version(nullptr, nullptr, nullptr, &n, &k, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, &d),
            2);
  EXPECT_EQ(zmt_sx3_d_all_gemm_ker[0].kernel, zmt_blas_sx3_dgemm_ker0);
  EXPECT_EQ(zmt_sx3_d_all_gemm_ker[1].kernel, zmt_blas_sx3_dgemm_ker1);
}

TEST_F(Sx3Routines, ConstantAndEmptyEntries) {
#if !ZMT_PREV_RELEASE
  EXPECT_EQ(zmt_blas_sx3_get_kernel_api_version(), 1);
  EXPECT_EQ(zmt_blas_sx3_get_ikernel_api_version(), 1);
#endif
  EXPECT_EQ(zmt_blas_sx3_dgemm_api_support(), 1);
  zmt_blas_sx3_dgemm_map_thread_to_kernel(nullptr, nullptr);
  zmt_blas_sx3_xsgemm_1_thr_qtw();
  zmt_blas_sx3_zgemm_copyac_qtw();
}

#endif  // ZMT_BITS == 64

}  // namespace
