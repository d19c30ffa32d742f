// The BLAS entries on CPU type 1 of the earlier 64-bit program (forced for
// the whole program, tx_entry.cmake), which binds the tx set: DGEMM, DTRSM,
// DGEMV, DTRSV and the LU's level-1 routines against plain references over
// the sizes 1, 2, 3, 4, 7, 112, 113, 225, 513 and 1025, every letter, both
// increment signs, one and eight threads; the stubs are bound to the tx
// members, and with the reproducibility branch on the type binds cnr_def.
#include <gtest/gtest.h>

#if ZMT_PREV_RELEASE && ZMT_BITS == 64
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "blas/dispatch/dispatch_internal.h"
#include "service/cpu/cbwr_internal.h"
#include "service/cpu/cpu_detect_internal.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/spread_values.h"
#include "tests/blas/models/gemm_reference.h"

// Declares the members of both sets, so the binding tests can compare a dispatch slot with
// addresses such as zmt_blas_tx_xdgemm and zmt_blas_cnr_def_xdgemm.
ZMT_KSET_DECLARE_SET(tx)
ZMT_KSET_DECLARE_SET(cnr_def)
#endif

namespace {

#if ZMT_PREV_RELEASE && ZMT_BITS == 64

using idx = zmt_int;
using zmt_test::FixedThreads;
// This is 2^-52, the gap between 1 and the next double. The bounds below multiply it by the number
// of terms summed, since rounding error grows with that count.
constexpr double kEps = 2.220446049250313e-16;

// Each test built on this fixture needs SSE3 and the type variable set to exactly "1". A skip in
// SetUp keeps the test body from running, so no slot is compared under another CPU type.
class TxEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().sse3) GTEST_SKIP() << "this processor lacks SSE3";
    const char* type = std::getenv("ZMT_DEBUG_CPU_TYPE");
    if (!type || std::string(type) != "1")
      GTEST_SKIP() << "runs with ZMT_DEBUG_CPU_TYPE=1 for the whole program (tx_entry.cmake)";
  }
};

std::vector<double> small_values(std::size_t count, unsigned seed) {
  std::vector<double> v = zmt_test::spread_values(count, seed);
  // The remainder keeps the sign of x and is exact, so every finite value ends strictly between -1
  // and 1.
  for (double& x : v) x = std::fmod(x, 1.0);
  return v;
}

// A well-conditioned k x k triangle (both halves filled: only one is read),
// diagonal 2 .. 3 in magnitude, the rest about 1/k; a unit diagonal holds
// NaN, which must not be read.
std::vector<double> triangle(idx k, idx lda, bool unit, unsigned seed) {
  // Taking at least one column keeps the vector non-empty for k = 0, and the same maximum below
  // avoids dividing by zero.
  std::vector<double> a = small_values(static_cast<std::size_t>(lda * std::max<idx>(k, 1)), seed);
  // Each off-diagonal value is now below 1/k in magnitude, so those of one row or column add up to
  // less than 1. The diagonal, at least 2 or an implied 1, outweighs them and the solution stays
  // tame.
  for (double& v : a) v /= static_cast<double>(std::max<idx>(k, 1));
  // Signs alternate along the diagonal: i = 0 gives 2.5 and i = 1 gives about -2.92.
  for (idx i = 0; i < k; ++i)
    a[i + i * lda] = unit ? zmt_test::kNaN : (i % 2 ? -1.0 : 1.0) * (2.5 + 0.5 * std::sin(i * 1.0));
  return a;
}

// Elements needed to hold a vector of len entries: len 4 with inc -2 needs 3 * 2 + 1 = 7, and at()
// then puts element 0 at index 6 and element 3 at index 0. An empty vector still gets one element.
std::size_t span(idx len, idx inc) {
  return static_cast<std::size_t>(len > 0 ? (len - 1) * (inc > 0 ? inc : -inc) + 1 : 1);
}
// Position of element i of a vector in the BLAS convention.
idx at(idx i, idx len, idx inc) { return inc > 0 ? i * inc : (len - 1 - i) * -inc; }

// A 4 x 4 GEMM (a single row or column would go to DGEMV): C := A*A + C
// with A and C all ones, so every element of C becomes 5.
double gemm4() {
  std::vector<double> a(16, 1.0), c(16, 1.0);
  const idx n4 = 4;
  const double one = 1.0;
  zmt_blas_dgemm("N", "N", &n4, &n4, &n4, &one, a.data(), &n4, a.data(), &n4, &one, c.data(), &n4);
  // Four products of 1 plus the old 1 are small integers, so the sum is exact and callers may
  // compare with ==.
  return c[15];
}

// Every entry is called once before its slot is read, so that the slot shows the routine chosen
// for that call.
TEST_F(TxEntry, StubsBindTheTxMembers) {
  // n1 serves as every dimension, leading dimension and increment, and the matrix is the single
  // value 1, so each call is valid. Only the bindings are checked here, not these results.
  double c = 1.0, one = 1.0;
  const idx n1 = 1;
  EXPECT_EQ(gemm4(), 5.0);
  zmt_blas_dtrsm("L", "U", "N", "N", &n1, &n1, &one, &one, &n1, &c, &n1);
  zmt_blas_dgemv("N", &n1, &n1, &one, &one, &n1, &one, &n1, &one, &c, &n1);
  zmt_blas_dtrsv("U", "N", "N", &n1, &one, &n1, &c, &n1);
  zmt_blas_dscal(&n1, &one, &c, &n1);
  (void)zmt_blas_idamax(&n1, &c, &n1);
  double d = 2.0;
  zmt_blas_xdswap(&n1, &c, &n1, &d, &n1);
  EXPECT_EQ(zmt_dispatch::slot_xdgemm.load(), &zmt_blas_tx_xdgemm);
  EXPECT_EQ(zmt_dispatch::slot_xdtrsm.load(), &zmt_blas_tx_xdtrsm);
  EXPECT_EQ(zmt_dispatch::slot_xdgemv.load(), &zmt_blas_tx_xdgemv);
  EXPECT_EQ(zmt_dispatch::slot_xdtrsv.load(), &zmt_blas_tx_xdtrsv);
  EXPECT_EQ(zmt_dispatch::slot_dscal.load(), &zmt_blas_tx_dscal);
  EXPECT_EQ(zmt_dispatch::slot_idamax.load(), &zmt_blas_tx_idamax);
  EXPECT_EQ(zmt_dispatch::slot_xdswap.load(), &zmt_blas_tx_xdswap);
}

TEST_F(TxEntry, ReproducibilityBranchBindsTheReproducibleBaseline) {
  // The variable must be set before the resets: they drop the remembered CPU type, branch and
  // bindings, and the gemm4 call after them then chooses anew.
  setenv("ZMT_CBWR", "COMPATIBLE", 1);
  zmt_serv_cpu_detect_reset();
  zmt_serv_cbwr_reset();
  zmt_dispatch::reset_all();
  const double c = gemm4();
  // The binding is copied out because the second round of resets, which puts the normal choice
  // back for later tests, clears the slot before the checks run.
  const auto bound = zmt_dispatch::slot_xdgemm.load();
  unsetenv("ZMT_CBWR");
  zmt_serv_cpu_detect_reset();
  zmt_serv_cbwr_reset();
  zmt_dispatch::reset_all();
  EXPECT_EQ(bound, &zmt_blas_cnr_def_xdgemm);
  EXPECT_EQ(c, 5.0);
}

struct GemmShape {
  idx m, n, k;
};

// Every listed size as m, n and k, every letter pair, beta 0 and not.
TEST_F(TxEntry, DgemmAgainstTheReference) {
  const GemmShape shapes[] = {{1, 1, 1},      {2, 3, 4},     {7, 4, 3},      {112, 113, 225},
                              {113, 7, 112},  {225, 112, 113}, {513, 2, 7},  {4, 1025, 3},
                              {3, 7, 1025},   {1025, 113, 112}};
  for (int threads : {1, 8})
    for (const char* ta : {"N", "T", "c"})
      for (const char* tb : {"n", "t", "C"})
        for (const GemmShape& s : shapes) {
          FixedThreads team(threads);
          // The transpose flag comes from comparing with the exact case used in the lists, 'N' for
          // ta and 'n' for tb. Changing the case of a letter there would make the reference read
          // the operand the wrong way round.
          gemm_reference::operand a(s.m, s.k, ta[0] != 'N', 1, 21);
          gemm_reference::operand b(s.k, s.n, tb[0] != 'n', 2, 22);
          // The block before the call is kept, because the reference needs the old C for the beta
          // term.
          const gemm_reference::c_block in(s.m, s.n, 23);
          gemm_reference::c_block out = in;
          // The parity of k picks beta: k = 225 gives 0.5, k = 112 gives 0. Both appear among the
          // shapes without another loop.
          const double alpha = -0.75, beta = s.k % 2 ? 0.5 : 0.0;
          zmt_blas_dgemm(ta, tb, &s.m, &s.n, &s.k, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld,
                         &beta, out.v.data(), &out.ld);
          gemm_reference::expect_product(alpha, a, b, beta, in, out,
                                         std::string(ta) + tb + " " + std::to_string(s.m) + "x" +
                                             std::to_string(s.n) + "x" + std::to_string(s.k) +
                                             " threads " + std::to_string(threads));
          // The check runs in a helper, which cannot end this test itself, so the loop stops here
          // after the first bad case.
          if (HasFailure()) return;
        }
}

struct TrsmShape {
  idx m, n;
};

// op(A)*X = alpha*B (or X*op(A)), checked by multiplying back: the residual
// of each element within a bound of its magnitudes.
TEST_F(TxEntry, DtrsmAgainstTheReference) {
  const TrsmShape shapes[] = {{1, 1}, {2, 3}, {7, 4}, {113, 225}, {225, 7},
                              {513, 112}, {4, 1025}, {1025, 3}, {112, 113}};
  for (int threads : {1, 8})
    for (char side : {'L', 'r'})
      for (char uplo : {'U', 'l'})
        for (char trans : {'N', 't', 'C'})
          for (char diag : {'N', 'u'})
            for (const TrsmShape& s : shapes) {
              // For real matrices 'C' means the same as 't', which runs every shape. 'C' keeps the
              // smaller ones: 4 x 1025 = 4100 runs, 112 x 113 = 12656 does not.
              if (trans == 'C' && s.m * s.n > 5000) continue;
              FixedThreads team(threads);
              const bool left = side == 'L', unit = diag == 'u', tr = trans != 'N';
              const bool upper = uplo == 'U';
              // The triangle's order is m on the left and n on the right. Both leading dimensions
              // exceed the rows in use, and the spare row of B is checked after the solve.
              const idx k = left ? s.m : s.n, lda = k + 2, ldb = s.m + 1;
              const std::vector<double> a = triangle(k, lda, unit, 31);
              const std::vector<double> b0 =
                  zmt_test::spread_values(static_cast<std::size_t>(ldb * s.n), 32);
              std::vector<double> x = b0;
              const double alpha = 1.5;
              // The letters are passed as pointers to single characters with no terminator, so the
              // failure message must give the length 4 itself.
              const char letters[4] = {side, uplo, trans, diag};
              zmt_blas_dtrsm(&letters[0], &letters[1], &letters[2], &letters[3], &s.m, &s.n,
                             &alpha, a.data(), &lda, x.data(), &ldb);
              // Element (i, j) of op(A). Indices are swapped first, and the triangle test then
              // applies to the stored position: for an upper transposed A, op(2, 0) reads row 0,
              // column 2. The other half counts as 0 and a unit diagonal as 1, without reading the
              // stored values.
              const auto op = [&](idx i, idx j) {
                const idx r = tr ? j : i, c = tr ? i : j;
                if (r == c) return unit ? 1.0 : a[r + c * lda];
                return (upper ? r < c : r > c) ? a[r + c * lda] : 0.0;
              };
              double worst = 0.0;
              for (idx j = 0; j < s.n; ++j)
                for (idx i = 0; i < s.m; ++i) {
                  double sum = 0.0, mag = 0.0;
                  for (idx t = 0; t < k; ++t) {
                    // On the left, row i of op(A) meets column j of X; on the right, row i of X
                    // meets column j of op(A).
                    const double p = left ? op(i, t) * x[t + j * ldb] : x[i + t * ldb] * op(t, j);
                    sum += p;
                    mag += std::fabs(p);
                  }
                  const double want = alpha * b0[i + j * ldb];
                  worst = std::max(worst, std::fabs(sum - want) / (mag + std::fabs(want)));
                }
              // The bound grows with the triangle's order: k = 113 allows about 2.0e-13.
              EXPECT_LT(worst, 8.0 * k * kEps)
                  << std::string(letters, 4) << " m=" << s.m << " n=" << s.n << " threads "
                  << threads;
              // ldb is m + 1, so row m of each column is padding and must keep its exact starting
              // value.
              for (idx j = 0; j < s.n; ++j)
                EXPECT_EQ(x[s.m + j * ldb], b0[s.m + j * ldb]) << "row past m written";
              if (HasFailure()) return;
            }
}

TEST_F(TxEntry, DgemvAgainstTheReference) {
  for (int threads : {1, 8})
    for (const char* trans : {"N", "t", "C"})
      for (idx m : {1, 2, 3, 4, 7, 112, 113, 225, 513, 1025})
        for (idx n : {1, 3, 113, 1025})
          for (idx incx : {1, -2})
            for (idx incy : {1, -1}) {
              FixedThreads team(threads);
              const bool t = trans[0] != 'N';
              // Transposing swaps the vector lengths: m = 2, n = 3 with "t" reads 2 elements of x
              // and updates 3 of y.
              const idx lx = t ? m : n, ly = t ? n : m, lda = m + 1;
              const std::vector<double> a = small_values(static_cast<std::size_t>(lda * n), 41);
              const std::vector<double> x = small_values(span(lx, incx), 42);
              const std::vector<double> y0 = small_values(span(ly, incy), 43);
              std::vector<double> y = y0;
              const double alpha = 1.25, beta = -0.5;
              zmt_blas_dgemv(trans, &m, &n, &alpha, a.data(), &lda, x.data(), &incx, &beta,
                             y.data(), &incy);
              double worst = 0.0;
              for (idx i = 0; i < ly; ++i) {
                double s = 0.0, mag = 0.0;
                for (idx l = 0; l < lx; ++l) {
                  const double p = (t ? a[l + i * lda] : a[i + l * lda]) * x[at(l, lx, incx)];
                  s += p;
                  mag += std::fabs(p);
                }
                const double w = beta * y0[at(i, ly, incy)] + alpha * s;
                // The error is measured against the sum of magnitudes, not the result, since
                // cancellation can make the result tiny. The 1e-300 below avoids 0/0 when all
                // terms are zero.
                const double bound = std::fabs(alpha) * mag + std::fabs(beta * y0[at(i, ly, incy)]);
                worst = std::max(worst, std::fabs(y[at(i, ly, incy)] - w) / (bound + 1e-300));
              }
              // The lx terms give the factor, with 2 more for the alpha and beta steps.
              ASSERT_LT(worst, 4.0 * (lx + 2) * kEps)
                  << trans << " m=" << m << " n=" << n << " incx=" << incx << " incy=" << incy
                  << " threads " << threads;
            }
}

TEST_F(TxEntry, DtrsvAgainstTheReference) {
  for (int threads : {1, 8})
    for (char uplo : {'U', 'l'})
      for (char trans : {'N', 't', 'C'})
        for (char diag : {'N', 'u'})
          for (idx n : {1, 2, 3, 4, 7, 112, 113, 225, 513, 1025})
            for (idx incx : {1, -1, 2}) {
              FixedThreads team(threads);
              const bool unit = diag == 'u', tr = trans != 'N', upper = uplo == 'U';
              const idx lda = n + 1;
              const std::vector<double> a = triangle(n, lda, unit, 51);
              const std::vector<double> b0 = zmt_test::spread_values(span(n, incx), 52);
              std::vector<double> x = b0;
              const char letters[3] = {uplo, trans, diag};
              zmt_blas_dtrsv(&letters[0], &letters[1], &letters[2], &n, a.data(), &lda, x.data(),
                             &incx);
              const auto op = [&](idx i, idx j) {
                const idx r = tr ? j : i, c = tr ? i : j;
                if (r == c) return unit ? 1.0 : a[r + c * lda];
                return (upper ? r < c : r > c) ? a[r + c * lda] : 0.0;
              };
              double worst = 0.0;
              for (idx i = 0; i < n; ++i) {
                double s = 0.0, mag = 0.0;
                for (idx t = 0; t < n; ++t) {
                  // The solution overwrites b in place, so x and b0 are both read through at():
                  // with n = 3 and incx = -1, element 0 sits at index 2.
                  const double p = op(i, t) * x[at(t, n, incx)];
                  s += p;
                  mag += std::fabs(p);
                }
                const double want = b0[at(i, n, incx)];
                worst = std::max(worst, std::fabs(s - want) / (mag + std::fabs(want)));
              }
              ASSERT_LT(worst, 8.0 * n * kEps) << std::string(letters, 3) << " n=" << n
                                               << " incx=" << incx << " threads " << threads;
            }
}

// The LU's level-1 routines: swap, scaling and the index search.
TEST_F(TxEntry, LevelOneAgainstTheReference) {
  for (int threads : {1, 8})
    for (idx n : {1, 2, 3, 4, 7, 112, 113, 225, 513, 1025})
      for (idx incx : {1, -1, 3})
        for (idx incy : {1, -2}) {
          FixedThreads team(threads);
          const std::string what = "n=" + std::to_string(n) + " incx=" + std::to_string(incx) +
                                   " incy=" + std::to_string(incy);
          const std::vector<double> x0 = zmt_test::spread_values(span(n, incx), 61);
          const std::vector<double> y0 = zmt_test::spread_values(span(n, incy), 62);
          std::vector<double> x = x0, y = y0;
          zmt_blas_xdswap(&n, x.data(), &incx, y.data(), &incy);
          for (idx i = 0; i < n; ++i) {
            // A swap does no arithmetic, so equality is exact. Elements pair by logical index, not
            // by position: for n = 3 and incy = -2, element 0 of y is at index 4.
            ASSERT_EQ(x[at(i, n, incx)], y0[at(i, n, incy)]) << "swap " << what;
            ASSERT_EQ(y[at(i, n, incy)], x0[at(i, n, incx)]) << "swap " << what;
          }
          if (incx > 0) {
            // Scaling and the search take positive increments only.
            x = x0;
            // x was restored just above because the swap overwrote it. One product per element
            // rounds the same way here and in the routine, so the check is exact.
            const double alpha = -0.3;
            zmt_blas_dscal(&n, &alpha, x.data(), &incx);
            for (idx i = 0; i < n; ++i)
              ASSERT_EQ(x[i * incx], alpha * x0[i * incx]) << "dscal " << what;
            idx best = 0;
            // The strict comparison keeps the first of equal magnitudes. The routine counts from
            // 1, hence best + 1 below.
            for (idx i = 1; i < n; ++i)
              if (std::fabs(x0[i * incx]) > std::fabs(x0[best * incx])) best = i;
            ASSERT_EQ(zmt_blas_idamax(&n, x0.data(), &incx), best + 1) << "idamax " << what;
          }
        }
}

#else
// Other builds compile this instead of the fixture, so the suite still reports a skip with its
// reason.
TEST(TxEntry, OnlyInTheEarlier64BitProgram) {
  GTEST_SKIP() << "CPU type 1 binds the tx set in the earlier 64-bit program only";
}
#endif

}  // namespace
