// Packing and SSE2 inner kernels of the baseline GEMM: packed layouts against
// a model of the format, kernel results bit for bit against a scalar model
// of their order of summation (from +0 in ascending depth, then + C once),
// whatever the alignment of C and the leading dimension.
#define ZMT_KSET def
#include "blas/kernel/def/def_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using idx = zmt_int;

// Values spread over many binades, so a different order of summation almost
// always changes the last bits.
std::vector<double> random_values(std::size_t count, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  std::uniform_int_distribution<int> expo(-12, 12);
  std::vector<double> v(count);
  for (auto& x : v) x = std::ldexp(mant(gen), expo(gen));
  return v;
}

std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// A distinctive NaN for cells that must stay untouched.
constexpr std::uint64_t kGuardBits = 0x7ff4dead0000beefULL;
double guard_value() {
  double g;
  std::memcpy(&g, &kGuardBits, sizeof g);
  return g;
}

// Storage whose first element lies at a chosen offset (0 or 8) modulo 16.
struct Placed {
  std::vector<double> store;
  double* p;
  Placed(std::size_t count, int mod16) : store(count + 8) {
    auto addr = reinterpret_cast<std::uintptr_t>(store.data());
    std::size_t skip = 0;
    while (((addr + 8 * skip) & 15) != static_cast<std::uintptr_t>(mod16)) ++skip;
    p = store.data() + skip;
  }
};

idx round4(idx k) { return (k + 3) / 4 * 4; }

// ---- packing --------------------------------------------------------------

// Expected packed A: pairs of rows of alpha*op(A), k-major, zero padding.
std::vector<double> model_packed_a(const std::vector<double>& a, idx lda, bool trans, idx m,
                                   idx k, double alpha) {
  const idx kp = round4(k);
  std::vector<double> p(static_cast<std::size_t>(m / 2 * 2 * kp), 0.0);
  for (idx q = 0; q < m / 2; ++q)
    for (idx s = 0; s < k; ++s)
      for (idx r = 0; r < 2; ++r) {
        const idx i = 2 * q + r;
        const double v = trans ? a[s + i * lda] : a[i + s * lda];
        p[2 * (q * kp + s) + r] = v * alpha;
      }
  return p;
}

// Expected packed B: 12-wide panels then one 8- or 4-wide tail, k-major.
std::vector<double> model_packed_b(const std::vector<double>& b, idx ldb, bool trans, idx k,
                                   idx n) {
  const idx kp = round4(k);
  const idx n12 = n / 12 * 12, rest = n - n12;
  const idx tail = rest >= 8 ? 8 : (rest >= 4 ? 4 : 0);
  std::vector<double> p(static_cast<std::size_t>((n12 + tail) * kp), 0.0);
  auto elem = [&](idx s, idx j) { return trans ? b[j + s * ldb] : b[s + j * ldb]; };
  for (idx c0 = 0; c0 < n12 + tail; c0 += 12) {
    const idx w = c0 < n12 ? 12 : tail;
    for (idx s = 0; s < k; ++s)
      for (idx j = 0; j < w; ++j) p[c0 * kp + w * s + j] = elem(s, c0 + j);
  }
  return p;
}

struct PackCase {
  idx rows, cols;  // m x k for A; k x n for B
};

class DefGemmPackA : public ::testing::TestWithParam<PackCase> {};

TEST_P(DefGemmPackA, MatchesFormatForEverySourceAlignment) {
  const auto [m, k] = GetParam();
  const double alpha = -1.7;
  for (bool trans : {false, true}) {
    const idx lda = (trans ? k : m) + 3;
    const idx stored_cols = trans ? m : k;
    const auto src = random_values(static_cast<std::size_t>(lda * stored_cols), 11);
    const auto expect = model_packed_a(src, lda, trans, m, k, alpha);
    for (int mod : {0, 8}) {
      Placed a(src.size(), mod);
      std::copy(src.begin(), src.end(), a.p);
      std::vector<double> dst(expect.size() + 16, guard_value());
      (trans ? zmt_blas_def_dgemm_copyat : zmt_blas_def_dgemm_copyan)(&m, &k, a.p, &lda,
                                                                       dst.data(), &alpha);
      for (std::size_t i = 0; i < expect.size(); ++i)
        ASSERT_EQ(bits(dst[i]), bits(expect[i])) << "trans " << trans << " mod " << mod << " at " << i;
      for (std::size_t i = expect.size(); i < dst.size(); ++i)
        ASSERT_EQ(bits(dst[i]), kGuardBits) << "wrote past the packed block at " << i;
    }
  }
}

// (5, 6): two pairs with two zero steps each, row 4 not packed; k = 4 no
// padding; k = 1 three zero steps.
INSTANTIATE_TEST_SUITE_P(Shapes, DefGemmPackA,
                         ::testing::Values(PackCase{5, 6}, PackCase{4, 4}, PackCase{2, 1},
                                           PackCase{8, 3}, PackCase{7, 9}));

class DefGemmPackB : public ::testing::TestWithParam<PackCase> {};

TEST_P(DefGemmPackB, MatchesFormatForEverySourceAlignment) {
  const auto [k, n] = GetParam();
  const idx zero = 0;
  for (bool trans : {false, true}) {
    const idx ldb = (trans ? n : k) + 1;
    const idx stored_cols = trans ? k : n;
    const auto src = random_values(static_cast<std::size_t>(ldb * stored_cols), 12);
    const auto expect = model_packed_b(src, ldb, trans, k, n);
    for (int mod : {0, 8}) {
      Placed b(src.size(), mod);
      std::copy(src.begin(), src.end(), b.p);
      std::vector<double> dst(expect.size() + 16, guard_value());
      (trans ? zmt_blas_def_dgemm_copybt : zmt_blas_def_dgemm_copybn)(&k, &n, b.p, &ldb,
                                                                       dst.data(), &zero);
      for (std::size_t i = 0; i < expect.size(); ++i)
        ASSERT_EQ(bits(dst[i]), bits(expect[i])) << "trans " << trans << " mod " << mod << " at " << i;
      for (std::size_t i = expect.size(); i < dst.size(); ++i)
        ASSERT_EQ(bits(dst[i]), kGuardBits) << "wrote past the packed block at " << i;
    }
  }
}

// n = 16: 12 + 4-wide tail; 20: 12 + 8; 8 and 4: tail only; 23: columns
// 20-22 not packed; 24: two full panels.
INSTANTIATE_TEST_SUITE_P(Shapes, DefGemmPackB,
                         ::testing::Values(PackCase{3, 16}, PackCase{4, 20}, PackCase{1, 8},
                                           PackCase{6, 4}, PackCase{5, 23}, PackCase{2, 24}));

// ---- inner kernels --------------------------------------------------------

struct KernelCase {
  idx m, n, kp;
};

// C(i,j) := (sum from +0 over t of PA(i,t)*PB(t,j)) + C(i,j).
void model_kernel(idx m, idx n, idx kp, const double* pa, const double* pb, double* c, idx ldc) {
  const idx n12 = n / 12 * 12;
  for (idx j = 0; j < n / 4 * 4; ++j) {
    idx c0, w;
    if (j < n12) {
      c0 = j / 12 * 12;
      w = 12;
    } else {
      c0 = n12;
      w = n - n12 >= 8 ? 8 : 4;
    }
    const double* panel = pb + c0 * kp;
    for (idx i = 0; i < m; ++i) {
      double s = +0.0;
      for (idx t = 0; t < kp; ++t) s = s + pa[2 * kp * (i / 2) + 2 * t + i % 2] * panel[w * t + (j - c0)];
      c[i + j * ldc] = s + c[i + j * ldc];
    }
  }
}

class DefGemmInner : public ::testing::TestWithParam<KernelCase> {};

TEST_P(DefGemmInner, BitwiseAsScalarModelForEveryPlacementOfC) {
  const auto [m, n, kp] = GetParam();
  const auto pa_src = random_values(static_cast<std::size_t>(m / 2 * 2 * kp + 2), 21);
  const auto pb_src = random_values(static_cast<std::size_t>(n * kp + 1), 22);
  alignas(16) static double pa[2 * 8 * 128 + 16];
  alignas(16) static double scratch[12 * 128 * 2];
  std::copy(pa_src.begin(), pa_src.end(), pa);
  // Packed B needs only 8-byte alignment: give it an odd placement.
  Placed pb(pb_src.size(), 8);
  std::copy(pb_src.begin(), pb_src.end(), pb.p);

  const idx zero = 0;
  alignas(16) const double beta_pair[2] = {0.5, 0.5};
  for (idx ldc : {m + 4, m + 5}) {
    for (int mod : {0, 8}) {
      // Guard rows around the block and guard columns after it.
      const idx rows = ldc, cols = n + 2;
      Placed c(static_cast<std::size_t>(rows * cols + 2), mod);
      double* c0 = c.p + 1;  // block starts one element in: a guard above it
      std::fill(c.p, c.p + rows * cols + 2, guard_value());
      const auto start = random_values(static_cast<std::size_t>(rows * cols), 23);
      for (idx j = 0; j < n; ++j)
        for (idx i = 0; i < m; ++i) c0[i + j * ldc] = start[i + j * ldc];
      std::vector<double> expect(c.p, c.p + rows * cols + 2);
      model_kernel(m, n, kp, pa, pb.p, expect.data() + 1, ldc);

      for (auto* kernel : {zmt_blas_def_dgemm_inner, zmt_blas_def_dgemm_inner_general}) {
        if (kernel == zmt_blas_def_dgemm_inner_general && kp != 128) continue;
        std::vector<double> got_store(c.p, c.p + rows * cols + 2);
        // Run on a fresh copy placed like the original.
        for (idx j = 0; j < n; ++j)
          for (idx i = 0; i < m; ++i) c0[i + j * ldc] = start[i + j * ldc];
        kernel(&m, &n, &kp, pa, pb.p, &zero, c0, &ldc, scratch, beta_pair);
        for (idx e = 0; e < rows * cols + 2; ++e)
          ASSERT_EQ(bits(c.p[e]), bits(expect[e]))
              << "m " << m << " n " << n << " kp " << kp << " ldc " << ldc << " C mod16 "
              << ((mod + 8) % 16) << " element " << e - 1
              << (kernel == zmt_blas_def_dgemm_inner ? " (inner)" : " (inner_general)");
      }
    }
  }
}

// Depths: one group, 31 groups, all 32 (also through the kernel without
// depth tests). Widths 4, 8, 12, 12+4, 12+8, 12+12. m = 0 touches no C.
INSTANTIATE_TEST_SUITE_P(
    Shapes, DefGemmInner,
    ::testing::Values(KernelCase{2, 4, 4}, KernelCase{6, 8, 124}, KernelCase{4, 12, 128},
                      KernelCase{8, 16, 128}, KernelCase{2, 20, 8}, KernelCase{6, 24, 64},
                      KernelCase{0, 12, 16}, KernelCase{4, 3, 16}));

TEST(DefGemmInner, PaddedDepthAddsNothing) {
  // A real depth of 3 packed to 4: the zero step changes no bit of the sum.
  const idx m = 4, n = 12, k = 3, kp = 4, lda = 4, ldb = 3, ldc = 4, zero = 0;
  const auto a = random_values(static_cast<std::size_t>(lda * k), 31);
  const auto b = random_values(static_cast<std::size_t>(ldb * n), 32);
  const double one = 1.0;
  alignas(16) double pa[2 * 2 * 4];
  alignas(16) double pb[12 * 4];
  alignas(16) double scratch[12 * 4 * 2];
  zmt_blas_def_dgemm_copyan(&m, &k, a.data(), &lda, pa, &one);
  zmt_blas_def_dgemm_copybn(&k, &n, b.data(), &ldb, pb, &zero);
  std::vector<double> c(static_cast<std::size_t>(ldc * n), 0.25);
  std::vector<double> expect = c;
  for (idx j = 0; j < n; ++j)
    for (idx i = 0; i < m; ++i) {
      double s = +0.0;
      for (idx t = 0; t < k; ++t) s = s + a[i + t * lda] * b[t + j * ldb];
      expect[i + j * ldc] = s + expect[i + j * ldc];
    }
  alignas(16) const double beta_pair[2] = {1.0, 1.0};
  zmt_blas_def_dgemm_inner(&m, &n, &kp, pa, pb, &zero, c.data(), &ldc, scratch, beta_pair);
  for (std::size_t e = 0; e < c.size(); ++e) EXPECT_EQ(bits(c[e]), bits(expect[e])) << e;
}

}  // namespace
