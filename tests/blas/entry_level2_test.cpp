// Level-2 entries: the DGEMV choice between one thread and its threaded
// splits, each split's result against plain loops (strides of both signs,
// beta 0 over NaN, 1 and general, 1 to 8 threads), the parts the threads
// compute (recorded by a fake bound in place of the set routine), and the
// column blocks and reproducibility rule of DGEMMGER.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "blas/dispatch/dispatch_internal.h"
#include "blas/level2_internal.h"
#include "service/cpu/cbwr.h"
#include "service/cpu/cbwr_internal.h"
#include "service/cpu/cpu_detect_internal.h"
#include "service/threads/threads.h"
#include "support/blas_values.h"

ZMT_KSET_DECLARE_SET(def)

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

using Threads = zmt_test::FixedThreads;

struct GemvCall {
  zmt_int m, n;
  const double* y;
  zmt_int incy;
  double beta;
};
std::mutex g_mu;
std::vector<GemvCall> g_gemv;
void fake_dgemv(const char* trans, const zmt_int* m, const zmt_int* n, const double* alpha,
                const double* a, const zmt_int* lda, const double* x, const zmt_int* incx,
                const double* beta, double* y, const zmt_int* incy, zmt_strlen len) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_gemv.push_back({*m, *n, y, *incy, *beta});
  }
  zmt_blas_def_xdgemv(trans, m, n, alpha, a, lda, x, incx, beta, y, incy, len);
}
std::vector<GemvCall> gemv_calls() {
  std::lock_guard<std::mutex> lock(g_mu);
  auto v = g_gemv;
  g_gemv.clear();
  std::sort(v.begin(), v.end(), [](const GemvCall& p, const GemvCall& q) { return p.y < q.y; });
  return v;
}

std::vector<double> random_vector(std::size_t size, unsigned seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> v(size);
  for (auto& x : v) x = d(g);
  return v;
}

// random_vector(size, 11), the matrix of every product: its draws are a
// prefix of one sequence, so the longest one made so far serves them all
// (the emulated 32-bit runs pay for every draw).
const std::vector<double>& matrix_of(std::size_t size) {
  static std::vector<double> longest;
  static std::vector<double> prefix;
  if (size > longest.size()) longest = random_vector(size, 11);
  prefix.assign(longest.begin(), longest.begin() + static_cast<std::ptrdiff_t>(size));
  return prefix;
}

double& elem(double* v, zmt_int n, zmt_int inc, zmt_int i) {
  return v[inc >= 0 ? i * inc : (n - 1 - i) * -inc];
}

struct GemvCase {
  char trans;
  zmt_int m, n, incx, incy;
  double beta;
  int threads;
  bool nan_y = false;
};

// Runs one product on y placed `offset` doubles past a 64-byte boundary and
// compares with plain loops.
::testing::AssertionResult check(const GemvCase& c, std::size_t offset = 0) {
  const bool t = (c.trans & ~0x20) != 'N';
  const zmt_int lx = t ? c.m : c.n, ly = t ? c.n : c.m, lda = c.m + 1;
  const std::vector<double>& a = matrix_of(lda * c.n);
  auto xv = random_vector(lx * std::abs(c.incx), 12);
  std::vector<double> storage(ly * std::abs(c.incy) + 16);
  double* y = storage.data();
  while (reinterpret_cast<std::uintptr_t>(y) % 64) ++y;
  y += offset;
  const auto y0v = random_vector(ly * std::abs(c.incy), 13);
  for (std::size_t i = 0; i < y0v.size(); ++i) y[i] = c.nan_y ? kNaN : y0v[i];
  // op(A)·x, kept while the shape and incx stay (it depends on nothing else).
  static struct {
    bool t = false;
    zmt_int m = -1, n = -1, incx = 0;
    std::vector<double> s;
  } sums;
  if (sums.t != t || sums.m != c.m || sums.n != c.n || sums.incx != c.incx) {
    sums.t = t;
    sums.m = c.m;
    sums.n = c.n;
    sums.incx = c.incx;
    sums.s.assign(ly, 0.0);
    for (zmt_int i = 0; i < ly; ++i) {
      double s = 0;
      for (zmt_int l = 0; l < lx; ++l)
        s += (t ? a[l + i * lda] : a[i + l * lda]) * elem(xv.data(), lx, c.incx, l);
      sums.s[i] = s;
    }
  }
  std::vector<double> want(ly);
  const double alpha = -0.75;
  for (zmt_int i = 0; i < ly; ++i) {
    const double old = elem(y, ly, c.incy, i);
    want[i] = (c.beta == 0.0 ? 0.0 : c.beta * old) + alpha * sums.s[i];
  }
  const char trans[2] = {c.trans, 0};
  {
    Threads th(c.threads);
    zmt_blas_dgemv(trans, &c.m, &c.n, &alpha, a.data(), &lda, xv.data(), &c.incx, &c.beta, y,
                   &c.incy);
  }
  const double bound = 8 * (lx + 2) * std::numeric_limits<double>::epsilon() * (1 + lx);
  for (zmt_int i = 0; i < ly; ++i)
    if (!(std::fabs(elem(y, ly, c.incy, i) - want[i]) <= bound))
      return ::testing::AssertionFailure()
             << c.trans << " m=" << c.m << " n=" << c.n << " incx=" << c.incx
             << " incy=" << c.incy << " beta=" << c.beta << " threads=" << c.threads << ": y("
             << i << ") = " << elem(y, ly, c.incy, i) << ", want " << want[i];
  return ::testing::AssertionSuccess();
}

class Level2 : public ::testing::Test {
 protected:
  void SetUp() override { gemv_calls(); }
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xdgemv)> bind_{zmt_dispatch::slot_xdgemv,
                                                           fake_dgemv};
};

TEST(DgemvRules, Choice) {
  Threads t4(4);
  EXPECT_EQ(zmt_level2::dgemv_threads(false, 63, 63), 1);
  EXPECT_EQ(zmt_level2::dgemv_threads(true, 63, 63), 1);
  EXPECT_EQ(zmt_level2::dgemv_threads(false, 64, 1), 1);  // q8·n = 16
  EXPECT_EQ(zmt_level2::dgemv_threads(false, 50, 500), 4);
  EXPECT_EQ(zmt_level2::dgemv_threads(false, 200, 4000), 4);
  EXPECT_EQ(zmt_level2::dgemv_threads(true, 20000, 50), 4);
  EXPECT_EQ(zmt_level2::dgemv_threads(true, 100, 100), 4);  // q = 25, m·q = 2500 >= 2048
  EXPECT_EQ(zmt_level2::dgemv_threads(true, 80, 100), 1);   // m·q = 2000
  // A short wide product threads at once; the earlier programs have no
  // rule on 64 columns a thread (q8·n = 0 there).
  EXPECT_EQ(zmt_level2::dgemv_threads(false, 20, 10000), 4);
  EXPECT_EQ(zmt_level2::dgemv_threads(false, 16, 300), ZMT_PREV_RELEASE ? 1 : 4);
}

TEST_F(Level2, EverySplitMatchesPlainLoops) {
  // Row split (and window), column split with partial vectors, columns of
  // the transposed product, long thin transposed product.
  const zmt_int shapes[][3] = {{'N', 50, 500}, {'N', 2000, 100}, {'N', 200, 4000},
                               {'T', 300, 600},  {'T', 20000, 50}, {'N', 63, 63},
                               {'N', 20, 10000}};
  for (const auto& s : shapes)
    for (int threads : {1, 2, 3, 8})
      for (double beta : {0.0, 1.0, -2.5})
        for (zmt_int incx : {1, -2})
          for (zmt_int incy : {1, -3})
            EXPECT_TRUE(check({static_cast<char>(s[0]), s[1], s[2], incx, incy, beta, threads,
                               beta == 0.0}));
}

TEST_F(Level2, WindowShapeTakesTheRowSplit) {
  EXPECT_TRUE(check({'N', 50, 500, 1, 1, 1.0, 4}));
  const auto v = gemv_calls();
  ASSERT_EQ(v.size(), 4u);
  for (const auto& c : v) EXPECT_EQ(c.n, 500);
}

TEST_F(Level2, RowPartsFollowTheCacheLinesOfY) {
  // m = 2000 over 4 threads, y one double past a line: c0 = 504, so thread
  // 0 takes 503 rows and the others start on line boundaries.
  EXPECT_TRUE(check({'N', 2000, 100, 1, 1, 0.5, 4}, 1));
  const auto v = gemv_calls();
  ASSERT_EQ(v.size(), 4u);
#if ZMT_BITS == 32 || ZMT_PREV_RELEASE
  // Multiples of 8 rows, the rest to the last thread.
  const zmt_int want[] = {496, 496, 496, 512};
#else
  const zmt_int want[] = {503, 504, 504, 489};
#endif
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(v[t].m, want[t]) << t;
#if ZMT_BITS != 32 && !ZMT_PREV_RELEASE
    if (t > 0) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v[t].y) % 64, 0u) << t;
    }
#endif
  }
}

// The earlier programs split the columns of a short wide product only.
#if ZMT_PREV_RELEASE
constexpr zmt_int kSplitM = 100, kSplitN = 10000;
#else
constexpr zmt_int kSplitM = 200, kSplitN = 4000;
#endif

TEST_F(Level2, ColumnSplitWritesPartialVectorsNotY) {
  EXPECT_TRUE(check({'N', kSplitM, kSplitN, 1, 1, 0.0, 4, true}));
  const auto v = gemv_calls();
  ASSERT_EQ(v.size(), 4u);
  for (const auto& c : v) {
    EXPECT_EQ(c.m, kSplitM);
    EXPECT_EQ(c.n, kSplitN / 4);
    EXPECT_EQ(c.beta, 0.0);
    EXPECT_EQ(c.incy, 1);
  }
}

#if ZMT_PREV_RELEASE
TEST_F(Level2, EarlierProgramsSplitOtherUntransposedProductsByRows) {
  EXPECT_TRUE(check({'N', 200, 4000, 1, 1, 0.0, 4, true}));
  const auto v = gemv_calls();
  ASSERT_EQ(v.size(), 4u);
  const zmt_int want[] = {48, 48, 48, 56};
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(v[t].m, want[t]) << t;
    EXPECT_EQ(v[t].n, 4000) << t;
  }
}
#endif

TEST_F(Level2, EmptyShapesAndSolvesOfNothingCallNoKernel) {
  const zmt_int zero = 0, one = 1, five = 5;
  double y[5] = {kNaN, 1, 2, 3, 4};
  const double alpha = 1, beta = 0;
  zmt_blas_dgemv("N", &zero, &five, &alpha, nullptr, &five, nullptr, &one, &beta, y, &one);
  zmt_blas_dgemv("N", &five, &zero, &alpha, nullptr, &five, nullptr, &one, &beta, y, &one);
  EXPECT_TRUE(gemv_calls().empty());
  EXPECT_TRUE(std::isnan(y[0]));
  int trsv_calls = 0;
  static int* counter;
  counter = &trsv_calls;
  zmt_dispatch::ScopedBinding bind(
      zmt_dispatch::slot_xdtrsv,
      +[](const char*, const char*, const char*, const zmt_int*, const double*, const zmt_int*,
          double*, const zmt_int*, zmt_strlen, zmt_strlen, zmt_strlen) { ++*counter; });
  zmt_blas_dtrsv("U", "N", "N", &zero, nullptr, &one, y, &one);
  EXPECT_EQ(trsv_calls, 0);
  zmt_blas_dtrsv("U", "N", "N", &one, y + 1, &one, y + 2, &one);
  EXPECT_EQ(trsv_calls, 1);
}

// ---- DGEMMGER (current release) --------------------------------------------------
#if !ZMT_PREV_RELEASE

std::vector<zmt_int> g_ger_cols;
void fake_gemmger(const char* ta, const char* tb, const zmt_int* m, const zmt_int* n,
                  const double* alpha, const double* x, const zmt_int* incx, const double* y,
                  const zmt_int* incy, const double* beta, double* c, const zmt_int* ldc,
                  zmt_strlen l1, zmt_strlen l2) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_ger_cols.push_back(*n);
  }
  zmt_blas_def_xdgemmger(ta, tb, m, n, alpha, x, incx, y, incy, beta, c, ldc, l1, l2);
}

std::vector<zmt_int> gemmger(zmt_int n, int threads, zmt_int incy = 1) {
  zmt_dispatch::ScopedBinding bind(zmt_dispatch::slot_xdgemmger, fake_gemmger);
  const zmt_int m = 33, ldc = 35, incx = 1;
  const auto x = random_vector(m, 21);
  const auto y = random_vector(n * std::abs(incy), 22);
  auto c = random_vector(ldc * n, 23);
  const auto c0 = c;
  const double alpha = 1.25, beta = -0.5;
  {
    Threads t(threads);
    zmt_blas_dgemmger("N", "N", &m, &n, &alpha, x.data(), &incx, y.data(), &incy, &beta,
                      c.data(), &ldc, 1, 1);
  }
  // Every column block together is the rank-one product of one call.
  auto ref = c0;
  const zmt_int one_block = n;
  zmt_blas_def_xdgemmger("N", "N", &m, &one_block, &alpha, x.data(), &incx, y.data(), &incy,
                         &beta, ref.data(), &ldc, 1, 1);
  for (std::size_t i = 0; i < c.size(); ++i) EXPECT_NEAR(c[i], ref[i], 1e-14) << i;
  std::lock_guard<std::mutex> lock(g_mu);
  auto v = g_ger_cols;
  g_ger_cols.clear();
  std::sort(v.begin(), v.end());
  return v;
}

TEST(Dgemmger, ColumnBlocks) {
  EXPECT_EQ(gemmger(127, 16), (std::vector<zmt_int>{127}));
  EXPECT_EQ(gemmger(200, 16), (std::vector<zmt_int>{30, 34, 34, 34, 34, 34}));
  EXPECT_EQ(gemmger(200, 16, 3), (std::vector<zmt_int>{30, 34, 34, 34, 34, 34}));
  EXPECT_EQ(gemmger(1000, 3), (std::vector<zmt_int>{332, 334, 334}));  // blocks of ceil(n/p)
  EXPECT_EQ(gemmger(1000, 1), (std::vector<zmt_int>{1000}));
}

TEST(Dgemmger, FixedReproducibleBranchRunsSequentially) {
  struct Restore {
    ~Restore() {
      zmt_serv_cbwr_reset();
      zmt_serv_cpu_detect_reset();
      zmt_dispatch::reset_all();
    }
  } restore;
#if ZMT_BITS == 32
  const int sequential_branch = 7, threaded_branch = 9;  // SSE4_1, AVX
#else
  const int sequential_branch = 6, threaded_branch = 8;  // SSSE3, SSE4_2
#endif
  for (int branch : {sequential_branch, threaded_branch}) {
    zmt_serv_cbwr_reset();
    zmt_serv_cpu_detect_reset();
    zmt_dispatch::reset_all();
    ASSERT_EQ(zmt_serv_cbwr_set(branch), 0) << branch;
    const auto v = gemmger(400, 4);
    EXPECT_EQ(v.size(), branch == sequential_branch ? 1u : 4u) << "branch " << branch;
  }
}

#endif

}  // namespace
