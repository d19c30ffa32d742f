// The kernel-API-2 GEMM schemes that share a product over k or run ahead:
// the no-copy 3-D split and the k split, bit for bit against a scalar model
// of their fixed order of summation built from the same per-slice products
// of the stand-in set; the look-ahead scheme on the stand-in set (each A
// block packed once, k blocks of one C block in order, alpha 0 and beta 0,
// failed buffers); the three with sixteen threads on two cores; and the
// real avx512 set through the DGEMM entry, against a single thread's result
// and bitwise from run to run.
#include <sched.h>

#include <cstring>
#include <set>

#include "tests/blas/threading/api2/api2_standin.h"
#include "blas/threading/api2/gemm_api2_copy.h"
#include "support/host_cpu.h"
#include "support/no_memory.h"

namespace {

using namespace api2_test;
using zmt_gemm_api2::Share;
using zmt_gemm_api2::slice_share;
using zmt_gemm_api2::split_share;

const double kInf = std::numeric_limits<double>::infinity();

bool same_bits(const std::vector<double>& x, const std::vector<double>& y, std::string* where) {
  for (std::size_t e = 0; e < x.size(); ++e)
    if (std::memcmp(&x[e], &y[e], sizeof(double)) != 0) {
      *where = "element " + std::to_string(e) + ": " + std::to_string(x[e]) + " vs " +
               std::to_string(y[e]);
      return false;
    }
  return true;
}

// The reduction of the k split for one element: P[0] = P_1 ... P[kp-2] =
// P_(kp-1), c = slice 0's result.
double k_split_sum(const std::vector<double>& P, double c) {
  const std::size_t kp = P.size() + 1;
#if ZMT_BITS == 32
  long double x = P[0];
  for (std::size_t s = 2; s < kp; ++s) x += P[s - 1];
  return static_cast<double>(x + static_cast<long double>(c));
#else
  double x = P[0];
  std::size_t G = 0;
  if (kp - 2 >= 8) {
    double u[8] = {P[0], 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t t = 0; t + 8 <= kp - 2; t += 8)
      for (std::size_t a = 0; a < 8; ++a) u[a] = u[a] + P[1 + t + a];
    x = ((u[0] + u[2]) + (u[4] + u[6])) + ((u[1] + u[3]) + (u[5] + u[7]));
    G = (kp - 2) / 8 * 8;
  }
  for (std::size_t s = G + 2; s < kp; ++s) x = x + P[s - 1];
  return x + c;
#endif
}

// One product handed straight to a scheme, with the records the driver
// would build.
struct Call {
  Operands o;
  std::vector<double> out;
  double alpha, beta;
  op_params op{};
  blas_matrix_desc a, b, c;
  thread_info info{};
  la_queue queue;
  char la[2], lb[2];
  Call(char ta, char tb, zmt_int m, zmt_int n, zmt_int k, double alpha_, double beta_,
       bool nan_c = false)
      : o(ta, tb, m, n, k, 3, nan_c), out(o.c), alpha(alpha_), beta(beta_) {
    la[0] = ta;
    lb[0] = tb;
    la[1] = lb[1] = 0;
    op.transa = la;
    op.transb = lb;
    op.alpha = alpha;
    op.beta = beta;
    blas_initialize_matrix(la, m, k, o.a.data(), o.lda, &a);
    blas_initialize_matrix(lb, k, n, o.b.data(), o.ldb, &b);
    blas_initialize_matrix(nullptr, m, n, out.data(), o.ldc, &c);
    info.cpu_type = ZMT_CPU_AVX512;
    info.failure = &info.failure_flag;
    info.queue = &queue;
  }
  // Every thread of a region of `threads` runs the copy routine on the whole
  // operands, as the driver body does for partition kinds 5 and 7.
  void run(int threads, gemm_copy_routine* routine) {
    zmt_gemm_api2::Subsets subsets(threads);
#pragma omp parallel num_threads(threads)
    {
      op_params op2 = op;
      blas_matrix_desc a2 = a, b2 = b, c2 = c;
      thread_info i = info;
      kernel_info k;
      i.thread_number = omp_get_thread_num();
      i.threads = omp_get_num_threads();
      zmt_blas_dgemm_map_thread_to_kernel(&i, &k.strategy);
      zmt_blas_dgemm_initialize_kernel_info(&op2, &a2, &b2, &c2, &k.strategy, &k);
      if (i.thread_number < i.threads) {
        subsets.attach(&i);
        routine(&op2, &a2, &b2, &c2, &i, &k);
      }
    }
  }
  void run_3d(int requested) {
    info.copy_scheme = ZMT_COPY_NOCOPY_3D;
    info.requested_threads = requested;
    kernel_info k;
    zmt_blas_dgemm_map_thread_to_kernel(&info, &k.strategy);
    zmt_blas_dgemm_initialize_kernel_info(&op, &a, &b, &c, &k.strategy, &k);
    omp_simple_3d(&op, &a, &b, &c, &info, &k);
  }
  // The stand-in's product of one block: rows and columns of C from
  // (i0, j0), k range from k0; beta 0 for a partial result.
  std::vector<double> block(zmt_int i0, zmt_int rows, zmt_int j0, zmt_int cols, zmt_int k0,
                            zmt_int depth, bool partial) const {
    std::vector<double> r(static_cast<std::size_t>(rows * cols));
    for (zmt_int j = 0; j < cols; ++j)
      for (zmt_int i = 0; i < rows; ++i) r[i + j * rows] = o.c[(i0 + i) + (j0 + j) * o.ldc];
    blas_matrix_desc ab = zmt_sub_desc(a, i0, k0, rows, depth);
    blas_matrix_desc bb = zmt_sub_desc(b, k0, j0, depth, cols);
    blas_matrix_desc cb;
    blas_initialize_matrix(nullptr, rows, cols, r.data(), rows, &cb);
    standin::plain(ab, bb, cb, alpha, partial ? 0.0 : beta);
    return r;
  }
};

// ---- k split ------------------------------------------------------------------

std::vector<double> k_split_model(const Call& call, zmt_int gm, zmt_int gn, zmt_int kp) {
  std::vector<double> want = call.o.c;
  const zmt_int m = call.o.m, n = call.o.n, k = call.o.k, ldc = call.o.ldc;
  for (zmt_int cj = 0; cj < gn; ++cj)
    for (zmt_int ri = 0; ri < gm; ++ri) {
      const Share r = split_share(0, m, gm, ri, 1), c = split_share(0, n, gn, cj, 1);
      std::vector<std::vector<double>> slices;
      for (zmt_int s = 0; s < kp; ++s) {
        const Share ks = slice_share(k, kp, s);
        slices.push_back(call.block(r.first, r.count, c.first, c.count, ks.first, ks.count, s > 0));
      }
      for (zmt_int j = 0; j < c.count; ++j)
        for (zmt_int i = 0; i < r.count; ++i) {
          const std::size_t e = static_cast<std::size_t>(i + j * r.count);
          std::vector<double> P;
          for (zmt_int s = 1; s < kp; ++s) P.push_back(slices[s][e]);
          want[(r.first + i) + (c.first + j) * ldc] =
              kp > 1 ? k_split_sum(P, slices[0][e]) : slices[0][e];
        }
    }
  return want;
}

class Api2KSplit : public Api2Driver {};

TEST_F(Api2KSplit, BitwiseTheOrderedSumOfTheSlices) {
  struct {
    zmt_int m, n, k, gm, gn, kp;
    bool nan_beta0;
  } cases[] = {
      {40, 30, 100, 2, 2, 1, false},  // a plain grid: no workspace, no barrier
      {40, 30, 100, 1, 1, 2, false},
      {37, 21, 90, 1, 2, 3, false},
      {30, 20, 200, 1, 1, 11, false},  // eight accumulators, then P_10
      {25, 3, 120, 1, 1, 5, false},    // tiles narrower than kp
      {30, 20, 300, 1, 1, 19, true},   // two rounds of eight, beta 0 over NaN
      {45, 28, 64, 3, 2, 2, true},
  };
  for (const auto& t : cases) {
    Call call('T', 'N', t.m, t.n, t.k, -1.25, t.nan_beta0 ? 0.0 : 0.75, t.nan_beta0);
    call.info.partition_kind = ZMT_PART_K_SPLIT;
    call.info.grid_rows = static_cast<std::int32_t>(t.gm);
    call.info.grid_columns = static_cast<std::int32_t>(t.gn);
    call.info.grid_k_slices = static_cast<std::int32_t>(t.kp);
    call.run(static_cast<int>(t.gm * t.gn * t.kp), gblock_by_k_omp);
    std::string where;
    EXPECT_TRUE(same_bits(call.out, k_split_model(call, t.gm, t.gn, t.kp), &where))
        << t.m << "x" << t.n << "x" << t.k << " grid " << t.gm << "x" << t.gn << "x" << t.kp
        << ": " << where;
    EXPECT_TRUE(call.o.agrees(call.out, call.alpha, call.beta));
    EXPECT_EQ(standin::log.drivers[ZMT_STRATEGY_GENERIC], t.gm * t.gn * t.kp);
    standin::reset_log();
  }
}

// The sum itself, for kp = 1, 2, 3 and 11, on values whose sum depends on
// the order (large and small magnitudes mixed).
TEST(Api2SumAllMatrices, FollowsTheFixedOrder) {
  std::mt19937_64 g(5);
  std::uniform_real_distribution<double> d(-1, 1);
  for (zmt_int kp : {1, 2, 3, 11}) {
    const zmt_int rows = 5, cols = 4, ldc = 7, ldw = 9, w1 = ldw * cols + 3;
    std::vector<double> c(ldc * cols), w(static_cast<std::size_t>(std::max<zmt_int>(kp - 1, 1) * w1));
    for (auto& x : c) x = d(g);
    for (std::size_t e = 0; e < w.size(); ++e) w[e] = d(g) * (e % 3 == 0 ? 1e16 : 1.0);
    std::vector<double> want = c;
    for (zmt_int j = 1; j < 3; ++j)
      for (zmt_int i = 0; i < rows; ++i) {
        std::vector<double> P;
        for (zmt_int s = 1; s < kp; ++s) P.push_back(w[(s - 1) * w1 + i + j * ldw]);
        if (kp > 1) want[i + j * ldc] = k_split_sum(P, c[i + j * ldc]);
      }
#if ZMT_BITS != 32
    if (kp == 11) {  // the worked example, written out
      const zmt_int i = 2, j = 1;
      auto P = [&](int s) { return w[(s - 1) * w1 + i + j * ldw]; };
      const double u0 = P(1) + P(2);
      const double x = ((u0 + P(4)) + (P(6) + P(8))) + ((P(3) + P(5)) + (P(7) + P(9)));
      EXPECT_EQ((x + P(10)) + c[i + j * ldc], want[i + j * ldc]);
    }
#endif
    sum_all_matrices(rows, cols, 1, 3, 1.0, c.data(), ldc, w.data(), ldw, w1, kp);
    std::string where;
    EXPECT_TRUE(same_bits(c, want, &where)) << "kp " << kp << ": " << where;
  }
}

TEST_F(Api2KSplit, WithoutWorkspaceThreadZeroComputesTheWhole) {
  Call call('N', 'N', 30, 20, 100, 2.0, 0.5);
  call.info.partition_kind = ZMT_PART_K_SPLIT;
  call.info.grid_rows = call.info.grid_columns = 1;
  call.info.grid_k_slices = 4;
  {
    zmt_test::NoMemory none;
    call.run(4, gblock_by_k_omp);
  }
  EXPECT_TRUE(call.o.agrees(call.out, 2.0, 0.5));
  EXPECT_EQ(standin::log.drivers[ZMT_STRATEGY_GENERIC], 1);
}

// ---- no-copy 3-D split -----------------------------------------------------------

struct Grid3D {
  zmt_int gm, gn, kp, mb, nb, kb;
};

// Slice 0 of a tile holds C0; the owner of each column adds its own partial
// first (when it is not slice 0), then the others in slice order.
std::vector<double> split_3d_model(const Call& call, const Grid3D& g) {
  std::vector<double> want = call.o.c;
  const zmt_int m = call.o.m, n = call.o.n, k = call.o.k, ldc = call.o.ldc;
  for (zmt_int cj = 0; cj < g.gn; ++cj)
    for (zmt_int ri = 0; ri < g.gm; ++ri) {
      const zmt_int r0 = ri * g.mb, rows = std::min(r0 + g.mb, m) - r0;
      const zmt_int c0 = cj * g.nb, cols = std::min(c0 + g.nb, n) - c0;
      std::vector<std::vector<double>> W;
      for (zmt_int e = 0; e < g.kp; ++e) {
        const zmt_int k0 = e * g.kb, depth = std::min(k0 + g.kb, k) - k0;
        W.push_back(call.block(r0, rows, c0, cols, k0, depth, e > 0));
      }
      for (zmt_int owner = 0; owner < g.kp; ++owner) {
        const Share R = slice_share(cols, g.kp, owner);
        for (zmt_int j = R.first; j < R.first + R.count; ++j)
          for (zmt_int i = 0; i < rows; ++i) {
            const std::size_t x = static_cast<std::size_t>(i + j * rows);
            double v = W[0][x];
            if (owner > 0) v = v + W[owner][x];
            for (zmt_int s = 1; s < g.kp; ++s)
              if (s != owner) v = v + W[s][x];
            want[(r0 + i) + (c0 + j) * ldc] = v;
          }
      }
    }
  return want;
}

class Api2Split3D : public Api2Driver {};

TEST_F(Api2Split3D, BitwiseTheOrderedSumOfTheSlices) {
  struct {
    zmt_int m, n, k;
    Grid3D g;
    int threads;  // of the region
    bool nan_beta0;
  } cases[] = {
      {50, 30, 40, {2, 2, 1, 32, 15, 40}, 4, false},   // no flags, no workspace
      {20, 9, 60, {1, 1, 2, 24, 9, 32}, 2, false},     // one tile, two threads
      {33, 20, 90, {1, 2, 3, 40, 10, 32}, 6, false},   // slices 2, 1, 0 on items 0, 1, 2
      {24, 2, 90, {1, 1, 3, 24, 2, 32}, 3, false},     // two columns, three slices
      {33, 20, 90, {1, 2, 3, 40, 10, 32}, 10, true},   // surplus threads idle; beta 0 over NaN
      {33, 20, 90, {1, 2, 3, 40, 10, 32}, 1, false},   // one thread runs all six items
      {40, 25, 80, {2, 1, 4, 24, 25, 20}, 3, false},   // fewer threads than items
  };
  for (const auto& t : cases) {
    Call call('N', 'T', t.m, t.n, t.k, 0.5, t.nan_beta0 ? 0.0 : -2.0, t.nan_beta0);
    call.info.grid_rows = static_cast<std::int32_t>(t.g.gm);
    call.info.grid_columns = static_cast<std::int32_t>(t.g.gn);
    call.info.grid_k_slices = static_cast<std::int32_t>(t.g.kp);
    call.info.mb3 = t.g.mb;
    call.info.nb3 = t.g.nb;
    call.info.kb3 = t.g.kb;
    call.info.threads = static_cast<std::int32_t>(t.g.gm * t.g.gn * t.g.kp);
    call.run_3d(t.threads);
    std::string where;
    EXPECT_TRUE(same_bits(call.out, split_3d_model(call, t.g), &where))
        << t.m << "x" << t.n << "x" << t.k << " on " << t.threads << " threads: " << where;
    EXPECT_TRUE(call.o.agrees(call.out, call.alpha, call.beta));
    EXPECT_EQ(standin::log.drivers[ZMT_STRATEGY_NOCOPY], t.g.gm * t.g.gn * t.g.kp);
    standin::reset_log();
  }
}

TEST_F(Api2Split3D, WithoutWorkspaceTheCallerComputesTheWhole) {
  Call call('N', 'N', 30, 20, 100, 2.0, 0.5);
  call.info.grid_rows = call.info.grid_columns = 1;
  call.info.grid_k_slices = 2;
  call.info.mb3 = 30;
  call.info.nb3 = 20;
  call.info.kb3 = 52;
  call.info.threads = 2;
  {
    zmt_test::NoMemory none;
    call.run_3d(2);
  }
  EXPECT_TRUE(call.o.agrees(call.out, 2.0, 0.5));
  EXPECT_EQ(standin::log.drivers[ZMT_STRATEGY_NOCOPY], 1);
}

// ---- look-ahead ----------------------------------------------------------------

struct LookAhead {
  zmt_int m, n, k;
  int threads, group, divisor;
  bool interleave;
  zmt_int block_rows;
};

void set_lookahead(Call* call, const LookAhead& l) {
  thread_info& i = call->info;
  i.partition_kind = ZMT_PART_LOOKAHEAD;
  i.copy_scheme = ZMT_COPY_LOOKAHEAD;
  i.group_size = l.group;
  i.panel_divisor = l.divisor;
  i.group_interleave = l.interleave ? 1 : 0;
  i.a_block_rows = l.block_rows;
  i.threads_used = l.threads;
}

// Every element of A packed exactly once, B once per row block.
void expect_packed_once(const Call& call, zmt_int row_blocks) {
  std::size_t a_elements = 0, b_elements = 0;
  for (const auto& [address, times] : standin::log.packed) {
    const bool in_a = address >= call.o.a.data() && address < call.o.a.data() + call.o.a.size();
    EXPECT_EQ(times, in_a ? 1 : row_blocks);
    (in_a ? a_elements : b_elements) += 1;
  }
  EXPECT_EQ(a_elements, static_cast<std::size_t>(call.o.m * call.o.k));
  EXPECT_EQ(b_elements, static_cast<std::size_t>(call.o.k * call.o.n));
}

class Api2LookAhead : public Api2Driver {};

TEST_F(Api2LookAhead, GroupsAndPanelsAgreeWithTheReference) {
  // Stand-in blocks: kb = 16, nb = 16 / divisor, A blocks of block_rows.
  const LookAhead cases[] = {
      {100, 70, 60, 4, 1, 1, false, 48},
      {100, 70, 60, 4, 2, 2, true, 48},
      {100, 70, 60, 8, 2, 1, true, 48},   // two interleaved squares
      {100, 70, 60, 6, 2, 2, true, 48},   // one square, then a contiguous group
      {130, 50, 40, 8, 4, 2, false, 72},
      {130, 50, 40, 3, 1, 2, false, 24},
  };
  for (const LookAhead& l : cases)
    for (double beta : {0.0, 1.0, -0.5}) {
      standin::reset_log();
      Call call('N', 'N', l.m, l.n, l.k, -0.75, beta, beta == 0.0);
      set_lookahead(&call, l);
      call.run(l.threads, omp_parallel_acopy_lookahead);
      EXPECT_TRUE(call.o.agrees(call.out, -0.75, beta))
          << "threads " << l.threads << " groups of " << l.group << " beta " << beta;
      expect_packed_once(call, (l.m + l.block_rows - 1) / l.block_rows);
      EXPECT_EQ(standin::log.fallbacks, 0);
    }
}

// One A block (m within the block rows, k within one k block): the initial
// pack does it all and no pack claim is made.
TEST_F(Api2LookAhead, OneABlockNeedsNoPackClaim) {
  Call call('T', 'T', 40, 50, 12, 1.5, 0.25);
  set_lookahead(&call, {40, 50, 12, 4, 2, 1, true, 48});
  call.run(4, omp_parallel_acopy_lookahead);
  EXPECT_TRUE(call.o.agrees(call.out, 1.5, 0.25));
  expect_packed_once(call, 1);
  EXPECT_LE(standin::log.a_packers.size(), 4u);  // the initial pack's shares only
  EXPECT_EQ(standin::log.ker0_calls.size(), 8u);  // NB = 4 tasks, two row pieces each
}

// The members of a group take a compute step's rows piece by piece; every
// piece starts on a register strip of its row block, so each row meets the
// micro-kernel tile (and the sums) it meets with one member, and the pieces
// of a step cover its rows once.
TEST_F(Api2LookAhead, RowPiecesStartOnRegisterStrips) {
  const LookAhead cases[] = {
      {130, 40, 20, 4, 2, 1, false, 72},   // pieces 24, 24, 24 and 24, 24, 10
      {300, 40, 20, 4, 4, 1, false, 288},  // twelve pieces of 24, then 12 rows
      {300, 40, 20, 8, 2, 1, true, 96},
  };
  const zmt_int mr = standin::tile_of(ZMT_CPU_AVX512).mr;
  for (const LookAhead& l : cases) {
    standin::reset_log();
    Call call('N', 'N', l.m, l.n, l.k, 1.0, 0.0, true);
    set_lookahead(&call, l);
    call.run(l.threads, omp_parallel_acopy_lookahead);
    EXPECT_TRUE(call.o.agrees(call.out, 1.0, 0.0)) << "groups of " << l.group;
    std::map<const double*, int> first_block;  // pieces of the first k block (beta 0)
    for (const auto& [block, beta] : standin::log.ker0_calls) {
      const zmt_int row = (block - call.out.data()) % call.o.ldc;
      EXPECT_EQ(row % mr, 0) << "piece at row " << row;
      if (beta == 0.0) ++first_block[block];
    }
    for (const auto& [block, times] : first_block) EXPECT_EQ(times, 1);
    // More pieces than tasks, at most one per strip (stand-in panels: 16 columns).
    const zmt_int strips = (l.m + mr - 1) / mr, columns = (l.n + 15) / 16;
    EXPECT_GT(first_block.size(), static_cast<std::size_t>(columns * (l.m / l.block_rows + 1)));
    EXPECT_LE(first_block.size(), static_cast<std::size_t>(columns * strips));
  }
}

// KB = 2, NB = 3: tasks 3 to 5 add the second k block to the C blocks of
// tasks 0 to 2, each after its predecessor and with beta 1.
TEST_F(Api2LookAhead, KBlocksOfOneCBlockRunInOrder) {
  for (int threads : {1, 3, 6}) {
    standin::reset_log();
    Call call('N', 'N', 40, 48, 32, 1.0, 0.0, true);
    set_lookahead(&call, {40, 48, 32, threads, 1, 1, false, 48});
    call.run(threads, omp_parallel_acopy_lookahead);
    EXPECT_TRUE(call.o.agrees(call.out, 1.0, 0.0)) << threads;
    std::map<const double*, std::vector<double>> betas;
    for (const auto& [block, beta] : standin::log.ker0_calls) betas[block].push_back(beta);
    EXPECT_EQ(betas.size(), 3u);
    for (const auto& [block, seq] : betas) EXPECT_EQ(seq, (std::vector<double>{0.0, 1.0})) << threads;
  }
}

// alpha = 0: C := beta C only, even when B holds infinities (the zero-scaled
// packed A is never multiplied); with beta 0 over NaN, zeros.
TEST_F(Api2LookAhead, AlphaZeroOnlyScales) {
  for (double beta : {0.0, 0.5, 1.0}) {
    standin::reset_log();
    Call call('N', 'N', 60, 40, 50, 0.0, beta, beta == 0.0);
    std::fill(call.o.b.begin(), call.o.b.end(), kInf);
    set_lookahead(&call, {60, 40, 50, 4, 2, 2, true, 24});
    call.run(4, omp_parallel_acopy_lookahead);
    for (zmt_int j = 0; j < 40; ++j)
      for (zmt_int i = 0; i < 60; ++i) {
        const std::size_t e = static_cast<std::size_t>(i + j * call.o.ldc);
        ASSERT_EQ(call.out[e], beta == 0.0 ? 0.0 : beta * call.o.c[e]) << "beta " << beta;
      }
    EXPECT_EQ(standin::log.kernels, 0);
  }
}

TEST_F(Api2LookAhead, FailedBuffersCompleteThroughTheFallback) {
  for (int which : {0, 1, 2}) {  // an A buffer, the groups' B buffer, the group records
    standin::reset_log();
    Call call('N', 'T', 100, 70, 60, 2.0, -1.0);
    set_lookahead(&call, {100, 70, 60, 4, 2, 1, false, 48});
    const std::uint32_t kinds[] = {ZMT_BUF_A, ZMT_BUF_SHARED_B, 0};
    standin::fail_kind = kinds[which];
    standin::fail_ordinal = which == 0 ? 2 : 0;
    if (which == 2) {
      zmt_test::NoMemory none;
      call.run(4, omp_parallel_acopy_lookahead);
    } else {
      call.run(4, omp_parallel_acopy_lookahead);
    }
    standin::fail_kind = 0;
    standin::fail_ordinal = 0;
    EXPECT_TRUE(call.o.agrees(call.out, 2.0, -1.0)) << which;
    EXPECT_EQ(standin::log.fallbacks, 1) << which;
    EXPECT_EQ(standin::log.kernels, 0) << which;
  }
}

// ---- stress: sixteen threads on two cores ----------------------------------------

// Keeps this thread (and the OpenMP threads it starts) on two processors.
class TwoCores {
 public:
  TwoCores() {
    sched_getaffinity(0, sizeof(saved_), &saved_);
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < 2; ++c)
      if (CPU_ISSET(c, &saved_)) {
        CPU_SET(c, &two);
        ++taken;
      }
    sched_setaffinity(0, sizeof(two), &two);
  }
  ~TwoCores() { sched_setaffinity(0, sizeof(saved_), &saved_); }

 private:
  cpu_set_t saved_;
};

class Api2Stress : public Api2Driver {};

TEST_F(Api2Stress, SixteenThreadsOnTwoCores) {
  TwoCores pin;
  for (int round = 0; round < 3; ++round) {
    {
      standin::reset_log();
      Call call('N', 'N', 150, 90, 70, 1.5, 0.5);
      set_lookahead(&call, {150, 90, 70, 16, 4 >> round, 1, round == 1, 48});
      call.run(16, omp_parallel_acopy_lookahead);
      EXPECT_TRUE(call.o.agrees(call.out, 1.5, 0.5)) << "look-ahead groups of " << (4 >> round);
    }
    {
      Call call('T', 'N', 60, 40, 400, -1.0, 2.0);
      call.info.partition_kind = ZMT_PART_K_SPLIT;
      call.info.grid_rows = 2;
      call.info.grid_columns = 1;
      call.info.grid_k_slices = 8;
      call.run(16, gblock_by_k_omp);
      std::string where;
      EXPECT_TRUE(same_bits(call.out, k_split_model(call, 2, 1, 8), &where)) << where;
    }
    {
      Call call('N', 'N', 64, 40, 400, 1.0, 1.0);
      const Grid3D g{2, 2, 4, 32, 20, 100};
      call.info.grid_rows = call.info.grid_columns = 2;
      call.info.grid_k_slices = 4;
      call.info.mb3 = g.mb;
      call.info.nb3 = g.nb;
      call.info.kb3 = g.kb;
      call.info.threads = 16;
      call.run_3d(16);
      std::string where;
      EXPECT_TRUE(same_bits(call.out, split_3d_model(call, g), &where)) << where;
    }
  }
}

// Through the entry, inside a user's parallel region: the library still
// wants sixteen threads, its regions get one each.
TEST_F(Api2Stress, CallsInsideAUsersParallelRegion) {
  TwoCores pin;
  cpu(ZMT_CPU_AVX512);
  const Operands o('N', 'N', 64, 64, 2000);  // the avx512 3-D test holds: m <= 28 p
  std::vector<std::vector<double>> outs(2, o.c);
  const double alpha = 1.0, beta = -1.0;
  zmt_test::FixedThreads sixteen(16);
#pragma omp parallel num_threads(2)
  {
    zmt_test::FixedThreads inner(16);
    std::vector<double>& out = outs[omp_get_thread_num()];
    zmt_blas_dgemm("N", "N", &o.m, &o.n, &o.k, &alpha, o.a.data(), &o.lda, o.b.data(), &o.ldb,
                   &beta, out.data(), &o.ldc);
  }
  for (const auto& out : outs) EXPECT_TRUE(o.agrees(out, alpha, beta));
  EXPECT_GT(standin::log.drivers[ZMT_STRATEGY_NOCOPY], 2);
}

// ---- the avx512 set -------------------------------------------------------------

class Api2RealSet : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx512) GTEST_SKIP() << "this processor cannot run the avx512 set";
    setenv("ZMT_DEBUG_CPU_TYPE", std::to_string(ZMT_CPU_AVX512).c_str(), 1);
    zmt_serv_cpu_detect_reset();
  }
  void TearDown() override {
    unsetenv("ZMT_DEBUG_CPU_TYPE");
    zmt_serv_cpu_detect_reset();
  }
};

// Each scheme's shape on eight threads: close to one thread's result, and
// the same bits every time.
TEST_F(Api2RealSet, SchemesAgreeAndRepeatBitwise) {
  struct {
    const char* scheme;
    zmt_int m, n, k, ld_extra;
  } shapes[] = {
      {"look-ahead", 1600, 1600, 1600, 0},
      {"k split", 2048, 100, 8192, 0},
      {"3-D", 200, 200, 2000, 0},
  };
  for (const auto& s : shapes) {
    const Operands o('N', 'N', s.m, s.n, s.k, static_cast<zmt_int>(s.ld_extra));
    {  // the scheme the driver chooses on eight threads
      op_params op{};
      op.transa = op.transb = "N";
      blas_matrix_desc a, b, c;
      blas_initialize_matrix("N", o.m, o.k, nullptr, o.lda, &a);
      blas_initialize_matrix("N", o.k, o.n, nullptr, o.ldb, &b);
      blas_initialize_matrix(nullptr, o.m, o.n, nullptr, o.ldc, &c);
      thread_info info{};
      info.cpu_type = ZMT_CPU_AVX512;
      info.threads = 8;
      info.k_split_option = 2;
      const bool nocopy = zmt_gemm_api2::nocopy_3d(ZMT_CPU_AVX512, op, a, b, c, 8);
      set_thread_opts_avx512(&op, &a, &b, &c, &info);
      const std::string want = s.scheme;
      EXPECT_EQ(nocopy, want == "3-D") << want;
      EXPECT_EQ(info.copy_scheme == ZMT_COPY_LOOKAHEAD, want == "look-ahead") << want;
      EXPECT_EQ(info.partition_kind == ZMT_PART_K_SPLIT, want == "k split") << want;
    }
    const double alpha = 1.0, beta = 0.5;
    auto run = [&](int threads) {
      std::vector<double> out = o.c;
      zmt_test::FixedThreads fixed(threads);
      zmt_blas_dgemm("N", "N", &o.m, &o.n, &o.k, &alpha, o.a.data(), &o.lda, o.b.data(), &o.ldb,
                     &beta, out.data(), &o.ldc);
      return out;
    };
    const std::vector<double> one = run(1), first = run(8);
    double diff = 0, mag = 0;
    for (std::size_t e = 0; e < one.size(); ++e) {
      diff = std::max(diff, std::fabs(first[e] - one[e]));
      mag = std::max(mag, std::fabs(one[e]));
    }
    EXPECT_LT(diff, 2 * std::numeric_limits<double>::epsilon() * double(s.k + 1)) << s.scheme;
    EXPECT_GT(mag, 1.0) << s.scheme;
    for (int r = 0; r < 19; ++r) {
      std::string where;
      ASSERT_TRUE(same_bits(run(8), first, &where)) << s.scheme << " repeat " << r << ": " << where;
    }
  }
}

// The look-ahead on the forced avx2 set, straight to the scheme: groups of
// 2 and 4 share each compute step's rows in pieces; the real tiles give
// every row the bits it gets when one member multiplies all rows of a
// block (groups of 1), the short strip at the end included.
TEST(Api2RealAvx2, LookAheadRowPiecesGiveTheBitsOfWholeBlocks) {
  if (!zmt_test::host_cpu().avx2fma) GTEST_SKIP() << "this processor cannot run the avx2 set";
  setenv("ZMT_DEBUG_CPU_TYPE", std::to_string(ZMT_CPU_AVX2).c_str(), 1);
  zmt_serv_cpu_detect_reset();
  auto run = [](int group, bool interleave) {
    Call call('N', 'N', 301, 200, 400, 1.5, 0.5);
    call.info.cpu_type = ZMT_CPU_AVX2;
    set_lookahead(&call, {301, 200, 400, 4, group, 1, interleave, 8000});
    call.run(4, omp_parallel_acopy_lookahead);
    EXPECT_TRUE(call.o.agrees(call.out, 1.5, 0.5)) << "groups of " << group;
    return call.out;
  };
  const std::vector<double> whole = run(1, false);
  for (const auto& [group, interleave] : {std::pair{2, true}, {2, false}, {4, false}}) {
    std::string where;
    EXPECT_TRUE(same_bits(run(group, interleave), whole, &where))
        << "groups of " << group << ": " << where;
  }
  unsetenv("ZMT_DEBUG_CPU_TYPE");
  zmt_serv_cpu_detect_reset();
}

}  // namespace
