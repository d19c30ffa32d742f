// The sx set's vector routines called directly: the matrix-vector product
// and its four kernels, the triangular solve with one vector and its eight
// diagonal-block kernels, and the level-1 routines.
//
// Where the routines fix the order of their sums (the transposed product's
// two partial sums with the single first row, the solve's eight-lane and
// paired sums with their deciding addresses, the dot product's four sums)
// the results are compared bit for bit with scalar models of that order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "blas/dispatch/dispatch_internal.h"
#include "blas/kernel/sx/sx_vector.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/spread_values.h"

ZMT_KSET_DECLARE_SET(def)

// The sx3 set's transposed diagonal-block kernels (the same shared source
// without the single first term).
extern "C" {
#define ZMT_SX3_TRSV_KERNEL_(name)                                                         \
  void zmt_blas_sx3_##name(const zmt_int* n, const double* a, const zmt_int* lda, double* x, \
                           const zmt_int* incx)
ZMT_SX3_TRSV_KERNEL_(dtrsv_utn);
ZMT_SX3_TRSV_KERNEL_(dtrsv_utu);
ZMT_SX3_TRSV_KERNEL_(dtrsv_ltn);
ZMT_SX3_TRSV_KERNEL_(dtrsv_ltu);
#undef ZMT_SX3_TRSV_KERNEL_
}

// The shared sources without the single first row or term (the form of the
// SSE4.2-level set), instantiated here under a name of their own.
#define ZMT_KSET peel0
#include "blas/kernel/common/level12/sse_gemv.h"
#include "blas/kernel/common/level12/sse_trsv.h"
extern "C" {
#if ZMT_BITS == 64
ZMT_SSE_GEMV_ENTRIES(false)
#endif
ZMT_SSE_TRSV_KERNELS(false)
}

namespace {

using zmt_test::kInf;
using zmt_test::kNaN;
using zmt_test::pos;
using zmt_test::same_bits;
using zmt_test::span;

using idx = zmt_int;
constexpr double kEps = std::numeric_limits<double>::epsilon();

class SxVector : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().ssse3)
      GTEST_SKIP() << "the sx set needs SSSE3, which this processor (or emulator) does not offer";
  }
};

double value(idx i, int salt) { return zmt_test::hashed_value(i, salt) * 4.0 + 0.01; }

// A double array whose element 0 lies off bytes past a 64-byte boundary.
struct placed {
  placed(std::size_t n, std::size_t off) : raw((n + 16) * sizeof(double) + 64) {
    auto p = reinterpret_cast<std::uintptr_t>(raw.data());
    p = ((p + 63) & ~std::uintptr_t{63}) + off;
    d = reinterpret_cast<double*>(p);
  }
  double get(idx i) const {
    double v;
    std::memcpy(&v, d + i, sizeof v);
    return v;
  }
  void set(idx i, double v) { std::memcpy(d + i, &v, sizeof v); }
  std::vector<unsigned char> raw;
  double* d;
};

double* aligned(std::vector<double>& v, idx off) {
  auto p = reinterpret_cast<std::uintptr_t>(v.data());
  p = (p + 15) & ~std::uintptr_t{15};
  return reinterpret_cast<double*>(p) + off;
}

// ----------------------------------------------------------------------------
// Matrix-vector product.

#if ZMT_BITS == 64

using gemv_kernel = void(const zmt_int*, const zmt_int*, const double*, const double*,
                         const zmt_int*, const double*, double*);

// y(i) += A(i, j)·(x(j)·alpha), column after column.
void model_n(idx m, idx n, double alpha, const double* a, idx lda, const double* x, idx incx,
             double* y, idx incy) {
  for (idx j = 0; j < n; ++j) {
    const double t = x[pos(j, n, incx)] * alpha;
    for (idx i = 0; i < m; ++i) {
      double& yi = y[pos(i, m, incy)];
      yi = yi + a[i + j * lda] * t;
    }
  }
}

// Two partial sums per column, the first taking row 0 alone when the column
// is 8 bytes past a 16-byte boundary; rows in blocks of `block` (the staged
// path adds each block's sums to y on its own).
void model_t(idx m, idx n, double alpha, const double* a, idx lda, const double* x, idx incx,
             double* y, idx incy, idx block, bool peel = true) {
  for (idx j = 0; j < n; ++j) {
    double& yj = y[pos(j, n, incy)];
    for (idx i0 = 0; i0 < m; i0 += block) {
      const idx rows = std::min(block, m - i0);
      const double* col = a + i0 + j * lda;
      auto xe = [&](idx r) { return x[pos(i0 + r, m, incx)]; };
      double s0 = 0.0, s1 = 0.0;
      idx r = 0;
      if (peel && reinterpret_cast<std::uintptr_t>(col) % 16 == 8) s0 += col[0] * xe(0), r = 1;
      for (; r + 2 <= rows; r += 2) s0 += col[r] * xe(r), s1 += col[r + 1] * xe(r + 1);
      if (r < rows) s0 += col[r] * xe(r);
      yj = ((s0 * alpha) + (s1 * alpha)) + yj;
    }
  }
}

// The transposed loops for unaligned operands: eight partial sums after a
// single first row (column at 8 mod 16), plain order for short or unaligned
// columns; alpha multiplies the combined sum.
double model_generic_dot(idx m, const placed& a, idx col0, const placed& x, idx incx) {
  const auto c = reinterpret_cast<std::uintptr_t>(a.d + col0);
  auto term = [&](idx i) { return a.get(col0 + i) * x.get(pos(i, m, incx)); };
  double s = 0.0;
  const idx p = c % 16 == 8 ? 1 : 0;
  if (m < 8 || c % 8 != 0 || m < p + 8) {
    for (idx i = 0; i < m; ++i) s += term(i);
    return s;
  }
  double g[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if (p == 1) g[0] = term(0);
  const idx q = (m - p) / 8;
  for (idx k = 0; k < q; ++k)
    for (int t = 0; t < 8; ++t) g[t] += term(p + 8 * k + t);
  s = ((g[0] + g[2]) + (g[4] + g[6])) + ((g[1] + g[3]) + (g[5] + g[7]));
  for (idx i = p + 8 * q; i < m; ++i) s += term(i);
  return s;
}

TEST_F(SxVector, GemvKernelsFollowTheirOrder) {
  // Plain: column order, the same bits for every kernel; transposed: s0/s1
  // with the single first row decided by each column's own address. Odd and
  // even leading dimensions, A at 0 and 8 mod 16.
  std::vector<double> store(64 * 40 + 16), xs(80), ys(80);
  for (idx m : {1, 2, 3, 7, 16, 17, 35})
    for (idx n : {1, 2, 3, 4, 5, 6, 7, 9})
      for (idx lda : {m + 3, m + 4})
        for (idx aoff : {0, 1})
          for (bool trans : {false, true}) {
            double* a = aligned(store, aoff);
            for (idx i = 0; i < lda * n; ++i) a[i] = value(i, 1);
            const idx lx = trans ? m : n, ly = trans ? n : m;
            double* x = aligned(xs, 1);
            double* y = aligned(ys, 0);
            for (idx i = 0; i < lx; ++i) x[i] = value(i, 2);
            for (idx i = 0; i < ly; ++i) y[i] = value(i, 3);
            std::vector<double> want(y, y + ly), y0(y, y + ly);
            const double alpha = 1.3;
            if (trans)
              model_t(m, n, alpha, a, lda, x, 1, want.data(), 1, m);
            else
              model_n(m, n, alpha, a, lda, x, 1, want.data(), 1);
            gemv_kernel* k = trans ? (lda % 2 ? zmt_blas_sx_dgemv_t_odd : zmt_blas_sx_dgemv_t_even)
                                   : (lda % 2 ? zmt_blas_sx_dgemv_n_odd : zmt_blas_sx_dgemv_n_even);
            k(&m, &n, &alpha, a, &lda, x, y);
            const std::string what = std::string(trans ? "T" : "N") + " m=" + std::to_string(m) +
                                     " n=" + std::to_string(n) + " lda=" + std::to_string(lda) +
                                     " aoff=" + std::to_string(aoff);
            for (idx i = 0; i < ly; ++i) ASSERT_TRUE(same_bits(y[i], want[i])) << what << " y" << i;
            // The front with unit strides reaches the same kernel.
            std::copy(y0.begin(), y0.end(), y);
            const double one = 1.0;
            const idx inc = 1;
            zmt_blas_sx_xdgemv(trans ? "T" : "N", &m, &n, &alpha, a, &lda, x, &inc, &one, y, &inc, 1);
            for (idx i = 0; i < ly; ++i) ASSERT_TRUE(same_bits(y[i], want[i])) << what << " front";
          }
}

TEST_F(SxVector, GemvTransposedPeelMovesRowsBetweenTheSums) {
  // The same column at 0 and at 8 mod 16: the split of the rows between s0
  // and s1 differs, and with it the last bits (values chosen so they do).
  const idx m = 5, n = 1, lda = 5, inc = 1;
  std::vector<double> store(32);
  const double col[5] = {1.0, 1e16, 1.0, -1e16, 1.0};
  const double xv[5] = {1.0, 1.0, 1.0, 1.0, 1.0};
  const double alpha = 1.0, beta = 1.0;
  double got[2];
  for (idx off : {0, 1}) {
    double* a = aligned(store, off);
    std::copy(col, col + 5, a);
    double y = 0.0;
    zmt_blas_sx_xdgemv("T", &m, &n, &alpha, a, &lda, xv, &inc, &beta, &y, &inc, 1);
    double want = 0.0;
    model_t(m, n, alpha, a, lda, xv, 1, &want, 1, m);
    EXPECT_TRUE(same_bits(y, want)) << "off " << off;
    got[off] = y;
  }
  EXPECT_NE(got[0], got[1]);
}

TEST_F(SxVector, GemvStridedAndUnalignedPaths) {
  struct Case {
    bool trans;
    idx m, n, incx, incy, aoff_bytes, xoff_bytes;
  };
  const Case cases[] = {
      {false, 37, 133, 2, -3, 0, 0},  {true, 37, 133, -2, 3, 8, 0},
      {false, 1500, 5, 1, 2, 0, 0},   {true, 1500, 5, 1, 2, 0, 0},
      {true, 1500, 6, -1, -2, 8, 0},  {false, 20, 9, -1, -1, 0, 0},
      {false, 21, 9, 1, 1, 4, 0},     {true, 21, 9, 1, 1, 4, 0},
      {true, 21, 9, 2, 1, 0, 4},      {false, 21, 9, 2, -1, 8, 4},
      {true, 1200, 3, 1, 1, 0, 4},
  };
  for (const Case& c : cases) {
    const idx lda = c.m + 1;
    const idx lx = c.trans ? c.m : c.n, ly = c.trans ? c.n : c.m;
    placed a(static_cast<std::size_t>(lda * c.n), c.aoff_bytes);
    placed x(static_cast<std::size_t>(span(lx, c.incx)), c.xoff_bytes);
    std::vector<double> y(span(ly, c.incy) + 2);
    for (idx i = 0; i < lda * c.n; ++i) a.set(i, value(i, 4));
    for (idx i = 0; i < span(lx, c.incx); ++i) x.set(i, value(i, 5));
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = value(static_cast<idx>(i), 6);
    std::vector<double> want = y;
    const double alpha = -0.7, beta = 0.6;
    for (idx i = 0; i < ly; ++i) want[pos(i, ly, c.incy)] *= beta;
    const bool generic = (c.aoff_bytes | c.xoff_bytes) % 8 != 0;
    // Unaligned data go through copies for the models.
    std::vector<double> ac(static_cast<std::size_t>(lda * c.n)), xc(span(lx, c.incx));
    for (idx i = 0; i < lda * c.n; ++i) ac[i] = a.get(i);
    for (idx i = 0; i < span(lx, c.incx); ++i) xc[i] = x.get(i);
    if (!c.trans) {
      model_n(c.m, c.n, alpha, ac.data(), lda, xc.data(), c.incx, want.data(), c.incy);
    } else if (generic) {
      for (idx j = 0; j < c.n; ++j) {
        double& yj = want[pos(j, c.n, c.incy)];
        yj = model_generic_dot(c.m, a, j * lda, x, c.incx) * alpha + yj;
      }
    } else {
      // The staged path sums blocks of 1000 rows at A's own addresses.
      const bool staged = c.incx != 1 || c.incy != 1;
      model_t(c.m, c.n, alpha, a.d, lda, xc.data(), c.incx, want.data(), c.incy,
              staged ? 1000 : c.m);
    }
    zmt_blas_sx_xdgemv(c.trans ? "C" : "n", &c.m, &c.n, &alpha, a.d, &lda, x.d, &c.incx, &beta,
                       y.data(), &c.incy, 1);
    const std::string what = std::string(c.trans ? "T" : "N") + " m=" + std::to_string(c.m) +
                             " incx=" + std::to_string(c.incx) + " incy=" +
                             std::to_string(c.incy) + " aoff=" + std::to_string(c.aoff_bytes) +
                             " xoff=" + std::to_string(c.xoff_bytes);
    for (std::size_t i = 0; i < y.size(); ++i)
      ASSERT_TRUE(same_bits(y[i], want[i])) << what << " cell " << i;
  }
}

TEST_F(SxVector, GemvTransposedStagingAppliesAlphaPerThousandRows) {
  // 1500 rows with incy = 2 add alpha·(rows 0-999) and alpha·(rows
  // 1000-1499) separately; unit strides in one go. The two differ here.
  const idx m = 1500, n = 1, lda = m, one_inc = 1, two = 2;
  std::vector<double> store(m + 2), x(m, 1.0);
  double* a = aligned(store, 0);
  for (idx i = 0; i < m; ++i) a[i] = 0.1 * static_cast<double>(i % 7) + 0.013;
  const double alpha = 3.1, beta = 1.0;
  double y1 = 0.5, y2[3] = {0.5, 9.0, 9.0};
  zmt_blas_sx_xdgemv("T", &m, &n, &alpha, a, &lda, x.data(), &one_inc, &beta, &y1, &one_inc, 1);
  zmt_blas_sx_xdgemv("T", &m, &n, &alpha, a, &lda, x.data(), &one_inc, &beta, y2, &two, 1);
  double w1 = 0.5, w2 = 0.5;
  model_t(m, n, alpha, a, lda, x.data(), 1, &w1, 1, m);
  model_t(m, n, alpha, a, lda, x.data(), 1, &w2, 1, 1000);
  EXPECT_TRUE(same_bits(y1, w1));
  EXPECT_TRUE(same_bits(y2[0], w2));
  EXPECT_NE(w1, w2) << "data should tell the two orders apart";
}

TEST_F(SxVector, GemvAlphaBetaTable) {
  struct Case {
    const char* trans;
    idx m, n;
    double alpha, beta;
    double a_fill, x_fill;
    double y_in, y_out;  // NaN y_out: result must be a NaN
    bool untouched;
  };
  const Case cases[] = {
      {"N", 0, 3, 1.0, 0.0, 1.0, 1.0, kNaN, 0.0, true},     // empty: not even beta 0
      {"T", 3, 0, 1.0, 0.0, 1.0, 1.0, kNaN, 0.0, true},
      {"T", -2, 3, 1.0, 0.0, 1.0, 1.0, 7.0, 0.0, true},     // negative m: nothing written
      {"N", 3, -1, 1.0, 0.0, 1.0, 1.0, 7.0, 0.0, true},
      {"N", 3, 2, 0.0, 1.0, kNaN, kNaN, 7.0, 0.0, true},     // alpha 0, beta 1
      {"N", 3, 2, 0.0, 0.0, kNaN, kNaN, kNaN, 0.0, false},   // NaN overwritten by +0
      {"T", 3, 2, -0.0, -0.0, kNaN, kNaN, -3.0, 0.0, false}, // -0 counts as zero
      {"N", 3, 2, 0.0, kNaN, 1.0, 1.0, 2.0, kNaN, false},
      {"N", 3, 2, kNaN, 1.0, 1.0, 1.0, 2.0, kNaN, false},
      {"T", 3, 2, 2.0, kNaN, 1.0, 1.0, 2.0, kNaN, false},
      {"N", 3, 2, 2.0, 0.0, kInf, 0.0, kNaN, kNaN, false},   // x(j) = 0 does not skip
      {"N", 3, 2, kInf, 0.0, 1.0, 0.0, 5.0, kNaN, false},    // inf·0 in t_j
      {"T", 1, 2, kInf, 0.0, 1.0, 1.0, 5.0, kNaN, false},    // s1 = +0 times inf
      {"T", 3, 2, 2.0, 0.5, 1.0, 1.0, 4.0, 8.0, false},
  };
  for (const Case& c : cases) {
    const idx mm = std::max<idx>(c.m, 1), nn = std::max<idx>(c.n, 1), lda = mm, inc = 1;
    std::vector<double> a(static_cast<std::size_t>(mm * nn), c.a_fill), x(8, c.x_fill), y(8, c.y_in);
    zmt_blas_sx_xdgemv(c.trans, &c.m, &c.n, &c.alpha, a.data(), &lda, x.data(), &inc, &c.beta,
                       y.data(), &inc, 1);
    const std::string what = std::string(c.trans) + " m=" + std::to_string(c.m) + " n=" +
                             std::to_string(c.n) + " alpha=" + std::to_string(c.alpha) +
                             " beta=" + std::to_string(c.beta);
    const idx ly = c.trans[0] == 'N' ? c.m : c.n;
    for (idx i = 0; i < 8; ++i) {
      if (c.untouched || i >= ly) {
        EXPECT_TRUE(same_bits(y[i], c.y_in)) << what << " y" << i;
      } else if (std::isnan(c.y_out)) {
        EXPECT_TRUE(std::isnan(y[i])) << what << " y" << i;
      } else {
        EXPECT_TRUE(same_bits(y[i], c.y_out)) << what << " y" << i << " = " << y[i];
      }
    }
  }
}

#endif  // ZMT_BITS == 64

// ----------------------------------------------------------------------------
// Triangular solve with one vector.

using trsv_kernel = void(const zmt_int*, const double*, const zmt_int*, double*, const zmt_int*);

struct tri_kernel {
  bool upper, trans, unit;
  trsv_kernel* fn;
  const char* name;
};

const tri_kernel kTriKernels[] = {
    {false, false, false, zmt_blas_sx_dtrsv_lnn, "lnn"},
    {false, false, true, zmt_blas_sx_dtrsv_lnu, "lnu"},
    {true, false, false, zmt_blas_sx_dtrsv_unn, "unn"},
    {true, false, true, zmt_blas_sx_dtrsv_unu, "unu"},
    {true, true, false, zmt_blas_sx_dtrsv_utn, "utn"},
    {true, true, true, zmt_blas_sx_dtrsv_utu, "utu"},
    {false, true, false, zmt_blas_sx_dtrsv_ltn, "ltn"},
    {false, true, true, zmt_blas_sx_dtrsv_ltu, "ltu"},
};

// Deciding address rule: single first term and blocks of eight.
struct sum_plan {
  idx p, q;
};
sum_plan plan_of(idx c, const double* d, bool peelable = true) {
  if (c < 8) return {0, 0};
  if (!peelable) return {0, c / 8};
  const auto u = reinterpret_cast<std::uintptr_t>(d);
  if (u % 8 != 0) return {0, 0};
  const idx p = u % 16 == 8 ? 1 : 0;
  if (c < p + 8) return {0, 0};
  return {p, (c - p) / 8};
}
}  // namespace
namespace {

// s minus terms term(1..c) in eight lanes.
template <class Term>
double model_eight(double s, idx c, sum_plan pl, Term term) {
  idx t = 1;
  for (; t <= pl.p; ++t) s -= term(t);
  if (pl.q > 0) {
    double g[8] = {s, 0, 0, 0, 0, 0, 0, 0};
    for (idx k = 0; k < pl.q; ++k)
      for (int r = 0; r < 8; ++r) g[r] -= term(pl.p + 8 * k + r + 1);
    s = ((g[0] + g[2]) + (g[4] + g[6])) + ((g[1] + g[3]) + (g[5] + g[7]));
    t = pl.p + 8 * pl.q + 1;
  }
  for (; t <= c; ++t) s -= term(t);
  return s;
}

template <class T1, class T2>
void model_paired(double& s1, double& s2, idx c, sum_plan pl, T1 term1, T2 term2) {
  idx t = 1;
  for (; t <= pl.p; ++t) s1 -= term1(t), s2 -= term2(t);
  if (pl.q > 0) {
    double h[4] = {s1, 0, 0, 0}, e = s2, o = 0.0;
    for (idx k = 0; k < pl.q; ++k)
      for (int r = 0; r < 8; ++r) {
        const idx u = pl.p + 8 * k + r + 1;
        h[r % 4] -= term1(u);
        (r % 2 == 0 ? e : o) -= term2(u);
      }
    s1 = (h[0] + h[2]) + (h[1] + h[3]);
    s2 = e + o;
    t = pl.p + 8 * pl.q + 1;
  }
  for (; t <= c; ++t) s1 -= term1(t), s2 -= term2(t);
}

// Scalar model of a kernel, 1-based indices; x is the address the kernel is
// given (lowest address for utn/utu, element 1 for the others).
// Without peel there is never a single first term and blocks of eight are
// used whenever there are eight terms. The lower transposed pairs with unit
// stride take their rows from the last one upwards when descending is set
// (the earlier programs' sx kernels), else in increasing row order.
void model_kernel(const tri_kernel& k, idx n, const double* a, idx lda, double* x, idx inc,
                  bool peel = true, bool descending = ZMT_PREV_RELEASE) {
  auto plan_of = [peel](idx c, const double* d, bool peelable = true) {
    return ::plan_of(c, d, peelable && peel);
  };
  auto A = [&](idx i, idx j) { return a + (i - 1) + (j - 1) * lda; };
  double* x1 = k.upper && k.trans && inc < 0 ? x + (1 - n) * inc : x;
  auto X = [&](idx i) -> double& { return x1[(i - 1) * inc]; };
  auto div = [&](double s, idx j) { return k.unit ? s : s / *A(j, j); };
  if (!k.trans) {
    if (!k.upper) {
      for (idx j = 1; j <= n; ++j) {
        X(j) = div(X(j), j);
        for (idx i = j + 1; i <= n; ++i) X(i) = X(i) - *A(i, j) * X(j);
      }
    } else {
      for (idx j = n; j >= 1; --j) {
        X(j) = div(X(j), j);
        for (idx i = 1; i < j; ++i) X(i) = X(i) - *A(i, j) * X(j);
      }
    }
    return;
  }
  if (k.upper) {
    if (inc != 1) {
      for (idx j = 1; j <= n; ++j)
        X(j) = div(model_eight(X(j), j - 1, plan_of(j - 1, A(1, j)),
                               [&](idx t) { return *A(t, j) * X(t); }),
                   j);
      return;
    }
    idx j = 1;
    for (; j + 1 <= n; j += 2) {
      double s1 = X(j), s2 = X(j + 1);
      model_paired(s1, s2, j - 1, plan_of(j - 1, A(1, j + 1)),
                   [&](idx t) { return *A(t, j) * X(t); },
                   [&](idx t) { return *A(t, j + 1) * X(t); });
      X(j) = div(s1, j);
      s2 = s2 - *A(j, j + 1) * X(j);
      X(j + 1) = div(s2, j + 1);
    }
    if (j == n)
      X(n) = div(model_eight(X(n), n - 1, plan_of(n - 1, &X(1)),
                             [&](idx t) { return *A(t, n) * X(t); }),
                 n);
    return;
  }
  if (inc != 1) {
    for (idx j = n; j >= 1; --j)
      X(j) = div(model_eight(X(j), n - j, plan_of(n - j, nullptr, false),
                             [&](idx t) { return *A(n + 1 - t, j) * X(n + 1 - t); }),
                 j);
    return;
  }
  idx j = n;
  for (; j >= 2; j -= 2) {
    double s1 = X(j), s2 = X(j - 1);
    if (descending) {
      // From the last row upwards, never peeled.
      model_paired(s1, s2, n - j, plan_of(n - j, nullptr, false),
                   [&](idx t) { return *A(n + 1 - t, j) * X(n + 1 - t); },
                   [&](idx t) { return *A(n + 1 - t, j - 1) * X(n + 1 - t); });
    } else {
      model_paired(s1, s2, n - j, plan_of(n - j, A(j + 1, j - 1)),
                   [&](idx t) { return *A(j + t, j) * X(j + t); },
                   [&](idx t) { return *A(j + t, j - 1) * X(j + t); });
    }
    X(j) = div(s1, j);
    s2 = s2 - *A(j, j - 1) * X(j);
    X(j - 1) = div(s2, j - 1);
  }
  if (j == 1)
    X(1) = div(model_eight(X(1), n - 1, plan_of(n - 1, &X(2)),
                           [&](idx t) { return *A(1 + t, 1) * X(1 + t); }),
               1);
}

// A well-conditioned triangle in a full n × n store (both halves filled:
// the kernels must read only theirs).
std::vector<double> tri_matrix(idx n, idx lda, int salt) {
  std::vector<double> a(static_cast<std::size_t>(lda * n + 8));
  for (idx j = 0; j < n; ++j)
    for (idx i = 0; i < lda; ++i)
      a[i + j * lda] = i == j ? 2.0 + value(i, salt) : 0.3 * value(i + 7 * j, salt + 1);
  return a;
}

TEST_F(SxVector, TrsvKernelsMatchTheirModels) {
  // Every kernel, sizes around the blocks of eight, A and x at 0 and
  // 8 mod 16 (the deciding addresses), strides 1, 2 and -1.
  for (const tri_kernel& k : kTriKernels)
    for (idx n : {1, 2, 3, 8, 9, 10, 11, 17, 18, 25, 31, 32})
      for (idx aoff : {0, 1})
        for (idx xoff : {0, 1})
          for (idx inc : {1, 2, -1}) {
            const idx lda = n + 3;
            std::vector<double> astore = tri_matrix(n, lda + 0, 3);
            std::vector<double> abuf(astore.size() + 4);
            double* a = aligned(abuf, aoff);
            std::copy(astore.begin(), astore.begin() + lda * n, a);
            std::vector<double> xbuf(span(n, inc) + 4);
            double* x = aligned(xbuf, xoff);
            for (idx i = 0; i < span(n, inc); ++i) x[i] = value(i, 9);
            std::vector<double> mbuf(xbuf.size());
            double* xm = aligned(mbuf, xoff);
            std::copy(x, x + span(n, inc), xm);
            // Element 1 for the six, the lowest address for utn and utu.
            const idx at = k.upper && k.trans ? 0 : pos(0, n, inc);
            k.fn(&n, a, &lda, x + at, &inc);
            model_kernel(k, n, a, lda, xm + at, inc);
            for (idx i = 0; i < span(n, inc); ++i)
              ASSERT_TRUE(same_bits(x[i], xm[i]))
                  << k.name << " n=" << n << " aoff=" << aoff << " xoff=" << xoff << " inc=" << inc
                  << " cell " << i;
          }
}

TEST_F(SxVector, WithoutPeelTheSumsIgnoreAddresses) {
  // Dot-product kernels: blocks of eight whenever there are eight terms,
  // never a single first term, at any phase of A and x.
  const tri_kernel peel0[] = {
      {true, true, false, zmt_blas_peel0_dtrsv_utn, "utn"},
      {true, true, true, zmt_blas_peel0_dtrsv_utu, "utu"},
      {false, true, false, zmt_blas_peel0_dtrsv_ltn, "ltn"},
      {false, true, true, zmt_blas_peel0_dtrsv_ltu, "ltu"},
      {false, false, false, zmt_blas_peel0_dtrsv_lnn, "lnn"},
      {true, false, true, zmt_blas_peel0_dtrsv_unu, "unu"},
  };
  for (const tri_kernel& k : peel0)
    for (idx n : {8, 9, 10, 19, 32})
      for (idx aoff : {0, 1})
        for (idx xoff : {0, 1})
          for (idx inc : {1, -2}) {
            const idx lda = n + 1;
            std::vector<double> src = tri_matrix(n, lda, 5), abuf(src.size() + 4);
            double* a = aligned(abuf, aoff);
            std::copy(src.begin(), src.begin() + lda * n, a);
            std::vector<double> xbuf(span(n, inc) + 4), mbuf(xbuf.size());
            double* x = aligned(xbuf, xoff);
            double* xm = aligned(mbuf, xoff);
            for (idx i = 0; i < span(n, inc); ++i) x[i] = xm[i] = value(i, 8);
            const idx at = k.upper && k.trans ? 0 : pos(0, n, inc);
            k.fn(&n, a, &lda, x + at, &inc);
            model_kernel(k, n, a, lda, xm + at, inc, false, false);
            for (idx i = 0; i < span(n, inc); ++i)
              ASSERT_TRUE(same_bits(x[i], xm[i])) << k.name << " n=" << n << " aoff=" << aoff
                                                   << " xoff=" << xoff << " inc=" << inc;
          }
#if ZMT_BITS == 64
  // Transposed product: even rows to s0, odd ones to s1, at any address;
  // operands that are not 8-byte aligned still take the kernels.
  for (idx m : {1, 2, 5, 9, 17})
    for (idx n : {1, 2, 3, 5, 7})
      for (idx lda : {m + 3, m + 4})
        for (idx aoff : {0, 1})
          for (bool trans : {false, true}) {
            std::vector<double> store(static_cast<std::size_t>(lda * n + 4)), xs(24), ys(24);
            double* a = aligned(store, aoff);
            for (idx i = 0; i < lda * n; ++i) a[i] = value(i, 13);
            const idx lx = trans ? m : n, ly = trans ? n : m, inc = 1;
            double* x = aligned(xs, 0);
            for (idx i = 0; i < lx; ++i) x[i] = value(i, 14);
            std::vector<double> want(ly, 0.25);
            if (trans)
              model_t(m, n, 0.9, a, lda, x, 1, want.data(), 1, m, false);
            else
              model_n(m, n, 0.9, a, lda, x, 1, want.data(), 1);
            placed y(static_cast<std::size_t>(ly), 4);
            for (idx i = 0; i < ly; ++i) y.set(i, 0.25);
            const double alpha = 0.9, beta = 1.0;
            zmt_blas_peel0_xdgemv(trans ? "T" : "N", &m, &n, &alpha, a, &lda, x, &inc, &beta, y.d,
                                  &inc, 1);
            for (idx i = 0; i < ly; ++i)
              ASSERT_TRUE(same_bits(y.get(i), want[i]))
                  << (trans ? "T" : "N") << " m=" << m << " n=" << n << " aoff=" << aoff;
          }
#endif
}

// The sx3 set's own transposed kernels: no single first term, and in both
// releases the lower pairs take their rows in increasing order (only the
// earlier programs' sx kernels take them from the last row upwards). On
// these operands, spread over 24 binades, the two orders give other bits
// for ltn/ltu with unit stride (checked below: n = 18 and 32 among them).
TEST_F(SxVector, Sx3TransposedKernelsKeepTheAscendingPairs) {
  if (!zmt_test::host_cpu().sse42)
    GTEST_SKIP() << "the sx3 set needs SSE4.2, which this processor (or emulator) lacks";
  const tri_kernel sx3[] = {
      {true, true, false, zmt_blas_sx3_dtrsv_utn, "utn"},
      {true, true, true, zmt_blas_sx3_dtrsv_utu, "utu"},
      {false, true, false, zmt_blas_sx3_dtrsv_ltn, "ltn"},
      {false, true, true, zmt_blas_sx3_dtrsv_ltu, "ltu"},
  };
  int orders_differ = 0;
  for (const tri_kernel& k : sx3)
    for (idx n : {9, 10, 17, 18, 32})
      for (idx aoff : {0, 1})
        for (idx inc : {1, -2}) {
          const idx lda = n + 1;
          std::vector<double> abuf(static_cast<std::size_t>(lda * n + 4));
          double* a = aligned(abuf, aoff);
          for (idx j = 0; j < n; ++j)
            for (idx i = 0; i < lda; ++i) {
              const double v = zmt_test::spread_value(i + j * lda, 31);
              // Diagonal magnitudes in [1, 1.5), the rest below 1/2.
              a[i + j * lda] = i == j ? std::copysign(1.0 + std::fabs(v) / 8192.0, v) : v / 8192.0;
            }
          std::vector<double> xbuf(span(n, inc) + 4), mbuf(xbuf.size()), dbuf(xbuf.size());
          double* x = aligned(xbuf, 1 - aoff);
          double* xm = aligned(mbuf, 1 - aoff);
          double* xd = aligned(dbuf, 1 - aoff);
          for (idx i = 0; i < span(n, inc); ++i) x[i] = xm[i] = xd[i] = zmt_test::spread_value(i, 32);
          const idx at = k.upper ? 0 : pos(0, n, inc);
          k.fn(&n, a, &lda, x + at, &inc);
          model_kernel(k, n, a, lda, xm + at, inc, false, false);
          model_kernel(k, n, a, lda, xd + at, inc, false, true);
          bool differ = false;
          for (idx i = 0; i < span(n, inc); ++i) {
            ASSERT_TRUE(same_bits(x[i], xm[i]))
                << k.name << " n=" << n << " aoff=" << aoff << " inc=" << inc << " cell " << i;
            differ = differ || !same_bits(xd[i], xm[i]);
          }
          if (!k.upper && inc == 1 && (n == 18 || n == 32)) orders_differ += differ;
        }
  EXPECT_EQ(orders_differ, 8) << "the data must tell the two pair orders apart";
}

TEST_F(SxVector, TrsvPeelDecidesTheLastBits) {
  // The pair sums of utn take their single first term from the address of
  // the pair's second column: the same system at another 16-byte phase of A
  // may differ, and the plain kernels never do.
  const idx n = 12, lda = 13, inc = 1;
  bool differs = false;
  for (int salt = 0; salt < 40 && !differs; ++salt) {
    std::vector<double> src = tri_matrix(n, lda, salt), b(n);
    for (idx i = 0; i < n; ++i) b[i] = value(i, salt + 50) * 1e3;
    std::vector<double> out[2];
    for (idx off : {0, 1}) {
      std::vector<double> buf(src.size() + 4);
      double* a = aligned(buf, off);
      std::copy(src.begin(), src.begin() + lda * n, a);
      out[off] = b;
      zmt_blas_sx_dtrsv_utn(&n, a, &lda, out[off].data(), &inc);
    }
    for (idx i = 0; i < n; ++i) differs |= !same_bits(out[0][i], out[1][i]);
  }
  EXPECT_TRUE(differs);
}

// The coupling products the solve asks of DGEMV, in order.
struct gemv_call {
  char trans;
  zmt_int m, n;
  bool operator==(const gemv_call& o) const { return trans == o.trans && m == o.m && n == o.n; }
};
std::vector<gemv_call> g_calls;

void recording_gemv(const char* trans, const zmt_int* m, const zmt_int* n, const double* alpha,
                    const double* a, const zmt_int* lda, const double* x, const zmt_int* incx,
                    const double* beta, double* y, const zmt_int* incy, zmt_strlen len) {
  g_calls.push_back({trans[0], *m, *n});
#if ZMT_BITS == 64
  zmt_blas_sx_xdgemv(trans, m, n, alpha, a, lda, x, incx, beta, y, incy, len);
#else
  zmt_blas_def_xdgemv(trans, m, n, alpha, a, lda, x, incx, beta, y, incy, len);
#endif
}

// The solve as the blocks order it, through the kernels and the DGEMV entry.
void model_solve(const char* uplo, const char* trans, const char* diag, idx n, const double* a,
                 idx lda, double* x, idx inc) {
  const bool upper = uplo[0] == 'U', plain = trans[0] == 'N', unit = diag[0] == 'U';
  const double minus = -1.0, one = 1.0;
  auto A = [&](idx i, idx j) { return a + (i - 1) + (j - 1) * lda; };
  auto X = [&](idx i, idx len) { return x + (inc > 0 ? (i - 1) * inc : (n - (i + len - 1)) * -inc); };
  auto elem = [&](idx i) { return x + pos(i - 1, n, inc); };
  auto gemv = [&](idx rows, idx cols, const double* blk, const double* xin, double* yout) {
    zmt_blas_dgemv(trans, &rows, &cols, &minus, blk, &lda, xin, &inc, &one, yout, &inc);
  };
  auto kern = [&](int which) { return kTriKernels[2 * which + (unit ? 1 : 0)].fn; };
  auto solve = [&](int which, idx s, idx len, double* xp) { kern(which)(&len, A(s, s), &lda, xp, &inc); };
  const idx nb = n / 32, r = n % 32;
  if (plain && upper) {
    for (idx b = 1; b <= nb; ++b) {
      const idx s = n - 32 * b + 1;
      solve(1, s, 32, elem(s));
      gemv(s - 1, 32, A(1, s), X(s, 32), X(1, s - 1));
    }
    if (r > 0) solve(1, 1, r, elem(1));
  } else if (plain) {
    for (idx b = 1; b <= nb; ++b) {
      const idx s = 32 * (b - 1) + 1;
      solve(0, s, 32, elem(s));
      gemv(n - s - 31, 32, A(s + 32, s), X(s, 32), X(s + 32, n - s - 31));
    }
    if (r > 0) solve(0, 32 * nb + 1, r, elem(32 * nb + 1));
  } else if (upper) {
    for (idx s = 1; s <= n; s += 32) {
      const idx w = std::min<idx>(32, n - s + 1);
      if (s > 1) gemv(s - 1, w, A(1, s), X(1, s - 1), X(s, w));
      solve(2, s, w, X(s, w));
    }
  } else {
    for (idx e = n; e >= 1; e -= 32) {
      const idx s = std::max<idx>(1, e - 31), w = e - s + 1;
      if (e < n) gemv(n - e, w, A(e + 1, s), X(e + 1, n - e), X(s, w));
      solve(3, s, w, elem(s));
    }
  }
}

TEST_F(SxVector, TrsvVisitsTheBlocksInOrder) {
  zmt_test::ScopedThreads one_thread(1);
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xdgemv)> bind(zmt_dispatch::slot_xdgemv,
                                                           recording_gemv);
  struct Case {
    const char *uplo, *trans;
    idx n;
    std::vector<gemv_call> calls;
  };
  const Case cases[] = {
      {"U", "N", 70, {{'N', 38, 32}, {'N', 6, 32}}},
      {"L", "N", 70, {{'N', 38, 32}, {'N', 6, 32}}},
      {"U", "T", 70, {{'T', 32, 32}, {'T', 64, 6}}},
      {"L", "T", 70, {{'T', 32, 32}, {'T', 64, 6}}},
      {"l", "c", 70, {{'C', 32, 32}, {'C', 64, 6}}},  // the DGEMV entry reads "c" as C
      {"U", "N", 33, {{'N', 1, 32}}},
      {"L", "N", 64, {{'N', 32, 32}}},  // the last call has m = 0 and stops at the entry
      {"U", "T", 32, {}},
      {"L", "T", 1, {}},
  };
  for (const Case& c : cases)
    for (const char* diag : {"N", "U"})
      for (idx inc : {1, -1, 2}) {
        const idx n = c.n, lda = n + 1;
        const std::vector<double> a = tri_matrix(n, lda, 11);
        std::vector<double> x(span(n, inc));
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = value(static_cast<idx>(i), 12);
        std::vector<double> want = x;
        g_calls.clear();
        zmt_blas_sx_xdtrsv(c.uplo, c.trans, diag, &n, a.data(), &lda, x.data(), &inc, 1, 1, 1);
        const std::string what = std::string(c.uplo) + c.trans + diag + " n=" +
                                 std::to_string(n) + " inc=" + std::to_string(inc);
        EXPECT_TRUE(g_calls == c.calls) << what;
        const char up[2] = {static_cast<char>(c.uplo[0] & ~0x20), 0};
        const char tr[2] = {static_cast<char>(c.trans[0] == 'N' ? 'N' : c.trans[0]), 0};
        model_solve(up, tr, diag, n, a.data(), lda, want.data(), inc);
        for (std::size_t i = 0; i < x.size(); ++i)
          ASSERT_TRUE(same_bits(x[i], want[i])) << what << " cell " << i;
      }
}

TEST_F(SxVector, TrsvSolvesAndIgnoresWhatItMustNotRead) {
  // Against the system itself, every letter case, increments 1, -1 and 2,
  // sizes around the blocks; a unit diagonal holding NaN acts as 1; n = 0
  // and n < 0 leave x as it was.
  for (const char* uplo : {"U", "L"})
    for (const char* trans : {"N", "T"})
      for (const char* diag : {"N", "U"})
        for (idx n : {-1, 0, 1, 2, 7, 31, 32, 33, 70, 129})
          for (idx inc : {1, -1, 2}) {
            const bool upper = uplo[0] == 'U', tr = trans[0] == 'T', unit = diag[0] == 'U';
            const idx lda = std::max<idx>(n, 1) + 2;
            std::vector<double> a = tri_matrix(std::max<idx>(n, 1), lda, 21);
            if (unit)
              for (idx i = 0; i < n; ++i) a[i + i * lda] = kNaN;
            const idx len = std::max<idx>(span(n, inc), 1);
            std::vector<double> b(len);
            for (idx i = 0; i < len; ++i) b[i] = value(i, 22);
            std::vector<double> x = b;
            zmt_blas_sx_xdtrsv(uplo, trans, diag, &n, a.data(), &lda, x.data(), &inc, 1, 1, 1);
            const std::string what = std::string(uplo) + trans + diag + " n=" +
                                     std::to_string(n) + " inc=" + std::to_string(inc);
            if (n <= 0) {
              for (idx i = 0; i < len; ++i) ASSERT_TRUE(same_bits(x[i], b[i])) << what;
              continue;
            }
            // Residual op(A)·x - b, element by element.
            auto T = [&](idx i, idx j) {  // op(A)(i, j), 0-based
              const idx r = tr ? j : i, c = tr ? i : j;
              if (r == c) return unit ? 1.0 : a[r + c * lda];
              return (upper ? r < c : r > c) ? a[r + c * lda] : 0.0;
            };
            double worst = 0.0;
            for (idx i = 0; i < n; ++i) {
              double s = 0.0, mag = 0.0;
              for (idx j = 0; j < n; ++j) {
                const double t = T(i, j) * x[pos(j, n, inc)];
                s += t;
                mag += std::fabs(t);
              }
              const double bi = b[pos(i, n, inc)];
              worst = std::max(worst, std::fabs(s - bi) / (mag + std::fabs(bi)));
            }
            EXPECT_LT(worst, 4.0 * static_cast<double>(n) * kEps) << what;
          }
}

// ----------------------------------------------------------------------------
// Level-1 routines.

#if ZMT_BITS == 64

TEST_F(SxVector, DotSumsIntoFourFixedLanes) {
  // Element k to T(k mod 4) with unit strides at any alignment; strided,
  // with n mod 4 = 3, the last element goes to T0. Values chosen so that
  // the lane of a term decides the result.
  auto model = [](idx n, const double* x, idx incx, const double* y, idx incy, bool unit) {
    double t[4] = {0, 0, 0, 0};
    for (idx k = 0; k < n; ++k) {
      const double p = unit ? x[k] * y[k] : x[pos(k, n, incx)] * y[pos(k, n, incy)];
      const int lane = !unit && n % 4 == 3 && k == n - 1 ? 0 : static_cast<int>(k % 4);
      t[lane] += p;
    }
    return (t[0] + t[1]) + (t[2] + t[3]);
  };
  std::vector<double> xs(80), ys(80);
  for (idx n : {1, 2, 3, 4, 5, 7, 8, 11, 32, 33, 35})
    for (idx xoff : {0, 1})
      for (idx yoff : {0, 1}) {
        double* x = aligned(xs, xoff);
        double* y = aligned(ys, yoff);
        for (idx i = 0; i < 70; ++i) {
          x[i] = (i % 3 == 0 ? 1e16 : 1.0) * value(i, 31);
          y[i] = value(i, 32);
        }
        struct Incs {
          idx ix, iy;
          bool unit;
        };
        for (Incs s : {Incs{1, 1, true}, Incs{-1, -1, true}, Incs{1, 2, false},
                       Incs{2, -1, false}, Incs{-2, -2, false}}) {
          if (span(n, s.ix) > 70 || span(n, s.iy) > 70) continue;
          const double got = zmt_blas_sx_xddot(&n, x, &s.ix, y, &s.iy);
          const double want = model(n, x, s.ix, y, s.iy, s.unit);
          ASSERT_TRUE(same_bits(got, want)) << "n=" << n << " incx=" << s.ix << " incy=" << s.iy
                                            << " xoff=" << xoff << " yoff=" << yoff;
        }
      }
  // Seven elements: the last product to T2 with unit strides, T0 strided.
  const idx seven = 7, one = 1, two = 2;
  double x7[14] = {1, 1, 1e16, 1, 1, 1, -1e16}, y7[14];
  for (int i = 0; i < 14; ++i) y7[i] = 1.0;
  double xs7[14];
  for (int i = 0; i < 7; ++i) xs7[2 * i] = x7[i], xs7[2 * i + 1] = 99.0;
  // Unit: T0 = 2, T1 = 2, T2 = 1e16 - 1e16, T3 = 1. Strided: T0 = 2 - 1e16,
  // T1 = 2, T2 = 1e16, T3 = 1, and 1e16 + 1 rounds to 1e16.
  EXPECT_EQ(zmt_blas_sx_xddot(&seven, x7, &one, y7, &one), 5.0);
  EXPECT_EQ(zmt_blas_sx_xddot(&seven, xs7, &two, y7, &one), 4.0);
  const idx zero = 0;
  EXPECT_TRUE(same_bits(zmt_blas_sx_xddot(&zero, x7, &one, y7, &one), 0.0));
}

TEST_F(SxVector, IndexSearchLanesTiesAndNaN) {
  const idx one = 1, two = 2, zero = 0, minus = -1;
  std::vector<double> store(80);
  for (idx off : {0, 1})
    for (idx n : {2, 3, 4, 5, 8, 9, 17})
      for (idx inc : {1, 2})
        for (idx at = 0; at < n; ++at) {
          // Largest magnitude at `at`, with a tie (opposite sign) after it.
          double* x = aligned(store, off);
          for (idx i = 0; i < span(n, inc); ++i) x[i] = 0.01 * static_cast<double>(i % 5);
          x[at * inc] = -7.0;
          for (idx i = at + 1; i < n; ++i)
            if ((i - at) % 3 == 1) x[i * inc] = 7.0;
          ASSERT_EQ(zmt_blas_sx_xidamax(&n, x, &inc), at + 1)
              << "n=" << n << " inc=" << inc << " off=" << off;
        }
  double x[6] = {-3.0, 3.0, 1.0, kNaN, 2.0, kNaN};
  const idx n6 = 6;
  // With a NaN in the vector any index in 1..n may come back (which one
  // depends on where the paired runs start).
  const std::int64_t r6 = zmt_blas_sx_xidamax(&n6, x, &one);
  EXPECT_GE(r6, 1);
  EXPECT_LE(r6, 6);
  EXPECT_EQ(zmt_blas_sx_xidamax(&n6, x, &zero), 0);
  EXPECT_EQ(zmt_blas_sx_xidamax(&one, x, &minus), 0);
  EXPECT_EQ(zmt_blas_sx_xidamax(&zero, x, &one), 0);
  const double nan1[1] = {kNaN};
  EXPECT_EQ(zmt_blas_sx_xidamax(&one, nan1, &one), 1);
  // A NaN in a lane records its index without raising the lane maximum; the
  // lane that finds nothing keeps its index unset (the NaN's index wins) or,
  // in the earlier release, at the index found so far (element 1 stays).
  // Strided: lanes over elements 2 and 3. Unit stride from a 16-byte
  // boundary: element 2 alone when it lies 8 past one, then the lanes.
  {
    const double z[5] = {1.0, 0.0, kNaN, 0.0, 0.5};
    const idx three = 3;
    EXPECT_EQ(zmt_blas_sx_xidamax(&three, z, &two), ZMT_PREV_RELEASE ? 1 : 2);
    double* u = aligned(store, 0);  // x(2) at 8 mod 16: peeled, lanes on 3, 4
    u[0] = 1.0, u[1] = 0.5, u[2] = kNaN, u[3] = 0.25;
    const idx four = 4;
    EXPECT_EQ(zmt_blas_sx_xidamax(&four, u, &one), ZMT_PREV_RELEASE ? 1 : 3);
  }
  for (idx first : {0, 1, 3}) {
    double y[7] = {1, 5, 2, 8, 3, 4, 6};
    y[first] = kNaN;
    for (idx inc : {one, two}) {
      const idx n = inc == 1 ? 7 : 4;
      const std::int64_t r = zmt_blas_sx_xidamax(&n, y, &inc);
      EXPECT_GE(r, 1);
      EXPECT_LE(r, n);
    }
  }
}

TEST_F(SxVector, CopySwapScaleEdges) {
  // Swap with incx = 0: the single x element ends with the last y element,
  // each y element gets the value before it.
  {
    double x = 10.0, y[4] = {1, 2, 3, 4};
    const idx n = 4, zero = 0, one = 1;
    zmt_blas_sx_xdswap(&n, &x, &zero, y, &one);
    EXPECT_EQ(x, 4.0);
    EXPECT_EQ(y[0], 10.0);
    EXPECT_EQ(y[1], 1.0);
    EXPECT_EQ(y[3], 3.0);
  }
  // Copy and swap with both strides -1 pair the same elements as +1, and
  // stay inside both vectors (guards around y).
  for (idx inc : {-1, 1, 2, -3}) {
    const idx n = 37;
    std::vector<double> x(span(n, inc)), y(span(n, inc) + 2, kInf), y2;
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = value(static_cast<idx>(i), 41);
    zmt_blas_sx_xdcopy(&n, x.data(), &inc, y.data() + 1, &inc);
    EXPECT_EQ(y.front(), kInf);
    EXPECT_EQ(y.back(), kInf);
    for (idx k = 0; k < n; ++k) ASSERT_EQ(y[1 + pos(k, n, inc)], x[pos(k, n, inc)]) << inc;
    y2 = y;
    const idx xinc = inc < 0 ? -1 : 1;
    std::vector<double> xs(static_cast<std::size_t>(n));
    for (idx k = 0; k < n; ++k) xs[k] = value(k, 42);
    std::vector<double> xs0 = xs;
    zmt_blas_sx_xdswap(&n, xs.data(), &xinc, y.data() + 1, &inc);
    EXPECT_EQ(y.front(), kInf);
    EXPECT_EQ(y.back(), kInf);
    for (idx k = 0; k < n; ++k) {
      ASSERT_EQ(y[1 + pos(k, n, inc)], xs0[pos(k, n, xinc)]) << inc;
      ASSERT_EQ(xs[pos(k, n, xinc)], y2[1 + pos(k, n, inc)]) << inc;
    }
  }
  // Scaling by 1 leaves a signalling NaN as it is; by 0, Inf becomes NaN
  // and -5 becomes -0; incx = -2 scales the elements incx = 2 does.
  {
    const double snan = std::numeric_limits<double>::signaling_NaN();
    double x[3] = {snan, -5.0, kInf};
    const idx n = 3, one = 1;
    const double alpha1 = 1.0, alpha0 = 0.0;
    zmt_blas_sx_xdscal(&n, &alpha1, x, &one);
    EXPECT_TRUE(same_bits(x[0], snan));
    zmt_blas_sx_xdscal(&n, &alpha0, x, &one);
    EXPECT_TRUE(std::isnan(x[0]));
    EXPECT_TRUE(same_bits(x[1], -0.0));
    EXPECT_TRUE(std::isnan(x[2]));
    double p[9], q[9];
    for (int i = 0; i < 9; ++i) p[i] = q[i] = value(i, 43);
    const idx five = 5, two = 2, mtwo = -2;
    const double alpha = 1.7;
    zmt_blas_sx_xdscal(&five, &alpha, p, &two);
    zmt_blas_sx_xdscal(&five, &alpha, q, &mtwo);
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(same_bits(p[i], q[i])) << i;
    const idx zero = 0;
    zmt_blas_sx_xdscal(&zero, &alpha, p, &one);
  }
}

#endif  // ZMT_BITS == 64

#if ZMT_BITS == 32 && ZMT_PREV_RELEASE
// ----------------------------------------------------------------------------
// The earlier 32-bit program's one-routine DGEMV, bit for bit against a
// scalar model of its order: sweeps of eight columns (both increments 1) or
// four, column after column into y, but the element peeled to bring y to
// 16 bytes (incy 1) takes a full sweep's last four products as one sum;
// transposed, per column two partial sums (row 0, and row 1 when A(1, j)
// is 8 past 16 bytes, into the first; then row pairs), their sum, the
// leftover row, times alpha, plus y(j).

extern "C" void zmt_blas_sx_xdgemv(const char*, const zmt_int*, const zmt_int*, const double*,
                                   const double*, const zmt_int*, const double*, const zmt_int*,
                                   const double*, double*, const zmt_int*, zmt_strlen);

void model_gemv32(bool notrans, idx m, idx n, double alpha, const double* a, idx lda,
                  const double* x, idx incx, double beta, double* y, idx incy) {
  const idx lx = notrans ? n : m, ly = notrans ? m : n;
  auto X = [&](idx k) { return x[pos(k, lx, incx)]; };
  auto Y = [&](idx k) -> double& { return y[pos(k, ly, incy)]; };
  auto A = [&](idx i, idx j) { return a[i + j * lda]; };
  if (m == 0 || n == 0 || (alpha == 0.0 && beta == 1.0)) return;
  if (beta != 1.0)
    for (idx k = 0; k < ly; ++k) Y(k) = beta == 0.0 ? 0.0 : Y(k) * beta;
  if (alpha == 0.0) return;
  if (notrans) {
    const idx w = incx == 1 && incy == 1 ? 8 : 4;
    const bool peel = incy == 1 && reinterpret_cast<std::uintptr_t>(y) % 16 == 8;
    for (idx j0 = 0; j0 < n; j0 += w) {
      const idx cols = std::min(w, n - j0);
      for (idx i = 0; i < m; ++i) {
        double v = Y(i);
        const idx seq = i == 0 && peel && cols == w ? w - 4 : cols;
        for (idx c = 0; c < seq; ++c) v += A(i, j0 + c) * (X(j0 + c) * alpha);
        if (seq < cols) {
          double s = A(i, j0 + seq) * (X(j0 + seq) * alpha);
          for (idx c = seq + 1; c < cols; ++c) s += A(i, j0 + c) * (X(j0 + c) * alpha);
          v += s;
        }
        Y(i) = v;
      }
    }
    return;
  }
  for (idx j = 0; j < n; ++j) {
    double s0 = A(0, j) * X(0), s1 = 0.0;
    idx r = 1;
    if (m > 1 && reinterpret_cast<std::uintptr_t>(a + 1 + j * lda) % 16 == 8) s0 += A(1, j) * X(1), r = 2;
    for (; r + 1 < m; r += 2) s0 += A(r, j) * X(r), s1 += A(r + 1, j) * X(r + 1);
    double s = s0 + s1;
    if (r < m) s += A(r, j) * X(r);
    Y(j) = s * alpha + Y(j);
  }
}

TEST_F(SxVector, Gemv32EarlierFollowsItsOrderBitForBit) {
  int salt = 0;
  for (const char* trans : {"N", "t"})
    for (idx m : {1, 2, 3, 6, 9, 17})
      for (idx n : {1, 4, 7, 8, 9, 17})
        for (idx incx : {1, -2})
          for (idx incy : {1, -1, 2})
            for (idx yoff : {0, 1})
              for (idx lda : {m, m + 1}) {
                ++salt;
                const bool nt = trans[0] == 'N';
                const idx lx = nt ? n : m, ly = nt ? m : n;
                std::vector<double> va(static_cast<std::size_t>(lda * n + 4)),
                    vx(span(lx, incx) + 4), vy(span(ly, incy) + 4);
                double* a = aligned(va, salt % 2);
                double* x = aligned(vx, 0);
                double* y = aligned(vy, yoff);
                const std::vector<double> sa = zmt_test::spread_values(lda * n, salt);
                const std::vector<double> sx = zmt_test::spread_values(span(lx, incx), salt + 1);
                const std::vector<double> sy = zmt_test::spread_values(span(ly, incy), salt + 2);
                std::copy(sa.begin(), sa.end(), a);
                std::copy(sx.begin(), sx.end(), x);
                std::copy(sy.begin(), sy.end(), y);
                const double alpha = salt % 3 ? 0.7 : -1.3, beta = salt % 4 ? 1.1 : 1.0;
                // The model's peel reads the address of y: it runs on y itself.
                const std::vector<double> keep(y, y + span(ly, incy));
                model_gemv32(nt, m, n, alpha, a, lda, x, incx, beta, y, incy);
                const std::vector<double> want(y, y + span(ly, incy));
                std::copy(keep.begin(), keep.end(), y);
                zmt_blas_sx_xdgemv(trans, &m, &n, &alpha, a, &lda, x, &incx, &beta, y, &incy, 1);
                for (idx k = 0; k < span(ly, incy); ++k)
                  ASSERT_TRUE(same_bits(y[k], want[k]))
                      << trans << " m=" << m << " n=" << n << " incx=" << incx
                      << " incy=" << incy << " yoff=" << yoff << " lda=" << lda << " at " << k;
              }
}

// Quick returns and the beta pass: m or n zero leaves y, alpha 0 with beta
// 0 stores +0.0 over NaN, beta NaN makes NaN.
TEST_F(SxVector, Gemv32EarlierQuickReturnsAndBeta) {
  const idx two = 2, zero = 0, one = 1;
  const double a[4] = {1, 2, 3, 4}, x[2] = {1, 1}, z = 0.0, b0 = 0.0, nan = kNaN;
  double y[2] = {kNaN, 5.0};
  zmt_blas_sx_xdgemv("N", &zero, &two, &z, a, &two, x, &one, &b0, y, &one, 1);
  EXPECT_TRUE(std::isnan(y[0]) && y[1] == 5.0);
  zmt_blas_sx_xdgemv("N", &two, &two, &z, a, &two, x, &one, &b0, y, &one, 1);
  EXPECT_TRUE(same_bits(y[0], 0.0) && same_bits(y[1], 0.0));
  zmt_blas_sx_xdgemv("T", &two, &two, &z, a, &two, x, &one, &nan, y, &one, 1);
  EXPECT_TRUE(std::isnan(y[0]) && std::isnan(y[1]));
}

// The index search: two lanes whose indices start at the index found so far
// (a NaN that one lane met does not displace it), on unit and strided runs;
// the current 32-bit search (four lanes, single strided steps) answers 2 and
// 3 here.
extern "C" std::int64_t zmt_blas_sx_idamax(const zmt_int*, const double*, const zmt_int*);
TEST_F(SxVector, Idamax32EarlierTwoLanesFromTheCurrentIndex) {
  std::vector<double> buf(40);
  double* x = aligned(buf, 1);  // x(2) on a 16-byte boundary
  const idx n = 5;
  for (idx inc : {1, 2}) {
    const double values[5] = {1, kNaN, 1, 1, 1}, plain[5] = {1, 3, -2, -3, 1};
    for (idx i = 0; i < n; ++i) x[i * inc] = values[i];
    EXPECT_EQ(zmt_blas_sx_idamax(&n, x, &inc), 1) << "inc " << inc;
    for (idx i = 0; i < n; ++i) x[i * inc] = plain[i];
    EXPECT_EQ(zmt_blas_sx_idamax(&n, x, &inc), 2) << "inc " << inc;
  }
}
#endif  // ZMT_BITS == 32 && ZMT_PREV_RELEASE

}  // namespace
