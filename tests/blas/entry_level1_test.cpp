// Level-1 entries: the sizes at which DCOPY, DSCAL and IDAMAX switch to
// threads, the shares each thread gets (recorded by fakes bound in place of
// the set routines), IDAMAX's lowest index among ties, and results against
// plain loops for positive and negative strides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <vector>

#include "blas/blas.h"
#include "blas/dispatch/dispatch_internal.h"
#include "service/cpu/cbwr.h"
#include "service/cpu/cbwr_internal.h"
#include "service/cpu/cpu_detect_internal.h"
#include "service/threads/threads.h"
#include "support/blas_values.h"

// Each fake logs the element count it is handed and then forwards to the `def` routine, so one
// entry call yields both a correct result and a list of its shares. The fixture keeps the fakes
// bound while a test body runs under a fixed thread count. The log is global and `recorded()`
// empties it, so a test has to drain it after an entry call, or the next comparison would include
// old counts.
ZMT_KSET_DECLARE_SET(def)

namespace {

using Threads = zmt_test::FixedThreads;

std::mutex g_mu;
std::vector<zmt_int> g_counts;  // element counts of the set-routine calls
// The lock is needed because the threads of one split call may append at the same time.
void record(zmt_int n) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_counts.push_back(n);
}
// Returns the log in ascending order and clears it. Threads may finish in any order, so sorting
// makes the result repeatable; the expected lists are therefore ascending too and do not tell
// which thread took which share.
std::vector<zmt_int> recorded() {
  std::lock_guard<std::mutex> lock(g_mu);
  auto v = g_counts;
  g_counts.clear();
  std::sort(v.begin(), v.end());
  return v;
}

void fake_dcopy(const zmt_int* n, const double* x, const zmt_int* incx, double* y,
                const zmt_int* incy) {
  record(*n);
  zmt_blas_def_xdcopy(n, x, incx, y, incy);
}
void fake_dscal(const zmt_int* n, const double* alpha, double* x, const zmt_int* incx) {
  record(*n);
  zmt_blas_def_xdscal(n, alpha, x, incx);
}
std::int64_t fake_idamax(const zmt_int* n, const double* x, const zmt_int* incx) {
  record(*n);
  return zmt_blas_def_xidamax(n, x, incx);
}

// Element i of a vector of n elements with stride inc (negative: backwards).
double& elem(std::vector<double>& v, zmt_int n, zmt_int inc, zmt_int i) {
  // With n = 4 and inc = -2, element 0 is at index 6 and element 3 at index 0. A zero stride maps
  // every i to index 0.
  return v[inc >= 0 ? i * inc : (n - 1 - i) * -inc];
}

std::vector<double> random_vector(std::size_t size, unsigned seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> v(size);
  for (auto& x : v) x = d(g);
  return v;
}

class Level1 : public ::testing::Test {
 protected:
  // Discards counts left in the global log before this test.
  void SetUp() override { recorded(); }
  // As members, the bindings are made before `SetUp` and live as long as the fixture object, which
  // gtest creates anew for each test.
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xdcopy)> copy_{zmt_dispatch::slot_xdcopy, fake_dcopy};
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xdscal)> scal_{zmt_dispatch::slot_xdscal, fake_dscal};
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xidamax)> amax_{zmt_dispatch::slot_xidamax,
                                                            fake_idamax};
};

TEST_F(Level1, CopySwitchesToThreadsAt4096) {
  // The length limits the split as well as the thread count: 10000 elements with 8 threads allowed
  // go out as five shares of 2000. A zero stride on either side keeps even 100000 elements in one
  // call.
  const struct {
    zmt_int n, incx, incy;
    int threads;
    std::vector<zmt_int> calls;
  } cases[] = {
      {4095, 1, 1, 8, {4095}},
      {4096, 1, 1, 8, {2048, 2048}},
      {10000, 1, 1, 8, {2000, 2000, 2000, 2000, 2000}},
      {10001, 2, -3, 3, {3333, 3334, 3334}},
      {100000, 0, 1, 8, {100000}},
      {100000, 1, 0, 8, {100000}},
      {100000, 1, 1, 1, {100000}},
  };
  for (const auto& c : cases) {
    // The `max` keeps a zero stride from producing an empty buffer.
    const auto x = random_vector(c.n * std::max<zmt_int>(1, std::abs(c.incx)), 1);
    std::vector<double> y(c.n * std::max<zmt_int>(1, std::abs(c.incy)), -9.0);
    {
      Threads t(c.threads);
      zmt_blas_dcopy(&c.n, x.data(), &c.incx, y.data(), &c.incy);
    }
    EXPECT_EQ(recorded(), c.calls) << "n=" << c.n << " incx=" << c.incx << " incy=" << c.incy;
    // For a zero stride only the split is checked, not the values.
    if (c.incx != 0 && c.incy != 0) {
      // `elem` takes a non-const reference, so the const input is copied first.
      auto xs = x;
      for (zmt_int i = 0; i < c.n; ++i)
        ASSERT_EQ(elem(y, c.n, c.incy, i), elem(xs, c.n, c.incx, i)) << "n=" << c.n << " i=" << i;
    }
  }
}

TEST_F(Level1, ScaleSwitchesToThreadsAt8192) {
  const struct {
    zmt_int n, incx;
    int threads;
    std::vector<zmt_int> calls;
  } cases[] = {
      {8191, 1, 8, {8191}},
      {8192, 1, 4, {4096, 4096}},
      {8192, -2, 4, {4096, 4096}},
      {20000, 3, 8, {4000, 4000, 4000, 4000, 4000}},
      {20000, 0, 8, {20000}},
  };
  for (const auto& c : cases) {
    const auto x0 = random_vector(c.n * std::max<zmt_int>(1, std::abs(c.incx)), 2);
    auto x = x0;
    const double alpha = -1.5;
    {
      Threads t(c.threads);
      zmt_blas_dscal(&c.n, &alpha, x.data(), &c.incx);
    }
    EXPECT_EQ(recorded(), c.calls) << "n=" << c.n << " incx=" << c.incx;
    // Also keeps the remainder below from dividing by zero.
    if (c.incx != 0) {
      // Walks the whole buffer, gaps included: with stride 3, indices 0, 3, 6 and so on must be
      // scaled and the others unchanged. Stride -2 touches the same indices as 2, so the absolute
      // value is enough.
      for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(x[i], i % std::abs(c.incx) == 0 ? alpha * x0[i] : x0[i]) << "n=" << c.n;
    }
  }
}

TEST_F(Level1, IdamaxKeepsTheLowestIndexAmongTiesAcrossShares) {
  const zmt_int n = 40000;
  for (zmt_int inc : {1, 3})
    for (int threads : {2, 3, 8}) {
      auto x = random_vector(n * inc, 3);
      // Equal magnitudes in different threads' shares; the first one wins.
      const zmt_int first = 15000, second = 35000, third = 39999;
      // Positions count from 1, hence the `- 1`. The random values stay within magnitude 1, so
      // these three are the largest, and their mixed signs show that magnitudes are compared.
      x[(first - 1) * inc] = -5.0;
      x[(second - 1) * inc] = 5.0;
      x[(third - 1) * inc] = -5.0;
      Threads t(threads);
      EXPECT_EQ(zmt_blas_idamax(&n, x.data(), &inc), first) << threads << " threads";
      // More than one count proves that the search was split; the call also empties the log.
      EXPECT_GT(recorded().size(), 1u);
      // The largest at the very end and at the very start.
      x[(first - 1) * inc] = x[(second - 1) * inc] = 0.5;
      EXPECT_EQ(zmt_blas_idamax(&n, x.data(), &inc), third);
      x[0] = 6.0;
      EXPECT_EQ(zmt_blas_idamax(&n, x.data(), &inc), 1);
      // Drops the counts of the last two searches, which would otherwise satisfy the more-than-one
      // check of the next round by themselves.
      recorded();
    }
}

TEST_F(Level1, IdamaxEdges) {
  const auto x = random_vector(20000, 4);
  // A `want` of -1 means the index is worked out by a plain loop below. Empty `calls` means the
  // entry must answer without reaching the bound routine, as for n = 1, where the answer is 1 even
  // with a null x.
  const struct {
    zmt_int n, inc;
    const double* x;
    std::int64_t want;
    std::vector<zmt_int> calls;
  } cases[] = {
      {0, 1, x.data(), 0, {}},     {-3, 1, x.data(), 0, {}},        {100, 0, x.data(), 0, {}},
      {100, -1, x.data(), 0, {}},  {1, 1, nullptr, 1, {}},  // x is not read
      {8191, 1, x.data(), -1, {8191}}, {8192, 1, x.data(), -1, {4096, 4096}},
  };
  Threads t(8);
  for (const auto& c : cases) {
    const std::int64_t got = zmt_blas_idamax(&c.n, c.x, &c.inc);
    if (c.want >= 0) {
      EXPECT_EQ(got, c.want) << "n=" << c.n << " inc=" << c.inc;
    } else {
      // `best` counts from 1, and the strict comparison keeps the earliest of equal magnitudes.
      std::int64_t best = 1;
      for (zmt_int i = 1; i < c.n; ++i)
        if (std::fabs(x[i]) > std::fabs(x[best - 1])) best = i + 1;
      EXPECT_EQ(got, best) << "n=" << c.n;
    }
    EXPECT_EQ(recorded(), c.calls) << "n=" << c.n << " inc=" << c.inc;
  }
}

#if ZMT_BITS != 32
void fake_dger(const zmt_int* m, const zmt_int* n, const double* alpha, const double* x,
               const zmt_int* incx, const double* y, const zmt_int* incy, double* a,
               const zmt_int* lda) {
  // Logs columns, not rows, since the split under test is over n.
  record(*n);
  zmt_blas_def_xdger(m, n, alpha, x, incx, y, incy, a, lda);
}

TEST_F(Level1, GerSplitsColumnBlocksAndMatchesPlainLoops) {
  zmt_dispatch::ScopedBinding bind(zmt_dispatch::slot_xdger, fake_dger);
  // For 200 columns, five blocks of 34 leave 30; it stands first only because the log is sorted.
  const struct {
    zmt_int n;
    int threads;
    std::vector<zmt_int> calls;
  } cases[] = {{127, 16, {127}}, {200, 16, {30, 34, 34, 34, 34, 34}}, {300, 2, {150, 150}}};
  for (const auto& c : cases)
    for (zmt_int incy : {1, -2}) {
      const zmt_int m = 37, lda = 40, incx = 1;
      const auto x = random_vector(m, 5);
      // Twice n elements are enough for both strides, 1 and -2.
      auto y = random_vector(c.n * 2, 6);
      const auto a0 = random_vector(lda * c.n, 7);
      auto a = a0;
      const double alpha = 0.5;
      {
        Threads t(c.threads);
        zmt_blas_dger(&m, &c.n, &alpha, x.data(), &incx, y.data(), &incy, a.data(), &lda);
      }
      EXPECT_EQ(recorded(), c.calls) << "n=" << c.n;
      for (zmt_int j = 0; j < c.n; ++j)
        for (zmt_int i = 0; i < m; ++i) {
          const double want = a0[i + j * lda] + alpha * x[i] * elem(y, c.n, incy, j);
          // A small tolerance instead of equality, since a fused multiply-add rounds once where
          // separate operations round twice.
          ASSERT_NEAR(a[i + j * lda], want, 1e-15) << "n=" << c.n << " (" << i << "," << j << ")";
        }
    }
}
#endif

}  // namespace
