// The sets that round every product (def, tx, sx, sx3, avx) give the same
// bits on the same data for every routine, letter and ordering, whatever
// their own kernels; the fused sets (avx2, many-core) give those bits too
// wherever no product meets a sum (copies with alpha one), and the same
// bits as each other everywhere (the many-core set's 512-bit groups round
// as the avx2 set's element loops and tiles).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "trans_model.h"

using namespace trans_test;

namespace {

struct Case {
  char o, ta, tb;
  u64 rows, cols;
};

// Room for any op of rows x cols in either ordering at leading dimension
// max(rows, cols) + 2, with spare cells.
u64 room(u64 rows, u64 cols) {
  const u64 m = std::max(rows, cols) + 2;
  return m * m + 3;
}

template <class T> std::vector<T> filled(u64 n, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<T> v(n);
  for (auto& x : v) x = value<T>(g);
  return v;
}

template <class T> bool equal_bits(const std::vector<T>& x, const std::vector<T>& y) {
  for (std::size_t i = 0; i < x.size(); ++i)
    if (!same_bits(x[i], y[i])) return false;
  return true;
}

// Leading dimensions: the line length of each operand in its ordering + 2.
template <class T> void compare_sets(const kset& ref, const kset& other, bool copies_only) {
  const Case cases[] = {{'R', 'N', 'T', 37, 29}, {'C', 'T', 'N', 37, 29}, {'R', 'C', 'R', 40, 40},
                        {'C', 'R', 'C', 33, 65}, {'R', 'T', 'T', 9, 17},  {'C', 'N', 'N', 21, 5},
                        {'R', 'T', 'C', 64, 64}, {'C', 'C', 'T', 17, 241}};
  const T alphas[] = {make<T>(1, 0), make<T>(1.0 / 3, -0.7)};
  for (const Case& c : cases) {
    const u64 n = room(c.rows, c.cols), ld_in = std::max(c.rows, c.cols) + 2;
    const std::vector<T> a = filled<T>(n, 11), b = filled<T>(n, 12), c0 = filled<T>(n, 13);
    for (const T& alpha : alphas) {
      const bool one = same_bits(alpha, make<T>(1, 0));
      const std::string what = std::string(other.name) + " " + traits<T>::name + " " + c.o + c.ta +
                               c.tb + " " + std::to_string(c.rows) + "x" + std::to_string(c.cols) +
                               (one ? " alpha 1" : "");
      if (one || !copies_only) {
        std::vector<T> x = c0, y = c0;
        ref.get<T>().omatcopy(c.o, c.ta, c.rows, c.cols, alpha, a.data(), ld_in, x.data(), ld_in);
        other.get<T>().omatcopy(c.o, c.ta, c.rows, c.cols, alpha, a.data(), ld_in, y.data(), ld_in);
        EXPECT_TRUE(equal_bits(x, y)) << what << " omatcopy";
      }
      if (copies_only) continue;
      std::vector<T> x = c0, y = c0;
      const T beta = make<T>(-2.0 / 7, 1.1);
      ref.get<T>().omatadd(c.o, c.ta, c.tb, c.rows, c.cols, alpha, a.data(), ld_in, beta, b.data(), ld_in,
                           x.data(), ld_in);
      other.get<T>().omatadd(c.o, c.ta, c.tb, c.rows, c.cols, alpha, a.data(), ld_in, beta, b.data(),
                             ld_in, y.data(), ld_in);
      EXPECT_TRUE(equal_bits(x, y)) << what << " omatadd";
      // In place, the mixed sum C := alpha*C + beta*B^T.
      x = c0, y = c0;
      ref.get<T>().omatadd(c.o, 'N', 'T', c.rows, c.cols, alpha, x.data(), ld_in, beta, b.data(), ld_in,
                           x.data(), ld_in);
      other.get<T>().omatadd(c.o, 'N', 'T', c.rows, c.cols, alpha, y.data(), ld_in, beta, b.data(), ld_in,
                             y.data(), ld_in);
      EXPECT_TRUE(equal_bits(x, y)) << what << " omatadd NT in place";
      x = c0, y = c0;
      ref.get<T>().imatcopy(c.o, c.ta, c.rows, c.cols, alpha, x.data(), ld_in, ld_in);
      other.get<T>().imatcopy(c.o, c.ta, c.rows, c.cols, alpha, y.data(), ld_in, ld_in);
      EXPECT_TRUE(equal_bits(x, y)) << what << " imatcopy";
    }
  }
}

template <class T> class TransCrossSet : public ::testing::Test {};
using Precisions = ::testing::Types<float, double, c8, z16>;
TYPED_TEST_SUITE(TransCrossSet, Precisions);

TYPED_TEST(TransCrossSet, SameBitsAsTheBaselineSet) {
  const kset& def = sets().front();
  int skipped = 0;
  for (const kset& set : sets()) {
    if (&set == &def) continue;
    if (!set.runs()) {
      ++skipped;
      continue;
    }
    compare_sets<TypeParam>(def, set, set.fused);
  }
  if (skipped) GTEST_SKIP() << skipped << " set(s) this processor cannot run were left out";
}

TYPED_TEST(TransCrossSet, FusedSetsGiveTheSameBits) {
  const kset& avx2 = sets()[5];
  const kset& many_core = sets()[6];
  if (!many_core.runs()) GTEST_SKIP() << "the processor has no AVX-512 F and CD for the many-core set";
  compare_sets<TypeParam>(avx2, many_core, false);
}

}  // namespace
