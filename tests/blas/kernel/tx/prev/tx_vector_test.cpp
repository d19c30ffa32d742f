// The tx set's vector routines (64-bit earlier program): the matrix-vector
// product and the triangular solve with one vector against plain
// references over all letters and both increment signs, their edges (a
// negative m leaves y alone), and the level-1 routines the LU calls: the
// swap's unit-pairing test cannot be fooled by a product of increments that
// wraps to 1, scaling by 1 returns without touching x, the index search.
// These are the sx set's sources compiled as tx's; their bit-level orders
// are tested with that set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "blas/kernel/common/kset_interface.h"
#include "support/host_cpu.h"
#include "support/spread_values.h"
#include "tests/blas/kernel/tx/prev/tx_test_support.h"

extern "C" {
void zmt_blas_tx_xdgemv(const char* trans, const zmt_int* m, const zmt_int* n,
                        const double* alpha, const double* a, const zmt_int* lda, const double* x,
                        const zmt_int* incx, const double* beta, double* y, const zmt_int* incy,
                        zmt_strlen);
void zmt_blas_tx_xdtrsv(const char* uplo, const char* trans, const char* diag, const zmt_int* n,
                        const double* a, const zmt_int* lda, double* x, const zmt_int* incx,
                        zmt_strlen, zmt_strlen, zmt_strlen);
void zmt_blas_tx_xdswap(const zmt_int* n, double* x, const zmt_int* incx, double* y,
                        const zmt_int* incy);
void zmt_blas_tx_dscal(const zmt_int* n, const double* alpha, double* x, const zmt_int* incx);
std::int64_t zmt_blas_tx_idamax(const zmt_int* n, const double* x, const zmt_int* incx);
}

namespace {

using tx_test::bits;
using tx_test::i64;

// Element i (0-based) of a vector of len elements with increment inc, in
// the BLAS convention (a negative increment starts at the highest address).
i64 at(i64 i, i64 len, i64 inc) { return inc > 0 ? i * inc : (len - 1 - i) * -inc; }
std::size_t span(i64 len, i64 inc) {
  return static_cast<std::size_t>(len > 0 ? (len - 1) * (inc > 0 ? inc : -inc) + 1 : 1);
}

std::vector<double> small_values(std::size_t count, unsigned seed) {
  std::vector<double> v = zmt_test::spread_values(count, seed);
  for (double& x : v) x = std::fmod(x, 1.0);
  return v;
}

TEST(TxVector, GemvAgainstTheReference) {
  TX_NEEDS_SSE3();
  for (const char* trans : {"N", "t", "C"})
    for (i64 m : {1, 2, 3, 7, 112, 113})
      for (i64 n : {1, 4, 7, 225})
        for (i64 incx : {1, -2})
          for (i64 incy : {1, -1, 3}) {
            const bool t = trans[0] != 'N';
            const i64 lx = t ? m : n, ly = t ? n : m, lda = m + 1;
            const std::vector<double> a = small_values(static_cast<std::size_t>(lda * n), 1);
            const std::vector<double> x = small_values(span(lx, incx), 2);
            const std::vector<double> y0 = small_values(span(ly, incy), 3);
            const double alpha = 1.25, beta = -0.5;
            std::vector<double> y = y0, want = y0;
            zmt_blas_tx_xdgemv(trans, &m, &n, &alpha, a.data(), &lda, x.data(), &incx, &beta,
                               y.data(), &incy, 1);
            for (i64 i = 0; i < ly; ++i) {
              double s = 0.0;
              for (i64 l = 0; l < lx; ++l)
                s += (t ? a[l + i * lda] : a[i + l * lda]) * x[at(l, lx, incx)];
              double& w = want[at(i, ly, incy)];
              w = beta * w + alpha * s;
            }
            for (std::size_t e = 0; e < y.size(); ++e)
              ASSERT_NEAR(y[e], want[e], 1e-12 * (1.0 + lx))
                  << trans << " m=" << m << " n=" << n << " incx=" << incx << " incy=" << incy;
          }
}

// Sizes that are not positive return before any kernel runs; a negative m
// with a transposed A must not reach the kernels that write y.
TEST(TxVector, GemvLeavesYForSizesNotPositive) {
  TX_NEEDS_SSE3();
  const std::vector<double> a(64, 1.0), x(8, 1.0);
  for (const char* trans : {"N", "T"})
    for (i64 m : {-3, 0, 4})
      for (i64 n : {-1, 0, 4}) {
        if (m > 0 && n > 0) continue;
        std::vector<double> y(8, 7.0);
        const i64 lda = 8, inc = 1;
        const double alpha = 1.0, beta = 0.0;
        zmt_blas_tx_xdgemv(trans, &m, &n, &alpha, a.data(), &lda, x.data(), &inc, &beta,
                           y.data(), &inc, 1);
        EXPECT_EQ(y, std::vector<double>(8, 7.0)) << trans << " m=" << m << " n=" << n;
      }
}

TEST(TxVector, TrsvAgainstTheReference) {
  TX_NEEDS_SSE3();
  for (char uplo : {'U', 'l'})
    for (char trans : {'N', 'T', 'c'})
      for (char diag : {'N', 'u'})
        for (i64 n : {1, 2, 3, 7, 112, 113, 225})
          for (i64 inc : {1, -1, 2}) {
            const i64 lda = n + 2;
            std::vector<double> a = small_values(static_cast<std::size_t>(lda * n), 4);
            for (double& v : a) v /= static_cast<double>(n);
            for (i64 i = 0; i < n; ++i) a[i + i * lda] = 2.0 + std::cos(static_cast<double>(i));
            const std::vector<double> x0 = small_values(span(n, inc), 5);
            std::vector<double> x = x0;
            zmt_blas_tx_xdtrsv(&uplo, &trans, &diag, &n, a.data(), &lda, x.data(), &inc, 1, 1, 1);
            // op(A)*x_solved must give x0 back.
            const bool upper = uplo == 'U', t = trans != 'N', unit = diag == 'u';
            for (i64 i = 0; i < n; ++i) {
              double s = 0.0;
              for (i64 l = 0; l < n; ++l) {
                const i64 r = t ? l : i, c = t ? i : l;
                if (upper ? r > c : r < c) continue;
                const double e = r == c && unit ? 1.0 : a[r + c * lda];
                s += e * x[at(l, n, inc)];
              }
              ASSERT_NEAR(s, x0[at(i, n, inc)], 1e-12)
                  << uplo << trans << diag << " n=" << n << " inc=" << inc << " row " << i;
            }
          }
}

TEST(TxVector, LevelOneRoutinesOfTheLu) {
  TX_NEEDS_SSE3();
  // Swap with increments whose product wraps to 1 (3 times its inverse
  // modulo 2^64): one element each, nothing else touched.
  {
    const i64 n = 1, incx = 3, incy = static_cast<i64>(0xAAAAAAAAAAAAAAABULL);
    std::vector<double> x = {1.0, 2.0}, y = {3.0, 4.0};
    zmt_blas_tx_xdswap(&n, x.data(), &incx, y.data(), &incy);
    EXPECT_EQ(x, (std::vector<double>{3.0, 2.0}));
    EXPECT_EQ(y, (std::vector<double>{1.0, 4.0}));
  }
  for (i64 incx : {1, -1, 2})
    for (i64 incy : {1, -1, -3}) {
      const i64 n = 7;
      const std::vector<double> x0 = small_values(span(n, incx), 6), y0 = small_values(span(n, incy), 7);
      std::vector<double> x = x0, y = y0;
      zmt_blas_tx_xdswap(&n, x.data(), &incx, y.data(), &incy);
      for (i64 i = 0; i < n; ++i) {
        EXPECT_EQ(x[at(i, n, incx)], y0[at(i, n, incy)]) << incx << " " << incy;
        EXPECT_EQ(y[at(i, n, incy)], x0[at(i, n, incx)]) << incx << " " << incy;
      }
    }
  // Scaling by 1 returns at once: a signalling NaN keeps its bits.
  {
    double snan;
    const std::uint64_t u = 0x7FF4000000000001ULL;
    std::memcpy(&snan, &u, sizeof snan);
    std::vector<double> x = {snan, 2.0, -0.0};
    const i64 n = 3, inc = 1;
    const double one = 1.0, two = 2.0;
    zmt_blas_tx_dscal(&n, &one, x.data(), &inc);
    EXPECT_EQ(bits(x[0]), u);
    zmt_blas_tx_dscal(&n, &two, x.data(), &inc);
    EXPECT_EQ(x[1], 4.0);
    EXPECT_EQ(bits(x[2]), bits(-0.0));
  }
  // The first index of the largest magnitude, 1-based; 0 for n or the
  // increment not positive.
  {
    const std::vector<double> x = {1.0, -5.0, 3.0, 5.0, -2.0, 0.5};
    const i64 n = 5, one = 1, two = 2, three = 3, minus = -1, zero = 0;
    EXPECT_EQ(zmt_blas_tx_idamax(&n, x.data(), &one), 2);
    EXPECT_EQ(zmt_blas_tx_idamax(&three, x.data(), &two), 2);  // 1, 3, -2
    EXPECT_EQ(zmt_blas_tx_idamax(&n, x.data(), &minus), 0);
    EXPECT_EQ(zmt_blas_tx_idamax(&zero, x.data(), &one), 0);
  }
}

}  // namespace
