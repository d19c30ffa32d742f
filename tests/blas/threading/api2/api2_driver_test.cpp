// The kernel-API-2 GEMM threading driver and its copy schemes, run on a
// scalar stand-in set (plain loops for copying, scaling, the micro-kernel,
// the three driver kinds and the fallback; buffers from malloc with a
// failure switch; a log of gets, copies and driver calls) bound in place of
// this processor's set: results against a plain reference over a shape
// table that reaches every outcome of the thread options, the shared-copy
// log, and products that complete when a buffer cannot be had.
#include <cstring>

#include "tests/blas/threading/api2/api2_standin.h"

namespace {

using namespace api2_test;

const int kThreadCounts[] = {1, 2, 3, 7, 8, 9};

struct Shape {
  const char* outcome;  // what the options choose with 8 threads
  int cpu;
  char ta, tb;
  zmt_int m, n, k;
};

// The options' choice for a shape with p threads.
thread_info options(const Shape& s, int p) {
  Operands o(s.ta, s.tb, 1, 1, 1);
  op_params op{};
  const char la[2] = {s.ta, 0}, lb[2] = {s.tb, 0};
  op.transa = la;
  op.transb = lb;
  blas_matrix_desc a, b, c;
  blas_initialize_matrix(la, s.m, s.k, nullptr, (s.ta == 'N' ? s.m : s.k) + 3, &a);
  blas_initialize_matrix(lb, s.k, s.n, nullptr, (s.tb == 'N' ? s.k : s.n) + 3, &b);
  blas_initialize_matrix(nullptr, s.m, s.n, nullptr, s.m + 3, &c);
  thread_info info{};
  info.cpu_type = s.cpu;
  info.threads = p;
  info.k_split_option = 2;
  (s.cpu == ZMT_CPU_AVX2 ? set_thread_opts_avx2 : set_thread_opts_avx512)(&op, &a, &b, &c, &info);
  return info;
}

const Shape kShapes[] = {
    {"S", ZMT_CPU_AVX512, 'N', 'N', 1000, 400, 40},
    {"S", ZMT_CPU_AVX2, 'T', 'N', 1000, 4000, 20},
    {"E", ZMT_CPU_AVX512, 'N', 'T', 800, 300, 100},
    {"E", ZMT_CPU_AVX2, 'T', 'T', 3000, 700, 20},
    {"H rows", ZMT_CPU_AVX512, 'N', 'N', 990, 800, 50},
    {"H columns", ZMT_CPU_AVX512, 'T', 'N', 400, 800, 50},
    {"3-D", ZMT_CPU_AVX512, 'N', 'N', 200, 200, 200},
    {"3-D", ZMT_CPU_AVX2, 'T', 'T', 64, 64, 2000},
    {"G: k split", ZMT_CPU_AVX512, 'T', 'T', 100, 20, 4000},
    {"look-ahead", ZMT_CPU_AVX512, 'N', 'N', 388, 388, 1540},
};

TEST_F(Api2Driver, ShapeTableAgreesWithTheReferenceOnEveryOutcome) {
  for (const Shape& s : kShapes) {
    cpu(s.cpu);
    const Operands o(s.ta, s.tb, s.m, s.n, s.k);
    const bool big = s.m * s.n * s.k > 100000000;
    for (int t : kThreadCounts) {
      if (big && t != 8) continue;
      // Under the 32-bit program's emulator the stand-in's plain loops take
      // minutes over the six counts: one, an odd count and the team of eight
      // (the outcome's own count) show the splits there.
      if (zmt_test::under_emulator() && t != 1 && t != 3 && t != 8) continue;
      standin::reset_log();
      EXPECT_TRUE(o.agrees(o.run(t, -1.5, 0.5), -1.5, 0.5)) << s.outcome << " threads " << t;
      if (t != 8) continue;
      const thread_info chosen = options(s, 8);
      const standin::Log& lg = standin::log;
      const std::string what = std::string(s.outcome) + " " + std::to_string(s.m) + "x" +
                               std::to_string(s.n) + "x" + std::to_string(s.k);
      const std::string out = s.outcome;
      const bool all_rows = std::all_of(lg.c_rows.begin(), lg.c_rows.end(), [&](zmt_int r) { return r == s.m; });
      const bool all_cols = std::all_of(lg.c_cols.begin(), lg.c_cols.end(), [&](zmt_int c) { return c == s.n; });
      if (out == "S") {
        EXPECT_EQ(chosen.copy_scheme, ZMT_COPY_SHARED_A) << what;
        EXPECT_GT(lg.drivers[ZMT_STRATEGY_ACOPIED], 0) << what;
        EXPECT_EQ(lg.gets[ZMT_BUF_A], 1) << what;  // one shared A record for the team
        EXPECT_EQ(lg.gets[ZMT_BUF_B], 8) << what;  // one own B record per thread
      } else if (out == "3-D") {
        // One no-copy driver call per work item, nothing packed.
        EXPECT_EQ(chosen.copy_scheme, ZMT_COPY_NOCOPY_3D) << what;
        EXPECT_EQ(lg.drivers[ZMT_STRATEGY_NOCOPY],
                  chosen.grid_rows * chosen.grid_columns * chosen.grid_k_slices) << what;
        EXPECT_EQ(lg.drivers[ZMT_STRATEGY_GENERIC], 0) << what;
      } else if (out == "G: k split") {
        // A 1 x 1 x 8 grid: every thread multiplies the whole C over its slice.
        EXPECT_EQ(chosen.partition_kind, ZMT_PART_K_SPLIT) << what;
        EXPECT_EQ(lg.drivers[ZMT_STRATEGY_GENERIC], 8) << what;
        EXPECT_TRUE(all_rows && all_cols) << what;
      } else if (out == "look-ahead") {
        // Two shared A buffers and one B buffer for the groups; the
        // micro-kernel is called directly.
        EXPECT_EQ(chosen.copy_scheme, ZMT_COPY_LOOKAHEAD) << what;
        EXPECT_EQ(lg.gets[ZMT_BUF_A], 2) << what;
        EXPECT_EQ(lg.gets[ZMT_BUF_SHARED_B], 1) << what;
        EXPECT_GT(lg.kernels, 0) << what;
        EXPECT_EQ(lg.drivers[ZMT_STRATEGY_GENERIC], 0) << what;
      } else {
        EXPECT_EQ(lg.drivers[ZMT_STRATEGY_ACOPIED], 0) << what;
        EXPECT_EQ(lg.drivers[ZMT_STRATEGY_GENERIC], 8) << what;
        if (out == "E") {
          EXPECT_EQ(chosen.partition_kind, ZMT_PART_GRID_DOWN) << what;
          EXPECT_FALSE(all_rows || all_cols) << what;
        } else if (out == "H rows") {
          EXPECT_EQ(chosen.partition_kind, ZMT_PART_ROWS) << what;
          EXPECT_TRUE(all_cols && !all_rows) << what;
        } else {
          EXPECT_EQ(chosen.partition_kind, ZMT_PART_COLUMNS) << what;
          EXPECT_TRUE(all_rows && !all_cols) << what;
        }
      }
    }
  }
}

// One packed copy of every A element per subset (one subset here), by the
// threads sharing the packing only.
TEST_F(Api2Driver, SharedACopyPacksEachBlockOnce) {
  cpu(ZMT_CPU_AVX512);
  const Operands o('T', 'N', 1000, 400, 40);
  EXPECT_TRUE(o.agrees(o.run(8, 1.0, 1.0), 1.0, 1.0));
  std::size_t a_elements = 0;
  for (const auto& [address, times] : standin::log.packed) {
    ASSERT_EQ(times, 1);
    a_elements += address >= o.a.data() && address < o.a.data() + o.a.size();
  }
  EXPECT_EQ(a_elements, static_cast<std::size_t>(o.m * o.k));
}

TEST_F(Api2Driver, EveryTranspositionAlphaAndBeta) {
  cpu(ZMT_CPU_AVX512);
  int combo = 0;
  for (char ta : {'N', 'T', 'c'})
    for (char tb : {'N', 't', 'C'})
      for (double alpha : {0.0, 1.0, -2.0})
        for (double beta : {0.0, 1.0, -0.5}) {
          const Operands o(ta, tb, 1000, 400, 10, 3, beta == 0.0);
          const int c = combo++;
          for (int t : {2, 7}) {
            // Under the emulator one of the two counts per product, in turn:
            // every pair of letters still runs on both.
            if (zmt_test::under_emulator() && (t == 2) != (c % 2 == 0)) continue;
            EXPECT_TRUE(o.agrees(o.run(t, alpha, beta), alpha, beta))
                << ta << tb << " alpha " << alpha << " beta " << beta << " threads " << t;
          }
        }
}

TEST_F(Api2Driver, LeadingDimensionsMultiplesOf256) {
  cpu(ZMT_CPU_AVX512);
  for (const Shape& s : {kShapes[0], kShapes[2], kShapes[4]})
    for (int t : {3, 8}) {
      const Operands o(s.ta, s.tb, s.m, s.n, s.k, -1);
      EXPECT_TRUE(o.agrees(o.run(t, 0.75, -0.5), 0.75, -0.5)) << s.outcome << " threads " << t;
    }
}

#if ZMT_BITS != 32
TEST_F(Api2Driver, SmallNStripesTakenAndDeclined) {
  cpu(ZMT_CPU_AVX512);
  struct {
    zmt_int n, pad;
    bool taken;
  } cases[] = {{3, 3, true}, {2, 3, true}, {8, -1, true}, {8, 3, false}, {4, 3, false}};
  for (const auto& c : cases) {
    standin::reset_log();
    const Operands o('T', 'N', 1000, c.n, 300, c.pad);
    EXPECT_TRUE(o.agrees(o.run(8, 2.0, 0.5), 2.0, 0.5)) << c.n;
    EXPECT_EQ(standin::log.xdgemm > 1, c.taken) << "n " << c.n << " pad " << c.pad;
    const int drivers = standin::log.drivers[ZMT_STRATEGY_GENERIC] +
                        standin::log.drivers[ZMT_STRATEGY_NOCOPY];
    EXPECT_EQ(drivers > 0, !c.taken) << c.n;
  }
}
#endif

// The shared copies run directly: copy scheme 1 with fewer packers than
// members, and copy scheme 4 on a 4 x 2 grid of the many-core set.
struct Direct {
  Operands o;
  std::vector<double> out;
  op_params op{};
  blas_matrix_desc a, b, c;
  thread_info info{};
  Direct(zmt_int m, zmt_int n, zmt_int k, int scheme) : o('N', 'T', m, n, k), out(o.c) {
    op.transa = "N";
    op.transb = "T";
    op.alpha = -1.0;
    op.beta = 0.5;
    blas_initialize_matrix("N", m, k, o.a.data(), o.lda, &a);
    blas_initialize_matrix("T", k, n, o.b.data(), o.ldb, &b);
    blas_initialize_matrix(nullptr, m, n, out.data(), o.ldc, &c);
    info.cpu_type = ZMT_CPU_MANY_CORE;
    info.copy_scheme = scheme;
    info.failure = &info.failure_flag;
  }
  void run(int threads) {
    zmt_gemm_api2::Subsets subsets(threads);
#pragma omp parallel num_threads(threads)
    {
      op_params op2 = op;
      blas_matrix_desc a2 = a, b2 = b, c2 = c;
      thread_info i = info;
      kernel_info k;
      i.thread_number = omp_get_thread_num();
      zmt_blas_dgemm_map_thread_to_kernel(&i, &k.strategy);
      zmt_blas_dgemm_initialize_kernel_info(&op2, &a2, &b2, &c2, &k.strategy, &k);
      // The shared-A scheme cuts its columns itself.
      if (i.partition_kind != ZMT_PART_COLUMNS) partition_2d(&a2, &b2, &c2, &i, &k);
      if (i.thread_number < i.threads) {
        subsets.attach(&i);
        (i.copy_scheme == ZMT_COPY_SHARED_A ? omp_parallel_acopy : omp_parallel_abcopy)(
            &op2, &a2, &b2, &c2, &i, &k);
      }
    }
  }
};

TEST_F(Api2Driver, SharedACopyWithFewerPackersThanMembers) {
  Direct d(300, 90, 50, ZMT_COPY_SHARED_A);
  d.info.partition_kind = ZMT_PART_COLUMNS;
  d.info.threads = 4;
  d.info.threads_used = 2;
  d.run(4);
  EXPECT_TRUE(d.o.agrees(d.out, -1.0, 0.5));
  for (int t : standin::log.a_packers) EXPECT_LT(t, 2);
  EXPECT_FALSE(standin::log.a_packers.empty());
}

TEST_F(Api2Driver, SharedACopyPiecesGiveTheBitsOfFixedShares) {
  for (int threads : {2, 3, 8}) {
    Direct fixed(300, 200, 50, ZMT_COPY_SHARED_A), pieces(300, 200, 50, ZMT_COPY_SHARED_A);
    la_queue queue;
    pieces.info.queue = &queue;
    for (Direct* d : {&fixed, &pieces}) {
      d->info.partition_kind = ZMT_PART_COLUMNS;
      d->info.threads = d->info.threads_used = threads;
      d->run(threads);
    }
    EXPECT_TRUE(pieces.o.agrees(pieces.out, -1.0, 0.5)) << threads;
    EXPECT_EQ(0, std::memcmp(fixed.out.data(), pieces.out.data(), sizeof(double) * fixed.out.size()))
        << threads;
  }
}

TEST_F(Api2Driver, SharedABCopyPacksEachOperandOncePerSubset) {
  for (int threads : {8, 9}) {  // a ninth thread lies outside the grid
    standin::reset_log();
    Direct d(200, 150, 40, ZMT_COPY_SHARED_AB);
    d.info.partition_kind = ZMT_PART_GRID_ALONG;
    d.info.split_mode = 2;
    d.info.grid_rows = 4;
    d.info.grid_columns = 2;
    d.run(threads);
    EXPECT_TRUE(d.o.agrees(d.out, -1.0, 0.5)) << threads;
    EXPECT_EQ(standin::log.gets[ZMT_BUF_A], 4);  // one per grid row
    EXPECT_EQ(standin::log.gets[ZMT_BUF_B], 2);  // one per grid column
    std::size_t a_elements = 0, b_elements = 0;
    // Grid row 0 holds two A blocks (56 rows, blocks of 48), the others one:
    // B panels are packed again for each A block.
    for (const auto& [address, times] : standin::log.packed) {
      const bool in_a = address >= d.o.a.data() && address < d.o.a.data() + d.o.a.size();
      EXPECT_EQ(times, in_a ? 1 : 2);
      a_elements += in_a;
      b_elements += !in_a;
    }
    EXPECT_EQ(a_elements, 200u * 40);
    EXPECT_EQ(b_elements, 150u * 40);
    EXPECT_EQ(standin::log.fallbacks, 0);
  }
}

// A buffer that cannot be had, in one subset only or in all: the same C
// through the fallback, without a hang.
TEST_F(Api2Driver, FailedBuffersGiveTheSameProduct) {
  struct {
    std::uint32_t kind;
    int ordinal;
    int scheme;
  } cases[] = {{ZMT_BUF_A, 0, 1}, {ZMT_BUF_B, 3, 1}, {ZMT_BUF_A, 2, 4}, {ZMT_BUF_B, 0, 4},
               {ZMT_BUF_B, 1, 4}};
  for (const auto& c : cases) {
    standin::reset_log();
    standin::fail_kind = c.kind;
    standin::fail_ordinal = c.ordinal;
    Direct d(200, 150, 40, c.scheme);
    if (c.scheme == ZMT_COPY_SHARED_A) {
      d.info.partition_kind = ZMT_PART_COLUMNS;
      d.info.threads = d.info.threads_used = 6;
    } else {
      d.info.partition_kind = ZMT_PART_GRID_ALONG;
      d.info.split_mode = 2;
      d.info.grid_rows = 3;
      d.info.grid_columns = 2;
    }
    d.run(6);
    EXPECT_TRUE(d.o.agrees(d.out, -1.0, 0.5)) << "scheme " << c.scheme << " kind " << c.kind;
    EXPECT_EQ(standin::log.fallbacks, 6) << "scheme " << c.scheme << " kind " << c.kind;
  }
  standin::fail_kind = 0;
  standin::fail_ordinal = 0;
  // Through the entry: the shared A of the team cannot be had.
  cpu(ZMT_CPU_AVX512);
  standin::fail_kind = ZMT_BUF_A;
  const Operands o('N', 'N', 1000, 400, 40);
  EXPECT_TRUE(o.agrees(o.run(8, -1.5, 0.5), -1.5, 0.5));
  standin::fail_kind = 0;
}

}  // namespace
