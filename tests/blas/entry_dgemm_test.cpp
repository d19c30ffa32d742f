// DGEMM entry and its kernel-API-1 threading: results against a plain
// reference for every option letter, alpha and beta case, shapes across the
// thresholds and 1, 2, 3 and 8 threads; routing of the cheap shapes; the
// partition and thread-count rules through a recording fake bound in place
// of the set's GEMM.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "blas/dgemm_internal.h"
#include "blas/dispatch/dispatch_internal.h"
#include "blas/threading/gemm_threading.h"
#include "blas/threading/gemm_threading_choice32.h"
#include "service/cpu/cpu_detect.h"
#include "service/cpu/cpu_detect_internal.h"
#include "service/messages/error_handler.h"
#include "service/threads/threads.h"
#include "support/host_cpu.h"
#include "support/blas_values.h"

ZMT_KSET_DECLARE_SET(def)
#include "blas/dispatch/kset_built.h"
#if ZMT_KSET_BUILT_sx
ZMT_KSET_DECLARE_SET(sx)
#endif

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

using Threads = zmt_test::FixedThreads;

bool is_n(char t) { return t == 'N' || t == 'n'; }

struct Matrix {
  zmt_int rows, cols, ld;
  std::vector<double> v;
  // Values in [-1, 1) hashed from one draw of g: the emulated 32-bit runs
  // pay for every draw, and the small shapes are mostly drawing.
  Matrix(zmt_int r, zmt_int c, std::mt19937_64& g, double fill = 0.0)
      : rows(r), cols(c), ld(std::max<zmt_int>(1, r + 3)), v(ld * std::max<zmt_int>(1, c)) {
    const int salt = static_cast<int>(g() & 0xFFFFFu);
    for (std::size_t e = 0; e < v.size(); ++e)
      v[e] = std::isnan(fill) ? fill : 2.0 * zmt_test::hashed_value(static_cast<zmt_int>(e), salt);
  }
  double& at(zmt_int i, zmt_int j) { return v[i + j * ld]; }
  double max_abs() const {
    double m = 0;
    for (double x : v)
      if (!std::isnan(x)) m = std::max(m, std::fabs(x));
    return m;
  }
};

// The plain reference: C := alpha·op(A)·op(B) + beta·C, C not read for
// beta = 0, unchanged for alpha = 0 with beta = 1.
void reference(char ta, char tb, zmt_int m, zmt_int n, zmt_int k, double alpha, Matrix& A,
               Matrix& B, double beta, Matrix& C) {
  // op(A) by rows and op(B) by columns, contiguous: these sums are the
  // largest loops of the emulated 32-bit runs.
  std::vector<double> a_rows(static_cast<std::size_t>(m) * k), b_col(static_cast<std::size_t>(k));
  for (zmt_int i = 0; i < m; ++i)
    for (zmt_int l = 0; l < k; ++l)
      a_rows[static_cast<std::size_t>(i) * k + l] = is_n(ta) ? A.at(i, l) : A.at(l, i);
  for (zmt_int j = 0; j < n; ++j) {
    for (zmt_int l = 0; l < k; ++l) b_col[static_cast<std::size_t>(l)] = is_n(tb) ? B.at(l, j) : B.at(j, l);
    for (zmt_int i = 0; i < m; ++i) {
      const double* ar = a_rows.data() + static_cast<std::size_t>(i) * k;
      double s = 0;
      for (zmt_int l = 0; l < k; ++l) s += ar[l] * b_col[static_cast<std::size_t>(l)];
      double& c = C.at(i, j);
      if (alpha == 0.0 || k == 0) {
        if (beta != 1.0) c = beta == 0.0 ? 0.0 : beta * c;
      } else {
        c = (beta == 0.0 ? 0.0 : beta * c) + alpha * s;
      }
    }
  }
}

struct Case {
  char ta, tb;
  zmt_int m, n, k;
  double alpha, beta;
  int threads;  // 0: every count of kThreadCounts
  bool nan_c = false;
};

const int kThreadCounts[] = {1, 2, 3, 8};

std::string describe(const Case& c, int threads) {
  return std::string(1, c.ta) + c.tb + " m=" + std::to_string(c.m) + " n=" +
         std::to_string(c.n) + " k=" + std::to_string(c.k) + " alpha=" + std::to_string(c.alpha) +
         " beta=" + std::to_string(c.beta) + " threads=" + std::to_string(threads) +
         (c.nan_c ? " C=NaN" : "");
}

// Runs the case with its thread count (or each of 1, 2, 3, 8) against one
// reference result.
::testing::AssertionResult check(const Case& c) {
  std::mt19937_64 g(c.m * 1000003 + c.n * 1009 + c.k);
  Matrix A(is_n(c.ta) ? c.m : c.k, is_n(c.ta) ? c.k : c.m, g);
  Matrix B(is_n(c.tb) ? c.k : c.n, is_n(c.tb) ? c.n : c.k, g);
  const Matrix C0(c.m, c.n, g, c.nan_c ? kNaN : 0.0);
  Matrix R = C0;
  reference(c.ta, c.tb, c.m, c.n, c.k, c.alpha, A, B, c.beta, R);
  const char ta[2] = {c.ta, 0}, tb[2] = {c.tb, 0};
  const double eps = std::numeric_limits<double>::epsilon();
  const double bound =
      4 * eps * ((c.k + 1) * c.k * std::fabs(c.alpha) * A.max_abs() * B.max_abs() +
                 std::fabs(c.beta) * C0.max_abs()) +
      std::numeric_limits<double>::min();
  std::vector<int> counts(std::begin(kThreadCounts), std::end(kThreadCounts));
  // The emulator's list keeps one thread, a count that does not divide the
  // work and many.
  if (zmt_test::under_emulator()) counts = {1, 3, 8};
  if (c.threads > 0) counts = {c.threads};
  for (int threads : counts) {
    Matrix C = C0;
    {
      Threads t(threads);
      zmt_blas_dgemm(ta, tb, &c.m, &c.n, &c.k, &c.alpha, A.v.data(), &A.ld, B.v.data(), &B.ld,
                     &c.beta, C.v.data(), &C.ld);
    }
    // The whole array: rows past m (the padding) must be untouched too.
    for (std::size_t e = 0; e < C.v.size(); ++e) {
      const double got = C.v[e], want = R.v[e];
      if (std::isnan(want) != std::isnan(got) ||
          (!std::isnan(want) && std::fabs(got - want) > bound))
        return ::testing::AssertionFailure()
               << describe(c, threads) << ": C(" << e % C.ld << "," << e / C.ld << ") = " << got
               << ", want " << want;
    }
  }
  return ::testing::AssertionSuccess();
}

const zmt_int kSizes[] = {0, 1, 2, 3, 7, 16, 17, 100, 513, 1000};
TEST(DgemmEntry, ShapesAcrossThresholds) {
  for (zmt_int m : kSizes)
    for (zmt_int n : kSizes)
      for (zmt_int k : kSizes) {
        // Products of two large sizes are covered by the test below.
        if (m * n * k > 120000) continue;
        EXPECT_TRUE(check({'N', 'N', m, n, k, 1.5, -0.5, 0}));
        EXPECT_TRUE(check({'T', 't', m, n, k, -2.5, 1.0, 0}));
      }
}

TEST(DgemmEntry, LargeShapes) {
  const zmt_int shapes[][3] = {{1000, 1000, 17}, {1000, 17, 1000}, {17, 1000, 1000},
                               {513, 513, 513},  {1000, 100, 513}, {100, 1000, 513}};
  for (const auto& s : shapes) EXPECT_TRUE(check({'N', 'T', s[0], s[1], s[2], 1.0, 0.5, 0}));
}

TEST(DgemmEntry, EveryOptionLetter) {
  const char letters[] = {'N', 'n', 'T', 't', 'C', 'c'};
  const zmt_int shapes[][3] = {{17, 16, 7}, {100, 513, 3}, {200, 100, 100}, {3, 2, 1}};
  for (char ta : letters)
    for (char tb : letters)
      for (const auto& s : shapes) EXPECT_TRUE(check({ta, tb, s[0], s[1], s[2], -2.5, 1.0, 0}));
}

TEST(DgemmEntry, AlphaAndBetaCases) {
  const double alphas[] = {0.0, 1.0, -2.5, kNaN};
  const double betas[] = {0.0, 1.0, -2.5};
  const zmt_int shapes[][3] = {{16, 16, 16}, {17, 17, 3}, {101, 100, 5}, {300, 200, 150},
                               {1, 100, 50}, {100, 1, 50},  {200, 100, 1}, {100, 100, 0}};
  for (double a : alphas)
    for (double b : betas)
      for (const auto& s : shapes)
        for (int t : {1, 8}) {
          EXPECT_TRUE(check({'N', 'N', s[0], s[1], s[2], a, b, t}));
          // beta 0 never reads C: a NaN-filled C must not survive. (A NaN
          // alpha with k = 0 is left out: the baseline set multiplies the
          // empty sum by alpha.)
          if (b == 0.0 && !(std::isnan(a) && s[2] == 0)) {
            EXPECT_TRUE(check({'T', 'N', s[0], s[1], s[2], a, b, t, true}));
          }
        }
}

TEST(DgemmEntry, AlphaZeroBetaOneLeavesCBitwiseUntouched) {
  std::mt19937_64 g(7);
  for (int t : kThreadCounts)
    for (zmt_int s : {16, 17, 300}) {
      Matrix A(s, s, g), B(s, s, g), C(s, s, g);
      C.at(0, 0) = kNaN;
      C.at(1, 1) = -0.0;
      const Matrix before = C;
      const double alpha = 0.0, beta = 1.0;
      Threads th(t);
      zmt_blas_dgemm("N", "N", &s, &s, &s, &alpha, A.v.data(), &A.ld, B.v.data(), &B.ld, &beta,
                     C.v.data(), &C.ld);
      EXPECT_EQ(std::memcmp(C.v.data(), before.v.data(), C.v.size() * sizeof(double)), 0)
          << "size " << s << " threads " << t;
    }
}

// ---- the recording fake ----------------------------------------------------

struct Call {
  zmt_int m, n, k;
  const double* a;
  const double* b;
  double* c;
  double beta;
  int omp_thread;
};

std::mutex g_mu;
std::vector<Call> g_calls;

void recording_xdgemm(const char* ta, const char* tb, const zmt_int* m, const zmt_int* n,
                      const zmt_int* k, const double* alpha, const double* a, const zmt_int* lda,
                      const double* b, const zmt_int* ldb, const double* beta, double* c,
                      const zmt_int* ldc, zmt_strlen l1, zmt_strlen l2) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_calls.push_back({*m, *n, *k, a, b, c, *beta, omp_get_thread_num()});
  }
  zmt_blas_def_xdgemm(ta, tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, l1, l2);
}

class DgemmRecorded : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> lock(g_mu);
    g_calls.clear();
  }
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(g_mu);
    auto v = g_calls;
    std::sort(v.begin(), v.end(), [](const Call& x, const Call& y) { return x.c < y.c; });
    return v;
  }
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xdgemm)> bind_{zmt_dispatch::slot_xdgemm,
                                                           recording_xdgemm};
#if !ZMT_PREV_RELEASE
  // The kernel-API-1 route whatever set this processor binds (the API-2
  // route is tested with its own stand-in set).
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(get_kernel_api_version)> api_{
      zmt_dispatch::slot_get_kernel_api_version, zmt_blas_def_get_kernel_api_version};
#else
  // The blocks through the set's DGEMM whatever set this processor binds
  // (the earlier avx2 set would take its descriptor route): the baseline
  // set's answers for the route's enquiries.
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(dgemm_api_support)> api_{
      zmt_dispatch::slot_dgemm_api_support, zmt_blas_def_dgemm_api_support};
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(dgemm_get_bufs_size)> bufs_{
      zmt_dispatch::slot_dgemm_get_bufs_size, zmt_blas_def_dgemm_get_bufs_size};
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(dgemm_set_blks_size)> blks_{
      zmt_dispatch::slot_dgemm_set_blks_size, zmt_blas_def_dgemm_set_blks_size};
#endif
};

TEST_F(DgemmRecorded, SmallShapesRunAsOneSequentialCall) {
#if ZMT_BITS == 32
  const zmt_int shapes[][4] = {{16, 16, 16, 8}, {100, 15, 3, 8}, {32, 4, 50, 8}, {20, 20, 10, 2}};
#else
  const zmt_int shapes[][4] = {{16, 16, 16, 8}, {17, 17, 3, 8}, {100, 100, 4, 8}, {100, 100, 0, 8}};
#endif
  for (const auto& s : shapes) {
    SetUp();
    EXPECT_TRUE(check({'N', 'N', s[0], s[1], s[2], 1.0, 1.0, static_cast<int>(s[3])}));
    const auto v = calls();
    ASSERT_EQ(v.size(), 1u) << s[0] << "x" << s[1] << "x" << s[2];
    EXPECT_EQ(v[0].m, s[0]);
    EXPECT_EQ(v[0].n, s[1]);
  }
}

// Every transposition pair of the one-row and one-column products (m = 1
// first, so m = n = 1 is a row); the current program also takes rank one
// (k = 1) itself, the earlier ones hand it to the threaded product.
TEST_F(DgemmRecorded, VectorShapesAndRankOneNeverReachTheSetGemm) {
#if ZMT_PREV_RELEASE
  const zmt_int shapes[][3] = {{1, 1000, 1000}, {1000, 1, 300}, {1, 1, 7}};
#else
  const zmt_int shapes[][3] = {{1, 1000, 1000}, {1000, 1, 300}, {1, 1, 7}, {65, 300, 1},
                               {64, 300, 1}};
#endif
  for (const auto& s : shapes)
    for (char ta : {'N', 'T', 'X'})
      for (char tb : {'N', 't'}) {
        // "X" counts as transposed.
        const char tcheck = ta == 'X' ? 'T' : ta;
        std::mt19937_64 g(1);
        Matrix A(tcheck == 'N' ? s[0] : s[2], tcheck == 'N' ? s[2] : s[0], g);
        Matrix B(tb == 'N' ? s[2] : s[1], tb == 'N' ? s[1] : s[2], g), C(s[0], s[1], g);
        Matrix R = C;
        reference(tcheck, tb, s[0], s[1], s[2], 0.75, A, B, 0.25, R);
        const char tas[2] = {ta, 0}, tbs[2] = {tb, 0};
        const double alpha = 0.75, beta = 0.25;
        Threads th(4);
        zmt_blas_dgemm(tas, tbs, &s[0], &s[1], &s[2], &alpha, A.v.data(), &A.ld, B.v.data(),
                       &B.ld, &beta, C.v.data(), &C.ld);
        double err = 0;
        for (std::size_t i = 0; i < C.v.size(); ++i)
          err = std::max(err, std::fabs(C.v[i] - R.v[i]));
        EXPECT_LT(err, 1e-11) << ta << tb << " " << s[0] << "x" << s[1] << "x" << s[2];
      }
  EXPECT_TRUE(calls().empty());
}

TEST_F(DgemmRecorded, ThreadedProductSplitsTheLongerDimension) {
  // Baseline set, class 0: one block of rows (m > n) or columns per thread.
  for (int t : {2, 3, 8}) {
    SetUp();
    EXPECT_TRUE(check({'N', 'N', 400, 100, 100, 1.0, 0.0, t}));
    auto v = calls();
    ASSERT_EQ(static_cast<int>(v.size()), t);
    zmt_int rows = 0;
    for (const Call& c : v) {
      EXPECT_EQ(c.n, 100);
      rows += c.m;
    }
    EXPECT_EQ(rows, 400);
    SetUp();
    EXPECT_TRUE(check({'N', 'N', 100, 400, 100, 1.0, 0.0, t}));
    v = calls();
    ASSERT_EQ(static_cast<int>(v.size()), t);
    for (const Call& c : v) EXPECT_EQ(c.m, 100);
  }
}

#if ZMT_BITS == 32
TEST_F(DgemmRecorded, SmallProductsSplitColumnsEvenly) {
  // Four threads, m = n = 100, k = 30: 25 columns each (ratio about 3.7).
  EXPECT_TRUE(check({'N', 'N', 100, 100, 30, 1.0, 0.5, 4}));
  const auto v = calls();
  ASSERT_EQ(v.size(), 4u);
  for (const Call& c : v) {
    EXPECT_EQ(c.n, 25);
    EXPECT_EQ(c.beta, 1.0);  // each thread scaled its own columns first
  }
}
#endif

#if !ZMT_PREV_RELEASE  // the earlier programs have no stripe setting
TEST_F(DgemmRecorded, StripesCutRowStripesRoundedToEight) {
  zmt_serv_set_num_stripes(2);
  EXPECT_TRUE(check({'N', 'N', 100, 50, 20, 1.0, 1.0, 3}));
  zmt_serv_set_num_stripes(0);
  const auto v = calls();
  // S = 2, Q = 1: two stripes of ceil(100/2) = 50 rounded up to 56 rows;
  // the third thread has nothing.
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].m, 56);
  EXPECT_EQ(v[1].m, 44);
  EXPECT_EQ(v[0].n, 50);
}
#endif

// The maker's processors of the SSSE3 type (classes 1, 2 and 4) that scale
// C by beta once run the blocks with beta 1.
TEST_F(DgemmRecorded, PrescalingClassesRunTheBlocksWithBetaOne) {
  struct Restore {
    ~Restore() {
      unsetenv("ZMT_DEBUG_CPU_TYPE");
      zmt_serv_cpu_detect_reset();
    }
  } restore;
  setenv("ZMT_DEBUG_CPU_TYPE", ZMT_BITS == 32 ? "4" : "2", 1);
  zmt_serv_cpu_detect_reset();
  const std::int32_t cls = zmt_gemm_threading::processor_class();
  ASSERT_TRUE(cls == 1 || cls == 2 || cls == 4) << cls;
#if ZMT_KSET_BUILT_sx
  // These processors bind the sx set, whose blocks run through its blocked
  // driver with a descriptor: record those calls too.
  static ZMT_KSET_FN_T(xdgemm_par)* const recording_par =
      [](const char* ta, const char* tb, const zmt_int* m, const zmt_int* n, const zmt_int* k,
         const double* alpha, const double* a, const zmt_int* lda, const double* b,
         const zmt_int* ldb, const double* beta, double* c, const zmt_int* ldc, int version,
         gemm_kernel_desc* d, zmt_strlen l1, zmt_strlen l2) {
        {
          std::lock_guard<std::mutex> lock(g_mu);
          g_calls.push_back({*m, *n, *k, a, b, c, *beta, omp_get_thread_num()});
        }
        return zmt_blas_sx_xdgemm_par(ta, tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc,
                                      version, d, l1, l2);
      };
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xdgemm_par)> par{zmt_dispatch::slot_xdgemm_par,
                                                             recording_par};
#endif
  for (double beta : {0.0, -2.5}) {
    SetUp();
    EXPECT_TRUE(check({'N', 'T', 600, 300, 200, 1.5, beta, 4, beta == 0.0}));
    const auto v = calls();
    ASSERT_GT(v.size(), 1u);
    for (const Call& c : v)
      EXPECT_EQ(c.beta, zmt_gemm_threading::prescales(cls) ? 1.0 : beta) << "class " << cls;
  }
#if ZMT_BITS != 32
  // The threading test keeps a small product on one thread.
  SetUp();
  EXPECT_TRUE(check({'N', 'N', 40, 40, 6, 1.0, 0.5, 4}));
  EXPECT_EQ(calls().size(), 1u);
#endif
}

TEST_F(DgemmRecorded, AlphaZeroOnlyScalesC) {
  EXPECT_TRUE(check({'N', 'N', 400, 300, 200, 0.0, -2.5, 4}));
  EXPECT_TRUE(check({'N', 'N', 400, 300, 200, 0.0, 1.0, 4}));
  EXPECT_TRUE(calls().empty());
}

// ---- rules without a product ---------------------------------------------

TEST(DgemmRules, OneDimensionalSplit) {
  struct {
    zmt_int e, P;
    int dynamic;
    std::vector<zmt_int> counts;
  } cases[] = {
      {10, 4, 1, {3, 3, 3, 1}}, {10, 4, 0, {3, 3, 2, 2}}, {12, 4, 1, {3, 3, 3, 3}},
      {9, 4, 0, {2, 2, 2, 3}},  {3, 8, 0, {1, 1, 1, 0, 0, 0, 0, 0}}, {1, 2, 0, {0, 1}},
  };
  const int old = zmt_serv_get_dynamic();
  for (const auto& c : cases) {
    zmt_serv_set_dynamic(c.dynamic);
    zmt_int next = 0;
    for (zmt_int t = 0; t < c.P; ++t) {
      const auto r = zmt_gemm_threading::one_dimensional_share(c.e, c.P, t);
      EXPECT_EQ(r.count, c.counts[t]) << "e=" << c.e << " P=" << c.P << " t=" << t;
      if (r.count > 0) {
        EXPECT_EQ(r.first, next);
        next += r.count;
      }
    }
    EXPECT_EQ(next, c.e);
  }
  zmt_serv_set_dynamic(old);
}

gemm_prototype choose(std::int32_t cls, std::int32_t api, std::int64_t T, zmt_int m, zmt_int n,
                      zmt_int k, std::int64_t cache = 8 << 20) {
  gemm_prototype pr{};
  gemm_kernel_desc desc{};
  pr.threads = T;
  pr.cpu_class = cls;
  pr.api_support = api;
  pr.cache_size = cache;
  zmt_blas_dgemm_omp_get_prototype(&m, &n, &k, &desc, &pr);
  return pr;
}

TEST(DgemmRules, PrototypeChoice) {
  gemm_prototype pr;
#if ZMT_BITS != 32
  // The class tables of the descriptor sets (the 32-bit programs have their
  // own, below).
  pr = choose(3, 1, 4, 2000, 2000, 2000);
  EXPECT_EQ(pr.partition, zmt_blas_dgemm_2D_bsrc);
  EXPECT_EQ(pr.p, 2);
  EXPECT_EQ(pr.q, 2);
  EXPECT_EQ(pr.kernel_version, 4);

  pr = choose(5, 1, 16, 4000, 4000, 4000);
  EXPECT_EQ(pr.partition, zmt_blas_dgemm_2D_acopy_n);
  EXPECT_EQ(pr.p, 4);
  EXPECT_EQ(pr.q, 4);
  EXPECT_EQ(pr.shared_a_count, 4);
  EXPECT_EQ(pr.mb, 4000);
  EXPECT_EQ(pr.nb, 256);
  EXPECT_EQ(pr.kernel_version, 8);

  pr = choose(1, 1, 8, 10000, 4000, 256);
  EXPECT_EQ(pr.partition, zmt_blas_dgemm_1D_with_copy_0);
  EXPECT_EQ(pr.mb, 512);
  EXPECT_EQ(pr.shared_b_count, 1);

  pr = choose(2, 1, 7, 20000, 20000, 1000);
  EXPECT_EQ(pr.partition, zmt_blas_dgemm_1D_col);
#endif

  pr = choose(0, 0, 8, 300, 200, 100);
  EXPECT_EQ(pr.partition, zmt_blas_dgemm_1D_row);
  EXPECT_EQ(pr.blk_info, nullptr);
  pr = choose(0, 0, 8, 200, 300, 100);
  EXPECT_EQ(pr.partition, zmt_blas_dgemm_1D_col);

#if ZMT_BITS == 32
  // No other-vendor strategies here: one-dimensional split for every class.
  for (std::int32_t cls : {6, 8}) {
    pr = choose(cls, 0, 6, 3000, 3000, 3000);
    EXPECT_EQ(pr.partition, zmt_blas_dgemm_1D_col) << cls;
  }
  // Small products: rows only when m > n·T.
  EXPECT_EQ(choose(0, 0, 4, 70, 20, 50).partition, zmt_blas_dgemm_1D_col);
  EXPECT_EQ(choose(0, 0, 4, 50, 50, 50).partition, zmt_blas_dgemm_1D_col);
  EXPECT_EQ(choose(0, 0, 4, 60, 10, 50).partition, zmt_blas_dgemm_1D_row);
#else
  pr = choose(6, 0, 6, 3000, 3000, 3000);
  EXPECT_EQ(pr.partition, zmt_blas_dgemm_2D_bsrc);
  EXPECT_EQ(pr.p, 2);
  EXPECT_EQ(pr.q, 3);
  EXPECT_EQ(pr.block, zmt_blas_xdgemm0_brc);
  EXPECT_EQ(pr.blk_info, zmt_blas_dgemm_blk_info_0_brc);
  pr = choose(8, 0, 16, 3000, 3000, 3000);
  EXPECT_EQ(pr.block, zmt_blas_xdgemm_hi_thr_bdz);
#endif
}

#if ZMT_BITS != 32
// The 64-bit programs have no private-copy splits: the native run of the
// 32-bit rules hands out these stand-ins instead.
template <int Which>
void copy_split_stand_in(const char*, const char*, const zmt_int*, const zmt_int*,
                         const zmt_int*, const double*, const double*, const zmt_int*,
                         const double*, const zmt_int*, const double*, double* c,
                         const zmt_int*, gemm_kernel_desc*, gemm_prototype*) {
  *c = Which;
}
#endif

// The 32-bit programs' choice for the descriptor sets (mode 1; the same in
// both releases, the earlier one's strategies under lower-case names), class
// by class: the plain split, the class-7 grid search and the two decision
// tables with their panel tests. The prototype starts with mb 384 and
// kb 256 unless the row says otherwise, the descriptor with mb 96, kb 200;
// grid 0 x 0 and version 0 mean not written. The 32-bit build asks the
// program's own choice; natively the same rules run with 32-bit integers.
TEST(DgemmRules, PrototypeChoice32) {
  gemm_partition_fn* const row = zmt_blas_dgemm_1D_row;
  gemm_partition_fn* const col = zmt_blas_dgemm_1D_col;
#if ZMT_BITS == 32
  gemm_partition_fn* const acopy = zmt_blas_dgemm_1D_acopy;
  gemm_partition_fn* const bcopy = zmt_blas_dgemm_1D_bcopy;
#else
  gemm_partition_fn* const acopy = copy_split_stand_in<1>;
  gemm_partition_fn* const bcopy = copy_split_stand_in<2>;
#endif
  gemm_partition_fn* const grid = zmt_blas_dgemm_2D_bsrc;
  struct {
    std::int32_t cls;
    std::int64_t T;
    std::int32_t m, n, k, pr_mb, pr_kb, d_mb, d_kb;
    gemm_partition_fn* partition;
    std::int64_t threads, p, q, mb, kb;
    std::int32_t version, a_count, b_count;
  } rows[] = {
      // Table A (classes 2 and 4).
      {4, 4, 1000, 1000, 1000, 384, 256, 96, 200, acopy, 4, 4, 1, 448, 256, 16, 4, 0},
      {2, 4, 1000, 1000, 1000, 384, 256, 96, 200, acopy, 4, 4, 1, 512, 256, 16, 4, 0},
      // Panel test: 8·333·256 bytes fit; kb then comes from the descriptor.
      {2, 6, 2000, 1000, 400, 384, 256, 96, 200, acopy, 6, 6, 1, 512, 200, 16, 6, 0},
      // 8·750·300 bytes do not fit 1.5 MiB; 5 threads count as 4.
      {2, 5, 3000, 1000, 2000, 1000, 300, 96, 200, row, 4, 0, 0, 1000, 300, 4, 0, 0},
      {2, 4, 100, 50, 50, 384, 256, 96, 200, row, 4, 0, 0, 384, 256, 4, 0, 0},
      {2, 4, 10, 3, 100, 384, 256, 96, 200, row, 4, 0, 0, 384, 256, 4, 0, 0},
      {2, 4, 40, 3, 100, 384, 256, 96, 200, acopy, 4, 4, 1, 512, 200, 16, 4, 0},
      {2, 4, 10, 3, 8000, 384, 256, 96, 200, acopy, 4, 4, 1, 512, 200, 16, 4, 0},
      {4, 4, 200, 300, 100, 384, 256, 96, 200, col, 4, 0, 0, 384, 256, 4, 0, 0},
      {4, 4, 400, 400, 400, 384, 256, 96, 200, col, 4, 0, 0, 384, 256, 4, 0, 0},
      {4, 4, 300, 300, 60, 384, 256, 96, 200, bcopy, 4, 1, 4, 448, 256, 32, 0, 4},
      {4, 4, 300, 300, 90, 384, 256, 96, 200, acopy, 4, 4, 1, 448, 256, 16, 4, 0},
      {4, 8, 24, 24, 12000, 384, 256, 96, 200, acopy, 8, 8, 1, 448, 256, 16, 8, 0},
      {4, 8, 24, 24, 100, 384, 256, 96, 200, col, 8, 0, 0, 384, 256, 4, 0, 0},
      {4, 8, 32, 32, 12000, 384, 256, 96, 200, col, 8, 0, 0, 384, 256, 4, 0, 0},
      // Table B (classes 3 and 5): mb and kb from the descriptor.
      {3, 3, 600, 600, 600, 384, 256, 96, 200, acopy, 2, 2, 1, 96, 200, 16, 2, 0},
      {5, 4, 600, 600, 600, 384, 256, 96, 200, acopy, 4, 4, 1, 96, 200, 8, 4, 0},
      {3, 4, 300, 300, 60, 384, 256, 96, 200, bcopy, 4, 1, 4, 96, 200, 32, 0, 4},
      // Panel limit 65,536 bytes on 16 threads, 131,072 on 8.
      {5, 16, 2000, 100, 1000, 384, 256, 32, 256, acopy, 16, 16, 1, 32, 256, 8, 16, 0},
      {5, 16, 2000, 100, 1000, 384, 256, 32, 257, row, 16, 16, 1, 32, 257, 2, 0, 0},
      {3, 8, 4000, 100, 1000, 384, 256, 64, 256, acopy, 8, 8, 1, 64, 256, 16, 8, 0},
      {3, 8, 4000, 100, 1000, 384, 256, 64, 257, row, 8, 8, 1, 64, 257, 4, 0, 0},
      {3, 16, 40, 20, 50, 384, 256, 96, 200, col, 16, 1, 16, 96, 200, 4, 0, 0},
      {3, 16, 100, 20, 50, 384, 256, 96, 200, acopy, 16, 16, 1, 96, 200, 16, 16, 0},
      {3, 4, 10, 5, 50, 384, 256, 96, 200, acopy, 4, 4, 1, 96, 200, 16, 4, 0},
      {3, 4, 3000, 2, 100, 384, 256, 96, 200, acopy, 4, 4, 1, 96, 200, 16, 4, 0},
      {3, 4, 200, 300, 100, 384, 256, 96, 200, col, 4, 1, 4, 96, 200, 4, 0, 0},
      {5, 16, 50, 50, 40, 384, 256, 96, 200, col, 16, 1, 16, 96, 200, 2, 0, 0},
      {5, 4, 50, 50, 40, 384, 256, 96, 200, bcopy, 4, 1, 4, 96, 200, 32, 0, 4},
      {5, 4, 50, 50, 90, 384, 256, 96, 200, acopy, 4, 4, 1, 96, 200, 8, 4, 0},
      // Class 7: the grid search, else the plain split.
      {7, 12, 3000, 1000, 1000, 384, 256, 96, 200, grid, 12, 6, 2, 384, 256, 128, 0, 0},
      {7, 4, 1500, 1000, 1000, 384, 256, 96, 200, grid, 4, 2, 2, 384, 256, 128, 0, 0},
      {7, 12, 3000, 1000, 200, 384, 256, 96, 200, row, 12, 0, 0, 384, 256, 0, 0, 0},
      {7, 4, 1000, 1000, 1000, 384, 256, 96, 200, col, 4, 0, 0, 384, 256, 0, 0, 0},
      {7, 4, 5000, 1000, 1000, 384, 256, 96, 200, row, 4, 0, 0, 384, 256, 0, 0, 0},
      {7, 7, 3000, 1000, 1000, 384, 256, 96, 200, row, 7, 0, 0, 384, 256, 0, 0, 0},
      // Class 1 and the rest: the plain split (small products: rows when
      // m > n·T).
      {1, 4, 60, 10, 50, 384, 256, 96, 200, row, 4, 0, 0, 384, 256, 4, 0, 0},
      {1, 4, 50, 20, 50, 384, 256, 96, 200, col, 4, 0, 0, 384, 256, 4, 0, 0},
      {1, 4, 300, 200, 100, 384, 256, 96, 200, row, 4, 0, 0, 384, 256, 4, 0, 0},
      {0, 4, 50, 20, 50, 384, 256, 96, 200, col, 4, 0, 0, 384, 256, 0, 0, 0},
  };
  for (const auto& r : rows) {
    gemm_prototype pr{};
    gemm_kernel_desc desc{};
    pr.threads = r.T;
    pr.cpu_class = r.cls;
    pr.api_support = 1;
    pr.mb = r.pr_mb;
    pr.nb = 1000;
    pr.kb = r.pr_kb;
    desc.mb = r.d_mb;
    desc.kb = r.d_kb;
#if ZMT_BITS == 32
    zmt_int m = r.m, n = r.n, k = r.k;
    zmt_blas_dgemm_omp_get_prototype(&m, &n, &k, &desc, &pr);
#else
    zmt_gemm_threading::choice32::choose<std::int32_t>(r.m, r.n, r.k, desc.mb, desc.kb, &pr,
                                                       {row, col, acopy, bcopy, grid});
#endif
    const std::string what = "class " + std::to_string(r.cls) + " T " + std::to_string(r.T) +
                             " m " + std::to_string(r.m) + " n " + std::to_string(r.n) +
                             " k " + std::to_string(r.k) + " kb " + std::to_string(r.d_kb);
    EXPECT_EQ(pr.partition, r.partition) << what;
    EXPECT_EQ(pr.threads, r.threads) << what;
    EXPECT_EQ(pr.p, r.p) << what;
    EXPECT_EQ(pr.q, r.q) << what;
    EXPECT_EQ(pr.mb, r.mb) << what;
    EXPECT_EQ(pr.nb, 1000) << what;
    EXPECT_EQ(pr.kb, r.kb) << what;
    EXPECT_EQ(pr.kernel_version, r.version) << what;
    EXPECT_EQ(pr.shared_a_count, r.a_count) << what;
    EXPECT_EQ(pr.shared_b_count, r.b_count) << what;
  }
#if ZMT_BITS == 32
  // Class 7 scales C before the product, as the copy splits expect.
  EXPECT_TRUE(zmt_gemm_threading::prescales(zmt_gemm_threading::kClassType5));
#endif
}

TEST(DgemmRules, ThreadingTest) {
  // 16 threads, m = 10000, n = 50, k = 10: threaded.
  EXPECT_TRUE(zmt_gemm_threading::threading_pays(10000, 50, 10, 16));
  EXPECT_FALSE(zmt_gemm_threading::threading_pays(20, 20, 5, 4));
  // a = n div (p/2) = 0 with p <= 8 vetoes.
  EXPECT_FALSE(zmt_gemm_threading::threading_pays(100000, 3, 600, 8));
}

#if !ZMT_PREV_RELEASE  // the earlier programs have no kernel API 2
TEST(DgemmRules, KernelApi2ThreadCount) {
  // avx2 with P = 4: all or one around W = 4000.
  // W = m·n·k/8 for avx2: 4000 at m = 8, n = 10, k = 400.
  EXPECT_EQ(zmt_dgemm::api2_thread_count(5, 4, 8, 10, 400), 1);
  EXPECT_EQ(zmt_dgemm::api2_thread_count(5, 4, 8, 10, 401), 4);
  // P = 8, W = 9000 (m = 9, n = 8, k = 1000): p = 6.
  EXPECT_EQ(zmt_dgemm::api2_thread_count(5, 8, 9, 8, 1000), 6);
#if ZMT_BITS != 32
  EXPECT_EQ(zmt_dgemm::api2_thread_count(6, 8, 32, 32, 32), 1);
  EXPECT_GT(zmt_dgemm::api2_thread_count(6, 8, 32, 32, 33), 1);
#endif
  EXPECT_EQ(zmt_dgemm::api2_thread_count(7, 1, 1000, 1000, 1000), 1);
}
#endif

}  // namespace

// ---- a copying strategy of the descriptor sets, with fake routines ---------

namespace strategies {

std::mutex mu;
std::vector<int> covered;  // per element of C: block calls that wrote it
zmt_int c_ld = 0;
double* c_base = nullptr;

void fake_copy(const zmt_int*, const zmt_int*, const double*, const zmt_int*, double*,
               const zmt_int*, const double*) {}

int fake_block(const char*, const char*, const zmt_int* m, const zmt_int* n, const zmt_int*,
               const double*, const double*, const zmt_int*, const double*, const zmt_int*,
               const double*, double* c, const zmt_int*, int, gemm_kernel_desc*, zmt_strlen,
               zmt_strlen) {
  std::lock_guard<std::mutex> lock(mu);
  const std::ptrdiff_t off = c - c_base;
  for (zmt_int j = 0; j < *n; ++j)
    for (zmt_int i = 0; i < *m; ++i) ++covered[off + i + j * c_ld];
  return 0;
}

}  // namespace strategies

// Grid rows of different heights have different numbers of row chunks; the
// shared-copy strategy must still bring every thread to the same barriers
// (a mismatch hangs the team) and cover C exactly once per depth block.
TEST(DgemmStrategies, SharedACopyWithUnevenGridRows) {
  const zmt_int m = 100, n = 40, k = 30, ldc = 100;
  std::vector<double> a(m * k), b(k * n), c(ldc * n);
  strategies::covered.assign(c.size(), 0);
  strategies::c_ld = ldc;
  strategies::c_base = c.data();
  gemm_kernel_desc desc{};
  desc.unroll_m = 4;
  desc.unroll_n = 4;
  desc.unroll_k = 1;
  desc.a_buffer_size = 8 * 25 * 16;
  desc.a_align_shift = 6;
  std::vector<double> shared(2 * 25 * 16 + 64);
  gemm_prototype proto{};
  proto.threads = 4;
  proto.p = 2;
  proto.q = 2;
  proto.mb = 25;  // grid rows of 48 and 52 rows: 2 and 3 chunks
  proto.nb = 40;
  proto.kb = 16;  // depth blocks of 16 and 14
  proto.api_support = 1;
  proto.a_is_n = proto.b_is_n = 1;
  proto.copy_a = strategies::fake_copy;
  proto.copy_b = strategies::fake_copy;
  proto.desc_block = strategies::fake_block;
  proto.shared_a = shared.data();
  const double alpha = 1, beta = 0;
  for (int team : {4, 5}) {  // a fifth thread outside the grid waits too
    std::fill(strategies::covered.begin(), strategies::covered.end(), 0);
#pragma omp parallel num_threads(team)
    {
      gemm_prototype pr = proto;
      gemm_kernel_desc dc = desc;
      zmt_blas_dgemm_2D_acopy_n("N", "N", &m, &n, &k, &alpha, a.data(), &m, b.data(), &k, &beta,
                                c.data(), &ldc, &dc, &pr);
    }
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int i = 0; i < m; ++i)
        ASSERT_EQ(strategies::covered[i + j * ldc], 2) << team << " threads, (" << i << "," << j << ")";
  }
}

// ---- the whole driver over a fake descriptor set -----------------------------

namespace descset {

// Packed A: panels of 4 rows, element (r, l) of a panel at r + 4·l.
constexpr zmt_int kUm = 4;
zmt_int a_bytes = 0;  // A buffer size the fake reports
std::atomic<int> packed_calls{0}, plain_calls{0};

int api_support() { return 1; }
void zero_desc(gemm_kernel_desc* d) { *d = gemm_kernel_desc{}; }
void blks_size(const zmt_int*, const zmt_int*, const zmt_int*, gemm_kernel_desc* d) {
  if (!d->mb) d->mb = 256;
  if (!d->nb) d->nb = 256;
  if (!d->kb) d->kb = 64;
}
int bufs_size(int request, int, const zmt_int*, const zmt_int*, const zmt_int*,
              gemm_kernel_desc* d) {
  if (request == ZMT_GEMM_BUF_A) {
    d->a_buffer_size = a_bytes;
    d->a_align_shift = 7;
    d->a_panel_distance = kUm * 64;
  } else {
    d->b_buffer_size = 8 * 64 * 256;
    d->b_align_shift = 7;
  }
  return 0;
}
void copy_a(const zmt_int* rows, const zmt_int* depth, const double* src, const zmt_int* ld,
            double* dst, const zmt_int* distance, const double* scale, bool trans) {
  for (zmt_int i = 0; i < *rows; ++i)
    for (zmt_int l = 0; l < *depth; ++l)
      dst[(i / kUm) * *distance + i % kUm + kUm * l] =
          *scale * (trans ? src[l + i * *ld] : src[i + l * *ld]);
}
void copyan(const zmt_int* r, const zmt_int* d, const double* s, const zmt_int* ld, double* o,
            const zmt_int* dist, const double* sc) {
  copy_a(r, d, s, ld, o, dist, sc, false);
}
void copyat(const zmt_int* r, const zmt_int* d, const double* s, const zmt_int* ld, double* o,
            const zmt_int* dist, const double* sc) {
  copy_a(r, d, s, ld, o, dist, sc, true);
}
void optimal_kernel(gemm_kernel_desc* d) {
  d->unroll_m = kUm;
  d->unroll_n = 4;
  d->unroll_k = 1;
  d->get_blks_size = blks_size;
  d->get_bufs_size = bufs_size;
  d->copyan = copyan;
  d->copyat = copyat;
}
void set_blks(zmt_int mb, zmt_int nb, zmt_int kb, gemm_kernel_desc* d) {
  d->mb = mb;
  d->nb = nb;
  d->kb = kb;
}
// Version 16 reads A packed by copyan/copyat (alpha applied), else plain.
int block(const char* ta, const char* tb, const zmt_int* m, const zmt_int* n, const zmt_int* k,
          const double* alpha, const double* a, const zmt_int* lda, const double* b,
          const zmt_int* ldb, const double* beta, double* c, const zmt_int* ldc, int version,
          gemm_kernel_desc*, zmt_strlen, zmt_strlen) {
  if (version != 16) {
    ++plain_calls;
    zmt_blas_def_xdgemm(ta, tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, 1, 1);
    return 0;
  }
  ++packed_calls;
  const bool bn = (*tb & ~0x20) == 'N';
  for (zmt_int j = 0; j < *n; ++j)
    for (zmt_int i = 0; i < *m; ++i) {
      double s = 0;
      for (zmt_int l = 0; l < *k; ++l)
        s += a[(i / kUm) * *lda + i % kUm + kUm * l] * (bn ? b[l + j * *ldb] : b[j + l * *ldb]);
      double& cij = c[i + j * *ldc];
      cij = (*beta == 0.0 ? 0.0 : *beta * cij) + s;
    }
  return 0;
}

}  // namespace descset

// A CPU type forced for one test, with every kernel-set entry rebound to
// its set; the end of the test gives the detected type back.
struct ForcedCpuType {
  explicit ForcedCpuType(const char* type) { apply(type); }
  ~ForcedCpuType() { apply(nullptr); }
  ForcedCpuType(const ForcedCpuType&) = delete;
  ForcedCpuType& operator=(const ForcedCpuType&) = delete;
  static void apply(const char* type) {
    if (type != nullptr)
      setenv("ZMT_DEBUG_CPU_TYPE", type, 1);
    else
      unsetenv("ZMT_DEBUG_CPU_TYPE");
    zmt_serv_cpu_detect_reset();
    zmt_dispatch::reset_all();
  }
};

// A descriptor set on a CPU type 3 processor with 8 threads: m = 1001,
// n = 128, k = 40 takes the shared-A copy with four grid rows (in the
// current 32-bit program, a private copy per thread); with an A buffer that
// cannot be allocated, the one-dimensional split without copies.
TEST(DgemmDescriptorSet, SharedACopyAndItsFallback) {
  const ForcedCpuType forced(ZMT_BITS == 32 ? "5" : "3");
  ASSERT_EQ(zmt_gemm_threading::processor_class(), 3);
  using namespace zmt_dispatch;
  ScopedBinding b1(slot_dgemm_api_support, descset::api_support);
  ScopedBinding b2(slot_dgemm_zero_desc, descset::zero_desc);
  ScopedBinding b3(slot_dgemm_get_optimal_kernel, descset::optimal_kernel);
  ScopedBinding b4(slot_dgemm_set_blks_size, descset::set_blks);
  ScopedBinding b5(slot_xdgemm_par, descset::block);
  const struct {
    zmt_int a_bytes;
    bool packed;
  } runs[] = {{8 * 1024 * 64, true}, {zmt_int{1} << (ZMT_BITS == 32 ? 30 : 50), false}};
  // The earlier programs report the buffer they cannot have (1089, "gemm"),
  // the current one takes the simpler split silently.
  static std::vector<std::pair<std::string, int>> reports;
  const zmt_xerbla_fn old_handler =
      zmt_serv_set_xerbla([](const char* name, const int32_t* code, int len) {
        reports.emplace_back(std::string(name, len), *code);
      });
  for (const auto& r : runs) {
    descset::a_bytes = r.a_bytes;
    descset::packed_calls = descset::plain_calls = 0;
    for (char ta : {'N', 'T'}) {
      reports.clear();
      EXPECT_TRUE(check({ta, 'N', 1001, 128, 40, -1.5, 0.5, 8}));
      if (ZMT_PREV_RELEASE && !r.packed) {
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].first, "gemm");
        EXPECT_EQ(reports[0].second, 1089);
      } else {
        EXPECT_TRUE(reports.empty());
      }
    }
    if (r.packed) {
      EXPECT_GT(descset::packed_calls.load(), 0);
      EXPECT_EQ(descset::plain_calls.load(), 0);
    } else {
      EXPECT_EQ(descset::packed_calls.load(), 0);
      EXPECT_EQ(descset::plain_calls.load(), 16);  // eight row blocks per product
    }
  }
  zmt_serv_set_xerbla(old_handler);
}

#if ZMT_BITS == 32 && !ZMT_PREV_RELEASE
// The real sx3 set on a CPU type 3 processor through the whole threaded
// GEMM of the 32-bit program: shapes its table sends to the private-copy
// splits (A copies for m = n with k >= 80, B copies below; an odd team
// leaves one thread to the barriers), C scaled first, over 1 to 4 threads.
TEST(DgemmDescriptorSet, PrivateCopiesOfTheSx3Set) {
  const ForcedCpuType forced("5");
  ASSERT_EQ(zmt_gemm_threading::processor_class(), 3);
  const zmt_int shapes[][3] = {{200, 200, 100}, {200, 200, 40}, {203, 203, 81}};
  for (const auto& sh : shapes)
    for (int t : {1, 2, 3, 4}) {
      EXPECT_TRUE(check({'N', 'N', sh[0], sh[1], sh[2], 1.5, -0.5, t}));
      EXPECT_TRUE(check({'T', 'T', sh[0], sh[1], sh[2], -0.75, 0.0, t, true}));
    }
}
#endif

// The AVX type's own set on 8 threads: m = n = k = 513 takes the shared-A
// copy with its parts of rows packed by different threads, and the depth
// ends in a block of one step, shorter than the one the panels were sized
// for (the 32-bit set places its panels one panel distance apart, the
// 64-bit one back to back at the block's depth).
TEST(DgemmDescriptorSet, AvxTypeSharedACopyOverAShortLastDepthBlock) {
  if (!zmt_test::host_cpu().avx) GTEST_SKIP() << "this processor lacks AVX (avx set)";
  const ForcedCpuType forced(ZMT_BITS == 32 ? "6" : "4");
  ASSERT_EQ(zmt_gemm_threading::processor_class(), zmt_gemm_threading::kClassType4);
  EXPECT_TRUE(check({'N', 'T', 513, 513, 513, 1.0, 0.5, 8}));
}

#if ZMT_KSET_BUILT_avx512_hc && ZMT_PREV_RELEASE
// CPU type 6 in the earlier program: the descriptor-design many-core set
// (the host driver's threads each on the set's blocked driver, one thread
// on its entry) over the shapes around its 8x30x8 tile, its blocks and its
// small-k road, every letter pair, on 1 and 8 threads.
TEST(DgemmDescriptorSet, ManyCoreTypeAgainstReference) {
  if (!zmt_test::host_cpu().avx512fcd)
    GTEST_SKIP() << "this processor has no AVX-512F and CD for the many-core set";
  const ForcedCpuType forced("6");
  const struct {
    zmt_int m, n, k;
  } shapes[] = {{8, 30, 8}, {7, 29, 7}, {10, 10, 10}, {17, 61, 337}, {5000, 100, 40},
                {300, 200, 100}, {1, 1000, 9}};
  int q = 0;
  for (const auto& s : shapes)
    for (const char* l : {"NN", "NT", "TN", "TT"}) {
      const double alpha = q % 2 ? -0.5 : 1.0, beta = q % 3 == 0 ? 0.0 : q % 3 == 1 ? 1.0 : 2.0;
      ++q;
      for (int threads : {1, 8})
        EXPECT_TRUE(check({l[0], l[1], s.m, s.n, s.k, alpha, beta, threads}));
    }
}
#endif
