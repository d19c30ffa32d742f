// DLASET and DLACPY of the earlier release against plain loops, on both
// sides of the thresholds, with the folded split on 1 to 8 threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "offload/prev/lu/ao_fill_copy.h"
#include "service/threads/threads.h"

namespace {

// For a triangle the diagonal is excluded, because the fill gives it a value of its own. Any
// letter other than U or L, in either case, means the full matrix.
bool in_fill(char u, int64_t i, int64_t j) {  // 0-based, off the diagonal
  if (u == 'U' || u == 'u') return i < j;
  if (u == 'L' || u == 'l') return i > j;
  return true;
}
// Here the diagonal belongs to both triangles, since a copy has no separate value for it.
bool in_copy(char u, int64_t i, int64_t j) {
  if (u == 'U' || u == 'u') return i <= j;
  if (u == 'L' || u == 'l') return i >= j;
  return true;
}

// Fills the whole array, padding rows included, with the distinct values -1, -2, -3 and so on, so
// that a stray or misplaced write shows up in the comparison.
std::vector<double> marked(int64_t lda, int64_t n) {
  std::vector<double> a(static_cast<size_t>(lda * n));
  for (size_t i = 0; i < a.size(); ++i) a[i] = -1.0 - static_cast<double>(i);
  return a;
}

struct Shape {
  int64_t m, n;
};

class FillCopy : public ::testing::Test {
 protected:
  void SetUp() override { old_ = zmt_serv_get_max_threads(); }
  // The thread count is set for the whole process, so each test puts back the value it found.
  void TearDown() override { zmt_serv_set_num_threads(old_); }
  int old_ = 1;
};

TEST_F(FillCopy, FillAgainstPlainLoops) {
  const Shape shapes[] = {{100, 100}, {100, 101}, {200, 99}, {300, 150}, {150, 300}, {7, 3000}};
  const char letters[] = {'U', 'L', 'u', 'l', 'A', 'X'};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The equal pair exercises the case where the diagonal needs no value of its own. NaN is unequal
  // even to itself, so the same NaN twice does not count as equal, yet it must still fill
  // everything.
  const double pairs[][2] = {{2.5, -3.0}, {4.0, 4.0}, {nan, nan}};
  for (int threads : {1, 3, 8}) {
    zmt_serv_set_num_threads(threads);
    for (const Shape& s : shapes)
      for (char u : letters)
        for (const auto& ab : pairs) {
          SCOPED_TRACE(std::string(1, u) + " m=" + std::to_string(s.m) + " n=" +
                       std::to_string(s.n) + " threads=" + std::to_string(threads));
          // The three extra rows in each column belong to no matrix element and must keep their
          // marks.
          const int64_t lda = s.m + 3;
          std::vector<double> a = marked(lda, s.n), ref = a;
          for (int64_t j = 0; j < s.n; ++j)
            for (int64_t i = 0; i < s.m; ++i) {
              if (i == j) ref[i + j * lda] = ab[1];
              else if (in_fill(u, i, j)) ref[i + j * lda] = ab[0];
            }
          const char uplo[2] = {u, 0};
          zmt_lapack_dlaset(uplo, &s.m, &s.n, &ab[0], &ab[1], a.data(), &lda);
          // Comparing bytes covers the padding and also works for NaN, which would fail any
          // comparison by value.
          ASSERT_EQ(std::memcmp(a.data(), ref.data(), a.size() * 8), 0);
        }
  }
}

TEST_F(FillCopy, FullFillWithEqualValuesKeepsAlphaOnTheDiagonal) {
  // The sequential worker skips the diagonal when alpha equals beta; -0.0
  // equals 0.0, so the diagonal keeps alpha's sign.
  const int64_t m = 5, n = 5, lda = 5;
  std::vector<double> a(25, 7.0);
  const double alpha = -0.0, beta = 0.0;
  zmt_lapack_xdlaset("A", &m, &n, &alpha, &beta, a.data(), &lda, 1);
  // -0.0 == 0.0 holds, so only the sign bit can tell which of the two values was written.
  EXPECT_TRUE(std::signbit(a[0]));
  zmt_lapack_xdlaset("U", &m, &n, &alpha, &beta, a.data(), &lda, 1);
  EXPECT_FALSE(std::signbit(a[0])) << "a triangle always writes the diagonal";
}

TEST_F(FillCopy, CopyAgainstPlainLoops) {
  const Shape shapes[] = {{100, 100}, {100, 101}, {300, 150}, {150, 300}, {5, 4000}, {13, 2}};
  const char letters[] = {'U', 'L', 'l', 'F'};
  for (int threads : {1, 2, 8}) {
    zmt_serv_set_num_threads(threads);
    for (const Shape& s : shapes)
      for (char u : letters) {
        SCOPED_TRACE(std::string(1, u) + " m=" + std::to_string(s.m) + " n=" +
                     std::to_string(s.n) + " threads=" + std::to_string(threads));
        // Different leading dimensions for A and B reveal an index that uses the wrong one.
        const int64_t lda = s.m + 1, ldb = s.m + 5;
        const std::vector<double> a = marked(lda, s.n);
        // B starts at 0.5 while all of A is negative, so an element that was wrongly copied or
        // left out cannot go unnoticed.
        std::vector<double> b(static_cast<size_t>(ldb * s.n), 0.5), ref = b;
        for (int64_t j = 0; j < s.n; ++j)
          for (int64_t i = 0; i < s.m; ++i)
            if (in_copy(u, i, j)) ref[i + j * ldb] = a[i + j * lda];
        const char uplo[2] = {u, 0};
        zmt_lapack_dlacpy(uplo, &s.m, &s.n, a.data(), &lda, b.data(), &ldb);
        ASSERT_EQ(std::memcmp(b.data(), ref.data(), b.size() * 8), 0);
      }
  }
}

TEST_F(FillCopy, OverlappingCopyRunsInOrderAndEmptyShapes) {
  zmt_serv_set_num_threads(4);
  // B one column to the right of A in the same array: the sequential copy
  // walks the columns in order, so each column reads its already copied
  // neighbour: every column ends as column 0.
  const int64_t m = 200, n = 100, ld = 200;
  std::vector<double> x = marked(ld, n + 1);
  // Column 0 is saved beforehand as the reference. Four threads are allowed, but a split would let
  // a later block start from a column not yet overwritten, so the expected result needs a single
  // walk in order.
  const std::vector<double> col0(x.begin(), x.begin() + m);
  zmt_lapack_dlacpy("F", &m, &n, x.data(), &ld, x.data() + ld, &ld);
  for (int64_t j = 0; j <= n; ++j)
    ASSERT_EQ(std::memcmp(x.data() + j * ld, col0.data(), m * 8), 0) << j;
  // Empty and negative shapes touch nothing.
  std::vector<double> a(16, 3.0);
  const int64_t zero = 0, four = 4, minus = -1;
  // Differs from the 3.0 in the array, so even a single written element would be seen.
  const double v = 9.0;
  zmt_lapack_dlaset("A", &zero, &four, &v, &v, a.data(), &four);
  zmt_lapack_dlaset("A", &four, &minus, &v, &v, a.data(), &four);
  zmt_lapack_dlacpy("A", &four, &zero, a.data(), &four, a.data(), &four);
  for (double e : a) EXPECT_EQ(e, 3.0);
}

}  // namespace
