// The BLAS layer's entries on CPU type 4, which binds the avx set: DTRSM
// (every letter case), DTRSV, DGEMV, DGER, DSCAL, IDAMAX and DCOPY against
// plain references, sizes around the sets' blockings, positive and
// negative increments, one and eight threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "blas/blas.h"

#if ZMT_BITS == 64
#include "blas/dispatch/dispatch_internal.h"
#include "service/cpu/cpu_detect_internal.h"
#include "service/threads/threads.h"
#include "support/host_cpu.h"

// Runs the public BLAS calls with the CPU type forced to 4 and compares their results with
// references written out in the tests. The fixture sets the environment variable, then resets
// detection and dispatch so that the next BLAS call binds again, and it puts the settings back
// afterwards. Each test picks its thread count first, builds operands from seeded random values
// and calls the routine. Copies and scalings are compared exactly, while products and solves are
// compared within a tolerance, the solves through their residual.
ZMT_KSET_DECLARE_SET(avx)

namespace {

using i64 = long long;

// Equal seeds give equal data, so a failure repeats. A count of zero or less still yields one
// element, which keeps data() a real address for the empty cases.
std::vector<double> values(i64 count, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> v(static_cast<std::size_t>(count > 0 ? count : 1));
  for (auto& x : v) x = d(gen);
  return v;
}
// Position of logical element k. With a negative increment the first element lies at the far end:
// n 3, inc -2 gives 4, 2, 0.
i64 at(i64 k, i64 n, i64 inc) { return inc >= 0 ? k * inc : (k - (n - 1)) * inc; }
// Length of the storage that at() can reach: n 3, inc -2 gives 5. Empty vectors count as 1.
i64 span(i64 n, i64 inc) { return n <= 0 ? 1 : (n - 1) * (inc < 0 ? -inc : inc) + 1; }

// A square matrix whose triangles are well conditioned: off the diagonal
// at most 1/n, on it in [1, 2).
std::vector<double> well_conditioned(i64 n, i64 lda, unsigned seed) {
  std::vector<double> a = values(lda * std::max<i64>(n, 1), seed);
  for (i64 j = 0; j < n; ++j)
    for (i64 i = 0; i < n; ++i) {
      double& v = a[i + j * lda];
      // The off-diagonal entries of a row add up to less than 1 in magnitude, so the diagonal
      // dominates even when a unit diagonal replaces it, and solutions stay small enough for a
      // fixed residual bound.
      v = i == j ? 1.0 + std::fabs(v) : v / static_cast<double>(n);
    }
  return a;
}

class AvxEntryPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns before anything is changed. TearDown still runs after it, which is why it
    // checks IsSkipped first.
    if (!zmt_test::host_cpu().avx) GTEST_SKIP() << "this processor (or emulator) cannot run AVX code";
    // The variable must be set before the two resets, or a new detection could still see the old
    // environment.
    setenv("ZMT_DEBUG_CPU_TYPE", "4", 1);
    zmt_serv_cpu_detect_reset();
    zmt_dispatch::reset_all();
    dynamic_ = zmt_serv_get_dynamic();
    zmt_serv_set_dynamic(0);
  }
  void TearDown() override {
    if (::testing::Test::IsSkipped()) return;
    zmt_serv_set_num_threads_local(threads_);
    zmt_serv_set_dynamic(dynamic_);
    unsetenv("ZMT_DEBUG_CPU_TYPE");
    zmt_serv_cpu_detect_reset();
    zmt_dispatch::reset_all();
  }
  void threads(int n) {
    const int old = zmt_serv_set_num_threads_local(n);
    // Keeps only the first previous value. A later call, such as the step from 1 to 8 threads,
    // would hand back the test's own setting.
    if (threads_ < 0) threads_ = old;
  }
  int threads_ = -1, dynamic_ = 0;
};

// After a first call the stubs hold the avx members (the earlier program's
// scaling and index search under their plain names, and no copy).
TEST_F(AvxEntryPoints, TypeFourBindsTheAvxSet) {
  threads(1);
  double x[4] = {1, 2, 3, 4}, y[4];
  const zmt_int n = 4, one = 1;
  const double two = 2.0;
  // The stubs bind on a call, so the slots are read only after the calls. x becomes 2, 4, 6, 8,
  // which the later checks on the value 8 rely on.
  zmt_blas_dscal(&n, &two, x, &one);
#if ZMT_PREV_RELEASE
  EXPECT_EQ(zmt_blas_idamax(&n, x, &one), 4);
  EXPECT_EQ(zmt_dispatch::slot_dscal.load(), &zmt_blas_avx_dscal);
  EXPECT_EQ(zmt_dispatch::slot_idamax.load(), &zmt_blas_avx_idamax);
  static_cast<void>(y);
  EXPECT_EQ(x[3], 8.0);
#else
  zmt_blas_dcopy(&n, x, &one, y, &one);
  EXPECT_EQ(zmt_dispatch::slot_xdscal.load(), &zmt_blas_avx_xdscal);
  EXPECT_EQ(zmt_dispatch::slot_xdcopy.load(), &zmt_blas_avx_xdcopy);
  EXPECT_EQ(y[3], 8.0);
#endif
}

// Every letter case over sizes at the block edges, 1 and 8 threads.
TEST_F(AvxEntryPoints, DtrsmAgreesWithSubstitution) {
  struct Dims {
    i64 m, n;
  };
  const Dims dims[] = {{0, 3}, {1, 1}, {3, 4}, {5, 31}, {32, 33}, {33, 5}, {255, 4}, {4, 257}, {256, 9}};
  for (int t : {1, 8}) {
    threads(t);
    for (const char* side : {"L", "R"})
      for (const char* uplo : {"U", "L"})
        for (const char* tr : {"N", "T"})
          for (const char* dg : {"N", "U"})
            for (const Dims d : dims) {
              const bool left = *side == 'L', upper = *uplo == 'U', trans = *tr == 'T',
                         unit = *dg == 'U';
              // The order of A is m on the left and n on the right, so each pair tests two orders.
              // Both leading dimensions have one spare row, which exposes code that mistakes the
              // order for the stride.
              const i64 order = left ? d.m : d.n, lda = order + 1, ldb = d.m + 1;
              std::vector<double> a = well_conditioned(order, lda, 3);
              std::vector<double> b = values(ldb * d.n, 4), x = b;
              const double alpha = 1.5;
              const zmt_int M = d.m, N = d.n, LA = lda, LB = ldb;
              zmt_blas_dtrsm(side, uplo, tr, dg, &M, &N, &alpha, a.data(), &LA, x.data(), &LB);
              // Residual: op(A)·X (or X·op(A)) against alpha·B.
              auto opa = [&](i64 i, i64 j) {
                // Swapping turns an index of op(A) into the stored position, so the triangle test
                // below always refers to A as stored.
                if (trans) std::swap(i, j);
                if (i == j) return unit ? 1.0 : a[i + j * lda];
                // The other triangle counts as zero here although the array holds nonzero values
                // there, so a solve that reads it leaves a residual.
                return (upper ? i < j : i > j) ? a[i + j * lda] : 0.0;
              };
              double worst = 0.0;
              for (i64 j = 0; j < d.n; ++j)
                for (i64 i = 0; i < d.m; ++i) {
                  long double s = 0;
                  for (i64 k = 0; k < order; ++k)
                    s += left ? static_cast<long double>(opa(i, k)) * x[k + j * ldb]
                              : static_cast<long double>(x[i + k * ldb]) * opa(k, j);
                  const double r = std::fabs(static_cast<double>(s - alpha * b[i + j * ldb]));
                  // std::max(worst, NaN) would return worst and hide the NaN, so it is replaced by
                  // a value that must fail.
                  worst = std::isnan(r) ? 1e300 : std::max(worst, r);
                }
              ASSERT_LT(worst, 1e-11) << side << uplo << tr << dg << " m " << d.m << " n " << d.n
                                      << " threads " << t;
            }
  }
}

// DGEMV, DGER, DTRSV, DSCAL, IDAMAX and DCOPY over lengths around their
// blockings and both signs of increment, 1 and 8 threads.
TEST_F(AvxEntryPoints, VectorEntriesAgreeWithReferences) {
  for (int t : {1, 8}) {
    threads(t);
    for (i64 n : {0, 1, 3, 4, 5, 31, 32, 33, 255, 256, 257, 2047, 2048, 4096})
      for (i64 inc : {1, -2}) {
        const std::string what = "n " + std::to_string(n) + " inc " + std::to_string(inc) +
                                 " threads " + std::to_string(t);
        [[maybe_unused]] const zmt_int N = n, I = inc, one = 1;  // one: DCOPY, DGER
        // DCOPY, DSCAL, IDAMAX.
        const std::vector<double> x = values(span(n, inc), 5);
#if !ZMT_PREV_RELEASE
        // The fill 9.0 lies outside the range of the random values, so an element left uncopied is
        // noticed.
        std::vector<double> y(static_cast<std::size_t>(span(n, 1)), 9.0);
        zmt_blas_dcopy(&N, x.data(), &I, y.data(), &one);
        for (i64 k = 0; k < n; ++k) ASSERT_EQ(y[k], x[at(k, n, inc)]) << "dcopy " << what;
#endif
        const double s = -0.75;
        std::vector<double> z = x;
        zmt_blas_dscal(&N, &s, z.data(), &I);
        for (i64 k = 0; k < n; ++k)
          ASSERT_EQ(z[at(k, n, inc)], x[at(k, n, inc)] * s) << "dscal " << what;
        // The expected index counts from 1 and stays 0 for n 0 or a negative increment. The strict
        // comparison keeps the first of equal magnitudes.
        i64 best = 0;
        if (inc > 0)
          for (i64 k = 0; k < n; ++k)
            if (best == 0 || std::fabs(x[k * inc]) > std::fabs(x[(best - 1) * inc])) best = k + 1;
        ASSERT_EQ(zmt_blas_idamax(&N, x.data(), &I), best) << "idamax " << what;
        // A matrix of order 4096 would take about 134 MB.
        if (n > 600) continue;  // the matrix routines below stay small
        // DGEMV both ways, DGER: m = n, A with lda n + 1.
        const i64 lda = n + 1;
        const std::vector<double> a = values(lda * std::max<i64>(n, 1), 6);
        for (const char* tr : {"N", "T"}) {
          // want keeps y as it was before the call, for the beta term.
          std::vector<double> yy = values(span(n, inc), 7), want = yy;
          const double alpha = 0.5, beta = -1.0;
          const zmt_int LA = lda;
          zmt_blas_dgemv(tr, &N, &N, &alpha, a.data(), &LA, x.data(), &I, &beta, yy.data(), &I);
          for (i64 i = 0; i < n; ++i) {
            long double sum = 0;
            for (i64 k = 0; k < n; ++k)
              sum += static_cast<long double>(*tr == 'N' ? a[i + k * lda] : a[k + i * lda]) *
                     x[at(k, n, inc)];
            const double w = static_cast<double>(alpha * sum + beta * want[at(i, n, inc)]);
            ASSERT_NEAR(yy[at(i, n, inc)], w, 1e-12 * (n + 1)) << "dgemv " << tr << " " << what;
          }
        }
        const zmt_int LA = lda;
#if !ZMT_PREV_RELEASE
        std::vector<double> g = a;
        const double alpha = 0.25;
        // The second vector is the first n elements of x at increment 1, whatever inc is. Scaling
        // by 0.25 is exact, so the grouping of the product cannot change the expected bits.
        zmt_blas_dger(&N, &N, &alpha, x.data(), &I, x.data(), &one, g.data(), &LA);
        for (i64 j = 0; j < n; ++j)
          for (i64 i = 0; i < n; ++i)
            ASSERT_EQ(g[i + j * lda], a[i + j * lda] + x[at(i, n, inc)] * (alpha * x[j]))
                << "dger " << what;
#endif
        // DTRSV, lower and upper, both transpositions: residual of op(T)·v = x.
        for (const char* uplo : {"U", "L"})
          for (const char* tr : {"N", "T"}) {
            const std::vector<double> tri = well_conditioned(n, lda, 8);
            std::vector<double> v = x;
            zmt_blas_dtrsv(uplo, tr, "N", &N, tri.data(), &LA, v.data(), &I);
            for (i64 i = 0; i < n; ++i) {
              long double sum = 0;
              for (i64 k = 0; k < n; ++k) {
                // Row r and column c are the stored position of element (i, k) of op(T).
                const i64 r = *tr == 'N' ? i : k, c = *tr == 'N' ? k : i;
                if (*uplo == 'U' ? r <= c : r >= c)
                  sum += static_cast<long double>(tri[r + c * lda]) * v[at(k, n, inc)];
              }
              ASSERT_NEAR(static_cast<double>(sum), x[at(i, n, inc)], 1e-11)
                  << "dtrsv " << uplo << tr << " " << what;
            }
          }
      }
  }
}

}  // namespace
#endif  // ZMT_BITS == 64
