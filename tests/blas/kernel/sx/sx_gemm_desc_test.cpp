// The sx set's kernel descriptors: the table's values, the block sizes each
// descriptor chooses, the buffer sizes, and how one allocation is carved
// into the A buffer, the B work buffer and the B buffer. The table, block
// and size rows that differ in the 32-bit program are in
// tests/blas/kernel/common/desc/desc32_gemm_test.cpp; the rest run in both.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "blas/kernel/sx/sx_gemm.h"
#include "tests/service/cpu_detect_test.h"
#include "support/no_memory.h"

namespace {

using idx = zmt_int;

// Only the unrolls and the B buffer count come from the table. The rest of the descriptor is zero,
// and a zero block size is what lets a sizing routine choose its own, while the routine pointers
// stay null, so the tests call through the table entry.
gemm_kernel_desc desc_of(int entry) {
  const gemm_ker_entry& e = zmt_sx_d_all_gemm_ker[entry];
  gemm_kernel_desc d{};
  d.kernel_index = entry;
  d.unroll_m = e.unroll_m, d.unroll_n = e.unroll_n, d.unroll_k = e.unroll_k;
  d.b_buffer_count = e.b_buffer_count;
  return d;
}

#if ZMT_BITS == 64
TEST(SxGemmDesc, TableHoldsBothDescriptors) {
  const gemm_ker_entry& p = zmt_sx_d_all_gemm_ker[0];
  const gemm_ker_entry& q = zmt_sx_d_all_gemm_ker[1];
  EXPECT_EQ(p.unroll_m, 4);
  EXPECT_EQ(p.unroll_n, 4);
  EXPECT_EQ(p.unroll_k, 4);
  EXPECT_EQ(p.b_buffer_count, 2);
  EXPECT_EQ(p.min_m, 2);
  EXPECT_EQ(p.min_n, 2);
  EXPECT_EQ(p.min_k, 2);
  EXPECT_EQ(p.version_mask, 0x17e);
  EXPECT_EQ(q.b_buffer_count, 1);
  EXPECT_EQ(q.min_m, 4);
  EXPECT_EQ(q.min_n, 4);
  EXPECT_EQ(q.min_k, 4);
  EXPECT_EQ(q.version_mask, 0x7e);
  EXPECT_EQ(p.get_blks_size, zmt_blas_sx_dgemm_get_blks_size);
  EXPECT_EQ(q.get_blks_size, zmt_blas_sx_dgemm_get_blks_size_qtw);
  EXPECT_EQ(p.copyat, p.copyac);
  EXPECT_EQ(q.copybt, q.copybc);
  EXPECT_EQ(p.kernel, zmt_blas_sx_dgemm_ker0);
  EXPECT_EQ(q.kernel, zmt_blas_sx_dgemm_ker0_qtw);
  EXPECT_EQ(q.copyb_ext, zmt_blas_sx_dgemm_copyb_ext_qtw);
  EXPECT_EQ(zmt_sx_d_opt_gemm_ker[0], 0);
  EXPECT_EQ(zmt_sx_d_opt_gemm_ker[1], 1);
}

TEST(SxGemmDesc, DepthAndColumnBlocks) {
  struct Case {
    idx k, kb;
  };
  // The expected depths are at least 128 and at most 256. Between those, k goes up to a multiple
  // of 4 (130 gives 132). Between 256 and 512, half of k is taken, rounded down and then up to a
  // multiple of 4: 257 gives 128, and 300 gives 150, then 152.
  for (const Case c : {Case{1, 128}, {100, 128}, {130, 132}, {255, 256}, {256, 256}, {257, 128},
                       {300, 152}, {511, 256}, {512, 256}, {5000, 256}})
    for (int e = 0; e < 2; ++e) {
      // A fresh descriptor is needed for each case, since a kb kept from the previous k would
      // count as already set and stay.
      gemm_kernel_desc d = desc_of(e);
      d.mb = 1;  // keeps the qtw routine away from the cache sizes
      const idx m = 8, n = 8;
      zmt_sx_d_all_gemm_ker[e].get_blks_size(&m, &n, &c.k, &d);
      EXPECT_EQ(d.kb, c.kb) << "k " << c.k << " entry " << e;
    }
  struct NCase {
    idx n, plain, qtw;
  };
  // Both entries hold nb between 4 and 10000. Only the qtw one also rounds up to a multiple of 4,
  // so 18 becomes 20 there and stays 18 in the plain one.
  for (const NCase c : {NCase{3, 4, 4}, {1, 4, 4}, {9999, 9999, 10000}, {10001, 10000, 10000},
                        {10000, 10000, 10000}, {18, 18, 20}})
    for (int e = 0; e < 2; ++e) {
      gemm_kernel_desc d = desc_of(e);
      d.mb = 1;
      const idx m = 8, k = 8;
      zmt_sx_d_all_gemm_ker[e].get_blks_size(&m, &c.n, &k, &d);
      EXPECT_EQ(d.nb, e ? c.qtw : c.plain) << "n " << c.n << " entry " << e;
    }
}

#endif  // ZMT_BITS == 64

TEST(SxGemmDesc, SizesAlreadySetStay) {
  for (int e = 0; e < 2; ++e) {
    gemm_kernel_desc d = desc_of(e);
    // None of these is a multiple of the unroll of 4, so rounding a preset size would show as well
    // as replacing it.
    d.mb = 7, d.nb = 9, d.kb = 11;
    const idx m = 100, n = 100, k = 100;
    zmt_sx_d_all_gemm_ker[e].get_blks_size(&m, &n, &k, &d);
    EXPECT_EQ(d.mb, 7);
    EXPECT_EQ(d.nb, 9);
    EXPECT_EQ(d.kb, 11);
  }
  gemm_kernel_desc d = desc_of(0);
  const idx m = 100, n = 100, k = 100;
  // With mb still zero the plain routine fills in 512 although m is only 100: the row block is not
  // cut to the shape here.
  zmt_blas_sx_dgemm_get_blks_size(&m, &n, &k, &d);
  EXPECT_EQ(d.mb, 512);
}

// The qtw rows per block follow the second data-cache level.
using SxGemmDescCache = zmt_cpu_test::ProcessorTest;

TEST_F(SxGemmDescCache, QtwRowsFollowTheSecondLevel) {
  const idx kLargeMb = ZMT_BITS == 64 ? 1000 : 960;
  using zmt_cpu_test::Cpu;
  // Cache type 1 is data and 3 is unified; ways, line size and sets are each stored less one. A
  // first level of 32 sets is therefore 32 KiB.
  auto leaf4 = [](Cpu c, uint32_t sub, uint32_t type, uint32_t level, uint32_t sets) {
    // 16 ways of 64-byte lines: sets * 1 KiB
    return c.cache(sub, type | (level << 5), (15u << 22) | 63u, sets - 1);
  };
  struct Case {
    const char* what;
    Cpu cpu;
    idx mb;
  };
  Cpu base = zmt_cpu_test::sse4_2();
  // The step lies above 3 MiB and no higher than 4 MiB. A processor whose highest leaf is 3 cannot
  // report its caches through leaf 4, and gets the large block too.
  const Case cases[] = {
      {"1 MiB second level", leaf4(leaf4(base, 0, 1, 1, 32), 1, 3, 2, 1024), 448},
      {"3 MiB second level", leaf4(leaf4(base, 0, 1, 1, 32), 1, 3, 2, 3072), 448},
      {"4 MiB second level", leaf4(leaf4(base, 0, 1, 1, 32), 1, 3, 2, 4096), kLargeMb},
      {"no data cache", base.with_max_leaf(3), kLargeMb},
  };
  for (const Case& c : cases) {
    // The processor has to be in place before the sizing call, which reads the cache sizes; mb is
    // left zero so that they decide it.
    use(c.cpu);
    gemm_kernel_desc d = desc_of(1);
    const idx m = 8, n = 8, k = 8;
    zmt_blas_sx_dgemm_get_blks_size_qtw(&m, &n, &k, &d);
    EXPECT_EQ(d.mb, c.mb) << c.what;
  }
}

#if ZMT_BITS == 64
TEST(SxGemmDesc, BufferSizes) {
  for (int e = 0; e < 2; ++e) {
    gemm_kernel_desc d = desc_of(e);
    d.mb = 448, d.nb = 1000, d.kb = 256;
    // With size mode 107 each block is cut to the shape, then rounded up to the unroll: m 10
    // becomes 12, k 9 becomes 12, and n 2000 is cut to nb.
    const idx m = 10, n = 2000, k = 9;  // mb' 12, nb' 1000, kb' 12
    ASSERT_EQ(zmt_blas_sx_dgemm_get_bufs_size(100, 107, &m, &n, &k, &d), 0);
    EXPECT_EQ(d.a_buffer_size, 8 * 12 * 12 + 4096);
    // A panel is 4 rows by kb' doubles, 4 * 12 = 48, counted in elements while the buffer sizes
    // are in bytes.
    EXPECT_EQ(d.a_panel_distance, 48);
    EXPECT_EQ(d.a_align_shift, 12);
    EXPECT_EQ(d.b_buffer_size, 8 * 1000 * 12 + 4096);
    EXPECT_EQ(d.b_panel_distance, 48);
    // The work buffer holds b_buffer_count panels of 4 doubles by kb': 2 * 4 * 8 = 64 bytes per
    // unit of depth for the plain entry, 32 for qtw.
    EXPECT_EQ(d.ext_buffer_size, (e ? 32 : 64) * 12 + 4096);
    EXPECT_EQ(d.ext_align_shift, 7);
    // Mode 108 ignores the small shape and sizes A for the full 448 by 256 block, so the panel
    // distance grows to 4 * 256.
    ASSERT_EQ(zmt_blas_sx_dgemm_get_bufs_size(101, 108, &m, &n, &k, &d), 0);
    EXPECT_EQ(d.a_buffer_size, 8 * 448 * 256 + 4096);
    EXPECT_EQ(d.a_panel_distance, 1024);
    gemm_kernel_desc before = d;
    EXPECT_EQ(zmt_blas_sx_dgemm_get_bufs_size(100, 106, &m, &n, &k, &d), 1);
    EXPECT_EQ(zmt_blas_sx_dgemm_get_bufs_size(107, 107, &m, &n, &k, &d), 1);
    EXPECT_EQ(0, std::memcmp(&before, &d, sizeof d));
  }
}

// Buffer starts and ends against the raw block, per request code.
#endif  // ZMT_BITS == 64

TEST(SxGemmDesc, OneAllocationCarvedPerCode) {
  // No size is a multiple of its buffer's alignment, so each following start really has to be
  // rounded up.
  constexpr std::uintptr_t SA = 10000, SW = 3000, SB = 20000;
  struct Case {
    int code;
    bool a, w, b;
  };
  for (const Case c : {Case{100, true, true, true}, {101, true, false, false},
                       {102, false, false, true}, {104, false, true, true},
                       {105, true, true, false}, {106, false, true, false}}) {
    gemm_kernel_desc d = desc_of(0);
    d.a_buffer_size = SA, d.ext_buffer_size = SW, d.b_buffer_size = SB;
    d.a_align_shift = 12, d.ext_align_shift = 7, d.b_align_shift = 12;
    // A marker that is compared but never dereferenced: a buffer the code does not ask for must
    // keep it.
    double* const untouched = reinterpret_cast<double*>(std::uintptr_t{0x1230});
    d.a_buffer = d.b_buffer = d.ext_buffer = untouched;
    void* raw = reinterpret_cast<void*>(1);
    ASSERT_EQ(zmt_blas_sx_dgemm_get_bufs(c.code, &raw, &d), 0) << c.code;
    ASSERT_NE(raw, nullptr);
    const auto r = reinterpret_cast<std::uintptr_t>(raw);
    // Each buffer brings slack of twice its alignment, which covers the rounding of its start.
    // Code 100 asks for 18192 + 3256 + 28192 = 49640 bytes.
    const std::uintptr_t total = (c.a ? SA + 8192 : 0) + (c.w ? SW + 256 : 0) + (c.b ? SB + 8192 : 0);
    auto up = [](std::uintptr_t x, std::uintptr_t al) { return (x + al - 1) / al * al; };
    std::uintptr_t at = r;
    // The calls must follow the layout order, because each moves the cursor to the end of its
    // buffer. If the block began on a 4096 boundary, A would end at 10000, work would run from
    // 10112 to 13112 and B would start at 16384.
    auto check = [&](bool has, double* p, std::uintptr_t size, std::uintptr_t al, const char* name) {
      if (!has) {
        EXPECT_EQ(p, untouched) << c.code << " " << name;
        return;
      }
      const auto s = reinterpret_cast<std::uintptr_t>(p);
      EXPECT_EQ(s, up(at, al)) << c.code << " " << name;
      EXPECT_LE(s + size, r + total) << c.code << " " << name;
      at = s + size;
    };
    check(c.a, d.a_buffer, SA, 4096, "A");
    check(c.w, d.ext_buffer, SW, 128, "work");
    // Code 104 leaves 256 more bytes after the work buffer. This shows only when it crosses a
    // boundary: work ending at 4000 puts B at 8192, not 4096.
    if (c.code == 104) at += 256;
    check(c.b, d.b_buffer, SB, 4096, "B");
    // The whole of every buffer is writable.
    if (c.a) std::memset(d.a_buffer, 1, SA);
    if (c.w) std::memset(d.ext_buffer, 2, SW);
    if (c.b) std::memset(d.b_buffer, 3, SB);
    // The raw pointer is what gets freed; the three buffers are only places inside that block.
    zmt_blas_sx_dgemm_free_bufs(raw);
  }
}

TEST(SxGemmDesc, RefusedCodesAndFailedAllocation) {
  // A refused code returns 1, clears raw and leaves the descriptor as it was.
  for (int code : {103, 99, 107}) {
    gemm_kernel_desc d = desc_of(0);
    d.a_buffer_size = d.b_buffer_size = d.ext_buffer_size = 4096;
    const gemm_kernel_desc before = d;
    void* raw = reinterpret_cast<void*>(1);
    EXPECT_EQ(zmt_blas_sx_dgemm_get_bufs(code, &raw, &d), 1) << code;
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(0, std::memcmp(&before, &d, sizeof d));
  }
  zmt_test::NoMemory none;
  gemm_kernel_desc d = desc_of(1);
  d.a_buffer_size = d.b_buffer_size = d.ext_buffer_size = 1 << 20;
  d.a_align_shift = d.b_align_shift = 12, d.ext_align_shift = 7;
  void* raw = reinterpret_cast<void*>(1);
  // A failed allocation still returns 0, unlike a refused code, so a caller has to test raw for
  // null as well as the result.
  EXPECT_EQ(zmt_blas_sx_dgemm_get_bufs(100, &raw, &d), 0);
  EXPECT_EQ(raw, nullptr);
}

}  // namespace
