// The earlier 64-bit program's avx2 set in the descriptor design: the
// kernel table and descriptor routines, the DGEMM road, the eight loop
// orders of the blocked driver against a plain reference, the extended
// packers and the DGEMM entry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/prev/desc_avx2.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/no_memory.h"
#include "support/page_end.h"
#include "tests/blas/models/gemm_reference.h"
#include "tests/blas/models/vendor_gemm_problem.h"

#if ZMT_BITS == 64

// GTEST_SKIP returns from the function it stands in, so this has to be written in the TEST body
// itself; inside a helper it would leave the helper and the test would run on. The do/while makes
// it one statement that takes a semicolon.
#define AVX2_OR_SKIP()                                                                  \
  do {                                                                                  \
    if (!zmt_test::host_cpu().avx2fma)                                                  \
      GTEST_SKIP() << "this processor has no AVX2 and FMA: the avx2 set cannot run here"; \
  } while (0)

namespace {

using gemm_reference::c_block;
using gemm_reference::expect_product;
using gemm_reference::operand;
using gemm_reference::transposed;
using zmt_test::kNaN;
using zmt_test::same_bits;

// Value initialisation comes first because zero_desc leaves fields such as min_m and
// b_buffer_count as they were. get_optimal_kernel then copies the table's chosen entry in. The
// block sizes are still unset here, so callers go on with set_blks_size or get_blks_size.
gemm_kernel_desc fresh_desc() {
  gemm_kernel_desc d{};
  zmt_blas_avx2_dgemm_zero_desc(&d);
  zmt_blas_avx2_dgemm_get_optimal_kernel(&d);
  return d;
}

// ---- descriptor -----------------------------------------------------------

TEST(Avx2Desc, TableAndWorkingCopy) {
  // The entry is held by reference, so the copy made further down is compared with the table
  // itself.
  const gemm_ker_entry& e = zmt_avx2_d_all_gemm_ker[zmt_avx2_d_opt_gemm_ker];
  EXPECT_EQ(zmt_avx2_d_opt_gemm_ker, 0);
  EXPECT_EQ(e.unroll_m, 12);
  EXPECT_EQ(e.unroll_n, 4);
  EXPECT_EQ(e.unroll_k, 1);
  EXPECT_EQ(e.b_buffer_count, 1);
  EXPECT_EQ(e.min_m, 8);
  EXPECT_EQ(e.min_n, 4);
  EXPECT_EQ(e.min_k, 4);
  EXPECT_EQ(e.version_mask, 170);
  EXPECT_EQ(e.copyac, e.copyat);
  EXPECT_EQ(e.copybc, e.copybt);
  EXPECT_NE(e.copya_ext, nullptr);
  EXPECT_NE(e.copyb_ext, nullptr);

  gemm_kernel_desc d{};
  // These values differ from the table's, so a field that zero_desc leaves alone can be told from
  // one it clears and from one that get_optimal_kernel later fills in.
  d.min_m = 77, d.min_n = 78, d.min_k = 79, d.b_buffer_count = 5, d.mb = 3, d.kernel_version = 9;
  zmt_blas_avx2_dgemm_zero_desc(&d);
  EXPECT_EQ(d.min_m + d.min_n + d.min_k + d.b_buffer_count, 77 + 78 + 79 + 5);
  EXPECT_EQ(d.mb + d.kernel_version, 0);
  // zero_desc has just cleared the version, so it is set again; otherwise a get_optimal_kernel
  // that cleared it would go unseen.
  d.kernel_version = 9;
  zmt_blas_avx2_dgemm_get_optimal_kernel(&d);
  EXPECT_EQ(d.kernel_version, 9) << "get_optimal_kernel leaves the version alone";
  EXPECT_EQ(d.min_m, 8);
  EXPECT_EQ(d.unroll_m, 12);
  EXPECT_EQ(d.version_mask, 170);
  EXPECT_EQ(reinterpret_cast<void*>(d.kernel), reinterpret_cast<void*>(e.kernel));
}

// Each loop varies one dimension on a fresh descriptor, because a block size that is already set
// is kept by get_blks_size and would hide the choice for the next case.
TEST(Avx2Desc, BlockSizes) {
  // The expected depths follow a pattern: short depths get 128, those from 128 to 256 are taken
  // whole, those from 257 to 383 are halved rounding down (257 gives 128, 383 gives 191), and from
  // 384 on the block stays at 192. Zero and negative depths still get 128, so kb is positive.
  const struct {
    zmt_int k, kb;
  } depths[] = {{100, 128}, {200, 200}, {256, 256}, {257, 128}, {383, 191},
                {384, 192}, {10000, 192}, {0, 128}, {-5, 128}};
  for (auto c : depths) {
    gemm_kernel_desc d = fresh_desc();
    const zmt_int m = 30, n = 10;
    zmt_blas_avx2_dgemm_get_blks_size(&m, &n, &c.k, &d);
    EXPECT_EQ(d.kb, c.kb) << "k " << c.k;
  }
  // mb is m rounded up to the kernel's 12 rows: 30 gives 36 and 4999 gives 5004, which is 417 *
  // 12. 5004 is also the ceiling, and non-positive m still gets one strip of 12.
  const struct {
    zmt_int m, mb;
  } rows[] = {{1, 12}, {30, 36}, {4999, 5004}, {5000, 5004}, {90000, 5004}, {-3, 12}};
  for (auto c : rows) {
    gemm_kernel_desc d = fresh_desc();
    const zmt_int n = 10, k = 100;
    zmt_blas_avx2_dgemm_get_blks_size(&c.m, &n, &k, &d);
    EXPECT_EQ(d.mb, c.mb) << "m " << c.m;
  }
  // nb is n rounded up to the kernel's 4 columns, so 10 gives 12 and 190 gives 192. The ceiling
  // depends on the depth: at k 48 a wide n gets 192, at k 47 it gets 24.
  const struct {
    zmt_int n, k, nb;
  } cols[] = {{1, 100, 4}, {1000, 48, 192}, {1000, 47, 24}, {10, 47, 12}, {190, 100, 192},
              {0, 100, 4}};
  for (auto c : cols) {
    gemm_kernel_desc d = fresh_desc();
    const zmt_int m = 10;
    zmt_blas_avx2_dgemm_get_blks_size(&m, &c.n, &c.k, &d);
    EXPECT_EQ(d.nb, c.nb) << "n " << c.n << " k " << c.k;
  }
  // Preset nb and kb stay; mb is chosen again.
  gemm_kernel_desc d = fresh_desc();
  zmt_blas_avx2_dgemm_set_blks_size(100, 100, 100, &d);
  // n and k are ten times the preset blocks, so a fresh choice for either would give something
  // other than 100; m 30 rounds up to 36 as in the table of rows.
  const zmt_int m = 30, n = 1000, k = 1000;
  zmt_blas_avx2_dgemm_get_blks_size(&m, &n, &k, &d);
  EXPECT_EQ(d.mb, 36);
  EXPECT_EQ(d.nb, 100);
  EXPECT_EQ(d.kb, 100);
}

// The buffer sizes follow from the preset blocks and not from the larger k: one A block is 36 *
// 192 doubles, or 55296 bytes. Sizes are in bytes, panel distances in doubles (12 * 192 = 2304),
// and the align shifts are powers of two, so 21 means 2 MiB and 7 means 128 bytes.
TEST(Avx2Desc, BufferSizesAndPlaces) {
  gemm_kernel_desc d = fresh_desc();
  zmt_blas_avx2_dgemm_set_blks_size(36, 8, 192, &d);
  // Markers for the two B fields, so that the checks below can see that a request without a B part
  // leaves them alone.
  d.b_buffer_size = 11, d.b_panel_distance = 12;
  const zmt_int m = 30, n = 7, k = 1000;
  ASSERT_EQ(zmt_blas_avx2_dgemm_get_bufs_size(105, 107, &m, &n, &k, &d), 0);
  EXPECT_EQ(d.a_buffer_size, 55296);
  EXPECT_EQ(d.a_panel_distance, 2304);
  EXPECT_EQ(d.a_align_shift, 21);
  EXPECT_EQ(d.ext_buffer_size, 6144);
  EXPECT_EQ(d.ext_align_shift, 7);
  EXPECT_EQ(d.b_buffer_size, 11) << "code 105 names no B part";
  EXPECT_EQ(d.b_panel_distance, 12);
  // Mode 108 sizes from the blocks alone.
  const zmt_int one = 1;
  // A 1 x 1 x 1 problem with blocks of 36, 8 and 192 tells the two modes apart: a size taken from
  // the problem would be far below 8 * 36 * 192.
  ASSERT_EQ(zmt_blas_avx2_dgemm_get_bufs_size(103, 108, &one, &one, &one, &d), 0);
  EXPECT_EQ(d.a_buffer_size, 8 * 36 * 192);
  EXPECT_EQ(d.b_buffer_size, 8 * 8 * 192);
  EXPECT_EQ(d.b_align_shift, 12);
  // The copy is taken before the two refused calls, one with a bad code and one with a bad mode,
  // to show that a refusal leaves the A size as it was.
  const gemm_kernel_desc before = d;
  EXPECT_EQ(zmt_blas_avx2_dgemm_get_bufs_size(107, 107, &m, &n, &k, &d), 1);
  EXPECT_EQ(zmt_blas_avx2_dgemm_get_bufs_size(100, 109, &m, &n, &k, &d), 1);
  EXPECT_EQ(d.a_buffer_size, before.a_buffer_size);

  // Code 100: B 768 bytes past 4096, A 1664 past 2 MiB, extension on 128.
  ASSERT_EQ(zmt_blas_avx2_dgemm_get_bufs_size(100, 107, &m, &n, &k, &d), 0);
  // The sizes must be set before this call, since get_bufs lays out the buffers from the
  // descriptor. It returns the block's own address in raw and writes the three working addresses
  // into d.
  void* raw = nullptr;
  ASSERT_EQ(zmt_blas_avx2_dgemm_get_bufs(100, &raw, &d), 0);
  ASSERT_NE(raw, nullptr);
  const auto at = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
  EXPECT_EQ(at(d.b_buffer) % 4096, 768u);
  EXPECT_EQ(at(d.a_buffer) % (std::uintptr_t{1} << 21), 1664u);
  EXPECT_EQ(at(d.ext_buffer) % 128, 0u);
  // The three buffers lie in the order B, A, extension without overlap. The gaps between them are
  // whatever the alignments cost, so only lower bounds are checked.
  EXPECT_GE(at(d.a_buffer), at(d.b_buffer) + static_cast<std::uintptr_t>(d.b_buffer_size));
  EXPECT_GE(at(d.ext_buffer), at(d.a_buffer) + static_cast<std::uintptr_t>(d.a_buffer_size));
  // Every byte of the three buffers may be written.
  std::memset(d.b_buffer, 1, static_cast<std::size_t>(d.b_buffer_size));
  std::memset(d.a_buffer, 1, static_cast<std::size_t>(d.a_buffer_size));
  std::memset(d.ext_buffer, 1, static_cast<std::size_t>(d.ext_buffer_size));
  // What is released is the address get_bufs handed out in raw, not one of the offset buffer
  // addresses in d.
  zmt_blas_avx2_dgemm_free_bufs(raw);
  for (int code : {103, 99, 107}) {
    // raw starts out non-null so that the check sees a refused call clear it. Code 103 is refused
    // here although get_bufs_size accepts it.
    raw = &d;
    EXPECT_EQ(zmt_blas_avx2_dgemm_get_bufs(code, &raw, &d), 1) << code;
    EXPECT_EQ(raw, nullptr) << code;
  }
}

// ---- road -----------------------------------------------------------------

TEST(Avx2Desc, RoadTable) {
  // Short names for the four possible answers, so that each row of the table stays on one line.
  const int none = zmt_avx2_road_none, nc = zmt_avx2_road_nocopy, sm = zmt_avx2_road_small,
            bl = zmt_avx2_road_blocked;
  // For shapes, m * n / (m + n) gives 10 for 20 x 20, 11 for 22 x 22 and 20 for 40 x 40, which
  // fits the q in the notes below. Most rows come in pairs that differ by one step in one
  // dimension, so a moved limit shows up as a single failing row.
  const struct {
    const char *ta, *tb;
    zmt_int m, n, k;
    // NaN is neither 0 nor 1: a NaN alpha must still reach the no-copy window, and a NaN beta must
    // not be taken for the beta 1 that the small road needs.
    double alpha, beta;
    int road;
  } cases[] = {
      {"N", "N", 0, 5, 5, 1, 1, none},      {"N", "N", 5, 0, 5, 1, 1, none},
      {"N", "N", -1, 5, 5, 1, 1, none},     {"N", "N", 5, -2, 5, 1, 1, none},
      // q = 10 and 11 around the no-copy window's tall edge.
      {"N", "N", 20, 20, 50, 1, 0, nc},     {"N", "N", 22, 22, 50, 1, 0, bl},
      {"N", "N", 100, 11, 128, 1, 0, nc},   {"N", "N", 101, 11, 128, 1, 0, bl},
      {"N", "N", 100, 11, 129, 1, 0, bl},   {"N", "N", 101, 3, 3, 1, 0, nc},
      {"N", "N", 101, 4, 3, 1, 0, bl},      {"N", "N", 101, 3, 4, 1, 0, bl},
      // k = 6 / 7 for q > 10, letter pairs.
      {"N", "N", 40, 40, 6, 1, 0, nc},      {"T", "N", 40, 40, 6, 1, 0, bl},
      {"T", "T", 40, 40, 6, 1, 0, nc},      {"N", "T", 40, 40, 6, 1, 0, nc},
      {"N", "N", 40, 40, 7, 1, 0, bl},      {"N", "N", 41, 40, 6, 1, 0, bl},
      {"N", "N", 40, 41, 6, 1, 0, bl},      {"x", "N", 40, 40, 6, 1, 0, bl},
      {"n", "q", 40, 40, 6, 1, 0, nc},
      // alpha 0 skips the no-copy window; the small road for beta 1 only.
      {"N", "N", 5, 5, 5, 0, 1, sm},        {"N", "N", 5, 5, 5, 0, 0, bl},
      {"N", "N", 10, 10, 10, 0, 1, sm},     {"N", "N", 10, 10, 11, 0, 1, bl},
      {"N", "N", 10, 10, 0, 0, 1, bl},      {"N", "N", 11, 10, 5, 0, 1, bl},
      {"N", "N", 5, 5, 0, 1, 1, nc},        {"N", "N", 5, 5, 5, kNaN, 1, nc},
      {"N", "N", 5, 5, 5, 0, kNaN, bl},
  };
  // The message spells out the whole row, because the expected value alone is a road number that
  // many rows share.
  for (const auto& c : cases)
    EXPECT_EQ(zmt_blas_avx2_dgemm_road(c.ta, c.tb, c.m, c.n, c.k, c.alpha, c.beta), c.road)
        << c.ta << c.tb << " m " << c.m << " n " << c.n << " k " << c.k << " alpha " << c.alpha
        << " beta " << c.beta;
}

// ---- blocked driver -------------------------------------------------------

struct blocks {
  zmt_int mb, nb, kb;  // 0, 0, 0: chosen by the descriptor
};

// One driver call of a given order. The caller-packed orders get their
// operands from the set's packers (one depth block and, for B read in
// place, one column block), as a threaded caller would make them; order 64
// also needs C scaled by the caller.
int run_order(int version, const char* ta, const char* tb, zmt_int m, zmt_int n, zmt_int k,
              double alpha, operand& a, operand& b, double beta, c_block& c, blocks blk) {
  // Blocks given as 0 stay open and are chosen later from the problem's size; positive ones are
  // kept. Packing needs the kernel's copy routines, so the descriptor is filled before anything
  // else.
  gemm_kernel_desc d = fresh_desc();
  zmt_blas_avx2_dgemm_set_blks_size(blk.mb, blk.nb, blk.kb, &d);
  // The operands as stored are the default; the branches below swap in a packed copy for the
  // orders that expect one. The leading dimensions stay those of the stored operands in both
  // cases.
  const double* pa = a.v.data();
  const double* pb = b.v.data();
  const zmt_int* lda = &a.ld;
  const zmt_int* ldb = &b.ld;
  // On 64 bytes, as the threaded GEMM's shared panels: the set's packers
  // store aligned.
  zmt_test::buffer abuf(static_cast<std::size_t>(m * k + 64)),
      bbuf(static_cast<std::size_t>(k * n + 64));
  // Packed A goes to orders 8, 16 and 64, packed B to orders 4, 16, 32 and 64, so 16 and 64 get
  // both. One packer call covers the full depth k, which is why the tests give these orders a kb
  // that holds all of k. The A packer is handed alpha, while the B packer gets null in that place.
  if (version == 8 || version == 16 || version == 64) {
    (transposed(ta) ? d.copyat : d.copyan)(&m, &k, a.v.data(), &a.ld, abuf.at(0), nullptr,
                                           &alpha);
    pa = abuf.at(0);
  }
  if (version == 4 || version == 16 || version == 32 || version == 64) {
    (transposed(tb) ? d.copybt : d.copybn)(&k, &n, b.v.data(), &b.ld, bbuf.at(0), nullptr,
                                           nullptr);
    pb = bbuf.at(0);
  }
  // A local copy, so that order 64 can replace beta after the scaling without changing the value
  // the caller compares against.
  double beta_in = beta;
  // Beta 0 goes through to the driver unchanged, since scaling NaN by 0 would leave NaN in C, and
  // beta 1 needs no work. A NaN beta compares unequal to both and is applied here.
  if (version == 64 && beta != 0.0 && beta != 1.0) {
    zmt_blas_avx2_dgemm_mscale(&m, &n, &beta, c.v.data(), &c.ld);
    // C already carries beta at this point; passing the old value on would apply it a second time.
    beta_in = 1.0;
  }
  // The result is 0 when the call was carried out and 1 when it was refused. The two trailing ones
  // match the two letter arguments, in the manner of Fortran's hidden character lengths.
  return zmt_blas_avx2_xdgemm_par(ta, tb, &m, &n, &k, &alpha, pa, lda, pb, ldb, &beta_in,
                                  c.v.data(), &c.ld, version, &d, 1, 1);
}

// Names the failing combination in messages. The entry test passes -1 as the version, since it
// asks for no particular order.
std::string label(int v, const char* ta, const char* tb, zmt_int m, zmt_int n, zmt_int k,
                  double beta) {
  return "version " + std::to_string(v) + " " + ta + tb + " m" + std::to_string(m) + " n" +
         std::to_string(n) + " k" + std::to_string(k) + " beta " + std::to_string(beta);
}

TEST(Avx2DescDriver, EveryOrderMatchesTheReference) {
  AVX2_OR_SKIP();
  // Preset small blocks put the boundaries in reach: n > nb, m > mb, a
  // short last depth block, strips of 12, 8, 4, 2, 1 rows and 4, 2, 1
  // columns; then the descriptor's own choice with several depth blocks.
  struct shape {
    zmt_int m, n, k;
    blocks blk;
  };
  // The first shape is cut unevenly in each direction: 63 rows by 24 leave 15, 23 columns by 8
  // leave 7, and depth 45 by 20 leaves 5. In the third, depth 1000 with the descriptor's 192 gives
  // five full blocks and one of 40.
  const shape shapes[] = {{63, 23, 45, {24, 8, 20}}, {15, 7, 9, {12, 4, 4}},
                          {30, 10, 1000, {0, 0, 0}}, {27, 30, 20, {0, 0, 0}},
                          {8, 4, 3, {0, 0, 0}}};
  // Beta 0 must overwrite C, 1 must add to it, -2.5 must scale it, and NaN must not be mistaken
  // for either special value.
  const double betas[] = {0.0, 1.0, -2.5, kNaN};
  int salt = 0;
  for (int version : {128, 256, 2, 4, 8, 16, 32, 64})
    for (const shape& s : shapes)
      for (const auto& letters : gemm_reference::kLetterPairs)
        for (double beta : betas) {
          // Orders 4 to 64 get at least one operand packed by run_order in a single call over k,
          // so the driver may not cut the depth into more than one block.
          const bool one_depth = version >= 4 && version <= 64;
          const bool one_col = version == 4 || version == 16;
          blocks blk = s.blk;
          if (one_depth) blk.kb = s.k;
          // n + 4 is larger than the column count, so the driver sees one column block: for n 23
          // the block is 27.
          if (one_col) blk.nb = s.n + 4;
          // The salt changes the data from case to case and its parity picks alpha below. With
          // four betas per turn, 0 and -2.5 are paired with 1.5, and 1 and NaN with -0.75; another
          // entry in the list would shift that pairing.
          ++salt;
          operand a(s.m, s.k, transposed(letters[0]), 2, salt);
          operand b(s.k, s.n, transposed(letters[1]), 1, salt + 1);
          c_block in(s.m, s.n, salt + 2);
          // With beta 0 the old C may not be read. Filling it with NaN makes a read visible,
          // because NaN survives a multiplication by 0.
          if (beta == 0.0)
            for (zmt_int j = 0; j < s.n; ++j)
              for (zmt_int i = 0; i < s.m; ++i) in.at(i, j) = kNaN;
          // in keeps the values from before the call, which the reference needs for the beta term.
          c_block out = in;
          const double alpha = salt % 2 ? 1.5 : -0.75;
          const std::string what = label(version, letters[0], letters[1], s.m, s.n, s.k, beta);
          ASSERT_EQ(run_order(version, letters[0], letters[1], s.m, s.n, s.k, alpha, a, b, beta,
                              out, blk),
                    0)
              << what;
          expect_product(alpha, a, b, beta, in, out, what);
          out.expect_guards_kept(what);
          // A failure inside a helper leaves the helper but not this test, so the loops are
          // stopped by hand at the first bad case to avoid a flood of messages.
          if (HasFailure()) return;
        }
}

TEST(Avx2DescDriver, Order128BetaAndDepthEdges) {
  AVX2_OR_SKIP();
  // beta 0 over NaN with three depth blocks (192, 192, 16); k 0 clears C;
  // alpha 0 and beta 0 clears C; version 0 is 128.
  for (zmt_int k : {400, 0})
    for (int version : {128, 0}) {
      // For k 0 both operands are empty, and the expected product is beta * C alone, which for
      // beta 0 is a plain zero.
      operand a(30, k, false, 1, 3), b(k, 10, true, 0, 4);
      c_block in = c_block::filled(30, 10, kNaN), out = in;
      ASSERT_EQ(run_order(version, "N", "T", 30, 10, k, 2.5, a, b, 0.0, out, {0, 0, 0}), 0);
      expect_product(2.5, a, b, 0.0, in, out, "k " + std::to_string(k));
    }
  operand a(9, 6, false, 0, 1), b(6, 7, false, 0, 2);
  // The infinity would turn into NaN if alpha 0 were multiplied through, so finite results show
  // that A was left out of the arithmetic.
  a.at(3, 2) = zmt_test::kInf;  // never multiplied
  for (double beta : {0.0, 1.0, 3.0}) {
    c_block in(9, 7, 3);
    if (beta == 0.0) in.at(0, 0) = kNaN;
    c_block out = in;
    ASSERT_EQ(run_order(128, "N", "N", 9, 7, 6, 0.0, a, b, beta, out, {0, 0, 0}), 0);
    // One multiplication per element has one correctly rounded result, so this can be compared bit
    // for bit, unlike a product with sums in it.
    for (zmt_int j = 0; j < 7; ++j)
      for (zmt_int i = 0; i < 9; ++i)
        ASSERT_TRUE(same_bits(out.at(i, j), beta == 0.0 ? 0.0 : beta * in.at(i, j))) << beta;
  }
  // Shapes below the minimum go unpacked (n 3; m 7 with only A transposed).
  for (auto [ta, tb, m, n] : {std::tuple<const char*, const char*, zmt_int, zmt_int>{"N", "N", 50, 3},
                              {"T", "N", 7, 50}, {"T", "T", 50, 3}, {"N", "N", 3, 50}}) {
    // The kernel table's minimum is 8 rows and 4 columns, so m 7 and n 3 sit one step below it.
    operand a2(m, 20, transposed(ta), 1, 5), b2(20, n, transposed(tb), 1, 6);
    c_block in(m, n, 7), out = in;
    ASSERT_EQ(run_order(128, ta, tb, m, n, 20, -1.25, a2, b2, 0.5, out, {0, 0, 0}), 0);
    expect_product(-1.25, a2, b2, 0.5, in, out, std::string(ta) + tb);
  }
}

TEST(Avx2DescDriver, OtherVersionsAreRefusedUntouched) {
  AVX2_OR_SKIP();
  for (int version : {3, 1, 512, -128}) {
    // run_order packs nothing for these version numbers, so the driver gets plain operands and the
    // refusal comes from the version alone.
    operand a(13, 4, false, 0, 1), b(4, 5, false, 0, 2);
    c_block in(13, 5, 3), out = in;
    EXPECT_EQ(run_order(version, "N", "N", 13, 5, 4, 1.0, a, b, 0.0, out, {0, 0, 0}), 1)
        << version;
    // The comparison runs over the whole storage of c_block, so a stray write outside the 13 x 5
    // matrix counts too. Beta is 0, which would clear C if the refusal came too late.
    for (std::size_t i = 0; i < in.v.size(); ++i) ASSERT_TRUE(same_bits(in.v[i], out.v[i]));
  }
}

TEST(Avx2DescDriver, RefusedBufferIsReportedAndHandledPerOrder) {
  AVX2_OR_SKIP();
  for (int version : {2, 4, 128, 256, 8, 16, 32, 64})
    for (double beta : {0.0, -2.5}) {
      operand a(21, 11, true, 1, 5), b(11, 9, false, 1, 6);
      c_block in(21, 9, 7), out = in;
      // Both streams are captured because the check asks only that the report is printed. Each
      // capture is ended by its matching GetCaptured call below.
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      int r;
      {
        // The refusal ends with this block, so the strings and checks that follow can allocate
        // again.
        zmt_test::NoMemory no_memory;
        // One depth block of 11 holds all of k, and nb 12 is wider than the 9 columns, so the
        // caller-packed orders get the single blocks they need; mb is left to the descriptor.
        r = run_order(version, "T", "N", 21, 9, 11, 0.5, a, b, beta, out, {0, 12, 11});
      }
      const std::string printed =
          testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
      const std::string what = "version " + std::to_string(version) + " beta " +
                               std::to_string(beta);
      EXPECT_NE(printed.find("xgemm"), std::string::npos) << what << ": " << printed;
      // Orders 8 to 64 give up with 1 after beta has been applied, so C holds beta * C without the
      // product. The caller has to add the product itself without scaling again.
      if (version >= 8 && version <= 64) {
        EXPECT_EQ(r, 1) << what;
        if (version == 64) continue;  // its caller scaled C
        for (zmt_int j = 0; j < 9; ++j)
          for (zmt_int i = 0; i < 21; ++i)
            ASSERT_TRUE(same_bits(out.at(i, j), beta == 0.0 ? 0.0 : beta * in.at(i, j))) << what;
      } else {
        // The remaining orders report the refusal but still return 0, because the unpacked routine
        // finishes the work.
        EXPECT_EQ(r, 0) << what;
        // Order 4 hands the unpacked routine the caller's packed B as it
        // came, so only the orders that pack both operands give the product.
        if (version != 4) expect_product(0.5, a, b, beta, in, out, what);
      }
    }
}

// ---- extended packers -----------------------------------------------------

TEST(Avx2Desc, ExtendedPackers) {
  AVX2_OR_SKIP();
  // A: m 6, k 5: two panels of 4 rows, depth padded to 8.
  operand a(6, 5, false, 1, 9);
  // Two panels, 40 doubles apart. A padded panel fills 4 * 8 = 32 of them. The -7.0 marks places
  // the packer has not written.
  std::vector<double> out(2 * 40, -7.0);
  // The packer takes an array of destination pointers, one per plane. Real A has a single plane,
  // so the address of one pointer is enough.
  double* dst = out.data();
  const zmt_int m = 6, k = 5, stride = 40;
  // 4095 is refused and 4096 accepted, so the first argument is tested on both sides of its limit.
  // The refused call must not write to the output.
  EXPECT_EQ(zmt_blas_avx2_dgemm_copya_ext(4095, "N", nullptr, nullptr, nullptr, &m, &k,
                                          a.v.data(), &a.ld, &dst, &stride),
            1);
  for (double v : out) ASSERT_EQ(v, -7.0);
  for (const char* t : {"N", "T"}) {
    operand at(6, 5, transposed(t), 1, 9);
    ASSERT_EQ(zmt_blas_avx2_dgemm_copya_ext(4096, t, nullptr, nullptr, nullptr, &m, &k,
                                            at.v.data(), &at.ld, &dst, &stride),
              0);
    // q counts panels, p depth and r rows within a panel, with the rows of one depth step side by
    // side. Element (5, 2) is in panel 1 at row 1, so it lands at 40 + 2 * 4 + 1 = 49. Rows 6 and
    // 7 and depths 5 to 7 are padding and must be zero.
    for (zmt_int q = 0; q < 2; ++q)
      for (zmt_int p = 0; p < 8; ++p)
        for (zmt_int r = 0; r < 4; ++r) {
          // The same expectation serves both letters: op(A) is 6 x 5 whichever way it is stored,
          // so the packed form may not depend on the letter.
          const zmt_int i = 4 * q + r;
          const double want = i < 6 && p < 5 ? at.at(i, p) : 0.0;
          ASSERT_TRUE(same_bits(out[q * 40 + p * 4 + r], want)) << t << " " << q << p << r;
        }
  }
  // B: n 13 complex columns, k 3: an 8-panel, a 4-panel and a padded one.
  const zmt_int kb = 3, n = 13, ldb = 2 * 3 + 2, bstride = 64;
  std::vector<double> bsrc(static_cast<std::size_t>(ldb * n));
  for (std::size_t i = 0; i < bsrc.size(); ++i) bsrc[i] = zmt_test::hashed_value(static_cast<std::int64_t>(i), 4);
  // Packed B is split into a real and an imaginary plane with the same layout, so one index serves
  // both.
  std::vector<double> re(200, -7.0), im(200, -7.0);
  double* planes[2] = {re.data(), im.data()};
  // Alpha (1, 0) is the case expected to be a plain copy. Alpha (0, 1) is a pure rotation but goes
  // through the general formula, where it gives -bi for the real part and br for the imaginary
  // part.
  const struct {
    const char* t;
    double ar, ai;
  } cases[] = {{"N", 0.0, 1.0}, {"C", 1.0, 0.0}, {"N", 0.7, -1.3}, {"c", -0.3, 2.1}};
  for (const auto& c : cases) {
    const double alpha[2] = {c.ar, c.ai};
    // For "C" op(B) = conj(B^T): B is stored n x k here.
    const bool tr = transposed(c.t);
    // Leading dimensions count doubles, two per complex number, plus one spare complex element: 2
    // * 13 + 2 = 28 when B is stored transposed, 2 * 3 + 2 = 8 otherwise.
    const zmt_int ld = tr ? 2 * n + 2 : ldb;
    std::vector<double> src(static_cast<std::size_t>(ld * (tr ? kb : n)));
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = zmt_test::hashed_value(static_cast<std::int64_t>(i), 5);
    ASSERT_EQ(zmt_blas_avx2_dgemm_copyb_ext(4096, c.t, nullptr, nullptr, nullptr, &kb, &n,
                                            src.data(), &ld, planes, &bstride, alpha),
              0);
    // The stride of 64 separates groups of eight columns. The second group holds two panels of
    // width 4, the second one half a stride further on: 64 + 32 = 96. It has one real column, 12,
    // and three columns of zeros.
    const struct {
      zmt_int j0, width, off;
    } panels[] = {{0, 8, 0}, {8, 4, 64}, {12, 4, 96}};
    for (const auto& pnl : panels)
      for (zmt_int p = 0; p < 4; ++p)
        for (zmt_int cc = 0; cc < pnl.width; ++cc) {
          // Depth 3 and columns 13 to 15 lie outside B, so the expected value stays at the zeros
          // set below.
          const zmt_int j = pnl.j0 + cc;
          double wr = 0.0, wi = 0.0;
          if (p < kb && j < n) {
            // Complex numbers are stored as pairs, so the index along the leading dimension is
            // doubled, while the stride ld is already in doubles.
            const double* e = tr ? src.data() + 2 * j + p * ld : src.data() + 2 * p + j * ld;
            const double br = e[0], bi = tr ? -e[1] : e[1];
            if (c.ar == 1.0 && c.ai == 0.0) {
              wr = br, wi = bi;
            } else {
              // The product after the comma is rounded first and the fma then rounds once more.
              // Since the comparison is by bits, swapping which product goes into the fma could
              // fail even though the algebra is the same.
              wr = std::fma(c.ar, br, -(c.ai * bi));
              wi = std::fma(c.ai, br, c.ar * bi);
            }
          }
          // Within a panel the columns of one depth step are adjacent: column 9 at depth 2 is at
          // 64 + 2 * 4 + 1 = 73.
          const std::size_t x = static_cast<std::size_t>(pnl.off + p * pnl.width + cc);
          ASSERT_TRUE(same_bits(re[x], wr)) << c.t << " p " << p << " col " << j;
          ASSERT_TRUE(same_bits(im[x], wi)) << c.t << " p " << p << " col " << j;
        }
  }
}

// ---- entry ----------------------------------------------------------------

TEST(Avx2DescEntry, AgreesWithTheReferenceOverTheRoads) {
  AVX2_OR_SKIP();
  struct shape {
    zmt_int m, n, k;
  };
  // The first five shapes are taken from the road table, on both sides of the no-copy limits. 5 x
  // 5 x 5 takes the small road when alpha is 0 and beta is 1, and depth 0 leaves just the beta
  // term.
  const shape shapes[] = {{20, 20, 50}, {22, 22, 50},  {101, 3, 3},   {101, 4, 3},  {40, 40, 6},
                          {7, 500, 60}, {300, 3, 70},  {3, 100, 90},  {5, 5, 5},    {10, 10, 0},
                          {130, 70, 300}, {1, 1, 1},   {37, 41, 129}};
  const double betas[] = {0.0, 1.0, -2.5};
  int salt = 300;
  for (const shape& s : shapes)
    for (const char* const* letters : {gemm_reference::kLetterPairs[0], gemm_reference::kLetterPairs[1],
                                       gemm_reference::kLetterPairs[2], gemm_reference::kLetterPairs[3]})
      for (double beta : betas)
        for (double alpha : {1.5, 0.0}) {
          ++salt;
          operand a(s.m, s.k, transposed(letters[0]), 1, salt);
          operand b(s.k, s.n, transposed(letters[1]), 2, salt + 1);
          c_block in(s.m, s.n, salt + 2);
          // A single NaN in the last row of the first column is enough to catch a path that
          // multiplies the old C by beta 0.
          if (beta == 0.0) in.at(s.m - 1, 0) = kNaN;
          c_block out = in;
          zmt_blas_avx2_xdgemm(letters[0], letters[1], &s.m, &s.n, &s.k, &alpha, a.v.data(),
                               &a.ld, b.v.data(), &b.ld, &beta, out.v.data(), &out.ld, 1, 1);
          const std::string what =
              label(-1, letters[0], letters[1], s.m, s.n, s.k, beta) + " alpha " +
              std::to_string(alpha);
          expect_product(alpha, a, b, beta, in, out, what);
          // Checks the storage around C as well, since a kernel for short strips could write the
          // right values and still spill over the edge.
          out.expect_guards_kept(what);
          if (HasFailure()) return;
        }
}

TEST(Avx2DescEntry, EmptyShapesTouchNothingAndOperandsMayEndAtAPage) {
  AVX2_OR_SKIP();
  for (auto [m, n] : {std::pair<zmt_int, zmt_int>{0, 5}, {5, 0}, {-1, 5}, {5, -3}}) {
    // Beta 0 is used on purpose: if one non-positive dimension were overlooked, C would be cleared
    // and the fours would be gone.
    std::vector<double> c(25, 4.0);
    // x is a single double that stands in for both A and B; the calls are expected to return
    // without reading the operands.
    const double alpha = 1.0, beta = 0.0, x = 1.0;
    const zmt_int k = 3, ld = 5;
    zmt_blas_avx2_xdgemm("N", "N", &m, &n, &k, &alpha, &x, &ld, &x, &ld, &beta, c.data(), &ld,
                         1, 1);
    for (double v : c) ASSERT_EQ(v, 4.0);
  }
  // Dense operands right before an unreadable page, on the blocked road.
  for (const char* letters : {"NN", "TN", "NT", "TT"})
    for (auto [m, n, k] : {std::tuple<zmt_int, zmt_int, zmt_int>{37, 29, 131}, {13, 9, 300},
                           {150, 5, 7}}) {
      // The routine takes each letter by pointer, so the pair is split into two terminated
      // one-letter strings.
      const char ta[2] = {letters[0], 0}, tb[2] = {letters[1], 0};
      // Each triple takes the blocked road for its own reason: depths 131 and 300 are above 128,
      // and 150 rows are above 100 with n and k over 3.
      zmt_test::page_end pa(static_cast<std::size_t>(m * k)), pb(static_cast<std::size_t>(k * n)),
          pc(static_cast<std::size_t>(m * n));
      ASSERT_NE(pa.end(), nullptr);
      // The array is placed so that its last element is the last readable one. A kernel that loads
      // a full vector past the end of a short strip faults here instead of passing unnoticed.
      double* a = pa.last(static_cast<std::size_t>(m * k));
      double* b = pb.last(static_cast<std::size_t>(k * n));
      double* c = pc.last(static_cast<std::size_t>(m * n));
      // Padding 0 makes the storage exactly m * k and k * n elements, as the copies below require;
      // more would run past the end of the placed arrays.
      operand ra(m, k, transposed(ta), 0, 1), rb(k, n, transposed(tb), 0, 2);
      std::copy(ra.v.begin(), ra.v.end(), a);
      std::copy(rb.v.begin(), rb.v.end(), b);
      c_block in(m, n, 3);
      for (zmt_int j = 0; j < n; ++j)
        for (zmt_int i = 0; i < m; ++i) c[i + j * m] = in.at(i, j);
      const double alpha = -1.0, beta = 2.5;
      // C is dense, so its leading dimension is m itself and its last column also ends at the
      // page.
      zmt_blas_avx2_xdgemm(ta, tb, &m, &n, &k, &alpha, a, &ra.ld, b, &rb.ld, &beta, c, &m, 1, 1);
      c_block out = in;
      for (zmt_int j = 0; j < n; ++j)
        for (zmt_int i = 0; i < m; ++i) out.at(i, j) = c[i + j * m];
      expect_product(alpha, ra, rb, beta, in, out, std::string(letters));
    }
}

// ---- rank-one update ------------------------------------------------------

// Model: column j takes y's element j (far end first for a negative
// increment), temp = y*alpha rounded, then fma(temp, x(i), A(i, j)); a zero
// y element leaves the column alone.
TEST(Avx2DescDger, MatchesTheModelBitForBit) {
  AVX2_OR_SKIP();
  const double inf = zmt_test::kInf;
  const struct {
    zmt_int m, n, incx, incy;
    double alpha;
  } cases[] = {{13, 7, 1, 1, 0.3}, {13, 7, -2, 3, -1.7}, {5, 6, 1, -1, 2.5}, {9, 5, 2, 0, 0.7},
               {1, 1, 1, 1, kNaN}, {0, 4, 1, 1, 1.0},    {4, 0, 1, 1, 1.0},  {4, 4, 1, 1, 0.0},
               {-3, 4, 1, 1, 1.0}, {4, -2, 1, 1, 1.0},   {4, 3, 1, 1, -0.0}};
  int salt = 40;
  for (const auto& c : cases) {
    ++salt;
    // Empty and negative shapes still get arrays of at least one element, so the pointers are
    // valid and the untouched check has something to look at. The two extra rows in lda are
    // padding that must stay as it is.
    const zmt_int mm = c.m > 0 ? c.m : 1, nn = c.n > 0 ? c.n : 1, lda = mm + 2;
    const zmt_int ax = c.incx < 0 ? -c.incx : c.incx, ay = c.incy < 0 ? -c.incy : c.incy;
    // A strided vector of mm elements spans (mm - 1) * |inc| + 1 places. With increment 0 this is
    // one place, which each column of the 9 x 5 case then shares.
    std::vector<double> x(static_cast<std::size_t>((mm - 1) * ax + 1)),
        y(static_cast<std::size_t>((nn - 1) * ay + 1)), a(static_cast<std::size_t>(lda * nn));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = zmt_test::hashed_value(static_cast<zmt_int>(i), salt);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = zmt_test::hashed_value(static_cast<zmt_int>(i), salt + 1);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = zmt_test::hashed_value(static_cast<zmt_int>(i), salt + 2);
    // The zero goes to the second logical element of y. For n 7 and incy 3 that is y[3]; for n 6
    // and incy -1 it is y[4], since the walk starts at the far end. Together with the infinity in
    // x, a column that was not skipped would turn to NaN.
    if (c.n >= 3 && c.incy != 0) {
      y[static_cast<std::size_t>(c.incy > 0 ? c.incy : (c.n - 2) * ay)] = -0.0;  // column 2 idle
      x[0] = inf;
    }
    const std::vector<double> a0 = a;
    zmt_blas_avx2_dger(&c.m, &c.n, &c.alpha, x.data(), &c.incx, y.data(), &c.incy, a.data(), &lda);
    // Comparing with 0.0 is also true for -0.0, so a negative zero alpha counts as nothing to do.
    const bool idle = c.m <= 0 || c.n <= 0 || c.alpha == 0.0;
    for (zmt_int j = 0; j < nn; ++j) {
      const zmt_int jy = c.incy >= 0 ? j * c.incy : (c.n - 1 - j) * ay;
      const double yj = y[static_cast<std::size_t>(jy)];
      // i runs to lda and not m, so the padding rows are compared as well; for them the expected
      // value is the old one.
      for (zmt_int i = 0; i < lda; ++i) {
        const std::size_t at = static_cast<std::size_t>(i + j * lda);
        double want = a0[at];
        if (!idle && i < c.m && yj != 0.0) {
          const zmt_int ix = c.incx >= 0 ? i * c.incx : (c.m - 1 - i) * ax;
          // yj * alpha is rounded before the fma. Multiplying alpha by x first could give other
          // bits, so this grouping is part of what the test fixes.
          want = std::fma(yj * c.alpha, x[static_cast<std::size_t>(ix)], a0[at]);
        }
        ASSERT_TRUE(same_bits(a[at], want)) << "m " << c.m << " n " << c.n << " incx " << c.incx
                                            << " incy " << c.incy << " at (" << i << ", " << j << ")";
      }
    }
  }
}

}  // namespace

#endif  // ZMT_BITS == 64

#if ZMT_BITS == 64
namespace {

// ---- matrix-vector product ------------------------------------------------

// y := alpha op(A) x + beta y against a plain reference (bound from the
// absolute sums), the elements between strided ones untouched, beta 0 over
// NaN, negative increments walking from the far end.
TEST(Avx2DescDgemv, AgreesWithTheReferenceOverKernelsAndIncrements) {
  AVX2_OR_SKIP();
  // The shapes mix sizes well above and well below a vector's width, with strides and signs on
  // both vectors. The last rows use letters other than plain N and T, whose meaning is taken from
  // transposed().
  const struct {
    const char* t;
    zmt_int m, n, incx, incy;
  } cases[] = {{"N", 37, 13, 1, 1},  {"N", 3, 13, 1, 1},   {"N", 1300, 5, 1, 2},  {"N", 21, 7, -2, 1},
               {"N", 9, 6, 3, -2},   {"T", 8, 4, 1, 3},    {"T", 64, 9, 1, 1},    {"T", 6, 7, 1, 1},
               {"T", 40, 7, 2, 1},   {"T", 40, 7, 2, -1},  {"T", 1, 5, 1, 1},     {"T", 77, 3, -1, 2},
               {"c", 100, 11, 1, 1}, {"x", 5, 2, 1, 1},    {"n", 70, 17, 1, 1},   {"T", 36, 1, 1, 1}};
  int salt = 70;
  for (const auto& c : cases)
    for (double beta : {0.0, 1.0, -0.5})
      for (double alpha : {1.25, 0.0}) {
        ++salt;
        const bool tr = transposed(c.t);
        // Transposing swaps the roles of the vectors: x has m elements and y has n.
        const zmt_int lenx = tr ? c.m : c.n, leny = tr ? c.n : c.m, lda = c.m + 1;
        const zmt_int ax = c.incx < 0 ? -c.incx : c.incx, ay = c.incy < 0 ? -c.incy : c.incy;
        std::vector<double> a(static_cast<std::size_t>(lda * c.n)),
            x(static_cast<std::size_t>((lenx - 1) * ax + 1)),
            y(static_cast<std::size_t>((leny - 1) * ay + 1));
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = zmt_test::hashed_value(static_cast<zmt_int>(i), salt);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = zmt_test::hashed_value(static_cast<zmt_int>(i), salt + 1);
        // For beta 0 the gaps between strided elements are NaN too, so the later gap check proves
        // that a clear touched just the elements in use.
        for (std::size_t i = 0; i < y.size(); ++i)
          y[i] = beta == 0.0 ? kNaN : zmt_test::hashed_value(static_cast<zmt_int>(i), salt + 2);
        const std::vector<double> y0 = y;
        zmt_blas_avx2_xdgemv(c.t, &c.m, &c.n, &alpha, a.data(), &lda, x.data(), &c.incx, &beta,
                             y.data(), &c.incy, 1);
        // Maps a logical index to its place. For increment -2 and 7 elements, element 0 is at 12
        // and element 6 at 0.
        const auto xi = [&](zmt_int k) { return x[static_cast<std::size_t>(c.incx > 0 ? k * c.incx : (lenx - 1 - k) * ax)]; };
        const auto yat = [&](zmt_int k) { return static_cast<std::size_t>(c.incy > 0 ? k * c.incy : (leny - 1 - k) * ay); };
        // Records which places of y belong to the vector, so that the remainder can be compared
        // with the old contents afterwards.
        std::vector<bool> hit(y.size(), false);
        for (zmt_int r = 0; r < leny; ++r) {
          double sum = 0.0, mag = 0.0;
          for (zmt_int p = 0; p < lenx; ++p) {
            const double av = tr ? a[static_cast<std::size_t>(p + r * lda)] : a[static_cast<std::size_t>(r + p * lda)];
            sum += av * xi(p);
            // The sum of absolute values sizes the tolerance: when terms cancel, the error follows
            // this sum and not the small result.
            mag += std::fabs(av * xi(p));
          }
          const std::size_t at = yat(r);
          hit[at] = true;
          // Beta 0 has its own branch because the stored y is NaN then, and 0 * NaN would spoil
          // the expected value.
          const double old = beta == 0.0 ? 0.0 : beta * y0[at];
          const double want = alpha * sum + old;
          // The factor 2.3e-16 is just above the double's machine epsilon, and lenx + 2 allows for
          // the roundings of the sum, alpha and beta. With alpha and beta both 0 the tolerance is
          // 0.
          const double tol = 4.0 * (lenx + 2) * 2.3e-16 * (std::fabs(alpha) * mag + std::fabs(old));
          ASSERT_LE(std::fabs(y[at] - want), tol)
              << c.t << " m " << c.m << " n " << c.n << " incx " << c.incx << " incy " << c.incy
              << " beta " << beta << " alpha " << alpha << " row " << r;
          // A negative zero would pass the tolerance check, so the cleared result is also compared
          // by bits.
          if (beta == 0.0 && alpha == 0.0) {
            ASSERT_TRUE(same_bits(y[at], 0.0));
          }
        }
        for (std::size_t i = 0; i < y.size(); ++i)
          if (!hit[i]) {
            ASSERT_TRUE(same_bits(y[i], y0[i])) << c.t << " gap element " << i;
          }
      }
}

TEST(Avx2DescDgemv, QuickReturnsAndTheFirstKernelsOrder) {
  AVX2_OR_SKIP();
  // m or n not positive, or alpha 0 with beta 1: nothing read or written.
  double y[4] = {kNaN, 2.0, 3.0, 4.0};
  // Beta 0 would overwrite the NaN in y[0], so a NaN that survives shows that the call returned
  // early. The null matrix and vector would fault on a read.
  const double alpha = 1.0, beta0 = 0.0, a0 = 0.0, beta1 = 1.0;
  for (auto [m, n] : {std::pair<zmt_int, zmt_int>{0, 3}, {3, 0}, {-2, 3}, {3, -1}}) {
    const zmt_int lda = 4, inc = 1;
    zmt_blas_avx2_xdgemv("N", &m, &n, &alpha, nullptr, &lda, nullptr, &inc, &beta0, y, &inc, 1);
    ASSERT_TRUE(std::isnan(y[0]));
  }
  const zmt_int m = 4, n = 3, lda = 4, inc = 1;
  // Here the shape is valid, so it is alpha 0 together with beta 1 that has to stop the call
  // before it reaches the null pointers.
  zmt_blas_avx2_xdgemv("T", &m, &n, &a0, nullptr, &lda, nullptr, &inc, &beta1, y, &inc, 1);
  ASSERT_TRUE(std::isnan(y[0]));
  // Transposed, m 1: y(j) = fma(x(1) A(1, j), alpha, y(j)), one rounding.
  const double av[3] = {0.1, 0.7, -1.3}, xv = 0.37, al = 2.9;
  double yy[3] = {0.11, -0.5, 3.3};
  const zmt_int one = 1, three = 3;
  zmt_blas_avx2_xdgemv("T", &one, &three, &al, av, &one, &xv, &one, &beta1, yy, &one, 1);
  const double y_in[3] = {0.11, -0.5, 3.3};
  // x * A is rounded first and alpha enters in the fma. The kernels for longer columns are held to
  // a tolerance, but this one is fixed by bits.
  for (int j = 0; j < 3; ++j) EXPECT_TRUE(same_bits(yy[j], std::fma(xv * av[j], al, y_in[j])));
}

// ---- DTRSM entry ----------------------------------------------------------

// A triangle of size t (diagonal in [2, 3), the rest small) inside a
// NaN-padded lda x t array, and B m x n inside ldb x n.
struct TrsmSystem {
  zmt_int m, n, lda, ldb;
  std::vector<double> a, b;
  TrsmSystem(bool left, zmt_int m_, zmt_int n_, int salt) : m(m_), n(n_) {
    // The triangle multiplies B from the left or the right, so its size is m or n accordingly.
    const zmt_int t = left ? m : n;
    lda = t + 3, ldb = m + 2;
    // NaN in the padding rows would spread into the solution if the solver read past the triangle,
    // and in B it shows stray writes.
    a.assign(static_cast<std::size_t>(lda * t), kNaN);
    b.assign(static_cast<std::size_t>(ldb * n), kNaN);
    // Both triangles are filled, so one matrix serves upper and lower cases. Dividing the
    // off-diagonal values by t keeps the sum over a row below the diagonal, also when a unit
    // diagonal is assumed, so the solve stays well conditioned and the tolerance holds for size
    // 300.
    for (zmt_int j = 0; j < t; ++j)
      for (zmt_int i = 0; i < t; ++i)
        a[i + j * lda] = i == j ? 2.5 + zmt_test::hashed_value(i, salt)
                                : zmt_test::hashed_value(i + j * t, salt + 1) / t;
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int i = 0; i < m; ++i) b[i + j * ldb] = zmt_test::hashed_value(i + j * m, salt + 2);
  }
};

// Solves on a copy, because the routine overwrites B with the solution and the same system is
// solved again by the other path.
std::vector<double> trsm_entry(const TrsmSystem& s, const zmt_test::trsm_case& c, double alpha) {
  std::vector<double> b = s.b;
  zmt_blas_avx2_xdtrsm(c.side(), c.uplo(), c.trans(), c.diag(), &s.m, &s.n, &alpha, s.a.data(),
                       &s.lda, b.data(), &s.ldb, 1, 1, 1, 1);
  return b;
}

// The comparison path: the same arguments without the trailing lengths, again on a fresh copy of
// B.
std::vector<double> trsm_unpacked(const TrsmSystem& s, const zmt_test::trsm_case& c,
                                  double alpha) {
  std::vector<double> b = s.b;
  zmt_blas_avx2_dtrsm_pst(c.side(), c.uplo(), c.trans(), c.diag(), &s.m, &s.n, &alpha,
                          s.a.data(), &s.lda, b.data(), &s.ldb);
  return b;
}

// Every option combination on shapes that cross the blocks of both levels
// (updates through the blocked driver): the unpacked solve's values within
// a few rounding errors, padding untouched.
TEST(Avx2DescTrsm, AgreesWithTheUnpackedSolve) {
  AVX2_OR_SKIP();
  int salt = 900;
  // The four bits count through the 16 combinations of the four options; bit 0 is the side, so odd
  // numbers put the triangle on the left.
  for (int bits = 0; bits < 16; ++bits) {
    const zmt_test::trsm_case c{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0,
                                (bits & 8) != 0};
    // Each system uses three consecutive salts, hence the step of 3, which keeps the data of
    // neighbouring systems apart.
    for (auto [m, n] : {std::pair<zmt_int, zmt_int>{300, 37}, {29, 300}, {13, 11}}) {
      const TrsmSystem s(c.left, m, n, salt += 3);
      const std::vector<double> got = trsm_entry(s, c, -1.5), want = trsm_unpacked(s, c, -1.5);
      const std::string what = c.name() + " m " + std::to_string(m) + " n " + std::to_string(n);
      for (zmt_int j = 0; j < n; ++j) {
        for (zmt_int i = 0; i < m; ++i) {
          const double g = got[i + j * s.ldb], w = want[i + j * s.ldb];
          // The two paths add up their updates in different orders, so the values agree closely
          // but not by bits. The added 1.0 keeps the bound useful for solutions near zero.
          ASSERT_NEAR(g, w, 1e-12 * (1.0 + std::fabs(w))) << what << " (" << i << "," << j << ")";
        }
        for (zmt_int i = m; i < s.ldb; ++i) ASSERT_TRUE(std::isnan(got[i + j * s.ldb])) << what;
      }
    }
  }
}

// A refused buffer is reported once (code 1089 under "xtrsm") and the
// unpacked solve does the whole call, alpha included; empty shapes and
// alpha 0 need no buffer.
TEST(Avx2DescTrsm, RefusedBufferIsReportedAndSolvedUnpacked) {
  AVX2_OR_SKIP();
  for (const zmt_test::trsm_case c : {zmt_test::trsm_case{true, false, true, true},
                                      zmt_test::trsm_case{false, true, false, false}}) {
    const TrsmSystem s(c.left, 70, 45, 21);
    // The expected solution is computed before allocation is refused, and one case is solved from
    // each side.
    const std::vector<double> want = trsm_unpacked(s, c, -2.0);
    // The recorder has to be in place before the first call, or the report would not be collected.
    vendor_test::ReportRecorder reports;
    std::vector<double> got, zero;
    {
      zmt_test::NoMemory none;
      got = trsm_entry(s, c, -2.0);
      // This second call also runs while buffers are refused, and the check below expects exactly
      // one report for both calls, so alpha 0 must finish without asking for a buffer.
      zero = trsm_entry(s, c, 0.0);
    }
    // Compared by bits and over the padding too: the fallback must be the unpacked solve itself,
    // with alpha applied once.
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(same_bits(got[i], want[i])) << i;
    for (zmt_int j = 0; j < s.n; ++j)
      for (zmt_int i = 0; i < s.m; ++i) ASSERT_EQ(zero[i + j * s.ldb], 0.0);
    EXPECT_EQ(reports.seen(), std::vector<std::string>(1, "xtrsm 1089")) << c.name();
  }
}

// ---- small-matrix family --------------------------------------------------

// Member K in its fused order, per element: alpha 1 fma chain from C;
// otherwise t from p_0 by fma, then fma(alpha, t, C); K = 1 with another
// alpha fma(op(A), op(B) alpha, C).
double small_model(int K, bool an, bool bn, const std::vector<double>& a, zmt_int lda,
                   const std::vector<double>& b, zmt_int ldb, zmt_int i, zmt_int j,
                   double alpha, double c) {
  // A(l) is element (i, l) of op(A) and B(l) element (l, j) of op(B), so the chains below need not
  // care how the operands are stored.
  auto A = [&](zmt_int l) { return an ? a[i + l * lda] : a[l + i * lda]; };
  auto B = [&](zmt_int l) { return bn ? b[l + j * ldb] : b[j + l * ldb]; };
  // The chain starts from C here, so C takes part in the first rounding. In the branches below C
  // is added last, which can give different bits for the same numbers.
  if (alpha == 1.0) {
    double s = c;
    for (int l = 0; l < K; ++l) s = std::fma(A(l), B(l), s);
    return s;
  }
  // B is multiplied by alpha first and rounded, then the fma adds to C. The general path would
  // round A * B instead, so depth 1 needs its own formula.
  if (K == 1) return std::fma(A(0), B(0) * alpha, c);
  // For K 2 this gives t = fma(A1, B1, A0 * B0) and then fma(alpha, t, C): the first product is
  // rounded by itself, each later step once.
  double t = A(0) * B(0);
  for (int l = 1; l < K; ++l) t = std::fma(A(l), B(l), t);
  return std::fma(alpha, t, c);
}

TEST(Avx2DescSmall, EveryMemberMatchesItsFusedOrder) {
  AVX2_OR_SKIP();
  int salt = 500;
  for (int K = 1; K <= 10; ++K)
    for (const char* const* letters : gemm_reference::kLetterPairs)
      for (double alpha : {1.0, -0.7})
        for (zmt_int m : {1, 2, 3, 5, 10, 17})
          for (zmt_int n : {1, 2, 3, 7}) {
            const bool an = !transposed(letters[0]), bn = !transposed(letters[1]);
            // The leading dimensions exceed the stored rows by 1, 2 and 1, so each array has NaN
            // padding rows, and mixing up two of them would read the wrong elements.
            const zmt_int lda = (an ? m : K) + 1, ldb = (bn ? K : n) + 2, ldc = m + 1;
            std::vector<double> a(static_cast<std::size_t>(lda * (an ? K : m)), kNaN),
                b(static_cast<std::size_t>(ldb * (bn ? n : K)), kNaN),
                c(static_cast<std::size_t>(ldc * n), kNaN);
            ++salt;
            // Only real rows are filled. The power of two runs from -4 to 4 with the position, and
            // for B from -2 to 2, so the terms differ in size and a changed summing order is more
            // likely to show in the last bits.
            for (std::size_t x = 0; x < a.size(); ++x)
              if (an ? zmt_int(x % lda) < m : zmt_int(x % lda) < K)
                a[x] = zmt_test::hashed_value(zmt_int(x), salt) * std::ldexp(1.0, int(x % 9) - 4);
            for (std::size_t x = 0; x < b.size(); ++x)
              if (bn ? zmt_int(x % ldb) < K : zmt_int(x % ldb) < n)
                b[x] = zmt_test::hashed_value(zmt_int(x), salt + 1) * std::ldexp(1.0, int(x % 5) - 2);
            for (zmt_int j = 0; j < n; ++j)
              for (zmt_int i = 0; i < m; ++i)
                c[i + j * ldc] = zmt_test::hashed_value(i + j * m, salt + 2);
            const std::vector<double> c0 = c;
            const zmt_int k = K;
            const double beta = 1.0;
            zmt_blas_avx2_dgemm_sm_01_10(letters[0], letters[1], &m, &n, &k, &alpha, a.data(),
                                         &lda, b.data(), &ldb, &beta, c.data(), &ldc);
            const std::string what = std::string(letters[0]) + letters[1] + " K " +
                                     std::to_string(K) + " m " + std::to_string(m) + " n " +
                                     std::to_string(n) + " alpha " + std::to_string(alpha);
            for (zmt_int j = 0; j < n; ++j)
              for (zmt_int i = 0; i < ldc; ++i) {
                // i runs to ldc, so the padding row below each column must keep its NaN.
                const double want = i < m ? small_model(K, an, bn, a, lda, b, ldb, i, j, alpha,
                                                        c0[i + j * ldc])
                                          : c0[i + j * ldc];
                ASSERT_TRUE(same_bits(c[i + j * ldc], want)) << what << " (" << i << "," << j << ")";
              }
          }
}

// The beta-only cases and the dispatcher's depths: C untouched for m or n
// not positive, for alpha 0 with beta 1 (NaN in A), for beta other than 1
// with a product (a negative k is not 0), and for k above 10; alpha 0 (or
// k 0) with beta 0 clears C over NaN, with beta 2 doubles it.
TEST(Avx2DescSmall, BetaOnlyCasesAndDepths) {
  AVX2_OR_SKIP();
  // NaN in A makes a read visible wherever the product should be skipped. 40 elements are enough
  // for the deepest case, which spans 3 * 11 = 33.
  const std::vector<double> a(40, kNaN), b(40, 2.0);
  struct Case {
    zmt_int m, n, k;
    double alpha, beta;
    int expect;  // 0 untouched, 1 zero, 2 doubled
  } cases[] = {{0, 3, 2, 1.0, 0.0, 0},  {3, 0, 2, 1.0, 0.0, 0},  {-1, 3, 2, 0.0, 0.0, 0},
               {3, 3, 4, 0.0, 1.0, 0},  {3, 3, 4, -0.0, 0.0, 1}, {3, 3, 0, 2.0, 0.0, 1},
               {3, 3, 5, 0.0, 2.0, 2},  {3, 3, 3, 0.5, 0.5, 0},  {3, 3, 11, 1.0, 0.0, 0},
               {3, 3, -2, 2.0, 2.0, 0}};
  for (const Case& t : cases) {
    std::vector<double> c(9, 3.0);
    // One NaN in the middle tells the three outcomes apart: it must stay when C is untouched, stay
    // NaN when doubled, and become zero when cleared, which a multiplication by 0 would not do.
    c[4] = kNaN;
    const zmt_int ld = 3;
    zmt_blas_avx2_dgemm_sm_01_10("N", "N", &t.m, &t.n, &t.k, &t.alpha, a.data(), &ld, b.data(),
                                 &ld, &t.beta, c.data(), &ld);
    const std::string what = "m " + std::to_string(t.m) + " n " + std::to_string(t.n) + " k " +
                             std::to_string(t.k);
    for (int x = 0; x < 9; ++x) {
      const double old = x == 4 ? kNaN : 3.0;
      const double want = t.expect == 0 ? old : t.expect == 1 ? 0.0 : 2.0 * old;
      // Comparing by bits lets NaN match NaN, which an ordinary equality would reject, and also
      // rejects a negative zero where C is cleared.
      ASSERT_TRUE(same_bits(c[x], want)) << what << " cell " << x;
    }
  }
}

}  // namespace
#endif  // ZMT_BITS == 64
