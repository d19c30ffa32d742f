// The avx2 set's matrix-vector product: its two kernels bit for bit against
// scalar models of their orders, and the DGEMV member against a plain
// reference, with its beta rules, staging of strided vectors, the inline
// fallback without a staging block and operands that end at a page.
//
// Kernel orders:
//   "N": y(i) := fma(alpha·x(j), a(i,j), y(i)) column after column, the
//     product alpha·x(j) rounded;
//   "T": per column four lanes (lane k takes the rows i with i mod 4 = k,
//     0-based); an 8-row step adds fma(a(i..i+3), x(i..i+3), a(i+4..)·x(i+4..))
//     lane by lane, the 4-row step and the masked rest are fused into the
//     lanes; dot = (l0+l1)+(l2+l3), y(j) := fma(alpha, dot, y(j)).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "blas/kernel/avx2/avx2_kernels.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/no_memory.h"
#include "support/page_end.h"

// Runs the two kernels and the DGEMV entry on operands filled from element index and salt, and
// judges the results in two ways. Kernel results must have the very bits that model_n and model_t
// leave in a copy of y; results of the entry mostly go through expect_near_reference, which
// recomputes each element from the matrix, x and the old y. As the product overwrites y, the old
// values have to be copied before each call. Strided vectors are sized by span and addressed
// through pos in models and checks alike.
ZMT_KSET_DECLARE_SET(avx2)

#if ZMT_BITS == 64
namespace {

using zmt_test::hashed_value;
using zmt_test::kNaN;
using zmt_test::kInf;
using zmt_test::pos;
using zmt_test::same_bits;
using zmt_test::span;

using idx = zmt_int;
constexpr double kEps = std::numeric_limits<double>::epsilon();

class Avx2Gemv : public ::testing::Test {
 protected:
  // The skip has to stand in SetUp: there it keeps the test body from running at all, so no AVX2
  // instruction is reached on a processor without it.
  void SetUp() override {
    if (!zmt_test::host_cpu().avx2fma)
      GTEST_SKIP() << "the avx2 set needs AVX2 and FMA, which this processor (or emulator) "
                      "does not offer";
  }
};

// The factor cycles through 1.000 to 1.006 with period 7, out of step with the four lanes; i = 9
// gives 9 % 7 = 2 and so 1.002.
double value(idx i, int salt) { return hashed_value(i, salt) * (1.0 + 1e-3 * (i % 7)); }

// The sizes lie around multiples of 4, 8, 16 and 32 to combine the kernel steps differently: 15
// rows of "T" are one 8-row step, the 4-row step and a rest of 3, while 8 rows leave no rest.
const idx kSizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 65, 1000};

struct problem {
  problem(idx m, idx n, idx lda, idx lenx, idx incx, idx leny, idx incy)
      : a(lda * n), x(span(lenx, incx)), y(span(leny, incy)), m(m), n(n), lda(lda) {
    // Padding rows below m and the gaps between strided elements get ordinary values too, so a
    // wrong stride or leading dimension shows as a wrong result.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = value(static_cast<idx>(i), 1);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = value(static_cast<idx>(i), 2);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = value(static_cast<idx>(i), 3);
  }
  // Column-major: with lda = 5, A(2, 1) is a[7].
  double A(idx i, idx j) const { return a[i + j * lda]; }
  // The vectors are initialised before m, n and lda; their sizes come from the constructor's
  // parameters of the same names, not from the members, which are still unset then.
  std::vector<double> a, x, y;
  idx m, n, lda;
};

// Only x is strided; y must be contiguous. Row i takes its n updates in column order and depends
// on no other row, so splitting the rows cannot change a bit.
void model_n(idx m, idx n, double alpha, const problem& p, idx incx, double* y) {
  for (idx j = 0; j < n; ++j) {
    const double t = alpha * p.x[pos(j, n, incx)];
    for (idx i = 0; i < m; ++i) y[i] = std::fma(t, p.A(i, j), y[i]);
  }
}

// x is a separate, contiguous argument so that a caller can pass part of a gathered vector
// together with a matrix of matching rows; only y is strided.
void model_t(idx m, idx n, double alpha, const problem& p, const double* x, idx incy,
             double* y) {
  for (idx j = 0; j < n; ++j) {
    double s[4] = {};
    idx i = 0;
    // The second product is rounded before the fusion and the sum with the lane is rounded again;
    // another grouping gives other bits. For m = 15 this loop takes rows 0 to 7, the next step 8
    // to 11 and the masked rest 12 to 14.
    for (; m - i >= 8; i += 8)
      for (int l = 0; l < 4; ++l)
        s[l] = s[l] + std::fma(p.A(i + l, j), x[i + l], p.A(i + 4 + l, j) * x[i + 4 + l]);
    if (m - i >= 4) {
      for (int l = 0; l < 4; ++l) s[l] = std::fma(p.A(i + l, j), x[i + l], s[l]);
      i += 4;
    }
    // Runs even when no row is left. A lane past row m - 1 takes 0·0, which leaves its sum as it
    // was and avoids reading beyond the operands.
    for (int l = 0; l < 4; ++l) {
      const bool in = i + l < m;
      s[l] = std::fma(in ? p.A(i + l, j) : 0.0, in ? x[i + l] : 0.0, s[l]);
    }
    double& yj = y[pos(j, n, incy)];
    yj = std::fma(alpha, (s[0] + s[1]) + (s[2] + s[3]), yj);
  }
}

TEST_F(Avx2Gemv, KernelsFollowTheirOrders) {
  const double alpha = -0.83;
  for (idx m : kSizes)
    for (idx n : kSizes) {
      // Leaves out only 1000 by 1000; 1000 by 65 still runs.
      if (m * n > 70000) continue;
      for (idx inc : {1, -1, 2, -3}) {
        // Each kernel takes one stride: for "N" it is that of x and y is contiguous, for "T" below
        // it is the other way round.
        problem p(m, n, m + 1, n, inc, m, 1);
        std::vector<double> want = p.y;
        model_n(m, n, alpha, p, inc, want.data());
        zmt_blas_avx2_xdgemv_n(&m, &n, &alpha, p.a.data(), &p.lda, p.x.data(), &inc, p.y.data());
        for (idx i = 0; i < m; ++i)
          ASSERT_TRUE(same_bits(p.y[i], want[i])) << "N m=" << m << " n=" << n << " inc=" << inc;

        problem q(m, n, m + 1, m, 1, n, inc);
        want = q.y;
        model_t(m, n, alpha, q, q.x.data(), inc, want.data());
        zmt_blas_avx2_xdgemv_t(&m, &n, &alpha, q.a.data(), &q.lda, q.x.data(), &inc, q.y.data());
        // Compares the whole array, gaps included, so a write between the strided elements fails
        // as well.
        for (std::size_t i = 0; i < want.size(); ++i)
          ASSERT_TRUE(same_bits(q.y[i], want[i])) << "T m=" << m << " n=" << n << " inc=" << inc;
      }
    }
}

TEST_F(Avx2Gemv, NKernelRowBlockingNeverChangesTheResult) {
  const idx m = 20, n = 7, one = 1, sixteen = 16, four = 4;
  const double alpha = 1.9;
  problem p(m, n, m, n, 1, m, 1);
  std::vector<double> split = p.y;
  zmt_blas_avx2_xdgemv_n(&m, &n, &alpha, p.a.data(), &p.lda, p.x.data(), &one, p.y.data());
  zmt_blas_avx2_xdgemv_n(&sixteen, &n, &alpha, p.a.data(), &p.lda, p.x.data(), &one, split.data());
  // Rows 16 to 19: matrix and y both move on by 16 while the leading dimension stays 20, that of
  // the whole matrix.
  zmt_blas_avx2_xdgemv_n(&four, &n, &alpha, p.a.data() + 16, &p.lda, p.x.data(), &one,
                         split.data() + 16);
  EXPECT_EQ(std::memcmp(split.data(), p.y.data(), m * sizeof(double)), 0);
  // 0·inf is not skipped.
  double a[2] = {1.0, kInf}, x[1] = {0.0}, y[2] = {1.0, 1.0};
  const idx two = 2, n1 = 1;
  zmt_blas_avx2_xdgemv_n(&two, &n1, &alpha, a, &two, x, &one, y);
  // alpha·x is 1.9·0 = 0, so row 0 gives 0·1 + 1 = 1 and row 1 gives 0·inf + 1 = NaN; a shortcut
  // for x(j) = 0 would leave 1 in both.
  EXPECT_EQ(y[0], 1.0);
  EXPECT_TRUE(std::isnan(y[1]));
}

// y := alpha·op(A)·x + beta·y in long double, checked with a rounding bound.
void expect_near_reference(const char* trans, const problem& p, double alpha, const double* x,
                           idx incx, double beta, const std::vector<double>& y0,
                           const std::vector<double>& y, idx incy, const std::string& what) {
  // Any letter but N or n counts as transposed, so C is checked as T, the same operation for real
  // data.
  const bool t = trans[0] != 'N' && trans[0] != 'n';
  const idx leny = t ? p.n : p.m, lenx = t ? p.m : p.n;
  for (idx r = 0; r < leny; ++r) {
    long double s = 0, mag = 0;
    for (idx k = 0; k < lenx; ++k) {
      const double av = t ? p.A(k, r) : p.A(r, k);
      const long double pr = static_cast<long double>(av) * x[pos(k, lenx, incx)];
      s += pr;
      // The bound grows with the sum of magnitudes, not with s, which can cancel to nearly nothing
      // while the rounding errors remain.
      mag += std::fabs(static_cast<double>(pr));
    }
    const double yb = y0[pos(r, leny, incy)];
    const long double want = alpha * s + static_cast<long double>(beta) * yb;
    // With lenx = 5 the factor is 4·7 = 28 epsilons, applied to the magnitudes of both the product
    // and the beta term.
    const double bound =
        4 * (lenx + 2) * kEps * (std::fabs(alpha) * static_cast<double>(mag) + std::fabs(beta * yb));
    // A failure returns from this helper only: the first bad row is reported and the caller's
    // loops go on.
    ASSERT_NEAR(y[pos(r, leny, incy)], static_cast<double>(want), bound) << what << " row " << r;
  }
}

TEST_F(Avx2Gemv, EntryAgreesWithAReference) {
  const idx incs[][2] = {{1, 1}, {-1, 1}, {1, -2}, {2, 3}, {-3, -1}};
  for (const char* trans : {"N", "T", "C", "n", "t"})
    for (idx m : kSizes)
      for (idx n : kSizes) {
        // Leaves out 1000 with 65 or 1000; 1000 with 33 still runs.
        if (m * n > 40000) continue;
        for (const auto& ic : incs) {
          const bool t = trans[0] != 'N' && trans[0] != 'n';
          const idx lenx = t ? m : n, leny = t ? n : m;
          problem p(m, n, m + 2, lenx, ic[0], leny, ic[1]);
          const std::vector<double> y0 = p.y;
          const double alpha = 0.61, beta = -1.7;
          zmt_blas_avx2_xdgemv(trans, &m, &n, &alpha, p.a.data(), &p.lda, p.x.data(), &ic[0],
                               &beta, p.y.data(), &ic[1], 1);
          expect_near_reference(trans, p, alpha, p.x.data(), ic[0], beta, y0, p.y, ic[1],
                                std::string(trans) + " m=" + std::to_string(m) + " n=" +
                                    std::to_string(n) + " incx=" + std::to_string(ic[0]) +
                                    " incy=" + std::to_string(ic[1]));
        }
      }
}

TEST_F(Avx2Gemv, BetaRulesAndArguments) {
  const idx m = 5, n = 3, lda = 5, one = 1;
  problem p(m, n, lda, n, 1, m, 1);
  const double zero = 0.0, unit = 1.0, alpha = 2.0;
  // alpha 0, beta 1: nothing is touched (NaN in A stays unseen).
  p.a[0] = kNaN;
  std::vector<double> y = p.y;
  zmt_blas_avx2_xdgemv("N", &m, &n, &zero, p.a.data(), &lda, p.x.data(), &one, &unit, y.data(),
                       &one, 1);
  EXPECT_EQ(std::memcmp(y.data(), p.y.data(), m * sizeof(double)), 0);
  // beta 0 over NaN: alpha 0 gives zeros, alpha 2 the product alone.
  p.a[0] = 1.0;
  for (double al : {0.0, 2.0})
    for (idx incy : {1, -2}) {
      // Beta 0 has to overwrite y: multiplying would keep the NaN, as 0·NaN is NaN.
      std::vector<double> yn(span(m, incy), kNaN);
      zmt_blas_avx2_xdgemv("N", &m, &n, &al, p.a.data(), &lda, p.x.data(), &one, &zero,
                           yn.data(), &incy, 1);
      for (idx i = 0; i < m; ++i) {
        double want = 0.0;
        for (idx j = 0; j < n; ++j) want += al * p.A(i, j) * p.x[j];
        EXPECT_NEAR(yn[pos(i, m, incy)], want, 1e-14) << "alpha " << al << " incy " << incy;
      }
    }
  // incy = 0, beta 0.5, three elements of y: y(1) is halved three times.
  double y0 = 0.8;
  const idx three = 3, zinc = 0;
  const double half = 0.5;
  // Transposed, so y has n = 3 elements, all at the same place with stride 0. Alpha 0 leaves only
  // the beta pass: 0.8, 0.4, 0.2, 0.1. Halving is exact here, which permits the comparison for
  // equality.
  zmt_blas_avx2_xdgemv("T", &m, &three, &zero, p.a.data(), &lda, p.x.data(), &one, &half, &y0,
                       &zinc, 1);
  EXPECT_EQ(y0, 0.1);
  // Negative sizes return before the beta pass.
  for (const auto& mn : {std::pair<idx, idx>{-1, 3}, {3, -1}, {0, 3}})
    for (const char* trans : {"N", "T"}) {
      // A size of zero returns early too: {0, 3} with "T" has three elements of y and beta 0, yet
      // they must stay 4.5.
      std::vector<double> yy(5, 4.5);
      zmt_blas_avx2_xdgemv(trans, &mn.first, &mn.second, &alpha, p.a.data(), &lda, p.x.data(),
                           &one, &zero, yy.data(), &one, 1);
      for (double v : yy) EXPECT_EQ(v, 4.5) << trans << " m=" << mn.first << " n=" << mn.second;
    }
}

#if !ZMT_PREV_RELEASE  // the earlier programs' avx2 DGEMV adds a unit-stride y in blocks of eight columns and a strided one column by column (other bits)
TEST_F(Avx2Gemv, StridedYIsStagedInChunksOf512) {
  // "N", m = 1000, incy = -2: chunks of 512 and 488 rows give the bits of
  // incy = 1.
  const idx m = 1000, n = 9, one = 1, minus2 = -2;
  const double alpha = 0.77, beta = 1.25;
  problem p(m, n, m, n, 1, m, 1);
  std::vector<double> ys(span(m, minus2));
  // Has to come before the first call, which overwrites p.y.
  for (idx i = 0; i < m; ++i) ys[pos(i, m, minus2)] = p.y[i];
  zmt_blas_avx2_xdgemv("N", &m, &n, &alpha, p.a.data(), &p.lda, p.x.data(), &one, &beta,
                       p.y.data(), &one, 1);
  zmt_blas_avx2_xdgemv("N", &m, &n, &alpha, p.a.data(), &p.lda, p.x.data(), &one, &beta,
                       ys.data(), &minus2, 1);
  for (idx i = 0; i < m; ++i) ASSERT_TRUE(same_bits(ys[pos(i, m, minus2)], p.y[i])) << i;
  // Transposed with a strided x: each chunk of 512 rows adds its own
  // alpha-scaled partial dot products.
  const idx three = 3;
  problem q(m, n, m, m, three, n, 1);
  std::vector<double> want = q.y;
  std::vector<double> xc(m);
  for (idx i = 0; i < m; ++i) xc[i] = q.x[pos(i, m, three)];
  // The second chunk is fused onto a y already rounded after the first, so the result's bits
  // depend on the chunk length; one pass over all 1000 rows would be another order.
  for (idx r = 0; r < m; r += 512) {
    const idx rows = m - r < 512 ? m - r : 512;
    problem part(rows, n, m, 1, 1, 1, 1);
    // Dropping the first r elements while keeping m as leading dimension makes A(i, j) of part
    // equal A(r + i, j) of q. The one-element x and y of part are not used.
    part.a.assign(q.a.begin() + r, q.a.end());
    model_t(rows, n, alpha, part, xc.data() + r, 1, want.data());
  }
  const double unit = 1.0;
  zmt_blas_avx2_xdgemv("T", &m, &n, &alpha, q.a.data(), &q.lda, q.x.data(), &three, &unit,
                       q.y.data(), &one, 1);
  for (idx j = 0; j < n; ++j) ASSERT_TRUE(same_bits(q.y[j], want[j])) << j;
}
#endif

TEST_F(Avx2Gemv, WithoutTheStagingBlockTheProductIsInline) {
  const idx m = 600, n = 7;
  for (const char* trans : {"N", "T"}) {
    const bool t = trans[0] == 'T';
    // The stride goes to the vector that runs along the rows: x for "T", y for "N".
    const idx incx = t ? 2 : 1, incy = t ? 1 : -2;
    problem p(m, n, m, t ? m : n, incx, t ? n : m, incy);
    const std::vector<double> y0 = p.y;
    const double alpha = -0.4, beta = 0.3;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
      // The scope ends before the captured text is fetched, so the strings and checks below are
      // outside it. The call must also print nothing, and its result is held to the rounding
      // bound, not to the bits of the staged path.
      zmt_test::NoMemory no_memory;
      zmt_blas_avx2_xdgemv(trans, &m, &n, &alpha, p.a.data(), &p.lda, p.x.data(), &incx, &beta,
                           p.y.data(), &incy, 1);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out + err, "") << trans;
    expect_near_reference(trans, p, alpha, p.x.data(), incx, beta, y0, p.y, incy, trans);
  }
}

TEST_F(Avx2Gemv, OperandsThatEndAtAPage) {
  const idx one = 1;
  const double alpha = 1.5, beta = 0.5;
  // With at most three rows there is no full group of four, so a full-width load at the last
  // column would run past the end of the matrix.
  for (idx m = 1; m <= 3; ++m)
    for (idx n : {1, 2, 5}) {
      for (const char* trans : {"N", "T"}) {
        const bool t = trans[0] == 'T';
        const idx lenx = t ? m : n, leny = t ? n : m;
        zmt_test::page_end pa(m * n), px(lenx), py(leny);
        ASSERT_NE(pa.end(), nullptr);
        double* a = pa.last(m * n);
        double* x = px.last(lenx);
        double* y = py.last(leny);
        problem p(m, n, m, lenx, 1, leny, 1);
        std::memcpy(a, p.a.data(), m * n * sizeof(double));
        std::memcpy(x, p.x.data(), lenx * sizeof(double));
        std::memcpy(y, p.y.data(), leny * sizeof(double));
        zmt_blas_avx2_xdgemv(trans, &m, &n, &alpha, a, &m, x, &one, &beta, y, &one, 1);
        const std::vector<double> got(y, y + leny);
        // The call worked on copies, so p still holds the operands as they were, and p.y serves as
        // the old y.
        expect_near_reference(trans, p, alpha, p.x.data(), 1, beta, p.y, got, 1,
                              std::string(trans) + " m=" + std::to_string(m));
      }
    }
}

}  // namespace
#endif
