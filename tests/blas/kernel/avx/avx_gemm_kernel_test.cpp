// The avx set's packers and packed kernels against scalar models of the
// packed layouts and of each element's order of summation, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/blas/kernel/avx/avx_gemm_test.h"
#include "support/guarded_block.h"
#include "support/spread_values.h"

namespace {

using avx_gemm::packed_model;
using zmt_test::hashed_value;
using zmt_test::kNaN;
using zmt_test::same_bits;
using zmt_test::spread_value;

// Packs small matrices with the avx packers and runs the packed kernels on them, comparing results
// bit for bit with scalar models. In the packer tests, source() builds the input, packed_model
// lays out the expected block and packed_out holds and checks the real one. In the kernel tests,
// packed_pair packs its operands with those same packers, so a broken packer also shows up there,
// and its model() recomputes single elements of C. Cells filled with kGuard must keep that value
// unless the routine under test is meant to write them.
constexpr double kGuard = -777.25;

// A packer's output in an aligned buffer with guard cells after it.
struct packed_out {
  zmt_test::buffer buf;
  std::size_t size;
  explicit packed_out(std::size_t n) : buf(n + 64), size(n) {
    // The block itself is filled as well as the 32 cells after it, so a value the packer forgets
    // to write reads as kGuard and fails the comparison.
    for (std::size_t i = 0; i < n + 32; ++i) buf.at(0)[i] = kGuard;
  }
  double* data() { return buf.at(0); }
  // The ASSERT macros return from this function only, so callers have to test HasFatalFailure() to
  // stop their own loops.
  void expect(const std::vector<double>& want, const std::string& what) {
    ASSERT_EQ(want.size(), size) << what;
    for (std::size_t i = 0; i < size; ++i)
      ASSERT_TRUE(same_bits(data()[i], want[i])) << what << " packed value " << i;
    for (std::size_t i = size; i < size + 32; ++i)
      ASSERT_TRUE(same_bits(data()[i], kGuard)) << what << " wrote past the block at " << i;
  }
};

// Source matrix rows x cols (column-major, ld = rows + 3) of hashed values.
std::vector<double> source(zmt_int rows, zmt_int cols, int salt) {
  // The three padding cells under each column stay NaN, so a packer that steps by the wrong
  // leading dimension copies a NaN and fails. The hash index i * 37 + j is different for each
  // element as long as cols is at most 37.
  std::vector<double> v(static_cast<std::size_t>((rows + 3) * cols), kNaN);
  for (zmt_int j = 0; j < cols; ++j)
    for (zmt_int i = 0; i < rows; ++i) v[i + j * (rows + 3)] = hashed_value(i * 37 + j, salt);
  return v;
}

// Row counts are chosen for their strips: 16 is two full strips, 15 cuts into 8, 4, 2, 1 and 23
// into 8, 8, 4, 2, 1. The transposed copy t lets one expected block serve both packers.
TEST(AvxPack, ACopiesCutRowsIntoStripsOf8421AndScaleEveryValue) {
  AVX_OR_SKIP();
  for (zmt_int m : {1, 2, 3, 7, 8, 13, 15, 16, 17, 23})
    for (zmt_int k : {1, 2, 5, 8, 9, 12})
      for (double alpha : {1.0, -1.0, 0.375}) {
        const std::string what = "m" + std::to_string(m) + " k" + std::to_string(k) +
                                 " alpha " + std::to_string(alpha);
        // Column-major op(A) and its stored transpose hold the same values.
        const zmt_int lda = m + 3, ldt = k + 3;
        std::vector<double> a = source(m, k, 1), t(static_cast<std::size_t>(ldt * m), kNaN);
        for (zmt_int i = 0; i < m; ++i)
          for (zmt_int p = 0; p < k; ++p) t[p + i * ldt] = a[i + p * lda];
        a[0] = 0.0;  // alpha -1 must give -0
        t[0] = 0.0;
        // The lambda reads a by reference, so the model has to be built after a[0] is zeroed.
        const auto want = packed_model(m, k, 8, [&](zmt_int i, zmt_int p) { return alpha * a[i + p * lda]; });
        packed_out n_out(want.size()), t_out(want.size());
        zmt_blas_avx_dgemm_copyan(&m, &k, a.data(), &lda, n_out.data(), nullptr, &alpha);
        zmt_blas_avx_dgemm_copyat(&m, &k, t.data(), &ldt, t_out.data(), nullptr, &alpha);
        n_out.expect(want, "copyan " + what);
        t_out.expect(want, "copyat " + what);
        // The first packed cell is element (0,0), so it must be -1.0 * 0.0 = -0. Negating by
        // subtracting from zero would give +0 here.
        if (alpha == -1.0) {
          EXPECT_TRUE(std::signbit(n_out.data()[0])) << what;
        }
        if (HasFatalFailure()) return;
      }
}

TEST(AvxPack, BCopiesCutColumnsIntoStripsOf421Unscaled) {
  AVX_OR_SKIP();
  // n = 1 with k = 12 and 13 is the single column copied whole.
  for (zmt_int n : {1, 2, 3, 4, 7, 9, 12})
    for (zmt_int k : {1, 3, 4, 5, 12, 13})
      for (const char* letter : {"N", "T"}) {
        const bool trans = *letter == 'T';
        // Must agree with source(), which uses rows + 3: the stored matrix has n rows when
        // transposed and k rows otherwise.
        const zmt_int ld = trans ? n + 3 : k + 3;
        std::vector<double> b = trans ? source(n, k, 2) : source(k, n, 2);
        const auto value = [&](zmt_int j, zmt_int p) { return trans ? b[j + p * ld] : b[p + j * ld]; };
        // Columns are cut by the same rule as rows but from width 4, so n = 7 gives strips of 4, 2
        // and 1.
        const auto want = packed_model(n, k, 4, value);
        packed_out out(want.size());
        const double minus_one = -1.0;  // read by nobody
        (trans ? zmt_blas_avx_dgemm_copybt : zmt_blas_avx_dgemm_copybn)(&k, &n, b.data(), &ld, out.data(),
                                                                       nullptr, &minus_one);
        out.expect(want, std::string("copyb") + letter + " n" + std::to_string(n) + " k" + std::to_string(k));
        if (HasFatalFailure()) return;
      }
}

// These packers cut panels of 4 and fill them up with zeros instead of using narrower strips. A
// refusal is a return of 1 with the destination untouched, while 0 means the block was packed.
TEST(AvxPack, ExtensionPackersFillTheDepthAndRefuseOtherLayouts) {
  AVX_OR_SKIP();
  const zmt_int m = 6, k = 5, lda = 9, stride = 40;
  std::vector<double> a = source(m, k, 3);
  std::vector<double> out(200, kGuard);
  double* dst = out.data();
  EXPECT_EQ(zmt_blas_avx_dgemm_copya_ext(4095, "N", nullptr, nullptr, nullptr, &m, &k, a.data(), &lda, &dst, &stride), 1);
  for (double v : out) ASSERT_TRUE(same_bits(v, kGuard));
  EXPECT_EQ(zmt_blas_avx_dgemm_copya_ext(4096, "n", nullptr, nullptr, nullptr, &m, &k, a.data(), &lda, &dst, &stride), 0);
  // Six rows make two panels, the second with rows 4 and 5 and two rows of zeros, and depth 5 is
  // filled up to 8. Panels start stride values apart: A(5,2) has q = 1, r = 1, p = 2 and lies at
  // 40 + 8 + 1 = 49.
  for (zmt_int q = 0; q < 2; ++q)
    for (zmt_int p = 0; p < 8; ++p)
      for (zmt_int r = 0; r < 4; ++r) {
        const zmt_int i = 4 * q + r;
        const double want = (i < m && p < k) ? a[i + p * lda] : 0.0;
        EXPECT_TRUE(same_bits(out[q * stride + p * 4 + r], want)) << q << " " << p << " " << r;
      }
  // Complex B, conjugate transpose: 5 columns give one full 4-column panel
  // and one zero-filled one half a stride on.
  const zmt_int bk = 3, bn = 5, ldb = 2 * bn + 2, bstride = 64;
  std::vector<double> b(static_cast<std::size_t>(ldb * bk));
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = hashed_value(static_cast<zmt_int>(i), 4);
  for (double ar : {1.0, 2.0}) {
    std::vector<double> re(200, kGuard), im(200, kGuard);
    // Real and imaginary parts go to separate planes, although b holds them interleaved, which is
    // why ldb counts doubles.
    double* planes[2] = {re.data(), im.data()};
    const double alpha[2] = {ar, 0.0};
    ASSERT_EQ(zmt_blas_avx_dgemm_copyb_ext(4096, "C", nullptr, nullptr, nullptr, &bk, &bn, b.data(), &ldb, planes, &bstride, alpha), 0);
    for (zmt_int j = 0; j < 8; ++j)
      for (zmt_int p = 0; p < 4; ++p) {
        // Depth 3 is filled up to 4 and the second panel starts at 64 / 2 = 32, so column 4 at
        // depth 2 lies at 32 + 8 + 0 = 40.
        const zmt_int off = (j / 4) * (bstride / 2) + p * 4 + j % 4;
        double wr = 0.0, wi = 0.0;
        if (j < bn && p < bk) {
          const double br = b[2 * j + p * ldb], bi = b[2 * j + 1 + p * ldb];
          // With alpha one the conjugate is a plain copy and a sign flip. Otherwise the products
          // with the zero imaginary part of alpha stay in the formula, because they can decide the
          // sign of a zero result.
          wr = ar == 1.0 ? br : ar * br + 0.0 * bi;
          wi = ar == 1.0 ? -bi : 0.0 * br - ar * bi;
        }
        EXPECT_TRUE(same_bits(re[off], wr) && same_bits(im[off], wi)) << "alpha " << ar << " " << j << " " << p;
      }
  }
}

using kernel_fn = void (*)(const zmt_int*, const zmt_int*, const zmt_int*, const double*, const double*,
                           const double*, double*, zmt_int);

// Packed A (m x k, alpha already in) and B (k x n) of values over many
// binades (a wrong order of the sums shows in the bits), with a row of zeros
// in A and negative B so some sums are all -0 products.
struct packed_pair {
  zmt_int m, n, k;
  std::vector<double> a, b;  // op(A) column-major (ld m), op(B) (ld k)
  mutable zmt_test::buffer pa, pb;
  packed_pair(zmt_int m_, zmt_int n_, zmt_int k_)
      : m(m_), n(n_), k(k_), a(m_ * k_), b(k_ * n_), pa(m_ * k_ + 16), pb(k_ * n_ + 16) {
    for (zmt_int p = 0; p < k; ++p) {
      for (zmt_int i = 0; i < m; ++i) a[i + p * m] = i == 1 ? 0.0 : spread_value(i + 41 * p, 7);
      for (zmt_int j = 0; j < n; ++j) b[p + j * k] = -std::fabs(spread_value(p + 29 * j, 8));
    }
    const double one = 1.0;
    // Alpha is one here, so the packed values equal a and b and model() can work from the unpacked
    // copies. The B packer gets a null alpha because it does not scale.
    zmt_blas_avx_dgemm_copyan(&m, &k, a.data(), &m, pa.at(0), nullptr, &one);
    zmt_blas_avx_dgemm_copybn(&k, &n, b.data(), &k, pb.at(0), nullptr, nullptr);
  }
  double model(zmt_int i, zmt_int j, double c_old, bool overwrite) const {
    // Only tiles one column wide and under 8 rows high sum even and odd depths apart. In 15 x 7
    // that is column 6 with rows 8 to 14; in 24 x 13 no row qualifies, since all strips are 8
    // wide.
    const bool split = avx_gemm::strip_of(j, n, 4) == 1 && avx_gemm::strip_of(i, m, 8) < 8;
    return avx_gemm::kernel_element(k, &a[i], m, &b[j * k], 1, split, c_old, overwrite);
  }
};

TEST(AvxPackedKernel, EveryTileShapeMatchesTheSumOrderAndWritesOnlyTheBlock) {
  AVX_OR_SKIP();
  const struct {
    const char* name;
    kernel_fn fn;
    bool overwrite;
  } kernels[] = {{"kernel_0", zmt_blas_avx_dgemm_kernel_0, false},
                 {"kernel_0_b0", zmt_blas_avx_dgemm_kernel_0_b0, true},
                 {"kernel_1_0", zmt_blas_avx_dgemm_kernel_1_0, false},
                 {"kernel_1_0_b0", zmt_blas_avx_dgemm_kernel_1_0_b0, true}};
  // 15 x 7 runs all twelve tile shapes once; 24 x 13 several full tiles.
  for (auto [m, n] : {std::pair<zmt_int, zmt_int>{15, 7}, {24, 13}})
    for (zmt_int k : {1, 5, 63, 64, 256}) {
      packed_pair op(m, n, k);
      for (const auto& kern : kernels) {
        const std::string what = std::string(kern.name) + " m" + std::to_string(m) + " n" +
                                 std::to_string(n) + " k" + std::to_string(k);
        zmt_test::guarded_block c(m, n, kGuard);
        // Overwriting kernels start from NaN in C, so reading the old value would carry into the
        // result.
        for (zmt_int j = 0; j < n; ++j)
          for (zmt_int i = 0; i < m; ++i) c.at(i, j) = kern.overwrite ? kNaN : spread_value(i + 3 * j, 9);
        // Keeps the old values for the model. They are looked up by position in store, the same
        // index the loop below uses.
        const zmt_test::guarded_block before = c;
        // Alpha was applied when A was packed, so a kernel that used this argument would be off by
        // a factor of 5.
        const double ignored = 5.0;
        kern.fn(&op.m, &op.n, &op.k, &ignored, op.pa.at(0), op.pb.at(0), c.c, c.ldc);
        std::size_t written = 0;
        for (std::size_t s = 0; s < c.store.size(); ++s) {
          const double* p = c.store.data() + s;
          if (!c.inside(p)) {
            ASSERT_TRUE(same_bits(*p, kGuard)) << what << " wrote outside the block";
            continue;
          }
          ++written;
          // Turns the distance from the block's first element back into row and column, as columns
          // are ldc apart.
          const zmt_int off = p - c.c, i = off % c.ldc, j = off / c.ldc;
          const double old = before.store[s];
          ASSERT_TRUE(same_bits(*p, op.model(i, j, old, kern.overwrite)))
              << what << " (" << i << "," << j << ") got " << *p;
        }
        // Counts the cells compared, so the loop cannot pass by having skipped part of the block.
        EXPECT_EQ(written, static_cast<std::size_t>(m * n)) << what;
        if (kern.overwrite) {
          // Row 1 of A is zero and B is negative, so each product is -0. Starting the sum at +0
          // gives +0, while starting it at the first product would leave -0.
          EXPECT_FALSE(std::signbit(c.at(1, 0))) << what << ": -0 products sum to +0";
        }
      }
    }
}

TEST(AvxPackedKernel, EntryChoosesByDepthAndBetaOnly) {
  AVX_OR_SKIP();
  // beta -0 overwrites (C not read), beta 2 adds as 1; depth 63 and 64 take
  // the short-depth and the long-depth kernel, which agree bit for bit.
  for (zmt_int k : {63, 64})
    for (double beta : {-0.0, 2.0, kNaN}) {
      const zmt_int m = 9, n = 5, ldc = 12;
      packed_pair op(m, n, k);
      std::vector<double> c(ldc * n, kNaN), want = c;
      // -0.0 compares equal to zero, so C stays NaN for that beta, while a NaN beta compares
      // unequal and gets finite values to add to.
      if (beta != 0.0)
        for (std::size_t i = 0; i < c.size(); ++i) c[i] = want[i] = spread_value(static_cast<zmt_int>(i), 5);
      const double one = 1.0;
      // The letters are neither N nor T and unused pointers are null, so the entry must not depend
      // on them. The model adds the old C unscaled, so a beta of 2 or NaN must not be multiplied
      // in.
      zmt_blas_avx_dgemm_ker0("Q", "Q", &m, &n, &k, &one, op.pa.at(0), nullptr, op.pb.at(0), nullptr, &beta,
                              c.data(), &ldc, nullptr, 2);
      for (zmt_int j = 0; j < n; ++j)
        for (zmt_int i = 0; i < m; ++i)
          ASSERT_TRUE(same_bits(c[i + j * ldc], op.model(i, j, want[i + j * ldc], beta == 0.0)))
              << "k" << k << " beta " << beta << " (" << i << "," << j << ")";
    }
}

}  // namespace
