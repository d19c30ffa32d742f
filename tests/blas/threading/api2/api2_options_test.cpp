// Decisions of the kernel-API-2 GEMM threading without a product: split
// modes, the grid partition, the thread options of the avx2, avx512 and
// many-core sets on the worked shapes, and a sweep over shapes and thread
// counts in which every grid fits the team and no tile is empty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blas/threading/api2/gemm_api2.h"
#include "service/threads/threads.h"

namespace {

using zmt_gemm_api2::Share;
using zmt_gemm_api2::split_share;

// The three ways to divide g items among P members. Mode 0 hands out blocks of the rounded-up
// quotient, so 10 on 4 gives 3, 3, 3, 1 and 3 on 4 leaves the last member empty. Mode 1 spreads
// the remainder, giving 3, 3, 2, 2. Mode 2 deals in whole units of u: 130 is ten units of 12 plus
// 10, dealt as 3, 3, 2, 2 units, with the odd 10 added to share 1, hence 36, 46, 24, 24.
TEST(Api2Split, ModesOnTheWorkedCases) {
  struct {
    int mode;
    zmt_int g, P, u;
    // Indexed by member, so it must hold P entries.
    std::vector<Share> want;
  } cases[] = {
      {0, 3, 4, 1, {{0, 1}, {1, 1}, {2, 1}, {0, 0}}},
      {0, 10, 4, 1, {{0, 3}, {3, 3}, {6, 3}, {9, 1}}},
      {1, 10, 4, 1, {{0, 3}, {3, 3}, {6, 2}, {8, 2}}},
      {2, 100, 4, 12, {{0, 28}, {28, 24}, {52, 24}, {76, 24}}},
      {2, 130, 4, 12, {{0, 36}, {36, 46}, {82, 24}, {106, 24}}},
  };
  for (const auto& c : cases)
    for (zmt_int i = 0; i < c.P; ++i) {
      const Share s = split_share(c.mode, c.g, c.P, i, c.u);
      EXPECT_EQ(s.first, c.want[i].first) << "mode " << c.mode << " g " << c.g << " i " << i;
      EXPECT_EQ(s.count, c.want[i].count) << "mode " << c.mode << " g " << c.g << " i " << i;
    }
}

// Every mode covers 0..g-1 exactly once, in order, for any g and P.
TEST(Api2Split, EveryModeCoversTheDimensionOnce) {
  // P runs past the smaller g on purpose, so many members receive nothing.
  for (int mode : {0, 1, 2})
    for (zmt_int P = 1; P <= 64; ++P)
      for (zmt_int g : {1, 2, 7, 23, 24, 25, 100, 130, 1000, 4099}) {
        // End of the items covered so far, and therefore the only start the next non-empty share
        // may have.
        zmt_int next = 0;
        for (zmt_int i = 0; i < P; ++i) {
          const Share s = split_share(mode, g, P, i, mode == 2 ? 24 : 1);
          ASSERT_GE(s.count, 0);
          // The start of an empty share carries no position (mode 0 above returns 0 for it), so it
          // must not reach the contiguity check.
          if (s.count == 0) continue;
          ASSERT_EQ(s.first, next) << mode << " g " << g << " P " << P << " i " << i;
          next += s.count;
        }
        // Together with the check on each start this rules out gaps, overlaps and a missing tail.
        ASSERT_EQ(next, g) << mode << " g " << g << " P " << P;
      }
}

// The records an option routine reads, describing shapes only: the data pointers are null, so a
// Product can feed decisions but no multiplication unless a test sets them.
struct Product {
  op_params op{};
  blas_matrix_desc a, b, c;
  thread_info info{};
  Product(zmt_int m, zmt_int n, zmt_int k, int p, const char* ta = "N", const char* tb = "N",
          zmt_int ld = 0, int cpu = ZMT_CPU_AVX512) {
    op.transa = ta;
    op.transb = tb;
    op.alpha = op.beta = 1;
    // Without an explicit ld the leading dimension is the stored row count made odd, plus 2. It
    // stays odd and so is never a multiple of 256: 200 rows give 203 and 8000 give 8003. Stored
    // rows follow the transposition, m or k for A and k or n for B.
    const zmt_int lda = ld ? ld : ((*ta == 'N' ? m : k) | 1) + 2;
    const zmt_int ldb = ld ? ld : ((*tb == 'N' ? k : n) | 1) + 2;
    blas_initialize_matrix(ta, m, k, nullptr, lda, &a);
    blas_initialize_matrix(tb, k, n, nullptr, ldb, &b);
    blas_initialize_matrix(nullptr, m, n, nullptr, ld ? ld : (m | 1) + 2, &c);
    info.cpu_type = cpu;
    info.threads = p;
    info.k_split_option = 2;
  }
};

// Takes the Product by value because the routine writes its outcome into info; the caller's object
// stays fresh for another routine or another set of facts.
thread_info avx2(Product p) {
  set_thread_opts_avx2(&p.op, &p.a, &p.b, &p.c, &p.info);
  return p.info;
}
thread_info avx512(Product p) {
  set_thread_opts_avx512(&p.op, &p.a, &p.b, &p.c, &p.info);
  return p.info;
}

TEST(Api2Options, Avx2SmallProductTakesTheThreeDimensionalGrid) {
  const thread_info i = avx2(Product(64, 64, 2000, 8));
  EXPECT_EQ(i.copy_scheme, ZMT_COPY_NOCOPY_3D);
  EXPECT_EQ(i.grid_rows, 2);
  EXPECT_EQ(i.grid_columns, 2);
  EXPECT_EQ(i.grid_k_slices, 2);
  // The grid 2 x 2 x 2 uses all 8 threads, and the tile sizes are the exact quotients 64 / 2, 64 /
  // 2 and 2000 / 2.
  EXPECT_EQ(i.mb3, 32);
  EXPECT_EQ(i.nb3, 32);
  EXPECT_EQ(i.kb3, 1000);
}

TEST(Api2Options, KSplitGridAndModel) {
  // 2 x 1 x 4 again fills the team of 8, with the long k dimension cut most often.
  const zmt_gemm_api2::Grid3 g = zmt_gemm_api2::k_split_grid(2048, 100, 8192, 8);
  EXPECT_EQ(g.gm, 2);
  EXPECT_EQ(g.gn, 1);
  EXPECT_EQ(g.kp, 4);
  const double t = zmt_gemm_api2::k_split_model(100, 20, 4000, 8);
  EXPECT_NEAR(t, 1.17996, 1e-12);
  // The prediction turns the model value into yes or no: 0.5 already counts as yes, 0.49 and
  // negative values as no.
  EXPECT_EQ(zmt_gemm_api2::k_split_prediction(t), 1);
  EXPECT_EQ(zmt_gemm_api2::k_split_prediction(0.49), 0);
  EXPECT_EQ(zmt_gemm_api2::k_split_prediction(0.5), 1);
  EXPECT_EQ(zmt_gemm_api2::k_split_prediction(-3.0), 0);
  // The model's k split over the whole team (avx512: 24 <= m <= 378, k >= 336).
  const thread_info i = avx512(Product(100, 20, 4000, 8, "N", "T"));
  EXPECT_EQ(i.partition_kind, ZMT_PART_K_SPLIT);
  EXPECT_EQ(i.grid_k_slices, 8);
}

// One shape per rung of the ladders: the outcome and its words.
TEST(Api2Options, LaddersReachEveryOutcome) {
  struct {
    const char* name;
    bool avx2;
    zmt_int m, n, k;
    int p;
    const char* tb;
    int kind, scheme;
  } cases[] = {
      // LU update: shared A copy by columns.
      {"S avx512", false, 8000, 8000, 336, 8, "N", ZMT_PART_COLUMNS, ZMT_COPY_SHARED_A},
      {"S avx2", true, 8000, 8000, 240, 8, "N", ZMT_PART_COLUMNS, ZMT_COPY_SHARED_A},
      {"look-ahead avx512", false, 8000, 8000, 2000, 8, "N", ZMT_PART_LOOKAHEAD, ZMT_COPY_LOOKAHEAD},
      {"look-ahead avx2", true, 8000, 8000, 2000, 8, "N", ZMT_PART_LOOKAHEAD, ZMT_COPY_LOOKAHEAD},
      {"E avx512", false, 800, 300, 100, 8, "T", ZMT_PART_GRID_DOWN, ZMT_COPY_PRIVATE},
      {"E avx2", true, 3000, 700, 100, 8, "T", ZMT_PART_GRID_DOWN, ZMT_COPY_PRIVATE},
      {"H rows avx512", false, 900, 300, 300, 2, "T", ZMT_PART_ROWS, ZMT_COPY_PRIVATE},
      {"H columns avx512", false, 20, 3000, 3000, 8, "T", ZMT_PART_COLUMNS, ZMT_COPY_PRIVATE},
      {"H columns avx2", true, 300, 600, 300, 2, "T", ZMT_PART_COLUMNS, ZMT_COPY_PRIVATE},
      {"K split avx2", true, 1500, 1500, 16000, 8, "T", ZMT_PART_K_SPLIT, ZMT_COPY_PRIVATE},
  };
  for (const auto& c : cases) {
    const Product pr(c.m, c.n, c.k, c.p, "N", c.tb);
    const thread_info i = c.avx2 ? avx2(pr) : avx512(pr);
    EXPECT_EQ(i.partition_kind, c.kind) << c.name;
    EXPECT_EQ(i.copy_scheme, c.scheme) << c.name;
    // The look-ahead rungs are left out because that scheme may use another split mode; the
    // many-core square below expects mode 2.
    if (c.scheme != ZMT_COPY_LOOKAHEAD) {
      EXPECT_EQ(i.split_mode, 0) << c.name;
    }
  }
  const thread_info la = avx512(Product(8000, 8000, 2000, 8));
  EXPECT_EQ(la.group_size, 1);
  EXPECT_EQ(la.panel_divisor, 2);
  // 8000 rows in blocks of 3072 make three row blocks: 3072, 3072 and 1856.
  EXPECT_EQ(la.a_block_rows, 3072);
  EXPECT_EQ(la.threads_used, 8);
  const thread_info s = avx512(Product(8000, 8000, 336, 8));
  EXPECT_EQ(s.threads_used, 8);
  const thread_info e = avx512(Product(800, 300, 100, 8, "N", "T"));
  // 4 x 2 puts all 8 threads to work on tiles of 200 rows by 150 columns.
  EXPECT_EQ(e.grid_rows, 4);
  EXPECT_EQ(e.grid_columns, 2);
}

// The shape is the one that takes the look-ahead on 8 threads in the ladder above, so only the
// thread count can change the outcome.
TEST(Api2Options, OddThreadCountsNeverTakeTheAvx2LookAhead) {
  for (int p : {3, 5, 7, 9})
    EXPECT_NE(avx2(Product(8000, 8000, 2000, p)).copy_scheme, ZMT_COPY_LOOKAHEAD) << p;
}

TEST(Api2Options, LeadingDimensionsOf256RuleOutTheNoCopySplit) {
  // Both calls use the same shape and team. The first has leading dimensions of 203, the second
  // 4096 = 16 * 256, which alone must turn the no-copy split away.
  EXPECT_EQ(avx512(Product(200, 200, 200, 8)).copy_scheme, ZMT_COPY_NOCOPY_3D);
  EXPECT_NE(avx512(Product(200, 200, 200, 8, "N", "N", 4096)).copy_scheme, ZMT_COPY_NOCOPY_3D);
  // ManyCoreWorkedShapes sends this same shape to the 3-D split when its leading dimensions are
  // odd.
  Product p(2000, 200, 8192, 64, "N", "N", 4096);
  EXPECT_EQ(nocopy_checker_avx512_hc(&p.op, &p.a, &p.b, &p.c, &p.info), 0);
  EXPECT_FALSE(zmt_gemm_api2::many_core_nocopy(p.a, p.b, p.c, p.op, 0, 64));
}

// Machine facts given by the test rather than read from the host. The last three values are the
// same for every test; only the memory budget, wqz and the core count vary.
zmt_gemm_api2::ManyCoreFacts facts(std::uint64_t memory, int wqz, zmt_int cores) {
  return {memory, wqz, cores, 8, 28, 112};
}

thread_info many_core(Product p, const zmt_gemm_api2::ManyCoreFacts& f) {
  zmt_gemm_api2::thread_opts_many_core(p.op, p.a, p.b, p.c, f, &p.info);
  return p.info;
}

TEST(Api2Options, ManyCoreWorkedShapes) {
  const auto unlimited = facts(~std::uint64_t{0}, 0, 64);
  thread_info i = many_core(Product(2000, 200, 8192, 64, "N", "N", 0, 6), unlimited);
  EXPECT_EQ(i.copy_scheme, ZMT_COPY_NOCOPY_3D);
  EXPECT_EQ(i.grid_rows, 16);
  EXPECT_EQ(i.grid_columns, 1);
  EXPECT_EQ(i.grid_k_slices, 4);
  // 2000 / 16 is 125, but the tile is 128 rows: fifteen full tiles cover 1920 rows and the last
  // one keeps 80.
  EXPECT_EQ(i.mb3, 128);
  EXPECT_EQ(i.nb3, 200);
  EXPECT_EQ(i.kb3, 2048);
  EXPECT_EQ(i.threads, 64);
  EXPECT_EQ(i.fast_memory, 1);  // an unlimited budget always suffices

  const Product square(7168, 7168, 7168, 64, "N", "N", 0, 6);
  // The two extremes of the memory budget must leave the 4 x 16 grid alone and change only how the
  // threads are grouped.
  for (std::uint64_t memory : {std::uint64_t{0}, ~std::uint64_t{0}}) {
    i = many_core(square, facts(memory, 1, 64));
    EXPECT_EQ(i.grid_rows, 4);
    EXPECT_EQ(i.grid_columns, 16);
    EXPECT_EQ(i.split_mode, 2);
    EXPECT_EQ(i.partition_kind, ZMT_PART_LOOKAHEAD);
    EXPECT_EQ(i.copy_scheme, ZMT_COPY_LOOKAHEAD);
    EXPECT_EQ(i.panel_divisor, 1);
    EXPECT_EQ(i.threads, 64);
    // Without memory the groups have 4 members and are not interleaved; with it they have 2 and
    // are.
    EXPECT_EQ(i.group_size, memory ? 2 : 4);
    EXPECT_EQ(i.group_interleave, memory ? 1 : 0);
  }
  // Shape measured better packed although k <= 8p.
  Product exact(4096, 4096, 256, 64, "N", "T", 0, 6);
  // Odd leading dimensions keep the rule on multiples of 256 out of the verdict, leaving the shape
  // as the reason. Here k = 256 is within 8p = 512.
  exact.a.ld = exact.b.ld = exact.c.ld = 4097;
  EXPECT_FALSE(zmt_gemm_api2::many_core_nocopy(exact.a, exact.b, exact.c, exact.op, 1, 64));
  // One step less in k leaves the exceptional shape, and the general rule k <= 8p admits the
  // no-copy split again. Changing A's descriptor alone is enough to flip the answer.
  exact.a.columns = 255;
  EXPECT_TRUE(zmt_gemm_api2::many_core_nocopy(exact.a, exact.b, exact.c, exact.op, 1, 64));
}

// Fewer than four threads on the k-heavy 3-D shape: at least one grid row
// and no more k slices than threads.
TEST(Api2Options, ManyCoreThreeDimensionalGridBelowFourThreads) {
  for (int p : {1, 2, 3, 5}) {
    const thread_info i = many_core(Product(2000, 10, 8192, p, "N", "N", 0, 6), facts(0, 0, 64));
    // Fatal, since the grid fields checked next describe this scheme.
    ASSERT_EQ(i.copy_scheme, ZMT_COPY_NOCOPY_3D) << p;
    EXPECT_GE(i.grid_rows, 1) << p;
    EXPECT_LE(i.grid_k_slices, p) << p;
    EXPECT_LE(i.threads, p) << p;
    EXPECT_GE(i.threads, 1) << p;
  }
}

// The Z branch with fewer grid threads than a group would leave nobody to
// compute C: it must stay plain.
TEST(Api2Options, ManyCoreZBranchNeedsOneWholeGroup) {
  // m, n >= 6400, k < 1008, not big: Z; 4 cores, grid 3 x 1: C - 2 <= p'' = 3
  // but p'' < s = 4.
  const thread_info i = many_core(Product(6400, 6400, 500, 3, "N", "N", 0, 6), facts(0, 1, 4));
  EXPECT_EQ(i.grid_rows, 3);
  EXPECT_NE(i.partition_kind, ZMT_PART_LOOKAHEAD);
  EXPECT_GE(i.threads, 1);
  EXPECT_EQ(i.threads, i.threads_used);
}

// Ten rows on four grid rows must come out as 3, 3, 2, 2, not the 3, 3, 3, 1 that split_share
// gives in mode 0. Ten is also below mr = 24, so the shares are not rounded to whole register
// strips.
TEST(Api2Partition, GridRowsWithFixedCounts) {
  Product p(10, 40, 5, 8);
  p.info.grid_rows = 4;
  p.info.grid_columns = 2;
  p.info.partition_kind = ZMT_PART_GRID_ALONG;
  p.info.split_mode = 0;
  kernel_info kinfo{};
  kinfo.strategy.mr = 24;
  kinfo.strategy.nr = 8;
  double base = 0;
  // One double is enough as a common origin, because the test only compares addresses and never
  // reads an element.
  p.a.data = p.b.data = p.c.data = &base;
  // The dynamic setting outlives the test, so it is put back at the end. The loop uses EXPECT
  // checks, which do not return early and skip that step.
  const int old = zmt_serv_get_dynamic();
  zmt_serv_set_dynamic(0);
  const zmt_int want_rows[] = {3, 3, 2, 2}, want_first[] = {0, 3, 6, 8};
  for (int t = 0; t < 8; ++t) {
    // partition_2d narrows the descriptors in place, so each thread number starts from an
    // untouched copy.
    Product q = p;
    q.info.thread_number = t;
    partition_2d(&q.a, &q.b, &q.c, &q.info, &kinfo);
    EXPECT_EQ(q.c.rows, want_rows[t / 2]) << t;
    // Thread t sits in grid row t / 2 and column t % 2, each column being 40 / 2 = 20 wide. Thread
    // 5 starts at row 6 of column 20, an offset of 6 + 20 * 13 = 266 elements with ldc = 13.
    EXPECT_EQ(q.c.data - &base, want_first[t / 2] + (t % 2) * 20 * q.c.ld) << t;
    // A grid divides m and n only; every thread keeps the full k of 5.
    EXPECT_EQ(q.a.columns, 5);
    EXPECT_EQ(q.info.threads, 8);
  }
  zmt_serv_set_dynamic(old);
}

// Sweep: every option routine on shapes and 1..64 threads gives grids that
// fit the team and 3-D tiles that are all non-empty.
TEST(Api2Options, SweepGridsFitTheTeamAndNoTileIsEmpty) {
  // 378 and 379 straddle the upper m bound of the avx512 k split, and 336 below is its lowest k.
  const zmt_int sizes[] = {1, 7, 24, 100, 378, 379, 1000, 2001, 5000};
  const zmt_int ks[] = {1, 100, 336, 2000, 9000};
  for (int p = 1; p <= 64; ++p)
    for (zmt_int m : sizes)
      for (zmt_int n : sizes)
        for (zmt_int k : ks)
          for (int which = 0; which < 3; ++which) {
            // Only the avx512 set sees a transposed B here; the other two run with both operands
            // plain.
            const Product pr(m, n, k, p, "N", which == 1 ? "T" : "N");
            const thread_info i = which == 0   ? avx2(pr)
                                  : which == 1 ? avx512(pr)
                                               : many_core(pr, facts(0, p % 2, 64));
            const std::string at = std::to_string(which) + ": " + std::to_string(m) + "x" +
                                   std::to_string(n) + "x" + std::to_string(k) + " p " +
                                   std::to_string(p);
            ASSERT_GE(i.threads, 1) << at;
            ASSERT_LE(i.threads, p) << at;
            if (i.copy_scheme == ZMT_COPY_NOCOPY_3D) {
              ASSERT_GE(i.grid_rows, 1) << at;
              ASSERT_GE(i.grid_columns, 1) << at;
              ASSERT_GE(i.grid_k_slices, 1) << at;
              ASSERT_LE(i.grid_rows * i.grid_columns * i.grid_k_slices, p) << at;
              // The last tile must begin inside the dimension, which makes all earlier ones full
              // and the last non-empty. For 2000 rows in 16 tiles of 128, 15 * 128 = 1920 < 2000
              // holds. The next two checks do the same for n and k.
              ASSERT_LT((i.grid_rows - 1) * i.mb3, m) << at;
              ASSERT_LT((i.grid_columns - 1) * i.nb3, n) << at;
              ASSERT_LT((i.grid_k_slices - 1) * i.kb3, k) << at;
            } else if (i.partition_kind == ZMT_PART_K_SPLIT || i.partition_kind == ZMT_PART_GRID_DOWN ||
                       i.partition_kind == ZMT_PART_GRID_ALONG) {
              // The slice count multiplies the team only in a k split; for the plain grids it is
              // taken as 1.
              const int slices = i.partition_kind == ZMT_PART_K_SPLIT ? i.grid_k_slices : 1;
              ASSERT_GE(i.grid_rows, 1) << at;
              ASSERT_GE(i.grid_columns, 1) << at;
              ASSERT_LE(i.grid_rows * i.grid_columns * slices, p) << at;
            } else if (i.partition_kind == ZMT_PART_LOOKAHEAD) {
              // A look-ahead needs at least one complete group.
              ASSERT_GE(i.threads, i.group_size) << at;
            }
          }
}

}  // namespace
