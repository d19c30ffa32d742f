// With allocation hooks that refuse every block, the library's numerical
// routines still complete with correct results: every work buffer they ask
// for is null, so each takes its path without buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "blas/blas.h"
#include "lapack/lapack.h"
#include "service/memory/memory.h"
#include "service/memory/memory_internal.h"

namespace {

// Counts the refusals so a test can show that buffers were asked for at all; the add is atomic
// because library routines may allocate from several threads.
int refused = 0;
void* refuse_malloc(size_t) {
  __atomic_add_fetch(&refused, 1, __ATOMIC_RELAXED);
  return nullptr;
}
void* refuse_realloc(void*, size_t) { return nullptr; }
void refuse_free(void*) {}

class NoMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first because the manager takes up the hooks at its first call and ignores
    // hooks set later. TearDown swaps them back and resets for the same reason.
    ASSERT_TRUE(zmt_mm::reset_for_tests());
    refused = 0;
    i_malloc = refuse_malloc;
    i_realloc = refuse_realloc;
    i_free = refuse_free;
  }
  void TearDown() override {
    i_malloc = malloc;
    i_realloc = realloc;
    i_free = free;
    ASSERT_TRUE(zmt_mm::reset_for_tests());
  }
};

std::vector<double> random_matrix(int rows, int cols, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> m(static_cast<size_t>(rows) * cols);
  for (double& x : m) x = d(rng);
  return m;
}

TEST_F(NoMemory, GemmCompletesWithoutWorkBuffers) {
  struct Case {
    char ta, tb;
    int m, n, k;
  };
  const Case cases[] = {{'N', 'N', 300, 280, 260}, {'T', 'N', 257, 301, 199}, {'N', 'T', 64, 500, 130},
                        {'T', 'T', 190, 33, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.ta) + c.tb);
    // op(A) is m by k, so a transposed A is stored k by m. For T, N, 257, 301, 199 that gives A
    // 199 rows and 257 columns, and B 199 rows.
    const int lda = c.ta == 'N' ? c.m : c.k, ldb = c.tb == 'N' ? c.k : c.n;
    std::vector<double> a = random_matrix(lda, c.ta == 'N' ? c.k : c.m, 1);
    std::vector<double> b = random_matrix(ldb, c.tb == 'N' ? c.n : c.k, 2);
    std::vector<double> cm = random_matrix(c.m, c.n, 3);
    // The product is added to beta times the old matrix, so the reference needs the same start
    // values.
    std::vector<double> ref = cm;
    const double alpha = 1.5, beta = -0.5;
    auto at = [&](int i, int p) { return c.ta == 'N' ? a[i + static_cast<size_t>(p) * lda] : a[p + static_cast<size_t>(i) * lda]; };
    auto bt = [&](int p, int j) { return c.tb == 'N' ? b[p + static_cast<size_t>(j) * ldb] : b[j + static_cast<size_t>(p) * ldb]; };
    for (int j = 0; j < c.n; ++j)
      for (int i = 0; i < c.m; ++i) {
        double s = 0;
        for (int p = 0; p < c.k; ++p) s += at(i, p) * bt(p, j);
        ref[i + static_cast<size_t>(j) * c.m] = alpha * s + beta * ref[i + static_cast<size_t>(j) * c.m];
      }
    const zmt_int m = c.m, n = c.n, k = c.k, la = lda, lb = ldb, lc = c.m;
    zmt_blas_dgemm(&c.ta, &c.tb, &m, &n, &k, &alpha, a.data(), &la, b.data(), &lb, &beta, cm.data(), &lc);
    double err = 0;
    for (size_t i = 0; i < cm.size(); ++i) err = std::max(err, std::fabs(cm[i] - ref[i]));
    // The bound grows with the number of terms summed: 260 terms allow 1.04e-9.
    EXPECT_LT(err, 1e-12 * c.k * 4) << "largest difference from a plain triple loop";
  }
  EXPECT_GT(refused, 0) << "the routines asked for work buffers";
}

TEST_F(NoMemory, LuFactorisationAndSolveCompleteWithoutWorkBuffers) {
  for (int n : {40, 300, 700}) {
    SCOPED_TRACE(n);
    std::vector<double> a = random_matrix(n, n, 10 + n);
    // The factorisation overwrites a, so b is built from this copy. x is all ones, which makes b
    // the row sums of a0, and every solved entry must come back as 1.
    const std::vector<double> a0 = a;
    std::vector<double> x(n, 1.0), b(n, 0.0);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) b[i] += a0[i + static_cast<size_t>(j) * n] * x[j];
    std::vector<zmt_int> ipiv(n);
    // Starts at -1 so that a 0 has to be written by the call.
    zmt_int info = -1;
    const zmt_int nn = n, one = 1;
    zmt_lapack_dgetrf(&nn, &nn, a.data(), &nn, ipiv.data(), &info);
    ASSERT_EQ(info, 0);
    zmt_lapack_dgetrs("N", &nn, &one, a.data(), &nn, ipiv.data(), b.data(), &nn, &info, 1);
    ASSERT_EQ(info, 0);
    double err = 0;
    for (int i = 0; i < n; ++i) err = std::max(err, std::fabs(b[i] - 1.0));
    // Looser than the product's bound, because a solve magnifies rounding error by the matrix's
    // condition.
    EXPECT_LT(err, 1e-8);
  }
  EXPECT_GT(refused, 0) << "the routines asked for work buffers";
}

}  // namespace
