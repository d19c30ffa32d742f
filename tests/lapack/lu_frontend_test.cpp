// The LU factorisation and solve through the 32-bit-integer front ends, as
// the benchmark calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "lapack/lu/dgetrf_path.h"
#include "service/frontends/lapack_iface.h"
#include "service/threads/threads.h"

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon() / 2;

std::vector<double> random_matrix(int m, int n, int lda, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> a(size_t(lda) * size_t(std::max(n, 1)), 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) a[i + size_t(j) * lda] = dist(gen);
  return a;
}

// Two equal rows of a unit upper-triangular matrix: the elimination is exact,
// so the duplicate row becomes exactly zero and its pivot is reported.
TEST(LuFrontEnds, SingularMatrixThroughFrontEndsGivesPositiveInfo) {
  for (int n : {40, 300}) {
    int lda = n, info = 0;
    auto a = random_matrix(n, n, lda, 5);
    for (int j = 0; j < n; ++j)
      for (int i = j; i < n; ++i) a[i + size_t(j) * lda] = i == j ? 1.0 : 0.0;
    for (int j = 0; j < n; ++j) a[7 + size_t(j) * lda] = a[3 + size_t(j) * lda];
    std::vector<int> ipiv(n);
    DGETRF(&n, &n, a.data(), &lda, ipiv.data(), &info);
    EXPECT_EQ(info, 8) << "n = " << n;
  }
}

// Systems solved as the benchmark solves them: residual below 100·n²·eps and
// the normalised residual below 1.
TEST(LuFrontEnds, FrontEndsSolveRandomSystems) {
  for (int threads : {1, 0}) {
    const int saved = threads ? zmt_serv_set_num_threads_local(threads) : 0;
    // The emulated 32-bit program is much slower: it stops at 500, which
    // the driver sends down the path (and team) it takes for 1000 and 2000.
    if (ZMT_BITS == 32) {
      const dgetrf_choice at500 = zmt_lapack_dgetrf_choice(500, 500);
      for (zmt_int large : {1000, 2000}) {
        const dgetrf_choice there = zmt_lapack_dgetrf_choice(large, large);
        EXPECT_EQ(at500.path, there.path) << large;
        EXPECT_EQ(at500.threads, there.threads) << large;
      }
    }
    for (int n : {17, 64, 65, 100, 500, 1000, 2000}) {
      if (ZMT_BITS == 32 && n > 500) continue;
      int lda = n + 3, info = -1, one = 1;
      auto a = random_matrix(n, n, lda, unsigned(n));
      const auto a0 = a;
      std::vector<double> b(n), x(n);
      for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int j = 0; j < n; ++j) s += a[i + j * lda];
        b[i] = x[i] = s;
      }
      std::vector<int> ipiv(n);
      DGETRF(&n, &n, a.data(), &lda, ipiv.data(), &info);
      ASSERT_EQ(info, 0);
      DGETRS("N", &n, &one, a.data(), &lda, ipiv.data(), x.data(), &lda, &info, 1);
      ASSERT_EQ(info, 0);
      double resid = 0.0, anorm = 0.0;
      for (int i = 0; i < n; ++i) {
        double r = b[i];
        for (int j = 0; j < n; ++j) r -= a0[i + j * lda] * x[j];
        resid = std::max(resid, std::fabs(r));
      }
      for (int j = 0; j < n; ++j) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += std::fabs(a0[i + j * lda]);
        anorm = std::max(anorm, s);
      }
      EXPECT_LT(resid, 100.0 * n * n * kEps) << "n = " << n;
      EXPECT_LT(resid / kEps / n / anorm, 1.0) << "n = " << n;
    }
    if (threads) zmt_serv_set_num_threads_local(saved);
  }
}

}  // namespace
