// The sx set's blocked GEMM driver under both descriptors: every kernel
// version against a plain reference (the caller-packed operands of versions
// 8, 16, 32 and 64 packed by the set's own packers), its beta and alpha
// steps, the minimum sizes, blocks that do not divide the shape, refused
// versions, and a work buffer that cannot be had.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/blas/models/gemm_reference.h"
#include "tests/blas/models/vendor_gemm_problem.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/no_memory.h"

#include "blas/kernel/sx/sx_gemm.h"
#include "tests/blas/kernel/common/desc/desc_run.h"

ZMT_KSET_DECLARE_SET(sx)

namespace {

using gemm_reference::c_block;
using gemm_reference::expect_product;
using gemm_reference::operand;
using gemm_reference::transposed;
using zmt_test::kNaN;
using zmt_test::same_bits;

#define SX_NEEDS_SSSE3() \
  if (!zmt_test::host_cpu().ssse3) GTEST_SKIP() << "this processor lacks SSSE3"

gemm_kernel_desc desc_of(int entry) { return desc_run::desc_of(zmt_sx_d_all_gemm_ker, entry); }

struct blocks {
  zmt_int mb, nb, kb;  // 0: the descriptor's choice
};

int run_version(int entry, int version, const char* ta, const char* tb, zmt_int m, zmt_int n,
                zmt_int k, double alpha, operand& a, operand& b, double beta, c_block& c,
                blocks blk) {
  gemm_kernel_desc d = desc_of(entry);
  zmt_blas_sx_dgemm_set_blks_size(blk.mb, blk.nb, blk.kb, &d);
  return desc_run::run_version(d, zmt_blas_sx_xdgemm_par, zmt_blas_sx_dgemm_mscale, version, ta,
                               tb, m, n, k, alpha, a, b, beta, c);
}

std::string label(int entry, int v, const char* ta, const char* tb, zmt_int m, zmt_int n,
                  zmt_int k, double beta) {
  return std::string(entry ? "qtw" : "plain") + " version " + std::to_string(v) + " " + ta + tb +
         " m" + std::to_string(m) + " n" + std::to_string(n) + " k" + std::to_string(k) +
         " beta " + std::to_string(beta);
}

bool caller_packed(int v) { return v == 8 || v == 16 || v == 32 || v == 64; }

TEST(SxGemmDriver, EveryVersionMatchesTheReferenceUnderBothDescriptors) {
  SX_NEEDS_SSSE3();
  // Small blocks so that every order crosses row, column and depth blocks,
  // with partial blocks at each end; the caller-packed orders keep k <= kb.
  int salt = 0;
  for (int entry : {0, 1})
    for (int version : {2, 4, 8, 16, 32, 64, 128, 256})
      for (const auto& t : gemm_reference::kLetterPairs)
        for (double beta : {0.0, 1.0, -2.5}) {
          const blocks blk{12, 8, 20};
          const zmt_int m = 29, n = 19, k = caller_packed(version) ? 17 : 47;
          ++salt;
          operand a(m, k, transposed(t[0]), 1, salt), b(k, n, transposed(t[1]), 2, salt + 1);
          c_block in(m, n, salt + 2);
          if (beta == 0.0) in.at(3, 4) = kNaN;
          c_block out = in;
          const int r = run_version(entry, version, t[0], t[1], m, n, k, 0.75, a, b, beta, out, blk);
          const std::string what = label(entry, version, t[0], t[1], m, n, k, beta);
          ASSERT_EQ(r, 0) << what;
          expect_product(0.75, a, b, beta, in, out, what);
          if (HasFailure()) return;
        }
}

TEST(SxGemmDriver, SetChosenVersionAndBlocksAtTheirEdges) {
  SX_NEEDS_SSSE3();
  // 128 and 256 with several row (column) blocks and a short last depth
  // block: the strips packed during the first block sit at whole panel
  // distances, where the later blocks read them.
  struct Case {
    int version;
    zmt_int m, n, k;
    blocks blk;
  };
  const Case cases[] = {{128, 37, 30, 45, {16, 12, 20}}, {256, 37, 30, 45, {16, 12, 20}},
                        {128, 40, 9, 45, {8, 12, 20}},   {256, 9, 40, 45, {12, 8, 20}},
                        {0, 45, 33, 61, {0, 0, 0}},      {2, 23, 21, 2 * 20 + 1, {0, 0, 20}}};
  int salt = 50;
  for (int entry : {0, 1})
    for (const Case& c : cases)
      for (double beta : {0.0, 0.5}) {
        ++salt;
        operand a(c.m, c.k, false, 3, salt), b(c.k, c.n, true, 1, salt + 1);
        c_block in(c.m, c.n, salt + 2);
        if (beta == 0.0)
          for (zmt_int j = 0; j < c.n; ++j) in.at(j % c.m, j) = kNaN;
        c_block out = in;
        const std::string what = label(entry, c.version, "N", "T", c.m, c.n, c.k, beta);
        ASSERT_EQ(run_version(entry, c.version, "N", "T", c.m, c.n, c.k, -1.25, a, b, beta, out,
                              c.blk),
                  0)
            << what;
        expect_product(-1.25, a, b, beta, in, out, what);
        if (HasFailure()) return;
      }
}

TEST(SxGemmDriver, VersionZeroFollowsTheFourMebibyteRule) {
  struct Case {
    zmt_int n, k;
    int version;
  };
  // kb 152 for k = 300 (8*2100*152 below 4 MiB); kb 256 for k = 256.
  const Case cases[] = {{2100, 300, 4}, {4000, 256, 2}, {1000, 256, 4}, {2048, 256, 4},
                        {2049, 256, 2}};
  for (const Case& c : cases) {
    gemm_kernel_desc d = desc_of(0);
    const zmt_int m = 100;
    d.get_blks_size(&m, &c.n, &c.k, &d);
    EXPECT_EQ(zmt_blas_sx_dgemm_get_kernel_version(nullptr, nullptr, &m, &c.n, &c.k, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, &d),
              c.version)
        << "n " << c.n << " k " << c.k << " kb " << d.kb;
  }
}

TEST(SxGemmDriver, AlphaZeroAndOtherVersions) {
  SX_NEEDS_SSSE3();
  for (int entry : {0, 1}) {
    // alpha 0: C := beta*C (zeros over NaN for beta 0), operands unread.
    for (int version : {2, 4, 8, 16, 32, 128, 256})
      for (double beta : {0.0, 3.0}) {
        zmt_int m = 9, n = 6, k = 7;
        c_block c(m, n, 4);
        c.at(2, 2) = kNaN;
        c_block in = c;
        gemm_kernel_desc d = desc_of(entry);
        const double alpha = 0.0;
        ASSERT_EQ(zmt_blas_sx_xdgemm_par("N", "N", &m, &n, &k, &alpha, nullptr, &m, nullptr, &k,
                                         &beta, c.v.data(), &c.ld, version, &d, 1, 1),
                  0);
        for (zmt_int j = 0; j < n; ++j)
          for (zmt_int i = 0; i < m; ++i)
            ASSERT_TRUE(same_bits(c.at(i, j), beta == 0.0 ? 0.0 : in.at(i, j) * beta))
                << label(entry, version, "N", "N", m, n, k, beta) << " (" << i << "," << j << ")";
        c.expect_guards_kept("alpha 0");
      }
    // Versions outside the table: 1, C untouched.
    for (int version : {5, 1, 3, 512, -2}) {
      zmt_int m = 9, n = 6, k = 7;
      operand a(m, k, false, 0, 1), b(k, n, false, 0, 2);
      c_block c(m, n, 3);
      const c_block in = c;
      gemm_kernel_desc d = desc_of(entry);
      const double alpha = 1.0, beta = 0.0;
      EXPECT_EQ(zmt_blas_sx_xdgemm_par("N", "N", &m, &n, &k, &alpha, a.v.data(), &a.ld,
                                       b.v.data(), &b.ld, &beta, c.v.data(), &c.ld, version, &d,
                                       1, 1),
                1)
          << version;
      for (std::size_t i = 0; i < in.v.size(); ++i) ASSERT_TRUE(same_bits(in.v[i], c.v[i])) << version;
    }
  }
}

// 5 x 3 x 7 under version 4: the plain descriptor (minimum 2, 2, 2) runs
// the packed path, the qtw one (minimum 4, 4, 4) the unpacked GEMM.
TEST(SxGemmDriver, MinimumSizesChooseThePath) {
  SX_NEEDS_SSSE3();
  zmt_int m = 5, n = 3, k = 7;
  operand a(m, k, true, 1, 7), b(k, n, false, 2, 8);
  gemm_reference::spread(a, 7);
  gemm_reference::spread(b, 8);
  for (int entry : {0, 1}) {
    c_block in(m, n, 9);
    gemm_reference::spread(in, 9);
    c_block out = in, unpacked = in;
    const double alpha = 1.5, beta = -0.5, one = 1.0;
    ASSERT_EQ(run_version(entry, 4, "T", "N", m, n, k, alpha, a, b, beta, out, {0, 0, 0}), 0);
    expect_product(alpha, a, b, beta, in, out, entry ? "qtw" : "plain");
    // The unpacked GEMM after the driver's own beta step.
    zmt_blas_sx_dgemm_mscale(&m, &n, &beta, unpacked.v.data(), &unpacked.ld);
    zmt_blas_sx_dgemm_pst("T", "N", &m, &n, &k, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld, &one,
                          unpacked.v.data(), &unpacked.ld);
    bool same = true;
    for (std::size_t i = 0; i < out.v.size(); ++i) same = same && same_bits(out.v[i], unpacked.v[i]);
    if (entry == 1) {
      EXPECT_TRUE(same) << "qtw: the unpacked GEMM's bits";
    } else {
      EXPECT_FALSE(same) << "plain: the packed kernels' bits";
    }
  }
}

// Without a work buffer the self-packing versions compute the product with
// the unpacked GEMM; the caller-packed ones return 1 before they touch C,
// so their caller can still compute the block from its plain operands. The
// earlier release reports each refusal once under "DGEMM" (code 1089).
TEST(SxGemmDriver, WithoutAWorkBuffer) {
  SX_NEEDS_SSSE3();
  for (int entry : {0, 1})
    for (int version : {2, 4, 8, 16, 32, 64, 128, 256})
      for (double beta : {0.0, -2.5}) {
        vendor_test::ReportRecorder reports;
        const zmt_int m = 21, n = 9, k = 11;
        operand a(m, k, true, 1, 5), b(k, n, false, 1, 6);
        c_block in(m, n, 7), out = in;
        if (beta == 0.0) in.at(0, 0) = out.at(0, 0) = kNaN;
        const std::string what = label(entry, version, "T", "N", m, n, k, beta);
        // Version 64's caller scales C first; that is not the driver's step.
        if (version == 64 && beta != 0.0) {
          double bv = beta;
          zmt_int mm = m, nn = n;
          zmt_blas_sx_dgemm_mscale(&mm, &nn, &bv, out.v.data(), &out.ld);
          in = out;
        }
        // Packed operands are made before the allocations start failing.
        int r;
        if (caller_packed(version)) {
          gemm_kernel_desc d = desc_of(entry);
          zmt_int mm = m, nn = n, kk = k;
          d.get_blks_size(&mm, &nn, &kk, &d);
          d.get_bufs_size(103, 107, &mm, &nn, &kk, &d);
          zmt_test::buffer abuf(static_cast<std::size_t>(6 * d.a_panel_distance + 64));
          zmt_test::buffer bbuf(static_cast<std::size_t>(3 * d.b_panel_distance + 64));
          const double alpha = 0.5;
          d.copyat(&mm, &kk, a.v.data(), &a.ld, abuf.at(0), &d.a_panel_distance, &alpha);
          d.copybn(&kk, &nn, b.v.data(), &b.ld, bbuf.at(0), &d.b_panel_distance, nullptr);
          const bool pa = version != 32, pb = version == 32 || version == 64;
          const double bv = version == 64 && beta != 0.0 ? 1.0 : beta;
          zmt_test::NoMemory no_memory;
          r = zmt_blas_sx_xdgemm_par("T", "N", &mm, &nn, &kk, &alpha, pa ? abuf.at(0) : a.v.data(),
                                     pa ? &d.a_panel_distance : &a.ld,
                                     pb ? bbuf.at(0) : b.v.data(), pb ? &d.b_panel_distance : &b.ld,
                                     &bv, out.v.data(), &out.ld, version, &d, 1, 1);
        } else {
          zmt_test::NoMemory no_memory;
          r = run_version(entry, version, "T", "N", m, n, k, 0.5, a, b, beta, out, {0, 0, 0});
        }
        EXPECT_EQ(reports.seen(),
                  std::vector<std::string>(ZMT_PREV_RELEASE ? 1 : 0, "DGEMM 1089"))
            << what;
        if (caller_packed(version)) {
          EXPECT_EQ(r, 1) << what;
          for (std::size_t i = 0; i < in.v.size(); ++i)
            ASSERT_TRUE(same_bits(in.v[i], out.v[i])) << what << " element " << i;
        } else {
          EXPECT_EQ(r, 0) << what;
          expect_product(0.5, a, b, beta, in, out, what);
        }
      }
}

}  // namespace
