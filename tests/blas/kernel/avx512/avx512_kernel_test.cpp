// Packed micro-kernels of the avx512 set, bit for bit against a scalar model
// of their order: each element is the fused chain from +0 over l = 0..k-1,
// then one addition into C (kernel_0) or a plain store (kernel_0_b0). Shapes
// cover every row part (24, 16, 8, 4, 2, 1), column tile (8, 4, 2, 1), the
// group phases and the single steps; C sits at an odd 8-byte offset with
// guard cells around the block. The 64-bit program runs the 24x8 tile, the
// 32-bit build's 8x6 configuration and the many-core set's 8x28 tile (row
// parts 8, 4, 2, 1; column tiles 28, 16, 8, 4, 2, 1).
#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/avx512/packed_kernel_tile8x6.h"
#include "blas/dispatch/kset_built.h"
#if ZMT_KSET_BUILT_avx512_hc
#include "blas/kernel/avx512_hc/avx512_hc_kernels.h"
#endif

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "blas/level3/thread_info.h"
#include "tests/blas/models/packed_kernel_model.h"
#include "support/host_cpu.h"
#include "support/page_end.h"

namespace {

using namespace zmt_test::packed;

// Sizes widened to 64 bits; the packers build the blocks (their layout is
// checked by the packing tests).
using kernel_call = void (*)(i64 m, i64 n, i64 k, const double* a, const double* b, double* c,
                             i64 ldc);
using pack_call = void (*)(i64 k, i64 n, const double* src, i64 ld, double* dst);

template <class Int, void (*F)(const Int*, const Int*, const double*, const Int*, const double*,
                               double*, const Int*)>
void pack_as(i64 k, i64 n, const double* src, i64 ld, double* dst) {
  const Int kk = static_cast<Int>(k), nn = static_cast<Int>(n), l = static_cast<Int>(ld);
  const double one = 1.0;
  F(&kk, &nn, src, &l, &one, dst, nullptr);
}

struct Config {
  const char* name;
  pack_call pack_a;  // A stored m x k (down routine of the A width)
  pack_call pack_b;  // B stored k x n (right routine of the B width)
  kernel_call kernel_0, kernel_0_b0;
  i64 nr = 8;  // the full column tile
};

const std::vector<Config>& configs() {
  static const std::vector<Config> list = {
#if ZMT_BITS == 64
      {"24x8", pack_as<zmt_int, zmt_blas_avx512_dgemm_dcopy_down24_ea>,
       pack_as<zmt_int, zmt_blas_avx512_dgemm_dcopy_right8_ea>,
       kernel_as<zmt_int, zmt_blas_avx512_dgemm_kernel_0>,
       kernel_as<zmt_int, zmt_blas_avx512_dgemm_kernel_0_b0>},
      {"8x6", pack_as<std::int32_t, zmt_blas_avx512_tile8x6_dgemm_dcopy_down8_ea>,
       pack_as<std::int32_t, zmt_blas_avx512_tile8x6_dgemm_dcopy_right6_ea>,
       kernel_as<std::int32_t, zmt_blas_avx512_tile8x6_dgemm_kernel_0>,
       kernel_as<std::int32_t, zmt_blas_avx512_tile8x6_dgemm_kernel_0_b0>, 6},
#if ZMT_KSET_BUILT_avx512_hc
      // AVX-512F only: runs wherever the avx512 set's rows run.
      {"8x28", pack_as<zmt_int, zmt_blas_avx512_hc_dgemm_dcopy_down8_ea>,
       pack_as<zmt_int, zmt_blas_avx512_hc_dgemm_dcopy_right28_ea>,
       kernel_as<zmt_int, zmt_blas_avx512_hc_dgemm_kernel_0>,
       kernel_as<zmt_int, zmt_blas_avx512_hc_dgemm_kernel_0_b0>, 28},
#endif
#else
      {"8x6", pack_as<zmt_int, zmt_blas_avx512_dgemm_dcopy_down8_ea>,
       pack_as<zmt_int, zmt_blas_avx512_dgemm_dcopy_right6_ea>,
       kernel_as<zmt_int, zmt_blas_avx512_dgemm_kernel_0>,
       kernel_as<zmt_int, zmt_blas_avx512_dgemm_kernel_0_b0>, 6},
#endif
  };
  return list;
}

// A product with packed blocks of both operands; every element one chain.
struct Problem : product {
  std::vector<double> pa, pb;
  Problem(const Config& cfg, i64 m_, i64 n_, i64 k_) : product(m_, n_, k_) {
    pa.assign(static_cast<std::size_t>(m * k), 0.0);
    pb.assign(static_cast<std::size_t>(k * n), 0.0);
    cfg.pack_a(k, m, a.data(), m > 0 ? m : 1, pa.data());
    cfg.pack_b(k, n, b.data(), k > 0 ? k : 1, pb.data());
  }
};

struct CBlock : zmt_test::guarded_block {
  CBlock(i64 m_, i64 n_) : guarded_block(m_, n_, kGuard) {}
};

void expect_result(const Problem& pr, CBlock& blk, const std::vector<double>& c0, bool beta0,
                   const char* what) {
  expect_block(blk, c0, beta0, [&](i64 i, i64 j) { return pr.sum(i, j, 1); }, what);
}

class Avx512Kernel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx512)
      GTEST_SKIP() << "this processor (or emulator) cannot run AVX-512 F/CD/BW/DQ/VL code";
  }
};

struct Shape {
  i64 m, n, k;
};

// Every m from 0 to 25 (all row parts) and 47-49; every n from 0 to 9 and
// 16, 17 (all column tiles); k with no group, short groups, the shortened
// and the full C-prefetch phase, and every remainder of 4 and 8.
// A 28-column tile adds every n to 60 (tiles of 28, 16, 8, 4, 2, 1), and k
// over its groups of 8: none, one, a C-prefetch part cut short (40), whole
// parts (88) and a long main part (336).
std::vector<Shape> shapes(i64 nr) {
  std::vector<Shape> s;
  if (nr == 28) {
    for (i64 n = 0; n <= 60; ++n) s.push_back({17, n, 9});
    for (i64 k : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 40, 88, 336}) s.push_back({17, 59, k});
  }
  for (i64 m = 0; m <= 25; ++m) s.push_back({m, 9, 5});
  for (i64 m : {47, 48, 49}) s.push_back({m, 17, 3});
  for (i64 n = 0; n <= 9; ++n) s.push_back({23, n, 6});
  for (i64 n : {16, 17}) s.push_back({49, n, 7});
  for (i64 k : {0, 1, 2, 3, 4, 5, 99, 100, 127, 128, 129, 384}) s.push_back({49, 17, k});
  for (i64 k : {13, 131, 137, 222}) s.push_back({47, 15, k});
  return s;
}

TEST_F(Avx512Kernel, BothKernelsMatchTheFusedChain) {
  for (const Config& cfg : configs())
    for (const Shape& sh : shapes(cfg.nr)) {
      const Problem pr(cfg, sh.m, sh.n, sh.k);
      const auto c0 = random_values(sh.m * sh.n, 7);
      for (bool beta0 : {false, true}) {
        CBlock blk(sh.m, sh.n);
        for (i64 j = 0; j < sh.n; ++j)
          for (i64 i = 0; i < sh.m; ++i)
            blk.at(i, j) = beta0 ? std::numeric_limits<double>::quiet_NaN() : c0[i + j * sh.m];
        (beta0 ? cfg.kernel_0_b0 : cfg.kernel_0)(sh.m, sh.n, sh.k, pr.pa.data(), pr.pb.data(),
                                                 blk.c, blk.ldc);
        expect_result(pr, blk, c0, beta0, cfg.name);
        if (HasFatalFailure()) return;
      }
    }
}

// Packed blocks that end right at an unreadable page: the kernels read
// nothing past the last k step of the last panel of A or of B.
TEST_F(Avx512Kernel, ReadsNothingPastThePackedBlocks) {
  const zmt_test::page_end room(32768);
  double* end = room.end();
  ASSERT_NE(end, nullptr);
  for (const Config& cfg : configs())
    for (i64 m : {8, 24, 49})
      for (i64 n : {i64{6}, i64{8}, i64{17}, cfg.nr + 1})
        for (i64 k : {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 129, 130, 131}) {
          const Problem pr(cfg, m, n, k);
          const auto c0 = random_values(m * n, 3);
          for (bool a_at_end : {true, false}) {
            const std::vector<double>& block = a_at_end ? pr.pa : pr.pb;
            double* placed = end - block.size();
            std::memcpy(placed, block.data(), block.size() * sizeof(double));
            const double* pa = a_at_end ? placed : pr.pa.data();
            const double* pb = a_at_end ? pr.pb.data() : placed;
            for (bool beta0 : {false, true}) {
              CBlock blk(m, n);
              for (i64 j = 0; j < n; ++j)
                for (i64 i = 0; i < m; ++i) blk.at(i, j) = c0[i + j * m];
              (beta0 ? cfg.kernel_0_b0 : cfg.kernel_0)(m, n, k, pa, pb, blk.c, blk.ldc);
              expect_result(pr, blk, c0, beta0, a_at_end ? "A at the page end" : "B at the page end");
              if (HasFatalFailure()) return;
            }
          }
        }
}

// A compact tile (ldc = m below 8, as a scratch tile): every column takes
// exactly its m values, so no write-back reaches into the next column (the
// accumulating kernel would add to a clobbered value) or past the block.
TEST_F(Avx512Kernel, CompactTilesWriteOnlyTheirOwnColumns) {
  for (const Config& cfg : configs())
    for (i64 m = 1; m < 8; ++m)
      for (i64 n : {cfg.nr - 1, cfg.nr}) {
        const i64 k = 11;
        const Problem pr(cfg, m, n, k);
        const auto c0 = random_values(m * n, 9);
        for (bool beta0 : {false, true}) {
          std::vector<double> c(c0);
          c.resize(c0.size() + 8, kGuard);
          (beta0 ? cfg.kernel_0_b0 : cfg.kernel_0)(m, n, k, pr.pa.data(), pr.pb.data(), c.data(),
                                                   m);
          for (i64 e = 0; e < m * n; ++e) {
            const double w = pr.sum(e % m, e / m, 1);
            ASSERT_TRUE(zmt_test::same_bits(c[e], beta0 ? w : c0[e] + w))
                << cfg.name << " m " << m << " n " << n << " at " << e;
          }
          for (std::size_t e = c0.size(); e < c.size(); ++e)
            ASSERT_TRUE(zmt_test::same_bits(c[e], kGuard)) << cfg.name << " m " << m << " n " << n;
        }
      }
}

// The ker0 entry chooses by beta: -0.0 compares equal to zero and takes the
// kernel that never reads C (NaNs in C vanish); a NaN beta takes the
// accumulating kernel (they stay); 1.0 accumulates.
TEST_F(Avx512Kernel, Ker0ChoosesTheKernelByBeta) {
  const Config& cfg = configs().front();
  const i64 m = 13, n = 10, k = 9;
  const Problem pr(cfg, m, n, k);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto c0 = random_values(m * n, 5);
  for (double beta : {-0.0, 0.0, nan, 1.0}) {
    CBlock blk(m, n);
    for (i64 j = 0; j < n; ++j)
      for (i64 i = 0; i < m; ++i) blk.at(i, j) = (i + j) % 3 == 0 ? nan : c0[i + j * m];
    std::vector<double> before(c0);
    for (i64 j = 0; j < n; ++j)
      for (i64 i = 0; i < m; ++i) before[i + j * m] = blk.at(i, j);
    blas_matrix_desc da{}, db{}, dc{};
    da.data = const_cast<double*>(pr.pa.data());
    da.rows = static_cast<zmt_int>(k);
    da.columns = static_cast<zmt_int>(m);
    db.data = const_cast<double*>(pr.pb.data());
    db.rows = static_cast<zmt_int>(k);
    db.columns = static_cast<zmt_int>(n);
    dc.data = blk.c;
    dc.rows = static_cast<zmt_int>(m);
    dc.columns = static_cast<zmt_int>(n);
    dc.ld = static_cast<zmt_int>(blk.ldc);
    const double one = 1.0;
    zmt_blas_avx512_dgemm_ker0(&one, &da, &db, &beta, &dc, nullptr);
    expect_result(pr, blk, before, beta == 0.0, "ker0");
    if (beta == 0.0) {
      for (i64 j = 0; j < n; ++j)
        for (i64 i = 0; i < m; ++i) ASSERT_FALSE(std::isnan(blk.at(i, j)));
    } else {
      EXPECT_TRUE(std::isnan(blk.at(0, 0))) << "beta " << beta;
    }
  }
}

}  // namespace
