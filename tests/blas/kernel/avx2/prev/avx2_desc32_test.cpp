// The 32-bit earlier program's avx2 set in the descriptor design: its one
// 4x4 table entry (the avx set's design under this set's names), block
// sizes from the third cache level, buffer sizes and places, every loop
// order of the blocked driver against a plain reference, the strict minimum
// test and the DGEMM entry without no-copy or small roads. Under qemu with
// AVX2 and FMA.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "tests/blas/models/gemm_reference.h"

#if ZMT_BITS == 32

#include "blas/kernel/avx2/prev/desc_avx2.h"
#include "tests/blas/kernel/common/desc/desc_run.h"
#include "tests/service/cpu_detect_test.h"

extern "C" int zmt_blas_avx2_dgemm_api_support(void);

namespace {

using gemm_reference::c_block;
using gemm_reference::expect_product;
using gemm_reference::operand;
using gemm_reference::transposed;
using zmt_test::kNaN;

#define AVX2_OR_SKIP()                                                                    \
  do {                                                                                    \
    if (!zmt_test::host_cpu().avx2fma)                                                    \
      GTEST_SKIP() << "this processor has no AVX2 and FMA: the avx2 set cannot run here"; \
  } while (0)

gemm_kernel_desc fresh_desc() {
  gemm_kernel_desc d{};
  zmt_blas_avx2_dgemm_zero_desc(&d);
  zmt_blas_avx2_dgemm_get_optimal_kernel(&d);
  return d;
}

TEST(Avx2Desc32, TableAndWorkingCopy) {
  const gemm_ker_entry& e = zmt_avx2_d_all_gemm_ker[zmt_avx2_d_opt_gemm_ker];
  EXPECT_EQ(zmt_avx2_d_opt_gemm_ker, 0);
  EXPECT_EQ(e.unroll_m, 4);
  EXPECT_EQ(e.unroll_n, 4);
  EXPECT_EQ(e.unroll_k, 4);
  EXPECT_EQ(e.b_buffer_count, 1);
  EXPECT_EQ(e.min_m, 4);
  EXPECT_EQ(e.min_n, 4);
  EXPECT_EQ(e.min_k, 4);
  EXPECT_EQ(e.version_mask, 106);  // orders 2, 8, 32, 64
  EXPECT_EQ(e.copya_ext, nullptr);
  EXPECT_EQ(e.copyb_ext, nullptr);
  const gemm_kernel_desc d = fresh_desc();
  EXPECT_EQ(d.unroll_m, 4);
  EXPECT_EQ(d.min_k, 4);
  EXPECT_EQ(d.version_mask, 106);
  EXPECT_EQ(d.mb, 0);
  const zmt_int one = 1;
  EXPECT_EQ(zmt_blas_avx2_dgemm_get_kernel_version("N", "N", &one, &one, &one, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr),
            2);
  EXPECT_EQ(zmt_blas_avx2_dgemm_api_support(), 1) << "a descriptor-design set";
}

TEST(Avx2Desc32, DepthAndColumnBlocksAndPresetSizes) {
  struct Seam {
    zmt_int in, out;
  };
  for (const Seam s : {Seam{1, 128}, {100, 128}, {129, 132}, {255, 256}, {256, 256}, {257, 128},
                       {300, 152}, {383, 192}, {511, 256}, {512, 256}, {10000, 256}}) {
    gemm_kernel_desc d = fresh_desc();
    d.mb = 1, d.nb = 1;
    const zmt_int m = 8, n = 8;
    d.get_blks_size(&m, &n, &s.in, &d);
    EXPECT_EQ(d.kb, s.out) << "k " << s.in;
  }
  for (const Seam s : {Seam{1, 4}, {5, 8}, {4998, 5000}, {5001, 5000}, {12000, 5000}}) {
    gemm_kernel_desc d = fresh_desc();
    d.mb = 1, d.kb = 1;
    const zmt_int m = 8, k = 8;
    d.get_blks_size(&m, &s.in, &k, &d);
    EXPECT_EQ(d.nb, s.out) << "n " << s.in;
  }
  // Sizes already set stay, mb included.
  gemm_kernel_desc d = fresh_desc();
  zmt_blas_avx2_dgemm_set_blks_size(7, 9, 11, &d);
  const zmt_int m = 100, n = 100, k = 100;
  d.get_blks_size(&m, &n, &k, &d);
  EXPECT_EQ(d.mb, 7);
  EXPECT_EQ(d.nb, 9);
  EXPECT_EQ(d.kb, 11);
}

// The rows per block follow the third cache level the processor reports.
using Avx2Desc32Cache = zmt_cpu_test::ProcessorTest;

TEST_F(Avx2Desc32Cache, RowsFollowTheThirdLevel) {
  using zmt_cpu_test::Cpu;
  auto leaf4 = [](Cpu c, uint32_t sub, uint32_t type, uint32_t level, uint32_t sets) {
    return c.cache(sub, type | (level << 5), (15u << 22) | 63u, sets - 1);  // sets KiB
  };
  Cpu base = zmt_cpu_test::avx();
  Cpu two = leaf4(leaf4(base, 0, 1, 1, 32), 1, 3, 2, 1024);
  const struct {
    const char* what;
    Cpu cpu;
    zmt_int mb;
  } rows[] = {
      {"two levels", two, 384},
      {"4 MiB third level", leaf4(two, 2, 3, 3, 4096), 384},
      {"6 MiB third level", leaf4(two, 2, 3, 3, 6144), 640},
      {"no cache information", base.with_max_leaf(3), 640},
  };
  for (const auto& r : rows) {
    use(r.cpu);
    gemm_kernel_desc d = fresh_desc();
    const zmt_int m = 8, n = 8, k = 8;
    d.get_blks_size(&m, &n, &k, &d);
    EXPECT_EQ(d.mb, r.mb) << r.what;
  }
}

TEST(Avx2Desc32, BufferSizesAndPlaces) {
  // m 5, n 3, k 7 on blocks 5000, 256, 256: M 8, N 4, K 8, 512 bytes of
  // slack each, A on 4096 bytes.
  gemm_kernel_desc d = fresh_desc();
  zmt_blas_avx2_dgemm_set_blks_size(5000, 256, 256, &d);
  const zmt_int m = 5, n = 3, k = 7;
  ASSERT_EQ(zmt_blas_avx2_dgemm_get_bufs_size(100, 107, &m, &n, &k, &d), 0);
  EXPECT_EQ(d.a_buffer_size, 8 * 8 * 8 + 512);
  EXPECT_EQ(d.b_buffer_size, 8 * 4 * 8 + 512);
  EXPECT_EQ(d.ext_buffer_size, 8 * 4 * 8 * 1 + 512);
  EXPECT_EQ(d.a_panel_distance, 32);
  EXPECT_EQ(d.b_panel_distance, 32);
  EXPECT_EQ(d.a_align_shift, 12);
  EXPECT_EQ(d.b_align_shift, 12);
  EXPECT_EQ(d.ext_align_shift, 7);
  EXPECT_EQ(zmt_blas_avx2_dgemm_get_bufs_size(107, 107, &m, &n, &k, &d), 1);
  EXPECT_EQ(zmt_blas_avx2_dgemm_get_bufs_size(100, 109, &m, &n, &k, &d), 1);

  void* raw = nullptr;
  ASSERT_EQ(d.get_bufs(100, &raw, &d), 0);
  ASSERT_NE(raw, nullptr);
  const auto at = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
  EXPECT_EQ(at(d.b_buffer) % 4096, 0u);
  EXPECT_EQ(at(d.a_buffer) % 4096, 0u);
  EXPECT_EQ(at(d.ext_buffer) % 128, 0u);
  EXPECT_GE(at(d.a_buffer), at(d.b_buffer) + static_cast<std::uintptr_t>(d.b_buffer_size));
  EXPECT_GE(at(d.ext_buffer), at(d.a_buffer) + static_cast<std::uintptr_t>(d.a_buffer_size));
  zmt_blas_avx2_dgemm_free_bufs(raw);
}

int run_version(int version, const char* ta, const char* tb, zmt_int m, zmt_int n, zmt_int k,
                double alpha, operand& a, operand& b, double beta, c_block& c, zmt_int mb,
                zmt_int nb, zmt_int kb) {
  gemm_kernel_desc d = fresh_desc();
  zmt_blas_avx2_dgemm_set_blks_size(mb, nb, kb, &d);
  return desc_run::run_version(d, zmt_blas_avx2_xdgemm_par, zmt_blas_avx2_dgemm_mscale, version,
                               ta, tb, m, n, k, alpha, a, b, beta, c, true);
}

TEST(Avx2Desc32Driver, EveryOrderMatchesTheReference) {
  AVX2_OR_SKIP();
  // Small blocks, so every order crosses row, column and depth blocks and
  // ends in rows the edge kernel takes; a zero beta over NaN; the
  // caller-packed orders keep k <= kb, and orders 4 and 16, which take the
  // caller's packed op(B) (depth 17 rounded up to 20), n <= nb too.
  int salt = 0;
  for (int version : {2, 4, 8, 16, 32, 64, 128, 256})
    for (const auto& t : gemm_reference::kLetterPairs)
      for (double beta : {0.0, 1.0, -2.5}) {
        const bool caller = version != 2 && version != 128 && version != 256;
        const bool packed_b = version == 4 || version == 16;
        const zmt_int m = 29, n = 19, k = caller ? 17 : 47, nb = packed_b ? 20 : 8;
        ++salt;
        operand a(m, k, transposed(t[0]), 1, salt), b(k, n, transposed(t[1]), 2, salt + 1);
        c_block in(m, n, salt + 2);
        if (beta == 0.0) in.at(3, 4) = kNaN, in.at(28, 2) = kNaN;
        c_block out = in;
        const std::string what = "version " + std::to_string(version) + " " + t[0] + t[1] +
                                 " beta " + std::to_string(beta);
        ASSERT_EQ(run_version(version, t[0], t[1], m, n, k, 0.75, a, b, beta, out, 12, nb, 20), 0)
            << what;
        expect_product(0.75, a, b, beta, in, out, what);
        out.expect_guards_kept(what);
        if (HasFailure()) return;
      }
  // Unknown orders leave C alone.
  operand a(8, 8, false, 1, 1), b(8, 8, false, 2, 2);
  c_block in(8, 8, 3), out = in;
  for (int version : {3, 512})
    EXPECT_EQ(run_version(version, "N", "N", 8, 8, 8, 1.0, a, b, 0.5, out, 0, 0, 0), 1);
  expect_product(0.0, a, b, 1.0, in, out, "unknown orders");
}

// Buffer requests of the orders, and the minimum test of order 4: at
// m = 4 (the minimum) the call goes to the unpacked routine, which reads
// the caller's B as a plain matrix, and asks for no buffer; at m = 5 the
// order asks for A and the extension only (code 105; order 16: 106) and
// reads the caller's packed op(B).
int g_requests[8];
int g_request_count;
int counting_get_bufs(int request, void** raw, gemm_kernel_desc* d) {
  if (g_request_count < 8) g_requests[g_request_count] = request;
  ++g_request_count;
  return zmt_blas_avx2_dgemm_get_bufs(request, raw, d);
}

TEST(Avx2Desc32Driver, BufferCodesAndTheMinimumOfOrderFour) {
  AVX2_OR_SKIP();
  struct Case {
    int version;
    zmt_int m;
    int want_requests, want_code;
    bool caller_packs_b;
  };
  const Case cases[] = {{2, 5, 1, 100, false},  {4, 5, 1, 105, true}, {4, 4, 0, 0, false},
                        {8, 5, 1, 104, false},  {16, 5, 1, 106, true}, {32, 5, 1, 105, false},
                        {64, 5, 1, 106, false}, {128, 5, 1, 100, false}, {256, 4, 0, 0, false}};
  int salt = 300;
  for (const Case& c : cases)
    for (const auto& t : gemm_reference::kLetterPairs) {
      const zmt_int n = 7, k = 9;
      ++salt;
      operand a(c.m, k, transposed(t[0]), 1, salt), b(k, n, transposed(t[1]), 2, salt + 1);
      c_block in(c.m, n, salt + 2), out = in;
      gemm_kernel_desc d = fresh_desc();
      zmt_blas_avx2_dgemm_set_blks_size(8, 8, 12, &d);
      d.get_bufs = counting_get_bufs;
      g_request_count = 0;
      const std::string what = "version " + std::to_string(c.version) + " m " +
                               std::to_string(c.m) + " " + t[0] + t[1];
      ASSERT_EQ(desc_run::run_version(d, zmt_blas_avx2_xdgemm_par, zmt_blas_avx2_dgemm_mscale,
                                      c.version, t[0], t[1], c.m, n, k, -1.5, a, b, 0.5, out,
                                      c.caller_packs_b),
                0)
          << what;
      expect_product(-1.5, a, b, 0.5, in, out, what);
      EXPECT_EQ(g_request_count, c.want_requests) << what;
      if (c.want_requests == 1) {
        EXPECT_EQ(g_requests[0], c.want_code) << what;
      }
      if (HasFailure()) return;
    }
}

// The packed road needs m, n and k all above 4 whatever the letters; the
// unpacked routine takes the rest with the same results.
TEST(Avx2Desc32Driver, StrictMinimaAndTheEntry) {
  AVX2_OR_SKIP();
  int salt = 50;
  for (const auto& t : gemm_reference::kLetterPairs)
    for (zmt_int m : {1, 3, 4, 5, 9})
      for (zmt_int n : {2, 4, 5, 13})
        for (zmt_int k : {1, 4, 5, 130}) {
          const double beta = salt % 3 == 0 ? 0.0 : (salt % 3 == 1 ? 1.0 : -2.5);
          const double alpha = salt % 7 == 0 ? 0.0 : -1.25;
          ++salt;
          operand a(m, k, transposed(t[0]), 1, salt), b(k, n, transposed(t[1]), 2, salt + 1);
          c_block in(m, n, salt + 2);
          if (beta == 0.0) in.at(m - 1, n - 1) = kNaN;
          c_block out = in, out2 = in;
          const std::string what = std::string(t[0]) + t[1] + " m" + std::to_string(m) + " n" +
                                   std::to_string(n) + " k" + std::to_string(k);
          zmt_blas_avx2_xdgemm(t[0], t[1], &m, &n, &k, &alpha, a.v.data(), &a.ld, b.v.data(),
                               &b.ld, &beta, out.v.data(), &out.ld, 1, 1);
          expect_product(alpha, a, b, beta, in, out, "entry " + what);
          out.expect_guards_kept(what);
          ASSERT_EQ(run_version(2, t[0], t[1], m, n, k, alpha, a, b, beta, out2, 0, 0, 0), 0);
          expect_product(alpha, a, b, beta, in, out2, "order 2 " + what);
          if (HasFailure()) return;
        }
  // m or n below 1 touches nothing.
  c_block in(3, 3, 9), out = in;
  operand a(3, 3, false, 1, 1), b(3, 3, false, 2, 2);
  const zmt_int zero = 0, three = 3;
  const double alpha = 1.0, beta = 0.0;
  zmt_blas_avx2_xdgemm("N", "N", &zero, &three, &three, &alpha, a.v.data(), &a.ld, b.v.data(),
                       &b.ld, &beta, out.v.data(), &out.ld, 1, 1);
  zmt_blas_avx2_xdgemm("N", "N", &three, &zero, &three, &alpha, a.v.data(), &a.ld, b.v.data(),
                       &b.ld, &beta, out.v.data(), &out.ld, 1, 1);
  expect_product(0.0, a, b, 1.0, in, out, "empty shapes");
}

}  // namespace

#endif  // ZMT_BITS == 32
