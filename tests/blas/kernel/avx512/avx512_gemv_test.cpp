// The avx512 set's GEMV and TRSV, called directly (64-bit program).
//
// GEMV orders, checked bit for bit against scalar models:
//   N: c_j = alpha·x_j, y_r := fma(A(r,j), c_j, y_r) for j in column order,
//     so strided vectors (copied through buffers) give the unit-stride bits;
//   T: per column 8 lane sums of fused products (lane l: rows l mod 8); the
//     last n mod 4 columns split each lane into P (first half of 16-row
//     steps, plus rows past the last 16-row step) and Q (second halves),
//     v = P + Q; w_i = v_i + v_(i+4), d = (w0+w1)+(w2+w3); y_j := fma(d,
//     alpha, y_j); strided vectors repeat this per block of 1000 rows and
//     128 columns.
// TRSV is compared with a plain substitution within a bound for every
// letter case, and bit for bit where the order cannot differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "blas/kernel/avx512/avx512_kernels.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/page_end.h"

ZMT_KSET_DECLARE_SET(avx512)

#if ZMT_BITS == 64
namespace {

using zmt_test::hashed_value;
using zmt_test::kNaN;
using zmt_test::pos;
using zmt_test::same_bits;
using zmt_test::span;

using idx = zmt_int;

class Avx512Gemv : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx512)
      GTEST_SKIP() << "the avx512 set needs AVX-512 F/CD/BW/DQ/VL, which this processor "
                      "(or emulator) does not offer";
  }
};
using Avx512Trsv = Avx512Gemv;

double value(idx i, int salt) { return hashed_value(i, salt) * (1.0 + 1e-3 * (i % 7)); }

std::vector<double> filled(idx count, int salt) {
  std::vector<double> v(count);
  for (idx q = 0; q < count; ++q) v[q] = value(q, salt);
  return v;
}

// y += alpha·A·x on contiguous vectors.
void model_n(idx m, idx n, double alpha, const double* a, idx lda, const double* x, double* y) {
  for (idx j = 0; j < n; ++j) {
    const double c = alpha * x[j];
    for (idx r = 0; r < m; ++r) y[r] = std::fma(a[r + j * lda], c, y[r]);
  }
}

// y += alpha·A^T·x on contiguous vectors, one kernel call.
void model_t(idx m, idx n, double alpha, const double* a, idx lda, const double* x, double* y) {
  const idx narrow_from = n - n % 4, full16 = m - m % 16;
  for (idx j = 0; j < n; ++j) {
    const double* col = a + j * lda;
    double p[8] = {}, q[8] = {};
    for (idx r = 0; r < m; ++r) {
      const bool second_half = j >= narrow_from && r < full16 && r % 16 >= 8;
      double& s = second_half ? q[r % 8] : p[r % 8];
      s = std::fma(col[r], x[r], s);
    }
    double v[8], w[4];
    for (int l = 0; l < 8; ++l) v[l] = j >= narrow_from ? p[l] + q[l] : p[l];
    for (int l = 0; l < 4; ++l) w[l] = v[l] + v[l + 4];
    y[j] = std::fma((w[0] + w[1]) + (w[2] + w[3]), alpha, y[j]);
  }
}

struct gemv_case {
  bool trans;
  idx m, n;
};

// Runs xdgemv with the given strides on copies of x and y; returns y's
// elements in order.
std::vector<double> run_gemv(const gemv_case& g, double alpha, double beta, const std::vector<double>& a,
                             idx lda, const std::vector<double>& x, idx incx,
                             const std::vector<double>& y, idx incy) {
  const idx lenx = g.trans ? g.m : g.n, leny = g.trans ? g.n : g.m;
  std::vector<double> xs(span(lenx, incx)), ys(span(leny, incy), kNaN);
  for (idx i = 0; i < lenx; ++i) xs[pos(i, lenx, incx)] = x[i];
  for (idx i = 0; i < leny; ++i) ys[pos(i, leny, incy)] = y[i];
  zmt_blas_avx512_xdgemv(g.trans ? "T" : "N", &g.m, &g.n, &alpha, a.data(), &lda, xs.data(), &incx,
                         &beta, ys.data(), &incy, 1);
  std::vector<double> out(leny);
  for (idx i = 0; i < leny; ++i) out[i] = ys[pos(i, leny, incy)];
  return out;
}

TEST_F(Avx512Gemv, ProductsFollowTheirOrdersForEveryStride) {
  // 129 columns and 1001 rows make two buffer blocks each on strided paths.
  const gemv_case cases[] = {{false, 1, 1},     {false, 7, 3},    {false, 33, 5},
                             {false, 63, 7},    {false, 1001, 9}, {false, 40, 15},
                             {false, 50, 129},  {false, 1001, 129}, {true, 1, 1},
                             {true, 7, 3},      {true, 33, 5},    {true, 40, 15},
                             {true, 1001, 9},   {true, 50, 129},  {true, 1001, 131}};
  const double alpha = 0.625, beta = 1.5;
  for (const gemv_case& g : cases) {
    const idx lda = g.m + 3, lenx = g.trans ? g.m : g.n, leny = g.trans ? g.n : g.m;
    const auto a = filled(lda * g.n, 1), x = filled(lenx, 2), y = filled(leny, 3);
    // Unit strides: beta first (one product), then one kernel call.
    std::vector<double> want = y;
    for (double& v : want) v *= beta;
    (g.trans ? model_t : model_n)(g.m, g.n, alpha, a.data(), lda, x.data(), want.data());
    const auto unit = run_gemv(g, alpha, beta, a, lda, x, 1, y, 1);
    for (idx i = 0; i < leny; ++i)
      ASSERT_TRUE(same_bits(unit[i], want[i])) << g.trans << " " << g.m << "x" << g.n << " " << i;
    // Strided: N gives the same bits; T one partial product per block.
    if (g.trans) {
      want = y;
      for (double& v : want) v *= beta;
      for (idx jb = 0; jb < g.n; jb += 128)
        for (idx ib = 0; ib < g.m; ib += 1000)
          model_t(std::min<idx>(1000, g.m - ib), std::min<idx>(128, g.n - jb), alpha,
                  a.data() + ib + jb * lda, lda, x.data() + ib, want.data() + jb);
    }
    for (auto inc : {std::pair<idx, idx>{2, 1}, {1, -3}, {-1, -1}, {3, 2}}) {
      const auto got = run_gemv(g, alpha, beta, a, lda, x, inc.first, y, inc.second);
      for (idx i = 0; i < leny; ++i)
        ASSERT_TRUE(same_bits(got[i], want[i]))
            << g.trans << " " << g.m << "x" << g.n << " inc " << inc.first << "," << inc.second
            << " element " << i;
    }
  }
}

TEST_F(Avx512Gemv, BetaAlphaAndLetterRules) {
  const idx m = 20, n = 9, lda = 21, one = 1, two = 2;
  const auto a = filled(lda * n, 1), x = filled(m, 2);
  const double alpha = 0.5, nil = 0.0, unit = 1.0;
  // beta 0 never reads y (short and long, unit and strided y).
  for (idx rows : {5, 12, 13, 20}) {
    for (idx incy : {one, two}) {
      std::vector<double> y(span(rows, incy), kNaN), want(rows, 0.0);
      zmt_blas_avx512_xdgemv("N", &rows, &n, &alpha, a.data(), &lda, x.data(), &one, &nil,
                             y.data(), &incy, 1);
      model_n(rows, n, alpha, a.data(), lda, x.data(), want.data());
      for (idx i = 0; i < rows; ++i) ASSERT_TRUE(same_bits(y[i * incy], want[i])) << rows;
    }
  }
  // Empty shapes and alpha 0 with beta 1 leave y alone; y sits on an
  // unreadable page, A and x are null.
  zmt_test::page_end pe(0);
  ASSERT_TRUE(pe.end());
  const idx zero = 0;
  zmt_blas_avx512_xdgemv("N", &m, &n, &nil, nullptr, &lda, nullptr, &one, &unit, pe.end(), &one, 1);
  zmt_blas_avx512_xdgemv("N", &zero, &n, &alpha, nullptr, &lda, nullptr, &one, &nil, pe.end(), &one, 1);
  zmt_blas_avx512_xdgemv("T", &m, &zero, &alpha, nullptr, &lda, nullptr, &one, &nil, pe.end(), &one, 1);
  // alpha 0: beta 0 clears, another beta only scales; A and x are not read.
  std::vector<double> y = {kNaN, 1.0, -2.0};
  const idx three = 3;
  const double b3 = 3.0;
  zmt_blas_avx512_xdgemv("N", &three, &n, &nil, nullptr, &lda, nullptr, &one, &b3, y.data(), &one, 1);
  EXPECT_TRUE(std::isnan(y[0]));
  EXPECT_EQ(y[1], 3.0);
  EXPECT_EQ(y[2], -6.0);
  zmt_blas_avx512_xdgemv("N", &three, &n, &nil, nullptr, &lda, nullptr, &one, &nil, y.data(), &one, 1);
  EXPECT_EQ(y, std::vector<double>(3, 0.0));
  // incy 0: the one entry takes beta^leny (2^10 for ten rows), then alpha 0
  // adds nothing; the same with 45 factors of -0.5.
  for (auto pw : {std::pair<idx, double>{10, 2.0}, {45, -0.5}}) {
    double y0 = 3.0;
    zmt_blas_avx512_xdgemv("N", &pw.first, &n, &nil, nullptr, &lda, nullptr, &one, &pw.second, &y0,
                           &zero, 1);
    EXPECT_EQ(y0, 3.0 * std::pow(pw.second, static_cast<double>(pw.first))) << pw.first;
  }
  // Any letter but N/n is the transposed product.
  std::vector<double> want(n, 0.0);
  model_t(m, n, alpha, a.data(), lda, x.data(), want.data());
  for (const char* letter : {"T", "t", "C", "Q"}) {
    std::vector<double> got(n, kNaN);
    zmt_blas_avx512_xdgemv(letter, &m, &n, &alpha, a.data(), &lda, x.data(), &one, &nil, got.data(),
                           &one, 1);
    for (idx j = 0; j < n; ++j) ASSERT_TRUE(same_bits(got[j], want[j])) << letter;
  }
}

TEST_F(Avx512Gemv, OperandsEndingAtAnUnreadablePage) {
  const double alpha = 1.25, beta = 0.5;
  const idx one = 1;
  for (idx m = 1; m <= 35; ++m) {
    for (idx n : {1, 2, 3, 4, 7, 8, 13}) {
      for (bool trans : {false, true}) {
        const idx lenx = trans ? m : n, leny = trans ? n : m;
        zmt_test::page_end pa(m * n), px(lenx), py(leny);
        double *a = pa.last(m * n), *x = px.last(lenx), *y = py.last(leny);
        for (idx q = 0; q < m * n; ++q) a[q] = value(q, 1);
        for (idx q = 0; q < lenx; ++q) x[q] = value(q, 2);
        for (idx q = 0; q < leny; ++q) y[q] = value(q, 3);
        std::vector<double> want(y, y + leny);
        for (double& v : want) v *= beta;
        (trans ? model_t : model_n)(m, n, alpha, a, m, x, want.data());
        zmt_blas_avx512_xdgemv(trans ? "T" : "N", &m, &n, &alpha, a, &m, x, &one, &beta, y, &one, 1);
        for (idx i = 0; i < leny; ++i) ASSERT_TRUE(same_bits(y[i], want[i])) << m << " " << n;
      }
    }
  }
}

// A well-conditioned triangle: diagonal 2 + |v|, off-diagonal entries small.
std::vector<double> triangle(idx n, idx lda, int salt) {
  std::vector<double> a(lda * n);
  for (idx j = 0; j < n; ++j)
    for (idx i = 0; i < lda; ++i)
      a[i + j * lda] = i == j ? 2.0 + std::fabs(value(i, salt)) : value(i + j * lda, salt) * 0.5;
  return a;
}

// Plain substitution for op(A)·x = b (contiguous b).
std::vector<double> plain_solve(bool upper, bool trans, bool unit, idx n, const std::vector<double>& a,
                                idx lda, std::vector<double> b) {
  auto A = [&](idx i, idx j) { return trans ? a[j + i * lda] : a[i + j * lda]; };
  const bool up = upper != trans;  // triangle of op(A)
  for (idx s = 0; s < n; ++s) {
    const idx i = up ? n - 1 - s : s;
    double t = b[i];
    if (up) {
      for (idx k = i + 1; k < n; ++k) t -= A(i, k) * b[k];
    } else {
      for (idx k = 0; k < i; ++k) t -= A(i, k) * b[k];
    }
    b[i] = unit ? t : t / A(i, i);
  }
  return b;
}

std::vector<double> run_trsv(const char* uplo, const char* trans, const char* diag, idx n,
                             const std::vector<double>& a, idx lda, const std::vector<double>& b,
                             idx incx) {
  std::vector<double> xs(span(n, incx), kNaN);
  for (idx i = 0; i < n; ++i) xs[pos(i, n, incx)] = b[i];
  zmt_blas_avx512_xdtrsv(uplo, trans, diag, &n, a.data(), &lda, xs.data(), &incx, 1, 1, 1);
  std::vector<double> out(n);
  for (idx i = 0; i < n; ++i) out[i] = xs[pos(i, n, incx)];
  return out;
}

TEST_F(Avx512Trsv, EveryLetterCaseSolvesWithinTheBound) {
  for (idx n : {1, 2, 5, 32, 33, 70}) {
    const idx lda = n + 2;
    auto a = triangle(n, lda, 4);
    const auto b = filled(n, 5);
    for (const char* uplo : {"U", "u", "L", "l"}) {
      for (const char* trans : {"N", "n", "T", "t", "C", "c"}) {
        for (const char* diag : {"N", "n", "U", "u"}) {
          const bool upper = *uplo == 'U' || *uplo == 'u';
          const bool tr = *trans != 'N' && *trans != 'n';
          const bool unit = *diag == 'U' || *diag == 'u';
          // A unit diagonal is never read, even when it holds NaN.
          auto adiag = a;
          if (unit)
            for (idx i = 0; i < n; ++i) adiag[i + i * lda] = kNaN;
          const auto want = plain_solve(upper, tr, unit, n, a, lda, b);
          for (idx incx : {1, -1, 2, -3}) {
            const auto got = run_trsv(uplo, trans, diag, n, adiag, lda, b, incx);
            for (idx i = 0; i < n; ++i)
              ASSERT_NEAR(got[i], want[i], 1e-13 * (1.0 + std::fabs(want[i])))
                  << uplo << trans << diag << " n " << n << " incx " << incx << " row " << i;
          }
          // A negative stride walks the same elements in the same order.
          const auto p2 = run_trsv(uplo, trans, diag, n, adiag, lda, b, 2);
          const auto m2 = run_trsv(uplo, trans, diag, n, adiag, lda, b, -2);
          for (idx i = 0; i < n; ++i) ASSERT_TRUE(same_bits(p2[i], m2[i])) << uplo << trans << diag;
        }
      }
    }
  }
}

// Column updates in substitution order, one fused step per element and
// column, and a true division: the same bits for every stride.
TEST_F(Avx512Trsv, ColumnKernelsMatchTheirModelBitForBit) {
  for (idx n : {1, 5, 17, 31, 32}) {
    const idx lda = n + 1;
    const auto a = triangle(n, lda, 6), b = filled(n, 7);
    for (bool upper : {true, false}) {
      for (bool unit : {false, true}) {
        std::vector<double> want = b;
        for (idx s = 0; s < n; ++s) {
          const idx j = upper ? n - 1 - s : s;
          if (!unit) want[j] = want[j] / a[j + j * lda];
          for (idx i = upper ? 0 : j + 1; i < (upper ? j : n); ++i)
            want[i] = std::fma(-want[j], a[i + j * lda], want[i]);
        }
        for (idx incx : {1, -1, 3}) {
          const auto got = run_trsv(upper ? "U" : "L", "N", unit ? "U" : "N", n, a, lda, b, incx);
          for (idx i = 0; i < n; ++i)
            ASSERT_TRUE(same_bits(got[i], want[i])) << upper << unit << " n " << n << " " << incx;
        }
      }
    }
  }
}

TEST_F(Avx512Trsv, OrderOneDividesOrLeavesXAlone) {
  zmt_test::page_end pe(0);  // a unit diagonal of order 1 is never read
  ASSERT_TRUE(pe.end());
  const idx n = 1, one = 1;
  double x = 3.0;
  for (const char* uplo : {"U", "L"})
    for (const char* trans : {"N", "T"}) {
      zmt_blas_avx512_xdtrsv(uplo, trans, "U", &n, pe.end(), &one, &x, &one, 1, 1, 1);
      EXPECT_EQ(x, 3.0);
    }
  const double a = 7.0;
  zmt_blas_avx512_xdtrsv("L", "N", "N", &n, &a, &one, &x, &one, 1, 1, 1);
  EXPECT_EQ(x, 3.0 / 7.0);
  const idx zero = 0;
  zmt_blas_avx512_xdtrsv("L", "N", "N", &zero, nullptr, &one, nullptr, &one, 1, 1, 1);
}

}  // namespace
#endif
