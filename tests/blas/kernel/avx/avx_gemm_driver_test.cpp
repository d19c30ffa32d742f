// The blocked descriptor driver over the avx descriptor: every loop order
// against a plain reference, at block boundaries, with the beta and alpha
// cases, and without a buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/blas/kernel/avx/avx_gemm_test.h"
#include "tests/blas/models/gemm_reference.h"
#include "tests/blas/models/vendor_gemm_problem.h"
#include "support/no_memory.h"

namespace {

using gemm_reference::c_block;
using gemm_reference::expect_product;
using gemm_reference::operand;
using gemm_reference::transposed;
using zmt_test::kNaN;
using zmt_test::same_bits;

// For the caller-packed orders kb must cover the whole of k, because the packed operand handed to
// the driver is a single depth block.
struct blocks {
  zmt_int mb, nb, kb;  // 0, 0, 0: chosen by the descriptor
};

// One driver call of a given order. Orders 8, 32 and 64 get their packed
// operands from the set's packers, as a threaded caller would make them;
// order 64 also needs C scaled by the caller.
int run_order(int version, const char* ta, const char* tb, zmt_int m, zmt_int n, zmt_int k,
              double alpha, operand& a, operand& b, double beta, c_block& c, blocks blk,
              gemm_kernel_desc* out_desc = nullptr) {
  gemm_kernel_desc d = avx_gemm::fresh_desc();
  zmt_blas_avx_dgemm_set_blks_size(blk.mb, blk.nb, blk.kb, &d);
  const double* pa = a.v.data();
  const double* pb = b.v.data();
  const zmt_int* lda = &a.ld;
  const zmt_int* ldb = &b.ld;
  zmt_test::buffer abuf(static_cast<std::size_t>(m * k + 64)), bbuf(static_cast<std::size_t>(k * n + 64));
  // Alpha goes to the packer of A, while the packer of B gets null in its place. Order 32 packs B
  // alone, so there alpha reaches the computation only through the driver call.
  if (version == 8 || version == 64) {
    (transposed(ta) ? d.copyat : d.copyan)(&m, &k, a.v.data(), &a.ld, abuf.at(0), nullptr, &alpha);
    pa = abuf.at(0);
    // The driver gets the address of the descriptor's own field, not a copy, so it sees the value
    // the field holds at the moment it is read. The descriptor therefore has to live until the
    // call returns.
    lda = &d.a_panel_distance;
  }
  if (version == 32 || version == 64) {
    (transposed(tb) ? d.copybt : d.copybn)(&k, &n, b.v.data(), &b.ld, bbuf.at(0), nullptr, nullptr);
    pb = bbuf.at(0);
    ldb = &d.b_panel_distance;
  }
  double beta_in = beta;
  // With beta -2.5, C is scaled here and the driver is told 1, so the factor is applied once. NaN
  // differs from both 0 and 1 and is scaled here too; 0 and 1 pass through unchanged.
  if (version == 64 && beta != 0.0 && beta != 1.0) {
    zmt_blas_avx_dgemm_mscale(&m, &n, &beta, c.v.data(), &c.ld);
    beta_in = 1.0;
  }
  // The result is 0 when the product was computed and 1 when the driver refused; the tests below
  // rely on both values.
  const int r = zmt_blas_avx_xdgemm_par(ta, tb, &m, &n, &k, &alpha, pa, lda, pb, ldb, &beta_in,
                                        c.v.data(), &c.ld, version, &d, 1, 1);
  if (out_desc) *out_desc = d;
  return r;
}

std::string label(int v, const char* ta, const char* tb, zmt_int m, zmt_int n, zmt_int k, double beta) {
  return "version " + std::to_string(v) + " " + ta + tb + " m" + std::to_string(m) + " n" +
         std::to_string(n) + " k" + std::to_string(k) + " beta " + std::to_string(beta);
}

TEST(AvxDescDriver, EveryOrderMatchesTheReferenceAcrossBlockBoundaries) {
  AVX_OR_SKIP();
  // Small preset blocks put every boundary in reach: n > nb, m > mb, a
  // short last depth block (45 = 2*20 + 5), strips of 8, 4, 2, 1 rows.
  struct shape {
    zmt_int m, n, k;
    blocks blk;
  };
  // The sizes do not divide by their presets: 37 = 2 * 16 + 5, 19 = 2 * 8 + 3, 9 = 2 * 4 + 1. The
  // 15 rows split into 8 + 4 + 2 + 1, one strip of each height.
  const shape shapes[] = {{37, 19, 45, {16, 8, 20}}, {15, 7, 9, {8, 4, 4}}, {9, 5, 300, {0, 0, 0}},
                          {23, 30, 20, {0, 0, 0}}};
  const double betas[] = {0.0, 1.0, -2.5, kNaN};
  int salt = 0;
  for (int version : {128, 256, 2, 8, 32, 64})
    for (const shape& s : shapes)
      for (const auto& letters : gemm_reference::kLetterPairs)
        for (double beta : betas) {
          // The caller-packed orders compute one depth block.
          const bool one_block = version == 8 || version == 32 || version == 64;
          blocks blk = s.blk;
          // All three blocks are preset so that kb equals k. Left at 0, a k of 300 would be halved
          // by the descriptor, and the operand packed in one piece would no longer match the loop.
          if (one_block) blk = {s.blk.mb ? s.blk.mb : 5000, s.blk.nb ? s.blk.nb : 256, s.k};
          ++salt;
          operand a(s.m, s.k, transposed(letters[0]), 2, salt);
          operand b(s.k, s.n, transposed(letters[1]), 1, salt + 1);
          c_block in(s.m, s.n, salt + 2);
          // NaN times 0 is still NaN, so a driver that multiplies C by beta 0 instead of
          // overwriting it leaves NaN in the result.
          if (beta == 0.0)
            for (zmt_int j = 0; j < s.n; ++j)
              for (zmt_int i = 0; i < s.m; ++i) in.at(i, j) = kNaN;
          c_block out = in;
          // Salt grows by one per beta and there are four betas, so 0 and -2.5 run with alpha 1.5,
          // and 1 and NaN with -0.75.
          const double alpha = salt % 2 ? 1.5 : -0.75;
          const std::string what = label(version, letters[0], letters[1], s.m, s.n, s.k, beta);
          ASSERT_EQ(run_order(version, letters[0], letters[1], s.m, s.n, s.k, alpha, a, b, beta, out, blk), 0)
              << what;
          expect_product(alpha, a, b, beta, in, out, what);
          // expect_product records a failure without leaving the test, so this stops at the first
          // bad case instead of repeating the message for the remaining ones.
          if (HasFailure()) return;
        }
}

TEST(AvxDescDriver, SetChosenOrderAndBlocksOverEdgeAndLargeSizes) {
  AVX_OR_SKIP();
  // Version 0 asks the set (order 128) and the descriptor chooses the
  // blocks: k 301 gives depth blocks 150, 150, 1; m 5001 two row blocks;
  // n 257 two column blocks; k 1 and sizes below the minima the unpacked
  // routine.
  struct shape {
    zmt_int m, n, k;
  };
  const shape shapes[] = {{1, 1, 1},   {2, 3, 2},    {7, 4, 63},  {9, 5, 64},  {2, 257, 1},
                          {513, 3, 257}, {9, 257, 301}, {5001, 4, 63}, {513, 1000, 2}};
  int salt = 100;
  for (const shape& s : shapes)
    for (const char* letters : {"NN", "TT", "NT"})
      for (double beta : {0.0, -2.5}) {
        const char ta[2] = {letters[0], 0}, tb[2] = {letters[1], 0};
        ++salt;
        operand a(s.m, s.k, transposed(ta), 1, salt), b(s.k, s.n, transposed(tb), 2, salt + 1);
        c_block in(s.m, s.n, salt + 2);
        // The last element belongs to the last row block and the last column block, so with m 5001
        // or n 257 the clearing for beta 0 has to reach the short final block.
        if (beta == 0.0) in.at(s.m - 1, s.n - 1) = kNaN;
        c_block out = in;
        const std::string what = label(0, ta, tb, s.m, s.n, s.k, beta);
        ASSERT_EQ(run_order(0, ta, tb, s.m, s.n, s.k, 1.25, a, b, beta, out, {0, 0, 0}), 0) << what;
        expect_product(1.25, a, b, beta, in, out, what);
        if (HasFailure()) return;
      }
}

TEST(AvxDescDriver, AlphaZeroScalesOnlyAndEmptyShapesTouchNothing) {
  AVX_OR_SKIP();
  // Order 64 is not in this list: for it run_order itself would scale C by 3 before the driver is
  // called.
  for (int version : {128, 256, 2, 8, 32})
    for (double beta : {0.0, 1.0, 3.0}) {
      operand a(10, 6, false, 0, 1), b(6, 7, false, 0, 2);
      // Zero times infinity is NaN, so a single product formed from this element would spoil row 3
      // of C.
      a.at(3, 2) = zmt_test::kInf;  // never multiplied
      c_block in(10, 7, 3);
      if (beta == 0.0) in.at(0, 0) = kNaN;
      c_block out = in;
      ASSERT_EQ(run_order(version, "N", "N", 10, 7, 6, 0.0, a, b, beta, out, {0, 0, 0}), 0);
      for (zmt_int j = 0; j < 7; ++j)
        for (zmt_int i = 0; i < 10; ++i) {
          // The comparison is by bits, so beta 0 must store a plain +0.0; multiplying a negative
          // element by 0 would give -0.0 and fail.
          const double want = beta == 0.0 ? 0.0 : beta * in.at(i, j);
          ASSERT_TRUE(same_bits(out.at(i, j), want)) << "version " << version << " beta " << beta;
        }
    }
  for (auto [m, n] : {std::pair<zmt_int, zmt_int>{0, 5}, {5, 0}}) {
    operand a(5, 3, false, 0, 1), b(3, 5, false, 0, 2);
    // C has 5 by 5 real elements although m or n is 0, so a stray write lands in storage that the
    // loop below compares.
    c_block in(5, 5, 4), out = in;
    // This descriptor is all zero and has no kernel or packer set, so the driver has to return for
    // an empty shape before it uses any of them.
    gemm_kernel_desc d{};
    const double alpha = 1.0, beta = 0.0;
    const zmt_int k = 3;
    EXPECT_EQ(zmt_blas_avx_xdgemm_par("N", "N", &m, &n, &k, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld, &beta,
                                      out.v.data(), &out.ld, 128, &d, 1, 1), 0);
    EXPECT_EQ(d.mb + d.nb + d.kb, 0) << "the descriptor was touched";
    for (std::size_t i = 0; i < in.v.size(); ++i) ASSERT_TRUE(same_bits(in.v[i], out.v[i]));
  }
}

TEST(AvxDescDriver, OtherVersionsAreRefusedUntouched) {
  AVX_OR_SKIP();
  for (int version : {3, 1, 512, -128}) {
    operand a(9, 4, false, 0, 1), b(4, 5, false, 0, 2);
    c_block in(9, 5, 3), out = in;
    // Beta 0 makes an early mistake visible: a driver that cleared C before checking the version
    // would change the stored values.
    EXPECT_EQ(run_order(version, "N", "N", 9, 5, 4, 1.0, a, b, 0.0, out, {0, 0, 0}), 1) << version;
    for (std::size_t i = 0; i < in.v.size(); ++i) ASSERT_TRUE(same_bits(in.v[i], out.v[i])) << version;
  }
}

TEST(AvxDescDriver, WithoutABufferSelfPackingOrdersStillComputeAndCallerPackedOnesLeaveC) {
  AVX_OR_SKIP();
  for (int version : {128, 256, 2, 8, 32, 64})
    for (double beta : {0.0, -2.5}) {
      operand a(21, 11, true, 1, 5), b(11, 9, false, 1, 6);
      c_block in(21, 9, 7), out = in;
      // A new recorder for each call, so the count checked below belongs to one driver call and
      // does not add up over the loop.
      vendor_test::ReportRecorder reports;
      testing::internal::CaptureStderr();
      int r;
      {
        // The guard covers the whole of run_order and ends with this block, before the captured
        // output is fetched and the checks build their strings.
        zmt_test::NoMemory no_memory;
        r = run_order(version, "T", "N", 21, 9, 11, 0.5, a, b, beta, out, {0, 0, 11});
      }
      const std::string printed = testing::internal::GetCapturedStderr();
      EXPECT_EQ(printed, "");
      // The earlier release reports the refusal once, under the set's name.
      EXPECT_EQ(reports.seen(), std::vector<std::string>(ZMT_PREV_RELEASE ? 1 : 0, "xgemm 1089"));
      const std::string what = "version " + std::to_string(version) + " beta " + std::to_string(beta);
      if (version == 8 || version == 32 || version == 64) {
        EXPECT_EQ(r, 1) << what;
        // Order 64's caller scaled C itself before the call.
        if (version == 64) continue;
        for (std::size_t i = 0; i < in.v.size(); ++i) ASSERT_TRUE(same_bits(in.v[i], out.v[i])) << what;
      } else {
        EXPECT_EQ(r, 0) << what;
        // The reference starts from C as it was before the call, so a fallback that applied beta
        // again after the refused buffer would show: -2.5 twice gives 6.25.
        expect_product(0.5, a, b, beta, in, out, what);
      }
    }
}

TEST(AvxDescDriver, BlocksAndBuffersOfAThousandCube) {
  AVX_OR_SKIP();
  gemm_kernel_desc d = avx_gemm::fresh_desc();
  const zmt_int n = 1000;
  d.get_blks_size(&n, &n, &n, &d);
  // 1000 is already a multiple of 8 and below 5000, so mb keeps it, while nb and kb stop at their
  // cap of 256.
  EXPECT_EQ(d.mb, 1000);
  EXPECT_EQ(d.nb, 256);
  EXPECT_EQ(d.kb, 256);
  ASSERT_EQ(d.get_bufs_size(100, 107, &n, &n, &n, &d), 0);
  // The dimensions exceed the blocks, so the blocks set the sizes: 2048512 bytes for A, 524800 for
  // B and 33280 for the extension, each with its 512 spare bytes.
  EXPECT_EQ(d.a_buffer_size, 8 * 1000 * 256 + 512);
  EXPECT_EQ(d.b_buffer_size, 8 * 256 * 256 + 512);
  EXPECT_EQ(d.ext_buffer_size, 8 * 256 * 4 * 4 + 512);
}

}  // namespace
