// Packed GEMM micro-kernels of the avx2 set, bit for bit against a scalar
// model of their accumulation schemes: by tile kind, one fused chain from +0,
// or two or four partial sums over the unrolled steps combined in a fixed
// order, then the last k mod 4 steps; then one addition into C (kernel_0) or
// a plain store (kernel_0_b0). The panels are written here from the layout
// (strips of 12, 8, 4, 2, 1 rows; blocks of 4, 2, 1 columns, in the 32-bit
// build's 12x2 configuration 2, 1), with exactly the read-ahead room the
// kernels may use behind each, so the sanitizers see any read beyond it.
#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/packed_kernel_tile12x2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/blas/models/packed_kernel_model.h"
#include "support/host_cpu.h"
#include "support/page_end.h"

namespace {

using namespace zmt_test::packed;

using kernel_call = void (*)(i64 m, i64 n, i64 k, const double* a, const double* b, double* c,
                             i64 ldc);

// A build's tile: the width of its B blocks, the partial sums of each tile
// kind (strips of 12, 8, 4, 2, 1 rows by blocks of 4, 2, 1 columns) and the
// read-ahead room behind the panels (doubles).
struct Tile {
  const char* name;
  int nr;
  int chains[5][3];
  i64 slack_a, slack_b;
};
// Room: 128 bytes after A and 64 after B; 64 and 16 on the 12x2 tile.
// The earlier program's 12x4 tile has no four-chain kind (8x1 one chain,
// 4x1 and 2x4 two).
#if ZMT_PREV_RELEASE
constexpr Tile k12x4 = {"12x4", 4, {{1, 1, 1}, {1, 1, 1}, {2, 1, 2}, {2, 1, 2}, {2, 2, 2}}, 16, 8};
#else
constexpr Tile k12x4 = {"12x4", 4, {{1, 1, 1}, {1, 1, 4}, {2, 1, 4}, {1, 1, 2}, {2, 2, 2}}, 16, 8};
#endif
constexpr Tile k12x2 = {"12x2", 2, {{0, 1, 1}, {0, 1, 1}, {0, 2, 1}, {0, 2, 1}, {0, 2, 1}}, 8, 2};

struct Config {
  Tile tile;
  kernel_call kernel_0, kernel_0_b0;
};

// The 64-bit program runs its own 12x4 configuration and the 32-bit
// build's 12x2 one.
const std::vector<Config>& configs() {
  static const std::vector<Config> list = {
#if ZMT_BITS == 64
      {k12x4, kernel_as<zmt_int, zmt_blas_avx2_dgemm_kernel_0>,
       kernel_as<zmt_int, zmt_blas_avx2_dgemm_kernel_0_b0>},
      {k12x2, kernel_as<std::int32_t, zmt_blas_avx2_tile12x2_dgemm_kernel_0>,
       kernel_as<std::int32_t, zmt_blas_avx2_tile12x2_dgemm_kernel_0_b0>},
#elif !ZMT_PREV_RELEASE
      {k12x2, kernel_as<zmt_int, zmt_blas_avx2_dgemm_kernel_0>,
       kernel_as<zmt_int, zmt_blas_avx2_dgemm_kernel_0_b0>},
#endif
  };
  return list;
}

// Strip height (block width) of every row (column) of a panel.
std::vector<int> cut_of_each(i64 extent, int full) {
  std::vector<int> of;
  for (int h : panel_cuts(extent, full)) of.insert(of.end(), static_cast<std::size_t>(h), h);
  return of;
}

int kind_index(int x) { return x == 12 ? 0 : x == 8 ? 1 : x == 4 ? 2 : x == 2 ? 3 : 4; }

// A product, its packed panels each followed by its read-ahead room, and
// the scheme of each element from its tile kind.
struct Problem : product {
  const Tile& tile;
  std::vector<double> pa, pb;
  std::vector<int> strip_of, block_of;
  Problem(const Config& cfg, i64 m_, i64 n_, i64 k_) : product(m_, n_, k_), tile(cfg.tile) {
    pa = pack_panel(a, m, k, 12, 1, m);
    pb = pack_panel(b, n, k, tile.nr, k, 1);
    pa.resize(pa.size() + static_cast<std::size_t>(tile.slack_a), kGuard);
    pb.resize(pb.size() + static_cast<std::size_t>(tile.slack_b), kGuard);
    strip_of = cut_of_each(m, 12);
    block_of = cut_of_each(n, tile.nr);
  }
  double want(i64 i, i64 j) const {
    const int h = strip_of[static_cast<std::size_t>(i)], w = block_of[static_cast<std::size_t>(j)];
    return sum(i, j, tile.chains[kind_index(h)][w == 4 ? 0 : w == 2 ? 1 : 2]);
  }
};

// kernel_0 starts from C with some -0.0 cells (k = 0 must turn them into
// +0.0), kernel_0_b0 from a C full of NaNs; C sits at 8 mod 32 with guard
// cells around the block and between its columns.
struct CRun {
  std::vector<double> c0;
  zmt_test::guarded_block blk;
  CRun(i64 m, i64 n, bool beta0) : c0(random_values(m * n, 7)), blk(m, n, kGuard, 8) {
    for (std::size_t s = 0; s < c0.size(); s += 5) c0[s] = -0.0;
    for (i64 j = 0; j < n; ++j)
      for (i64 i = 0; i < m; ++i)
        blk.at(i, j) = beta0 ? std::numeric_limits<double>::quiet_NaN() : c0[i + j * m];
  }
};

void run_kernel(const Config& cfg, bool beta0, i64 m, i64 n, i64 k, const double* a,
                const double* b, CRun& run) {
  (beta0 ? cfg.kernel_0_b0 : cfg.kernel_0)(m, n, k, a, b, run.blk.c, run.blk.ldc);
}

class Avx2PackedKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx2fma)
      GTEST_SKIP() << "this processor (or emulator) cannot run AVX2 and FMA code";
  }
};

// Every strip mix up to two full strips (m), every block mix (n), and k
// without an unrolled iteration, with every remainder of 4, and with the C
// prefetch split before (136) and after (140) the first iteration.
TEST_F(Avx2PackedKernel, BothKernelsFollowTheSchemes) {
  for (const Config& cfg : configs())
    for (i64 m : {0, 1, 2, 3, 4, 7, 8, 11, 12, 13, 23, 24, 25})
      for (i64 n = 0; n <= 9; ++n)
        for (i64 k : {0, 1, 3, 4, 5, 6, 7, 8, 127, 128, 135, 136, 140}) {
          const Problem pr(cfg, m, n, k);
          for (bool beta0 : {false, true}) {
            CRun run(m, n, beta0);
            run_kernel(cfg, beta0, m, n, k, pr.pa.data(), pr.pb.data(), run);
            SCOPED_TRACE(cfg.tile.name);
            expect_block(run.blk, run.c0, beta0, [&](i64 i, i64 j) { return pr.want(i, j); },
                         beta0 ? "kernel_0_b0" : "kernel_0");
            if (HasFatalFailure()) return;
          }
        }
}

// Each panel followed by exactly its read-ahead room and then an unreadable
// page: no fault, same results.
TEST_F(Avx2PackedKernel, ReadsNoFurtherThanTheRoomBehindThePanels) {
  const zmt_test::page_end room(32768);
  double* end = room.end();
  ASSERT_NE(end, nullptr);
  for (const Config& cfg : configs())
    for (i64 m : {1, 2, 4, 8, 12, 13, 25})
      for (i64 n : {1, 2, 3, 4, 5, 9})
        for (i64 k : {1, 2, 3, 4, 5, 7, 136, 141}) {
          const Problem pr(cfg, m, n, k);
          for (bool a_at_end : {true, false}) {
            const std::vector<double>& panel = a_at_end ? pr.pa : pr.pb;
            double* placed = end - panel.size();
            std::memcpy(placed, panel.data(), panel.size() * sizeof(double));
            const double* pa = a_at_end ? placed : pr.pa.data();
            const double* pb = a_at_end ? pr.pb.data() : placed;
            for (bool beta0 : {false, true}) {
              CRun run(m, n, beta0);
              run_kernel(cfg, beta0, m, n, k, pa, pb, run);
              SCOPED_TRACE(cfg.tile.name);
              expect_block(run.blk, run.c0, beta0, [&](i64 i, i64 j) { return pr.want(i, j); },
                           a_at_end ? "A at the page end" : "B at the page end");
              if (HasFatalFailure()) return;
            }
          }
        }
}

}  // namespace
