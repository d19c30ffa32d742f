// Vector routines end to end through the generic entries (zmt_blas_dcopy,
// zmt_blas_dscal, zmt_blas_idamax, zmt_blas_dger) on one and eight threads,
// with positive and negative strides, against plain references.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/blas_values.h"
#include "blas/blas.h"
#include "service/threads/threads.h"

namespace {

using zmt_test::pos;
using zmt_test::span;
using zmt_test::ScopedThreads;
using zmt_test::under_emulator;

using idx = zmt_int;

double value(idx i, int salt) { return std::sin(0.23 * static_cast<double>(i) + 0.8 * salt); }

class DefLevel1Entry : public ::testing::TestWithParam<int> {};

TEST_P(DefLevel1Entry, VectorRoutinesAgreeWithThePlainReference) {
  ScopedThreads threads(GetParam());
  const idx n = under_emulator() ? 9000 : 20000;
  for (idx incx : {1, -1, 2}) {
    for (idx incy : {1, -2}) {
      std::vector<double> x(span(n, incx)), y(span(n, incy), -5.0);
      for (idx q = 0; q < static_cast<idx>(x.size()); ++q) x[q] = value(q, 4);
      zmt_blas_dcopy(&n, x.data(), &incx, y.data(), &incy);
      for (idx i = 0; i < n; ++i) ASSERT_EQ(y[pos(i, n, incy)], x[pos(i, n, incx)]);
    }
    std::vector<double> x(span(n, incx));
    for (idx q = 0; q < static_cast<idx>(x.size()); ++q) x[q] = value(q, 5);
    const auto x0 = x;
    const double alpha = 1.5;
    zmt_blas_dscal(&n, &alpha, x.data(), &incx);
    for (idx i = 0; i < n; ++i) ASSERT_EQ(x[pos(i, n, incx)], alpha * x0[pos(i, n, incx)]);
  }
  // idamax: the largest magnitude twice, far apart (different threads'
  // shares): the smaller index wins.
  for (idx incx : {1, 3}) {
    std::vector<double> x(span(n, incx));
    for (idx q = 0; q < static_cast<idx>(x.size()); ++q) x[q] = value(q, 6);
    x[pos(n / 5, n, incx)] = -9.0;
    x[pos(4 * n / 5, n, incx)] = 9.0;
    EXPECT_EQ(zmt_blas_idamax(&n, x.data(), &incx), n / 5 + 1) << incx;
    const idx neg = -1;
    EXPECT_EQ(zmt_blas_idamax(&n, x.data(), &neg), 0);
  }
#if ZMT_BITS == 64
  // Rank-one update over enough columns to be split.
  const idx m = 37, cols = 300, lda = 40;
  for (idx incy : {1, -2}) {
    std::vector<double> a(lda * cols), xv(m), yv(span(cols, incy));
    for (idx q = 0; q < static_cast<idx>(a.size()); ++q) a[q] = value(q, 7);
    for (idx q = 0; q < m; ++q) xv[q] = value(q, 8);
    for (idx q = 0; q < static_cast<idx>(yv.size()); ++q) yv[q] = value(q, 9);
    const auto a0 = a;
    const double alpha = 0.5;
    const idx one = 1;
    zmt_blas_dger(&m, &cols, &alpha, xv.data(), &one, yv.data(), &incy, a.data(), &lda);
    for (idx j = 0; j < cols; ++j) {
      const double yj = yv[pos(j, cols, incy)];
      for (idx i = 0; i < lda; ++i) {
        const double want =
            i < m && yj != 0.0 ? xv[i] * (alpha * yj) + a0[i + j * lda] : a0[i + j * lda];
        // The set chosen for this processor may fuse the multiply-add.
        const double fused = i < m ? std::fma(xv[i], alpha * yj, a0[i + j * lda]) : want;
        if (a[i + j * lda] != fused) {
          ASSERT_EQ(a[i + j * lda], want) << i << "," << j;
        }
      }
    }
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Threads, DefLevel1Entry, ::testing::Values(1, 8));

}  // namespace
