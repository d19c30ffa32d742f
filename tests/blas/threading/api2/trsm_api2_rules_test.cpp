// The decisions of the kernel-API-2 triangular drivers without a solve: the
// recursive split and when it happens, the iterative driver's diagonal
// blocks, the leaf's slices of the right-hand sides and its copy scheme, and
// which driver the DTRSM entry takes for a CPU type.
#include <gtest/gtest.h>

#include <vector>

#include "blas/dtrsm_internal.h"
#include "blas/threading/api2/gemm_api2.h"
#include "blas/threading/api2/trsm_api2.h"

namespace {

using zmt_trsm_api2::Block;

TEST(TrsmApi2Rules, RecursiveSplit) {
  const struct {
    zmt_int k, k1;
  } cases[] = {{768, 384}, {769, 384}, {1000, 504}, {1001, 504}, {1015, 512}, {2000, 1000}};
  for (const auto& c : cases) EXPECT_EQ(zmt_trsm_api2::recursive_first(c.k), c.k1) << c.k;
}

TEST(TrsmApi2Rules, RecursionNeedsABigTriangleOnManyThreads) {
  const struct {
    zmt_int k, p;
    bool splits;
  } cases[] = {
      {767, 1, false},  {767, 12, false}, {767, 64, false},  // never below 768
      {768, 12, true},  {768, 11, false},                    // 768 / 11 = 69 > 64
      {1000, 16, true}, {1000, 15, false}, {2000, 16, false}, {2000, 32, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zmt_trsm_api2::recursive_splits(c.k, c.p), c.splits) << c.k << " on " << c.p;
}

TEST(TrsmApi2Rules, IterativeBlocksOnTheWorkedCases) {
  using V = std::vector<Block>;
  EXPECT_EQ(zmt_trsm_api2::iterative_blocks(1000, 336, true), (V{{0, 336}, {336, 336}, {672, 328}}));
  EXPECT_EQ(zmt_trsm_api2::iterative_blocks(1000, 336, false),
            (V{{664, 336}, {328, 336}, {0, 328}}));
  for (bool forward : {true, false}) {
    EXPECT_EQ(zmt_trsm_api2::iterative_blocks(300, 336, forward), (V{{0, 300}})) << forward;
    EXPECT_EQ(zmt_trsm_api2::iterative_blocks(336, 336, forward), (V{{0, 336}})) << forward;
  }
  EXPECT_EQ(zmt_trsm_api2::iterative_blocks(673, 336, false), (V{{337, 336}, {1, 336}, {0, 1}}));
  EXPECT_EQ(zmt_trsm_api2::iterative_blocks(672, 336, false), (V{{336, 336}, {0, 336}}));
}

// Forward blocks run down from 0 and backward blocks up from k, both
// covering every row once; every block has order kb except the last one
// solved, which takes the remainder.
TEST(TrsmApi2Rules, IterativeBlocksCoverTheTriangleOnce) {
  for (zmt_int kb : {1, 7, 192, 336})
    for (zmt_int k = 1; k <= 1100; k += 13) {
      const auto fw = zmt_trsm_api2::iterative_blocks(k, kb, true);
      const auto bw = zmt_trsm_api2::iterative_blocks(k, kb, false);
      zmt_int next = 0;
      for (std::size_t i = 0; i < fw.size(); ++i) {
        ASSERT_EQ(fw[i].first, next) << k << " " << kb;
        ASSERT_EQ(fw[i].order, i + 1 < fw.size() ? kb : k - next) << k << " " << kb;
        next += fw[i].order;
      }
      ASSERT_EQ(next, k);
      zmt_int end = k;
      for (std::size_t i = 0; i < bw.size(); ++i) {
        ASSERT_EQ(bw[i].first + bw[i].order, end) << k << " " << kb;
        ASSERT_EQ(bw[i].order, i + 1 < bw.size() ? kb : end) << k << " " << kb;
        end = bw[i].first;
      }
      ASSERT_EQ(end, 0);
    }
}

TEST(TrsmApi2Rules, LeafSlicesInWholeTiles) {
  const struct {
    zmt_int g, T, tile;
    std::vector<zmt_int> first, count;
  } cases[] = {
      // The remainder fits one tile: thread 0 takes everything, the others
      // get empty slices at the end.
      {20, 8, 28, {0, 20, 20, 20, 20, 20, 20, 20}, {20, 0, 0, 0, 0, 0, 0, 0}},
      {3, 4, 4, {0, 3, 3, 3}, {3, 0, 0, 0}},
      // Six whole tiles, one tile and a half, one empty slice.
      {30, 8, 4, {0, 4, 8, 12, 16, 20, 24, 30}, {4, 4, 4, 4, 4, 4, 6, 0}},
      {100, 4, 12, {0, 28, 52, 76}, {28, 24, 24, 24}},
      {1000, 16, 8, {0, 64, 128, 192, 256, 320, 384, 448, 512, 576, 640, 704, 768, 832, 888, 944},
       {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 56, 56, 56}},
  };
  for (const auto& c : cases)
    for (zmt_int i = 0; i < c.T; ++i) {
      const auto s = zmt_trsm_api2::leaf_slice(c.g, c.T, i, c.tile);
      EXPECT_EQ(s.first, c.first[i]) << "g " << c.g << " T " << c.T << " thread " << i;
      EXPECT_EQ(s.count, c.count[i]) << "g " << c.g << " T " << c.T << " thread " << i;
    }
}

TEST(TrsmApi2Rules, SharedTriangleOnlyForTheLargeLeftMultiply) {
  const struct {
    std::int32_t operation, side;
    zmt_int rows, columns, team;
    std::int32_t scheme;
  } cases[] = {
      {ZMT_OP_TRMM, 0, 2501, 257, 2, 1}, {ZMT_OP_TRMM, 0, 2500, 257, 8, 0},
      {ZMT_OP_TRMM, 0, 2501, 256, 8, 0}, {ZMT_OP_TRMM, 0, 2501, 257, 1, 0},
      {ZMT_OP_TRMM, 1, 2501, 257, 8, 0}, {ZMT_OP_TRSM, 0, 4000, 4000, 8, 0},
  };
  for (const auto& c : cases) {
    op_params op{};
    op.operation = c.operation;
    op.side_code = c.side;
    blas_matrix_desc b{};
    b.rows = c.rows;
    b.columns = c.columns;
    EXPECT_EQ(zmt_trsm_api2::leaf_copy_scheme(op, b, c.team), c.scheme)
        << c.operation << " side " << c.side << " " << c.rows << "x" << c.columns << " team "
        << c.team;
  }
}

TEST(TrsmApi2Rules, OpALowerFromTheUpperAndNotTransposedBits) {
  const struct {
    std::uint32_t flags;
    bool lower;
  } cases[] = {
      {ZMT_MAT_LOWER | ZMT_MAT_NOTRANS, true},  {ZMT_MAT_UPPER | ZMT_MAT_NOTRANS, false},
      {ZMT_MAT_LOWER | ZMT_MAT_TRANS, false},   {ZMT_MAT_UPPER | ZMT_MAT_TRANS, true},
      {ZMT_MAT_UPPER | ZMT_MAT_CONJTRANS, true}, {ZMT_MAT_NOTRANS, true},  // no uplo letter
      {ZMT_MAT_UPPER, true},                     // no transposition bit: transposed
  };
  for (const auto& c : cases) {
    blas_matrix_desc a{};
    a.flags = c.flags;
    EXPECT_EQ(zmt_trsm_api2::op_lower(a), c.lower) << std::hex << c.flags;
  }
}

TEST(TrsmApi2Rules, EntryTakesTheIterativeDriverForItsCpuTypes) {
#if ZMT_BITS == 32
  EXPECT_TRUE(zmt_dtrsm::api2_iterative(7));
  EXPECT_TRUE(zmt_dtrsm::api2_iterative(8));
  EXPECT_FALSE(zmt_dtrsm::api2_iterative(9));
#else
  EXPECT_TRUE(zmt_dtrsm::api2_iterative(6));
  EXPECT_FALSE(zmt_dtrsm::api2_iterative(5));
  EXPECT_FALSE(zmt_dtrsm::api2_iterative(7));
#endif
}

}  // namespace
