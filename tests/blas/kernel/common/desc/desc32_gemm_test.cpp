// The descriptor sets' GEMM in the 32-bit program: the sx set's two
// descriptors (2x2 plain, 2-row qtw tiles), the sx3 set's one (2-row
// tiles) and the avx set's one (4x4 tiles over 4-wide panels), their block
// sizes and buffers, the version rules, the blocked driver's orders against
// a reference under every descriptor (the sx and sx3 kernels always add to
// C, so a zero beta is applied before them; the avx kernels read B from
// packed panels only, so orders 4 and 16 pack it) and the fronts. The avx
// packers are tested with the set's other 32-bit kernels
// (tests/blas/kernel/avx/avx_gemm32_test.cpp). The earlier program has the
// same descriptors and kernels (its driver's own beta rule and buffers),
// whose orders, fronts and seams run there too; its release's refused-buffer
// report and beta rule are tested in desc_driver_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "tests/blas/models/gemm_reference.h"

#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/sx/sx_gemm.h"
#include "blas/kernel/sx3/sx3_gemm.h"
#include "tests/blas/kernel/common/desc/desc_run.h"

ZMT_KSET_DECLARE_SET(sx)
ZMT_KSET_DECLARE_SET(sx3)
ZMT_KSET_DECLARE_SET(avx)

namespace {

using gemm_reference::c_block;
using gemm_reference::expect_product;
using gemm_reference::operand;
using gemm_reference::transposed;
using zmt_test::kNaN;

#define SX_NEEDS_SSE42() \
  if (!zmt_test::host_cpu().sse42) GTEST_SKIP() << "this processor lacks SSE4.2 (sx3 set)"

using front_fn = void (*)(const char*, const char*, const zmt_int*, const zmt_int*, const zmt_int*,
                          const double*, const double*, const zmt_int*, const double*,
                          const zmt_int*, const double*, double*, const zmt_int*, zmt_strlen,
                          zmt_strlen);

// One descriptor of a set's table with the set's routines around it.
struct desc_case {
  const char* name;
  const gemm_ker_entry* table;
  int entry;
  void (*set_blks)(zmt_int, zmt_int, zmt_int, gemm_kernel_desc*);
  desc_run::par_fn par;
  desc_run::mscale_fn mscale;
  bool needs_avx = false;
};
const desc_case kDescs[] = {
    {"sx plain", zmt_sx_d_all_gemm_ker, 0, zmt_blas_sx_dgemm_set_blks_size, zmt_blas_sx_xdgemm_par,
     zmt_blas_sx_dgemm_mscale},
    {"sx qtw", zmt_sx_d_all_gemm_ker, 1, zmt_blas_sx_dgemm_set_blks_size, zmt_blas_sx_xdgemm_par,
     zmt_blas_sx_dgemm_mscale},
    {"sx3", zmt_sx3_d_all_gemm_ker, 0, zmt_blas_sx3_dgemm_set_blks_size,
     zmt_blas_sx3_xdgemm_par, zmt_blas_sx3_dgemm_mscale},
    {"avx", zmt_avx_d_all_gemm_ker, 0, zmt_blas_avx_dgemm_set_blks_size,
     zmt_blas_avx_xdgemm_par, zmt_blas_avx_dgemm_mscale, true},
};
constexpr int kSx3 = 2;
constexpr int kAvx = kSx3 + 1;

// Rows of a set this processor cannot run are left out; the test then ends
// as skipped with the reason, after the other rows ran.
bool runs(const desc_case& dc) { return !dc.needs_avx || zmt_test::host_cpu().avx; }
#define SKIP_IF_AVX_ROWS_LEFT_OUT()                                            \
  do {                                                                        \
    if (!zmt_test::host_cpu().avx)                                            \
      GTEST_SKIP() << "this processor lacks AVX: the avx set's rows did not run"; \
  } while (0)


gemm_kernel_desc desc_of(const desc_case& dc) { return desc_run::desc_of(dc.table, dc.entry); }

TEST(Desc32Gemm, TablesBlocksAndBuffers) {
  struct row {
    zmt_int um, un, uk, count, mm, mn, mk;
  };
  const row want[4] = {{2, 2, 2, 4, 2, 8, 2}, {2, 4, 4, 1, 2, 4, 4}, {2, 4, 4, 1, 2, 4, 4},
                       {4, 4, 4, 1, 4, 4, 4}};
  for (int e = 0; e < 4; ++e) {
    SCOPED_TRACE(kDescs[e].name);
    const gemm_ker_entry& t = kDescs[e].table[kDescs[e].entry];
    EXPECT_EQ(t.unroll_m, want[e].um);
    EXPECT_EQ(t.unroll_n, want[e].un);
    EXPECT_EQ(t.unroll_k, want[e].uk);
    EXPECT_EQ(t.b_buffer_count, want[e].count);
    EXPECT_EQ(t.min_m, want[e].mm);
    EXPECT_EQ(t.min_n, want[e].mn);
    EXPECT_EQ(t.min_k, want[e].mk);
    EXPECT_EQ(t.version_mask, e == kAvx ? 0x6a : 0x7e);
    EXPECT_EQ(t.copya_ext, nullptr);
    EXPECT_EQ(t.copyb_ext, nullptr);
  }
  // kb: 1 -> 128, 301 -> 150 (152 on the qtw unroll of 4); nb capped at 5000.
  const struct {
    int entry;
    zmt_int n, k, nb, kb;
  } cases[] = {{0, 3, 1, 3, 128}, {0, 7000, 301, 5000, 150}, {1, 3, 301, 4, 152},
               {1, 4999, 512, 5000, 256}, {0, 4999, 257, 4999, 128}};
  for (const auto& c : cases) {
    gemm_kernel_desc d = desc_of(kDescs[c.entry]);
    const zmt_int m = 9;
    d.get_blks_size(&m, &c.n, &c.k, &d);
    EXPECT_EQ(d.nb, c.nb) << "entry " << c.entry << " n " << c.n;
    EXPECT_EQ(d.kb, c.kb) << "entry " << c.entry << " k " << c.k;
    if (c.entry == 0) {
      EXPECT_EQ(d.mb, 512);
    }
    if (c.entry == 1) {
      EXPECT_TRUE(d.mb == 448 || d.mb == 960) << d.mb;
    }
  }
  // sx3: nb a multiple of 4, kb by the same rule.
  {
    gemm_kernel_desc d = desc_of(kDescs[2]);
    const zmt_int m = 9, n = 4998, k = 301;
    d.get_blks_size(&m, &n, &k, &d);
    EXPECT_EQ(d.nb, 5000);
    EXPECT_EQ(d.kb, 152);
  }
  // avx: order 2 always; one block holds B, A and the extension in that
  // order (in the earlier release A, the extension and B), each panel at
  // the next 4096-byte boundary, the extension at 128 bytes (no offsets
  // past them).
  {
    gemm_kernel_desc d = desc_of(kDescs[kAvx]);
    const zmt_int m = 100, n = 37, k = 301;
    d.get_blks_size(&m, &n, &k, &d);
    EXPECT_EQ(d.nb, 40);
    EXPECT_EQ(d.kb, 152);
    EXPECT_EQ(zmt_blas_avx_dgemm_get_kernel_version("N", "N", &m, &n, &k, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr, &d),
              2);
    ASSERT_EQ(d.get_bufs_size(100, 107, &m, &n, &k, &d), 0);
    void* block = nullptr;
    ASSERT_EQ(d.get_bufs(100, &block, &d), 0);
    ASSERT_NE(block, nullptr);
    const auto at = [](const double* p) { return reinterpret_cast<std::uintptr_t>(p); };
    const auto up = [](std::uintptr_t x, std::uintptr_t al) { return (x + al - 1) / al * al; };
    const std::uintptr_t b = at(d.b_buffer), a = at(d.a_buffer), e = at(d.ext_buffer);
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const auto a_size = static_cast<std::uintptr_t>(d.a_buffer_size);
#if ZMT_PREV_RELEASE
    EXPECT_EQ(a % 4096, 0u);
    EXPECT_LT(a - start, 4096u);
    EXPECT_EQ(e, up(a + a_size, 128));
    EXPECT_EQ(b, up(e + static_cast<std::uintptr_t>(d.ext_buffer_size), 4096));
#else
    EXPECT_EQ(b % 4096, 0u);
    EXPECT_LT(b - start, 4096u);
    EXPECT_EQ(a, up(b + static_cast<std::uintptr_t>(d.b_buffer_size), 4096));
    EXPECT_EQ(e, up(a + a_size, 128));
#endif
    zmt_blas_avx_dgemm_free_bufs(block);
    // m 5, n 3, k 7 on blocks 5000, 256, 256: m' 8, n' 4, k' 8.
    zmt_blas_avx_dgemm_set_blks_size(5000, 256, 256, &d);
    const zmt_int m2 = 5, n2 = 3, k2 = 7;
    ASSERT_EQ(d.get_bufs_size(100, 107, &m2, &n2, &k2, &d), 0);
    EXPECT_EQ(d.a_buffer_size, 1024);
    EXPECT_EQ(d.b_buffer_size, 768);
    EXPECT_EQ(d.ext_buffer_size, 768);
    EXPECT_EQ(d.a_panel_distance, 32);
    EXPECT_EQ(d.b_panel_distance, 32);
  }
  // Buffer sizes carry 512 bytes of slack each.
  gemm_kernel_desc d = desc_of(kDescs[0]);
  zmt_blas_sx_dgemm_set_blks_size(512, 100, 128, &d);
  const zmt_int m = 7, n = 9, k = 5;
  ASSERT_EQ(d.get_bufs_size(100, 107, &m, &n, &k, &d), 0);
  EXPECT_EQ(d.a_buffer_size, 8 * 8 * 6 + 512);
  EXPECT_EQ(d.b_buffer_size, 8 * 10 * 6 + 512);
  EXPECT_EQ(d.ext_buffer_size, 8 * 6 * 2 * 4 + 512);
}

int run_version(const desc_case& dc, int version, const char* ta, const char* tb, zmt_int m,
                zmt_int n, zmt_int k, double alpha, operand& a, operand& b, double beta,
                c_block& c, zmt_int mb, zmt_int nb, zmt_int kb) {
  gemm_kernel_desc d = desc_of(dc);
  dc.set_blks(mb, nb, kb, &d);
  return desc_run::run_version(d, dc.par, dc.mscale, version, ta, tb, m, n, k, alpha, a, b, beta,
                               c);
}

TEST(Desc32Gemm, EveryVersionUnderEveryDescriptor) {
  SX_NEEDS_SSE42();
  // The avx row's orders 4 and 16 pack B for kernels that read packed
  // panels only.
  // Small blocks so every order crosses row, column and depth blocks; a
  // zero beta over NaN in a full tile's row (the kernels add, so C must be
  // cleared before them); the caller-packed orders keep k <= kb.
  int salt = 0;
  for (const desc_case& dc : kDescs)
    for (int version : {2, 4, 8, 16, 32, 64, 128, 256})
      for (const auto& t : gemm_reference::kLetterPairs)
        if (runs(dc))
        for (double beta : {0.0, 1.0, -2.5}) {
          const bool caller = version == 8 || version == 16 || version == 32 || version == 64;
          const zmt_int m = 29, n = 19, k = caller ? 17 : 47;
          ++salt;
          operand a(m, k, transposed(t[0]), 1, salt), b(k, n, transposed(t[1]), 2, salt + 1);
          c_block in(m, n, salt + 2);
          if (beta == 0.0) in.at(3, 4) = kNaN, in.at(28, 2) = kNaN;
          c_block out = in;
          const int r = run_version(dc, version, t[0], t[1], m, n, k, 0.75, a, b, beta, out, 12,
                                    8, 20);
          const std::string what = std::string(dc.name) + " version " +
                                   std::to_string(version) + " " + t[0] + t[1] + " beta " +
                                   std::to_string(beta);
          ASSERT_EQ(r, 0) << what;
          expect_product(0.75, a, b, beta, in, out, what);
          out.expect_guards_kept(what);
          if (HasFailure()) return;
        }
  SKIP_IF_AVX_ROWS_LEFT_OUT();
}

TEST(Desc32Gemm, FrontsOverShapesLettersAndBetas) {
  SX_NEEDS_SSE42();
  // Every shape of the list with at most one dimension of 257, letters and
  // betas in turn, through each set's front, and for avx through its
  // driver too, the eight orders in turn (the caller-packed ones with the
  // whole depth in one block); then the seams of the packed road through
  // the driver: the sx plain descriptor's m 2/3, n 8/9 and the avx one's
  // m, n 4/5 (orders 2, 128, 256 pack only above the minimum sizes, order
  // 4 from them on).
  const struct {
    const char* name;
    front_fn f;
    const desc_case* driver;
  } fronts[] = {{"sx", zmt_blas_sx_xdgemm, nullptr},
                {"sx3", zmt_blas_sx3_xdgemm, nullptr},
                {"avx", zmt_blas_avx_xdgemm, &kDescs[kAvx]}};
  const zmt_int sizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 33, 257};
  const double betas[] = {0.0, 1.0, -2.5};
  const int versions[] = {2, 4, 8, 16, 32, 64, 128, 256};
  int salt = 100, turn = 0;
  for (const auto& front : fronts)
  for (zmt_int m : sizes)
    for (zmt_int n : sizes)
      for (zmt_int k : sizes) {
        if ((m == 257) + (n == 257) + (k == 257) > 1) continue;
        if (front.driver && !runs(*front.driver)) continue;
        const auto& t = gemm_reference::kLetterPairs[turn % 7];
        const double beta = betas[turn % 3], alpha = turn % 11 == 0 ? 0.0 : -1.25;
        const int version = versions[turn % 8];
        ++turn;
        operand a(m, k, transposed(t[0]), 1, ++salt), b(k, n, transposed(t[1]), 2, ++salt);
        c_block in(m, n, ++salt);
        if (beta == 0.0) in.at(m - 1, n - 1) = kNaN;
        c_block out = in;
        front.f(t[0], t[1], &m, &n, &k, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld, &beta,
                out.v.data(), &out.ld, 1, 1);
        const std::string what = std::string(front.name) + " " + t[0] + t[1] + " m" + std::to_string(m) + " n" +
                                 std::to_string(n) + " k" + std::to_string(k);
        expect_product(alpha, a, b, beta, in, out, what);
        out.expect_guards_kept(what);
        if (front.driver) {
          const bool caller = version == 8 || version == 16 || version == 32 || version == 64;
          c_block out2 = in;
          ASSERT_EQ(run_version(*front.driver, version, t[0], t[1], m, n, k, alpha, a, b, beta,
                                out2, 0, 0, caller && k > 128 ? 260 : 0),
                    0)
              << what;
          expect_product(alpha, a, b, beta, in, out2, what + " version " + std::to_string(version));
        }
        if (HasFailure()) return;
      }
  for (zmt_int m : {2, 3})
    for (zmt_int n : {8, 9})
      for (int version : {2, 4, 128, 256}) {
        const zmt_int k = 6;
        operand a(m, k, false, 1, ++salt), b(k, n, true, 2, ++salt);
        c_block in(m, n, ++salt);
        in.at(0, 0) = kNaN;
        c_block out = in;
        ASSERT_EQ(run_version(kDescs[0], version, "N", "T", m, n, k, 1.5, a, b, 0.0, out, 0, 0, 0),
                  0);
        expect_product(1.5, a, b, 0.0, in, out,
                       "seam m" + std::to_string(m) + " n" + std::to_string(n) + " version " +
                           std::to_string(version));
      }
  if (runs(kDescs[kAvx]))
    for (zmt_int m : {4, 5})
      for (zmt_int n : {4, 5})
        for (int version : {2, 4, 128, 256}) {
          const zmt_int k = 9;
          operand a(m, k, true, 1, ++salt), b(k, n, false, 2, ++salt);
          c_block in(m, n, ++salt);
          in.at(m - 1, 0) = kNaN;
          c_block out = in;
          ASSERT_EQ(run_version(kDescs[kAvx], version, "T", "N", m, n, k, -0.5, a, b, 0.0, out, 0,
                                0, 0),
                    0);
          expect_product(-0.5, a, b, 0.0, in, out,
                         "avx seam m" + std::to_string(m) + " n" + std::to_string(n) +
                             " version " + std::to_string(version));
        }
  SKIP_IF_AVX_ROWS_LEFT_OUT();
}

TEST(Desc32Gemm, Sx3PacksBInTheDriverAboveSixMebibytes) {
  // min(nb, n) * 8 * min(kb, k) above 6 MiB: version 2, else 4.
  gemm_kernel_desc d = desc_of(kDescs[kSx3]);
  zmt_blas_sx3_dgemm_set_blks_size(384, 5000, 256, &d);
  const zmt_int m = 8, k = 256;
  for (const auto& [n, want] : {std::pair<zmt_int, int>{3072, 4}, {3073, 2}, {1, 4}}) {
    EXPECT_EQ(zmt_blas_sx3_dgemm_get_kernel_version("N", "N", &m, &n, &k, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    &d),
              want)
        << "n " << n;
  }
}

}  // namespace
