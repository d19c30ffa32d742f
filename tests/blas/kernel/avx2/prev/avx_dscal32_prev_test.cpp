// DSCAL of the earlier 32-bit program's avx and avx2 sets: every element of
// the stride's n is multiplied by alpha exactly once, whatever path (scalar,
// peel of 1 to 3, sixteen per step) the length and the address take.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "support/host_cpu.h"

extern "C" {
void zmt_blas_avx2_dscal(const std::int32_t* n, const double* alpha, double* x,
                         const std::int32_t* incx);
void zmt_blas_avx_dscal(const std::int32_t* n, const double* alpha, double* x,
                        const std::int32_t* incx);
}

namespace {

using scal_fn = void (*)(const std::int32_t*, const double*, double*, const std::int32_t*);

struct Set {
  // Becomes the suffix of the test's name through the generator at the end, so it may hold
  // letters, digits and underscores only.
  const char* name;
  scal_fn scal;
  // Asked at run time in SetUp, before a kernel is called, since an unsupported instruction would
  // end the whole test program.
  bool (*runs)();
};
const Set kSets[] = {
    {"avx2", zmt_blas_avx2_dscal, [] { return zmt_test::host_cpu().avx2fma; }},
    {"avx", zmt_blas_avx_dscal, [] { return zmt_test::host_cpu().avx; }},
};

// Compares bits, so -0.0 differs from +0.0 and a NaN equals a NaN of the same payload.
bool same(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// Finite and never zero, with exponents from -11 to 11 and every third value negative: value(3) is
// -2.11 * 2^10. A skipped or repeated multiplication therefore shows.
double value(int i) { return std::ldexp(1.0 + 0.37 * i, (i * 7) % 23 - 11) * (i % 3 ? 1.0 : -1.0); }

// A run of doubles starting `offset` bytes past a 32-byte boundary.
struct Buffer {
  std::vector<double> store;
  // Points into store, so a copied Buffer would still refer to the original's doubles.
  double* x;
  Buffer(int count, int offset) : store(static_cast<std::size_t>(count) + 8) {
    for (std::size_t i = 0; i < store.size(); ++i) store[i] = value(static_cast<int>(i));
    const auto at = reinterpret_cast<std::uintptr_t>(store.data());
    // Rounding up takes at most 3 doubles and the offset at most 3 more, so the 8 spare ones leave
    // at least 2 after the run. With at % 32 = 16 and offset 24, x is store + 5.
    x = store.data() + ((32 - at % 32) % 32 + offset) / 8;
  }
};

class Dscal32 : public ::testing::TestWithParam<Set> {
 protected:
  void SetUp() override {
    if (!GetParam().runs()) GTEST_SKIP() << "the processor lacks the " << GetParam().name << " set's instructions";
  }
};

TEST_P(Dscal32, UnitStrideEveryPathScalesEachElementOnce) {
  const double alpha = 0.3;
  // Lengths sit around multiples of sixteen because the address shifts the split: offset 8 is
  // three doubles short of the next boundary, leaving 16 of 19 elements beyond it but only 15 of
  // 18.
  for (std::int32_t n : {1, 3, 15, 16, 17, 18, 19, 31, 40, 47}) {
    for (int offset : {0, 8, 16, 24}) {
      SCOPED_TRACE(::testing::Message() << "n " << n << " offset " << offset);
      Buffer b(n, offset);
      const std::vector<double> before = b.store;
      const std::int32_t one = 1;
      GetParam().scal(&n, &alpha, b.x, &one);
      const std::ptrdiff_t first = b.x - b.store.data();
      for (std::size_t i = 0; i < b.store.size(); ++i) {
        const bool in = static_cast<std::ptrdiff_t>(i) >= first && static_cast<std::ptrdiff_t>(i) < first + n;
        // One correctly rounded product has the same bits in scalar and vector code, so exact
        // comparison is fair; neighbours on both sides must stay unchanged.
        ASSERT_TRUE(same(b.store[i], in ? alpha * before[i] : before[i])) << "element " << i;
      }
    }
  }
}

TEST_P(Dscal32, StridesAndEmptyVectors) {
  const double alpha = -1.7;
  // incx -2 scales what +2 scales.
  for (std::int32_t n : {1, 2, 5, 16, 17}) {
    // For n = 17 the last scaled index is 32, so 33 and 34 remain as guards.
    std::vector<double> p(2 * 17 + 1), q;
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = value(static_cast<int>(i));
    q = p;
    const std::vector<double> before = p;
    const std::int32_t two = 2, minus_two = -2;
    GetParam().scal(&n, &alpha, p.data(), &two);
    // The pointer passed is the lowest address for the negative stride too.
    GetParam().scal(&n, &alpha, q.data(), &minus_two);
    for (std::size_t i = 0; i < p.size(); ++i) {
      const bool in = i % 2 == 0 && static_cast<std::int32_t>(i / 2) < n;
      ASSERT_TRUE(same(p[i], in ? alpha * before[i] : before[i])) << "n " << n << " element " << i;
      ASSERT_TRUE(same(q[i], p[i])) << "n " << n << " element " << i;
    }
  }
  // incx 0: x(1) multiplied n times.
  {
    double x[3] = {1.25, 5.0, 6.0};
    const std::int32_t n = 3, zero = 0;
    const double two = 2.0;
    GetParam().scal(&n, &two, x, &zero);
    // 1.25 * 2^3, exact in binary.
    EXPECT_EQ(x[0], 10.0);
    EXPECT_EQ(x[1], 5.0);
    EXPECT_EQ(x[2], 6.0);
  }
  for (std::int32_t n : {0, -1}) {
    double x[2] = {1.5, 2.5};
    const std::int32_t one = 1;
    GetParam().scal(&n, &alpha, x, &one);
    EXPECT_EQ(x[0], 1.5);
    EXPECT_EQ(x[1], 2.5);
  }
}

TEST_P(Dscal32, AlphaZeroStillMultiplies) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 20 also reaches the sixteen-element step, 3 does not.
  for (std::int32_t n : {3, 20}) {
    Buffer b(n, 0);
    b.x[0] = nan;
    b.x[1] = -3.0;
    b.x[2] = std::numeric_limits<double>::infinity();
    const double zero = 0.0;
    const std::int32_t one = 1;
    GetParam().scal(&n, &zero, b.x, &one);
    EXPECT_TRUE(std::isnan(b.x[0]));
    // Filling with +0.0 would pass an == check here, hence the bit comparison.
    EXPECT_TRUE(same(b.x[1], -0.0));
    EXPECT_TRUE(std::isnan(b.x[2]));
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, Dscal32, ::testing::ValuesIn(kSets),
                         [](const ::testing::TestParamInfo<Set>& i) { return std::string(i.param.name); });

}  // namespace
