// The avx kernel descriptor: its table entry, buffer sizes, block sizes and
// the placement of the packing areas.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "tests/blas/kernel/avx/avx_gemm_test.h"

namespace {

using avx_gemm::fresh_desc;

TEST(AvxDesc, FreshDescriptorHoldsTheSingleEntryAndNoBlocks) {
  AVX_OR_SKIP();
  gemm_kernel_desc d;
  // Every byte starts as 0x5a, so the zero blocks and null pointers expected below have to be
  // written by the two calls that follow; a field they skipped would still hold the fill pattern.
  std::memset(&d, 0x5a, sizeof d);
  zmt_blas_avx_dgemm_zero_desc(&d);
  zmt_blas_avx_dgemm_get_optimal_kernel(&d);
  EXPECT_EQ(zmt_avx_d_opt_gemm_ker, 0);
  EXPECT_EQ(d.kernel_index, 0);
  EXPECT_EQ(static_cast<std::uint32_t>(d.version_mask), 0xAAu);
  EXPECT_EQ(d.kernel_version, 0);
  EXPECT_EQ(d.mb + d.nb + d.kb, 0);
  EXPECT_EQ(d.unroll_m, 8);
  EXPECT_EQ(d.unroll_n, 4);
  EXPECT_EQ(d.unroll_k, 1);
  EXPECT_EQ(d.min_m, 2);
  EXPECT_EQ(d.min_n, 2);
  EXPECT_EQ(d.min_k, 2);
  EXPECT_EQ(d.b_buffer_count, 4);
  EXPECT_EQ(d.a_buffer, nullptr);
  EXPECT_EQ(d.ext_buffer, nullptr);
  EXPECT_EQ(d.copyan, zmt_blas_avx_dgemm_copyan);
  EXPECT_EQ(d.copyac, zmt_blas_avx_dgemm_copyat);
  EXPECT_EQ(d.copybc, zmt_blas_avx_dgemm_copybt);
  EXPECT_EQ(reinterpret_cast<void*>(d.kernel), reinterpret_cast<void*>(zmt_blas_avx_dgemm_ker0));
  zmt_blas_avx_dgemm_set_blks_size(16, 8, 4, &d);
  // One comparison covers all three blocks: 16 * 10000 + 8 * 100 + 4 = 160804.
  EXPECT_EQ(d.mb * 10000 + d.nb * 100 + d.kb, 160804);
  zmt_blas_avx_dgemm_set_blks_size(0, 0, 0, &d);
  EXPECT_EQ(d.mb + d.nb + d.kb, 0);
  // The dimension, scalar and matrix pointers are all null, so the query has to answer 128 without
  // reading through them.
  EXPECT_EQ(zmt_blas_avx_dgemm_get_kernel_version("N", "N", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr, &d),
            128);
}

TEST(AvxDesc, BufferSizesFollowTheRequestAndSizeMode) {
  AVX_OR_SKIP();
  gemm_kernel_desc d = fresh_desc();
  zmt_blas_avx_dgemm_set_blks_size(5000, 256, 256, &d);
  const zmt_int m = 5, n = 3, k = 7;
  ASSERT_EQ(zmt_blas_avx_dgemm_get_bufs_size(100, 107, &m, &n, &k, &d), 0);
  // Each size is the panel's doubles times 8 bytes, plus 512 spare bytes. A rounds m 5 up to 8
  // rows: 8 * 7 = 56 doubles, 448 + 512 = 960. B rounds n 3 up to 4 columns: 4 * 7 = 28 doubles,
  // 224 + 512 = 736. The extension holds 4 * 4 * 7 = 112 doubles: 896 + 512 = 1408.
  EXPECT_EQ(d.a_buffer_size, 960);
  EXPECT_EQ(d.a_panel_distance, 56);
  EXPECT_EQ(d.b_buffer_size, 736);
  EXPECT_EQ(d.b_panel_distance, 28);
  EXPECT_EQ(d.ext_buffer_size, 1408);
  // Shifts 12, 12 and 7 read as 1200 + 120 + 7 = 1327. They are powers of two: 4096 bytes for A
  // and B, 128 for the extension.
  EXPECT_EQ(d.a_align_shift * 100 + d.b_align_shift * 10 + d.ext_align_shift, 1327);
  // Mode 108 ignores the dimensions; 107 above the blocks gives the same.
  const zmt_int big = 100000;
  // Both copies start from the same filled descriptor, so the memcmp below compares every field
  // and not only the sizes that are expected to change.
  gemm_kernel_desc by_blocks = d, by_dims = d;
  ASSERT_EQ(zmt_blas_avx_dgemm_get_bufs_size(100, 108, &m, &n, &k, &by_blocks), 0);
  ASSERT_EQ(zmt_blas_avx_dgemm_get_bufs_size(100, 107, &big, &big, &big, &by_dims), 0);
  EXPECT_EQ(by_blocks.a_buffer_size, 8 * 5000 * 256 + 512);
  EXPECT_EQ(std::memcmp(&by_blocks, &by_dims, sizeof d), 0);
  // Each request writes only its panels; unknown codes and modes nothing.
  const struct {
    int request;
    bool a, b, e;
  } requests[] = {{101, 1, 0, 0}, {102, 0, 1, 0}, {103, 1, 1, 0},
                  {104, 0, 1, 1}, {105, 1, 0, 1}, {106, 0, 0, 1}};
  for (const auto& r : requests) {
    // A new descriptor for each request keeps sizes from the previous round out, so a panel that
    // was not asked for must still read 0.
    gemm_kernel_desc e = fresh_desc();
    zmt_blas_avx_dgemm_set_blks_size(5000, 256, 256, &e);
    ASSERT_EQ(zmt_blas_avx_dgemm_get_bufs_size(r.request, 107, &m, &n, &k, &e), 0);
    EXPECT_EQ(e.a_buffer_size, r.a ? 960 : 0) << r.request;
    EXPECT_EQ(e.b_buffer_size, r.b ? 736 : 0) << r.request;
    EXPECT_EQ(e.ext_buffer_size, r.e ? 1408 : 0) << r.request;
  }
  // The pairs sit just outside the accepted ranges, requests 100 to 106 and modes 107 and 108. The
  // copy of d already holds real sizes, so a refused call that cleared or rewrote them would fail
  // the memcmp.
  for (auto [request, mode] : {std::pair{107, 107}, {108, 107}, {99, 107}, {100, 106}, {100, 109}}) {
    gemm_kernel_desc e = d;
    EXPECT_EQ(zmt_blas_avx_dgemm_get_bufs_size(request, mode, &m, &n, &k, &e), 1);
    EXPECT_EQ(std::memcmp(&e, &d, sizeof d), 0) << request << " " << mode;
  }
}

TEST(AvxDesc, BlockSizesKeepPresetNbKbAndAlwaysRecomputeMb) {
  AVX_OR_SKIP();
  // The rows pin these rules. mb is m rounded up to 8, at most 5000. nb is n rounded up to 4, at
  // most 256, but at most 16 when k is 31 and no longer when k is 32. kb is k from 128 to 256,
  // half of k up to 511 (301 gives 150), 256 above that and 128 for small k. In the last row the
  // preset mb 99 becomes 16, while nb 7 and kb 300 stay although they break the rounding and the
  // cap.
  const struct {
    zmt_int m, n, k, mb, nb, kb;  // nb, kb preset on input when not 0
    zmt_int want_mb, want_nb, want_kb;
  } cases[] = {
      {1, 1, 1, 0, 0, 0, 8, 4, 128},          {8, 8, 255, 0, 0, 0, 8, 8, 255},
      {8, 8, 256, 0, 0, 0, 8, 8, 256},        {8, 8, 257, 0, 0, 0, 8, 8, 128},
      {8, 8, 301, 0, 0, 0, 8, 8, 150},        {8, 8, 511, 0, 0, 0, 8, 8, 255},
      {8, 8, 512, 0, 0, 0, 8, 8, 256},        {8, 8, 100000, 0, 0, 0, 8, 8, 256},
      {8, 100, 31, 0, 0, 0, 8, 16, 128},      {8, 100, 32, 0, 0, 0, 8, 100, 128},
      {8, 1000, 40, 0, 0, 0, 8, 256, 128},    {8, 13, 40, 0, 0, 0, 8, 16, 128},
      {4999, 4, 4, 0, 0, 0, 5000, 4, 128},    {5001, 4, 4, 0, 0, 0, 5000, 4, 128},
      {13, 4, 4, 0, 0, 0, 16, 4, 128},        {13, 100, 100, 99, 7, 300, 16, 7, 300},
  };
  for (const auto& c : cases) {
    gemm_kernel_desc d = fresh_desc();
    zmt_blas_avx_dgemm_set_blks_size(c.mb, c.nb, c.kb, &d);
    d.get_blks_size(&c.m, &c.n, &c.k, &d);
    EXPECT_EQ(d.mb, c.want_mb) << c.m << " " << c.n << " " << c.k;
    EXPECT_EQ(d.nb, c.want_nb) << c.m << " " << c.n << " " << c.k;
    EXPECT_EQ(d.kb, c.want_kb) << c.m << " " << c.n << " " << c.k;
  }
}

// Integers allow the remainder and ordering checks below, and adding a buffer size to one moves it
// by bytes; on a double pointer the same sum would move eight times as far.
std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Where the buffer routine puts the panels: the current release at offsets
// past their boundaries (B 768, A 1664 bytes), B first for code 100, and the
// allocating thread touches the A panel's pages; the earlier release at the
// boundaries, A first, no page touched.
struct Placement {
  bool earlier;
  // Bytes past a multiple of 4096, compared with the panel address modulo 4096.
  std::uintptr_t a_offset, b_offset;
  bool b_before_a;
  bool touches_pages;
};
constexpr Placement kPlacementPerRelease[] = {{false, 1664, 768, true, true},
                                              {true, 0, 0, false, false}};
constexpr Placement kPlacement = kPlacementPerRelease[ZMT_PREV_RELEASE ? 1 : 0];

TEST(AvxDesc, BuffersSitAtTheirOffsetsInOneBlock) {
  AVX_OR_SKIP();
  const zmt_int m = 700, n = 300, k = 200;
  for (int request : {100, 101, 102, 104, 105, 106}) {
    gemm_kernel_desc d = fresh_desc();
    d.get_blks_size(&m, &n, &k, &d);
    ASSERT_EQ(d.get_bufs_size(request, 107, &m, &n, &k, &d), 0);
    // The start value 1 is neither null nor a real block, so the call has to store its own result:
    // a block here, null when it refuses in the loop further down.
    void* block = reinterpret_cast<void*>(1);
    ASSERT_EQ(d.get_bufs(request, &block, &d), 0);
    ASSERT_NE(block, nullptr);
    const std::uintptr_t lo = addr(block);
    // The same mapping as the request table of the size test: 100 asks for all three areas, 101
    // and 102 for one panel, 104 and 105 for a panel with the extension, 106 for the extension
    // alone.
    const bool has_a = request == 100 || request == 101 || request == 105;
    const bool has_b = request == 100 || request == 102 || request == 104;
    const bool has_e = request >= 104 || request == 100;
    const std::uintptr_t a = addr(d.a_buffer), b = addr(d.b_buffer), e = addr(d.ext_buffer);
    if (has_a) {
      EXPECT_EQ(a % 4096, kPlacement.a_offset) << request;
      EXPECT_GE(a, lo) << request;
      std::memset(d.a_buffer, 1, static_cast<std::size_t>(d.a_buffer_size));
    }
    if (has_b) {
      EXPECT_EQ(b % 4096, kPlacement.b_offset) << request;
      EXPECT_GE(b, lo) << request;
      std::memset(d.b_buffer, 1, static_cast<std::size_t>(d.b_buffer_size));
    }
    if (has_e) {
      EXPECT_EQ(e % 128, 0u) << request;
      EXPECT_GE(e, lo) << request;
      std::memset(d.ext_buffer, 1, static_cast<std::size_t>(d.ext_buffer_size));
    }
    // For 100 B, A, extension (earlier: A, extension, B); the extension
    // before B for 104; every area ends before the next begins (and all
    // of them were written above, inside the one block).
    if (request == 100 && kPlacement.b_before_a) {
      // The sizes include the 512 spare bytes, so the spare part of one area may not overlap the
      // next area either.
      EXPECT_GE(a, b + d.b_buffer_size);
      EXPECT_GE(e, a + d.a_buffer_size);
    }
    if (request == 100 && !kPlacement.b_before_a) {
      EXPECT_GE(e, a + d.a_buffer_size);
      EXPECT_GE(b, e + d.ext_buffer_size);
    }
    if (request == 104) {
      EXPECT_GE(b, e + d.ext_buffer_size);
    }
    if (request == 105) {
      EXPECT_GE(e, a + d.a_buffer_size);
    }
    // The panel pointers lie inside this one block, so the block is the only thing to release, and
    // they dangle afterwards.
    zmt_blas_avx_dgemm_free_bufs(block);
  }
  gemm_kernel_desc d = fresh_desc();
  // Request 103 is valid for the size routine but refused here, like the two codes outside the
  // range. A refusal must also clear the caller's pointer, so that no stale address is released
  // later.
  for (int request : {103, 99, 107}) {
    void* block = reinterpret_cast<void*>(1);
    EXPECT_EQ(d.get_bufs(request, &block, &d), 1) << request;
    EXPECT_EQ(block, nullptr) << request;
  }
  zmt_blas_avx_dgemm_free_bufs(nullptr);
}

// The earlier release touches no page.
TEST(AvxDesc, RequestHundredTouchesOneByteInEveryWholePageOfA) {
  AVX_OR_SKIP();
  // The memory manager hands the same block back after a release, so the
  // bytes the allocating thread wrote show in a second round.
  for (auto [size, pages] : {std::pair<zmt_int, int>{4095, 0}, {8192, 2}, {12289, 3}}) {
    gemm_kernel_desc d = fresh_desc();
    // The sizes are set by hand so that A can end one byte short of a page or one byte past it:
    // 4095 holds no whole page, 12289 = 3 * 4096 + 1 holds three.
    d.a_buffer_size = size;
    d.b_buffer_size = 1024;
    d.ext_buffer_size = 1024;
    d.a_align_shift = d.b_align_shift = 12;
    d.ext_align_shift = 7;
    void* block = nullptr;
    ASSERT_EQ(d.get_bufs(100, &block, &d), 0);
    ASSERT_NE(block, nullptr);
    // No byte of the fill is zero, so any zero found after the second allocation was written by
    // the buffer routine.
    std::memset(d.a_buffer, 0x7f, static_cast<std::size_t>(size));
    double* first_a = d.a_buffer;
    zmt_blas_avx_dgemm_free_bufs(block);
    ASSERT_EQ(d.get_bufs(100, &block, &d), 0);
    // Without the same address the old fill is not in view and counting zeros would mean nothing,
    // so the test skips, after releasing the second block.
    if (d.a_buffer != first_a) {
      zmt_blas_avx_dgemm_free_bufs(block);
      GTEST_SKIP() << "the memory manager gave another block; pages not observable";
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(d.a_buffer);
    int zeros = 0;
    for (zmt_int i = 0; i < size; ++i)
      if (bytes[i] == 0) {
        // Offsets count from the start of A, not from a page boundary, since A itself may begin
        // 1664 bytes into a page.
        EXPECT_EQ(i % 4096, 0) << "size " << size;
        ++zeros;
      }
    EXPECT_EQ(zeros, kPlacement.touches_pages ? pages : 0) << "size " << size;
    zmt_blas_avx_dgemm_free_bufs(block);
  }
}

}  // namespace
