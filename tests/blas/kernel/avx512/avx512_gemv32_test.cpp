// The avx512 set's GEMV of the 32-bit program (eight-register design), bit
// for bit against a scalar model of its orders. The 64-bit program runs the
// same code through its test-only export with 32-bit integers; the 32-bit
// program's own entry cannot run under the emulator (no AVX-512 there).
//
// Model orders (u_k = alpha·x_(c+k), a_k = A(i, c+k), y the current y_i):
//   unit-stride product: groups of 8 columns, then 4, 2, 1;
//     8 columns, rows of whole 8-row steps:
//       [fma(u4,a4,fma(u6,a6,y)) + fma(u5,a5,u7·a7)]
//         + [fma(u0,a0,u2·a2) + fma(u1,a1,u3·a3)]
//     the 5-7 rows after them: the chain u0 .. u7 into y; 1-4 rows:
//       [fma(u3,a3,fma(u1,a1,y)) + fma(u2,a2,u0·a0)]
//         + [fma(u7,a7,u4·a4) + fma(u6,a6,u5·a5)]
//     4, 2, 1 columns: the chain into y.
//   general product, incy != 0: groups of 4 as
//     fma(u0,a0,fma(u2,a2,y)) + fma(u1,a1,u3·a3), then single columns.
//   general product, incy = 0: per group eight-lane sums (rows 32 a step:
//     lanes P take the first and third eight, Q the others; P + Q; the rest
//     into P), y(1) = S + fold8(P); single columns in four such sums.
//   dot products: x_1·A(1, j) rounded, the other rows in lanes (groups of
//     4: lane 0 starts at it, 8 rows a step, fold8 after the steps, one
//     masked step; pair (unit stride only) and single: 32-row steps over
//     two/four sums, fold8 + s); y_j := fma(alpha, t_j, y_j).
//   beta with incy = 0: y(1)·beta^len, the power formed in eight lanes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "blas/kernel/avx512/packed_kernel_tile8x6.h"
#include "blas/kernel/common/kset_interface.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/page_end.h"

#if ZMT_BITS == 32
ZMT_KSET_DECLARE_SET(avx512)
#endif

namespace {

using zmt_test::hashed_value;
using zmt_test::kInf;
using zmt_test::kNaN;
using zmt_test::same_bits;
using I = std::int32_t;
using idx = std::ptrdiff_t;

void run_gemv(const char* trans, I m, I n, double alpha, const double* a, I lda, const double* x,
              I incx, double beta, double* y, I incy) {
#if ZMT_BITS == 32
  zmt_blas_avx512_xdgemv(trans, &m, &n, &alpha, a, &lda, x, &incx, &beta, y, &incy, 1);
#else
  zmt_blas_avx512_tile8x6_xdgemv(trans, &m, &n, &alpha, a, &lda, x, &incx, &beta, y, &incy);
#endif
}

// Values with full 53-bit significands, so that products and sums round
// and a change of order shows in the bits.
double value(idx i, int salt) {
  return hashed_value(static_cast<zmt_int>(i), salt) +
         hashed_value(static_cast<zmt_int>(i), salt + 7919) * 0x1p-23 + 0x1p-30;
}

double fold8(const double* h) {
  return ((h[0] + h[4]) + (h[2] + h[6])) + ((h[1] + h[5]) + (h[3] + h[7]));
}

// ---- scalar model -----------------------------------------------------------

void model_beta(idx len, double beta, double* y, idx inc) {
  if (beta == 1.0) return;
  if (beta == 0.0) {
    for (idx i = 0; i < (inc == 0 ? 1 : len); ++i) y[i * inc] = 0.0;
    return;
  }
  if (inc != 0) {
    for (idx i = 0; i < len; ++i) y[i * inc] = beta * y[i * inc];
    return;
  }
  double w[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  for (idx g = 0; g < len / 32; ++g)
    for (int r = 0; r < 4; ++r)
      for (int l = 0; l < 8; ++l) w[l] *= beta;
  for (idx k = 0; k < len % 32; ++k) w[k % 8] *= beta;
  y[0] = y[0] * (((w[0] * w[4]) * (w[2] * w[6])) * ((w[1] * w[5]) * (w[3] * w[7])));
}

// Unit-stride product of W columns at c on row i.
double row_chain(int w, const double* u, const double* a, idx lda, idx i, double y) {
  for (int t = 0; t < w; ++t) y = std::fma(u[t], a[t * lda + i], y);
  return y;
}

void model_product_unit(idx m, idx n, double alpha, const double* a, idx lda, const double* x,
                        double* y) {
  const idx g = n / 4, r = n - 4 * g;
  double u[8];
  idx c = 0;
  auto A = [&](int t, idx i) { return a[(c + t) * lda + i]; };
  for (idx q = 0; q < g / 2; ++q, c += 8) {
    for (int t = 0; t < 8; ++t) u[t] = alpha * x[c + t];
    const idx whole = m / 8 * 8, rest = m - whole;
    for (idx i = 0; i < m; ++i) {
      const double yi = y[i];
      if (i < whole) {
        y[i] = (std::fma(u[4], A(4, i), std::fma(u[6], A(6, i), yi)) +
                std::fma(u[5], A(5, i), u[7] * A(7, i))) +
               (std::fma(u[0], A(0, i), u[2] * A(2, i)) + std::fma(u[1], A(1, i), u[3] * A(3, i)));
      } else if (rest >= 5) {
        y[i] = row_chain(8, u, a + c * lda, lda, i, yi);
      } else {
        y[i] = (std::fma(u[3], A(3, i), std::fma(u[1], A(1, i), yi)) +
                std::fma(u[2], A(2, i), u[0] * A(0, i))) +
               (std::fma(u[7], A(7, i), u[4] * A(4, i)) + std::fma(u[6], A(6, i), u[5] * A(5, i)));
      }
    }
  }
  for (int w : {4, 2, 1}) {
    const bool take = w == 4 ? g % 2 == 1 : (w == 2 ? r >= 2 : r % 2 == 1);
    if (!take) continue;
    for (int t = 0; t < w; ++t) u[t] = alpha * x[c + t];
    for (idx i = 0; i < m; ++i) y[i] = row_chain(w, u, a + c * lda, lda, i, y[i]);
    c += w;
  }
}

void model_product_general(idx m, idx n, double alpha, const double* a, idx lda, const double* x,
                           idx incx, double* y, idx incy) {
  const idx g = n / 4;
  for (idx c = 0; c < n;) {
    const int w = c < 4 * g ? 4 : 1;
    double u[4];
    for (int t = 0; t < w; ++t) u[t] = alpha * x[(c + t) * incx];
    const double* ac = a + c * lda;
    if (incy != 0) {
      for (idx i = 0; i < m; ++i) {
        double& yi = y[i * incy];
        yi = w == 4 ? std::fma(u[0], ac[i], std::fma(u[2], ac[2 * lda + i], yi)) +
                          std::fma(u[1], ac[lda + i], u[3] * ac[3 * lda + i])
                    : std::fma(u[0], ac[i], yi);
      }
    } else {
      // Lane sums: four for a single column, two (P, Q) for a group.
      double s[4][8] = {};
      const idx whole = m / 32 * 32;
      for (idx i = 0; i < whole; ++i) {
        const int q = static_cast<int>(i % 32 / 8);
        double& acc = s[w == 4 ? q % 2 : q][i % 8];
        acc = row_chain(w, u, ac, lda, i, acc);
      }
      for (int l = 0; l < 8; ++l)
        s[0][l] = w == 4 ? s[0][l] + s[1][l] : (s[0][l] + s[1][l]) + (s[2][l] + s[3][l]);
      for (idx i = whole; i < m; ++i) s[0][i % 8] = row_chain(w, u, ac, lda, i, s[0][i % 8]);
      y[0] = y[0] + fold8(s[0]);
    }
    c += w;
  }
}

void model_dots(idx m, idx n, double alpha, const double* a, idx lda, const double* x, idx incx,
                double* y, idx incy) {
  const bool unit = incx == 1 && incy == 1;
  const idx g = n / 4;
  auto X = [&](idx i) { return x[i * incx]; };
  std::vector<double> t(n);
  for (idx c = 0; c < n; ++c) t[c] = X(0) * a[c * lda];
  for (idx c = 0; c < 4 * g; ++c) {
    if (m == 1) continue;
    const double* ac = a + c * lda;
    double acc[8] = {t[c]};
    idx i = 1;
    for (; m - i >= 8; i += 8)
      for (int l = 0; l < 8; ++l) acc[l] = std::fma(X(i + l), ac[i + l], acc[l]);
    if (i > 1) {
      t[c] = fold8(acc);
      if (i == m) continue;
      for (int l = 0; l < 8; ++l) acc[l] = l == 0 ? t[c] : 0.0;
    }
    for (idx r = i; r < m; ++r) acc[r - i] = std::fma(X(r), ac[r], acc[r - i]);
    t[c] = fold8(acc);
  }
  idx c = 4 * g;
  if (unit && n - c >= 2 && m > 1) {
    // Column c: sums E (first and third eight of 32) and F; column c+1: G.
    double e[8] = {}, f[8] = {}, gg[8] = {};
    idx i = 1;
    for (; m - i >= 32; i += 32)
      for (idx v = 0; v < 32; ++v) {
        double& ef = (v / 8) % 2 ? f[v % 8] : e[v % 8];
        ef = std::fma(X(i + v), a[c * lda + i + v], ef);
        gg[v % 8] = std::fma(X(i + v), a[(c + 1) * lda + i + v], gg[v % 8]);
      }
    for (int l = 0; l < 8; ++l) e[l] = e[l] + f[l];
    for (idx r = i; r < m; ++r) {
      e[(r - i) % 8] = std::fma(X(r), a[c * lda + r], e[(r - i) % 8]);
      gg[(r - i) % 8] = std::fma(X(r), a[(c + 1) * lda + r], gg[(r - i) % 8]);
    }
    t[c] = fold8(e) + t[c];
    t[c + 1] = fold8(gg) + t[c + 1];
    c += 2;
  } else if (unit && n - c >= 2) {
    c += 2;
  }
  for (; c < n && m > 1; ++c) {
    double b[4][8] = {};
    idx i = 1;
    for (; m - i >= 32; i += 32)
      for (idx v = 0; v < 32; ++v)
        b[v / 8][v % 8] = std::fma(X(i + v), a[c * lda + i + v], b[v / 8][v % 8]);
    for (int l = 0; l < 8; ++l) b[0][l] = (b[0][l] + b[1][l]) + (b[2][l] + b[3][l]);
    for (idx r = i; r < m; ++r) b[0][(r - i) % 8] = std::fma(X(r), a[c * lda + r], b[0][(r - i) % 8]);
    t[c] = fold8(b[0]) + t[c];
  }
  for (idx j = 0; j < n; ++j) y[j * incy] = std::fma(alpha, t[j], y[j * incy]);
}

void model(bool tr, idx m, idx n, double alpha, const double* a, idx lda, const double* x,
           idx incx, double beta, double* y, idx incy) {
  if (m == 0 || n == 0) return;
  if (alpha == 0.0 && beta == 1.0) return;
  const idx lenx = tr ? m : n, leny = tr ? n : m;
  const double* xs = incx > 0 ? x : x - (lenx - 1) * incx;
  double* ys = incy > 0 ? y : y - (leny - 1) * incy;
  model_beta(leny, beta, ys, incy);
  if (alpha == 0.0) return;
  if (tr) {
    model_dots(m, n, alpha, a, lda, xs, incx, ys, incy);
  } else if (incx == 1 && incy == 1) {
    model_product_unit(m, n, alpha, a, lda, xs, ys);
  } else {
    model_product_general(m, n, alpha, a, lda, xs, incx, ys, incy);
  }
}

// ---- harness ------------------------------------------------------------

class Avx512Gemv32 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx512)
      GTEST_SKIP() << "the avx512 set's 32-bit GEMV needs AVX-512 F/CD/BW/DQ/VL, which this "
                      "processor (or emulator) does not offer";
  }
};

idx extent(idx len, idx inc) { return len <= 0 ? 1 : (len - 1) * (inc < 0 ? -inc : inc) + 1; }

// One call on fresh operands: A with NaN guard rows below m, x and y with
// NaN between strided elements; the routine's y must equal the model's bit
// for bit, and no guard may change.
void check(const char* trans, I m, I n, double alpha, I incx, double beta, I incy, bool nan_y,
           int salt) {
  const bool tr = !(trans[0] == 'N' || trans[0] == 'n');
  const I lda = m + 3;
  const idx lenx = tr ? m : n, leny = tr ? n : m;
  std::vector<double> a(static_cast<std::size_t>(lda) * (n > 0 ? n : 1), kNaN);
  for (I j = 0; j < n; ++j)
    for (I i = 0; i < m; ++i) a[j * lda + i] = value(j * 1000 + i, salt);
  std::vector<double> x(extent(lenx, incx), kNaN);
  for (idx k = 0; k < lenx; ++k) x[(incx >= 0 ? k : k - (lenx - 1)) * incx] = value(k, salt + 1) + 0.25;
  std::vector<double> y(extent(leny, incy), kNaN);
  for (idx k = 0; k < leny; ++k)
    y[(incy >= 0 ? k : k - (leny - 1)) * incy] = nan_y ? kNaN : value(k, salt + 2) * 3;
  std::vector<double> want = y, got = y;
  model(tr, m, n, alpha, a.data(), lda, x.data(), incx, beta, want.data(), incy);
  const std::vector<double> a0 = a, x0 = x;
  run_gemv(trans, m, n, alpha, a.data(), lda, x.data(), incx, beta, got.data(), incy);
  for (std::size_t q = 0; q < got.size(); ++q)
    ASSERT_TRUE(same_bits(got[q], want[q]))
        << trans << " m " << m << " n " << n << " incx " << incx << " incy " << incy << " alpha "
        << alpha << " beta " << beta << ": y[" << q << "] " << got[q] << " want " << want[q];
  ASSERT_EQ(std::memcmp(a.data(), a0.data(), a.size() * 8), 0);
  ASSERT_EQ(std::memcmp(x.data(), x0.data(), x.size() * 8), 0);
}

TEST_F(Avx512Gemv32, EveryPathAndTailEqualsTheModel) {
  const I ms[] = {1, 2, 4, 5, 7, 8, 9, 12, 13, 16, 17, 24, 31, 32, 33, 34, 40, 65, 100};
  const I ns[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 16, 17, 19};
  const struct {
    I incx, incy;
  } incs[] = {{1, 1}, {2, 1}, {1, -1}, {-2, 3}, {0, 1}, {1, 0}, {3, 0}, {0, 0}, {-1, -1}};
  int salt = 0;
  for (const char* trans : {"N", "T"})
    for (I m : ms)
      for (I n : ns)
        for (const auto& inc : incs) {
          check(trans, m, n, -1.25, inc.incx, 0.75, inc.incy, false, ++salt);
          if (HasFatalFailure()) return;
        }
}

TEST_F(Avx512Gemv32, ScalarsAndSpecialValues) {
  const struct {
    double alpha, beta;
    bool nan_y;
  } cases[] = {
      {0.0, 1.0, true},    // quick return: y untouched (NaN stays NaN)
      {0.0, 0.0, true},    // y := +0 without reading it
      {0.0, -2.0, false},  // only the beta pass
      {1.0, 0.0, true},    // beta 0 over NaN
      {kNaN, 1.0, false},  // NaN alpha is not 0
      {2.0, kNaN, false},  // NaN beta multiplies y
      {0.5, kInf, false},  // infinite beta
      {1.0, 0.5, false},
  };
  const I sizes[][2] = {{10, 7}, {13, 8}, {33, 18}, {4, 8}, {1, 5}, {70, 3}};
  const struct {
    I incx, incy;
  } incs[] = {{1, 1}, {1, 0}, {2, -2}, {-1, 1}, {0, 0}};
  int salt = 5000;
  for (const auto& cs : cases)
    for (const auto& sz : sizes)
      for (const auto& inc : incs)
        for (const char* trans : {"n", "c"}) {
          check(trans, sz[0], sz[1], cs.alpha, inc.incx, cs.beta, inc.incy, cs.nan_y, ++salt);
          if (HasFatalFailure()) return;
        }
}

// y(1) with a zero increment: scaled by the eight-lane power beta^len
// (exact for 0.5), then each column group's sum added.
TEST_F(Avx512Gemv32, ZeroIncrementOfYScalesByThePowerOfBeta) {
  double a[10] = {}, x = 1.0, y = 3.0;
  run_gemv("N", 10, 1, 0.0, a, 10, &x, 1, 0.5, &y, 0);
  EXPECT_TRUE(same_bits(y, std::ldexp(3.0, -10)));
  // beta^len overflows to infinity in the model's lane grouping alike.
  for (I len : {1, 31, 32, 33, 200}) {
    std::vector<double> at(static_cast<std::size_t>(len), 1.0);
    double yy = 1.0, want = 1.0;
    model_beta(len, 1.5, &want, 0);
    run_gemv("N", len, 1, 0.0, at.data(), len, &x, 1, 1.5, &yy, 0);
    EXPECT_TRUE(same_bits(yy, want)) << len;
  }
}

// Operands ending at an unreadable page: masked tails read nothing past
// the last row; and moving every operand by one element changes no bit.
TEST_F(Avx512Gemv32, PageEndsAndAddressesChangeNothing) {
  for (const char* trans : {"N", "T"})
    for (I m : {5, 13, 31, 39})
      for (I n : {1, 2, 4, 8, 13}) {
        const bool tr = trans[0] == 'T';
        const idx lenx = tr ? m : n, leny = tr ? n : m;
        zmt_test::page_end pa(static_cast<std::size_t>(m) * n + 1),
            px(static_cast<std::size_t>(lenx) + 1), py(static_cast<std::size_t>(leny) + 1);
        ASSERT_NE(pa.end(), nullptr);
        ASSERT_NE(px.end(), nullptr);
        ASSERT_NE(py.end(), nullptr);
        std::vector<double> ref_y;
        for (int shift : {0, 1}) {
          double* a = pa.last(static_cast<std::size_t>(m) * n + shift);
          double* x = px.last(lenx + shift);
          double* y = py.last(leny + shift);
          for (idx q = 0; q < static_cast<idx>(m) * n; ++q) a[q] = value(q, 77);
          for (idx q = 0; q < lenx; ++q) x[q] = value(q, 78);
          for (idx q = 0; q < leny; ++q) y[q] = value(q, 79);
          std::vector<double> want(y, y + leny);
          model(tr, m, n, 0.75, a, m, x, 1, -1.5, want.data(), 1);
          run_gemv(trans, m, n, 0.75, a, m, x, 1, -1.5, y, 1);
          for (idx q = 0; q < leny; ++q)
            ASSERT_TRUE(same_bits(y[q], want[q])) << trans << " m " << m << " n " << n;
          if (shift == 0) {
            ref_y.assign(y, y + leny);
          } else {
            for (idx q = 0; q < leny; ++q) ASSERT_TRUE(same_bits(y[q], ref_y[q]));
          }
        }
      }
}

}  // namespace
