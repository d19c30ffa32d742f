// The avx512 set's no-copy GEMM kernels, bit for bit against the scalar
// model of tests/blas/models/nocopy_model.h: S(i, j) is one fused chain from +0.0
// over p = 0..k-1, then b0 stores round(alpha S), b1 round(round(alpha S) +
// C) and bn fma(C, beta, round(alpha S)) (the 8x6 configuration of the
// 32-bit program: round(round(alpha S) + round(beta C))). One harness serves
// every kernel of the table; the 64-bit tests also run the 8x6 configuration
// through a test-only build of it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "blas/kernel/avx512/avx512_kernels.h"
#include "support/blas_values.h"
#include "support/guarded_block.h"
#include "support/host_cpu.h"
#include "support/page_end.h"
#include "tests/blas/models/nocopy_model.h"

extern "C" {
void zmt_blas_avx512_xdgemm(const char* ta, const char* tb, const zmt_int* m, const zmt_int* n,
                            const zmt_int* k, const double* alpha, const double* a,
                            const zmt_int* lda, const double* b, const zmt_int* ldb,
                            const double* beta, double* c, const zmt_int* ldc, int, int);
#if ZMT_TEST_NOCOPY_8X6
// The 8x6 configuration's kernels, instantiated with 32-bit integers.
#define ZMT_TEST_8X6(LETTERS, SUFFIX)                                                         \
  void zmt_test_avx512_tile8x6_nocopy_##LETTERS##_##SUFFIX(                                   \
      std::int32_t m, std::int32_t n, std::int32_t k, const double* alpha, const double* a,   \
      std::int32_t lda, const double* b, std::int32_t ldb, const double* beta, double* c,     \
      std::int32_t ldc);
#define ZMT_TEST_8X6_PAIR(LETTERS) \
  ZMT_TEST_8X6(LETTERS, b0) ZMT_TEST_8X6(LETTERS, b1) ZMT_TEST_8X6(LETTERS, bn)
ZMT_TEST_8X6_PAIR(NN)
ZMT_TEST_8X6_PAIR(NT)
ZMT_TEST_8X6_PAIR(TN)
ZMT_TEST_8X6_PAIR(TT)
#undef ZMT_TEST_8X6_PAIR
#undef ZMT_TEST_8X6
#endif
}

namespace {

using namespace zmt_test::nocopy;
using zmt_test::kInf;
using zmt_test::kNaN;
using zmt_test::same_bits;

// One fused chain per element; the general beta fused (24x8) or with beta C
// rounded on its own (8x6); every k in one pass.
Chain one_chain(i64, i64, i64, i64) { return Chain::single; }
bool fused_beta(i64, i64, i64, i64) { return true; }
bool unfused_beta(i64, i64, i64, i64) { return false; }
const order order_24x8{one_chain, fused_beta, 0};
const order order_8x6{one_chain, unfused_beta, 0};

#define ZMT_NN(cfg, SUF, kind, fused, min_n, mask, fn) \
  Kernel{cfg " NN_" #SUF, false, false, Beta::kind, fused ? &order_24x8 : &order_8x6, min_n, mask, fn, true}
#define ZMT_NT(cfg, SUF, kind, fused, min_n, mask, fn) \
  Kernel{cfg " NT_" #SUF, false, true, Beta::kind, fused ? &order_24x8 : &order_8x6, min_n, mask, fn, true}
// A transposed: gathered, never copied.
constexpr i64 kNoCopy = i64{1} << 40;
#define ZMT_TN(cfg, SUF, kind, fused, fn) \
  Kernel{cfg " TN_" #SUF, true, false, Beta::kind, fused ? &order_24x8 : &order_8x6, kNoCopy, 0, fn, true}
#define ZMT_TT(cfg, SUF, kind, fused, fn) \
  Kernel{cfg " TT_" #SUF, true, true, Beta::kind, fused ? &order_24x8 : &order_8x6, kNoCopy, 0, fn, true}

const std::vector<Kernel>& kernels() {
  static const std::vector<Kernel> list = {
#if ZMT_BITS == 64
      ZMT_NN("24x8", b0, zero, true, 24, 7, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_NN_b0>)),
      ZMT_NN("24x8", b1, one, true, 24, 7, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_NN_b1>)),
      ZMT_NN("24x8", bn, general, true, 24, 7, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_NN_bn>)),
      ZMT_NT("24x8", b0, zero, true, 24, 7, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_NT_b0>)),
      ZMT_NT("24x8", b1, one, true, 24, 7, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_NT_b1>)),
      ZMT_NT("24x8", bn, general, true, 24, 7, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_NT_bn>)),
      ZMT_TN("24x8", b0, zero, true, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_TN_b0>)),
      ZMT_TN("24x8", b1, one, true, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_TN_b1>)),
      ZMT_TN("24x8", bn, general, true, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_TN_bn>)),
      ZMT_TT("24x8", b0, zero, true, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_TT_b0>)),
      ZMT_TT("24x8", b1, one, true, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_TT_b1>)),
      ZMT_TT("24x8", bn, general, true, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_TT_bn>)),
#else
      ZMT_NN("8x6", b0, zero, false, 18, 31, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_NN_b0>)),
      ZMT_NN("8x6", b1, one, false, 18, 31, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_NN_b1>)),
      ZMT_NN("8x6", bn, general, false, 18, 31, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_NN_bn>)),
      ZMT_NT("8x6", b0, zero, false, 18, 31, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_NT_b0>)),
      ZMT_NT("8x6", b1, one, false, 18, 31, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_NT_b1>)),
      ZMT_NT("8x6", bn, general, false, 18, 31, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_NT_bn>)),
      ZMT_TN("8x6", b0, zero, false, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_TN_b0>)),
      ZMT_TN("8x6", b1, one, false, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_TN_b1>)),
      ZMT_TN("8x6", bn, general, false, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_TN_bn>)),
      ZMT_TT("8x6", b0, zero, false, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_TT_b0>)),
      ZMT_TT("8x6", b1, one, false, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_TT_b1>)),
      ZMT_TT("8x6", bn, general, false, (call_as<zmt_int, zmt_blas_avx512_dgemm_kernel_nocopy_TT_bn>)),
#endif
#if ZMT_TEST_NOCOPY_8X6
      ZMT_NN("8x6", b0, zero, false, 18, 31, (call_as<std::int32_t, zmt_test_avx512_tile8x6_nocopy_NN_b0>)),
      ZMT_NN("8x6", b1, one, false, 18, 31, (call_as<std::int32_t, zmt_test_avx512_tile8x6_nocopy_NN_b1>)),
      ZMT_NN("8x6", bn, general, false, 18, 31, (call_as<std::int32_t, zmt_test_avx512_tile8x6_nocopy_NN_bn>)),
      ZMT_NT("8x6", b0, zero, false, 18, 31, (call_as<std::int32_t, zmt_test_avx512_tile8x6_nocopy_NT_b0>)),
      ZMT_NT("8x6", b1, one, false, 18, 31, (call_as<std::int32_t, zmt_test_avx512_tile8x6_nocopy_NT_b1>)),
      ZMT_NT("8x6", bn, general, false, 18, 31, (call_as<std::int32_t, zmt_test_avx512_tile8x6_nocopy_NT_bn>)),
      ZMT_TN("8x6", b0, zero, false, (call_as<std::int32_t, zmt_test_avx512_tile8x6_nocopy_TN_b0>)),
      ZMT_TN("8x6", b1, one, false, (call_as<std::int32_t, zmt_test_avx512_tile8x6_nocopy_TN_b1>)),
      ZMT_TN("8x6", bn, general, false, (call_as<std::int32_t, zmt_test_avx512_tile8x6_nocopy_TN_bn>)),
      ZMT_TT("8x6", b0, zero, false, (call_as<std::int32_t, zmt_test_avx512_tile8x6_nocopy_TT_b0>)),
      ZMT_TT("8x6", b1, one, false, (call_as<std::int32_t, zmt_test_avx512_tile8x6_nocopy_TT_b1>)),
      ZMT_TT("8x6", bn, general, false, (call_as<std::int32_t, zmt_test_avx512_tile8x6_nocopy_TT_bn>)),
#endif
  };
  return list;
}
#undef ZMT_NN
#undef ZMT_NT
#undef ZMT_TN
#undef ZMT_TT

class Avx512Nocopy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx512)
      GTEST_SKIP() << "this processor (or emulator) cannot run AVX-512 F/CD/BW/DQ/VL code";
    if (zmt_test::under_emulator())
      GTEST_SKIP() << "the emulator faults on masked loads next to unmapped pages; the 8x6 "
                      "configuration is tested natively by the 64-bit tests";
  }
};

// Every row tile and mask, column tile and tail, k phase and remainder;
// alpha -1 (the LU's update), 0.7 and NaN; beta 2.5, NaN and (b1) ignored;
// B transposed with ldb = n and ldb > n in turn.
TEST_F(Avx512Nocopy, MatchesTheModelOverTheTable) {
  const i64 ms[] = {1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 40, 41, 48, 49, 100};
  const i64 ns[] = {1, 5, 7, 8, 9, 13, 24, 25, 96};
  const i64 ks[] = {1, 7, 8, 63, 64, 65, 72, 384};
  int round = 0;
  for (i64 m : ms)
    for (i64 n : ns)
      for (i64 k : ks) {
        const double alpha = round % 7 == 3 ? kNaN : round % 3 == 1 ? 0.7 : -1.0;
        const double beta = round % 5 == 2 ? kNaN : 2.5;
        ++round;
        for (bool tb : {false, true}) {
          Problem pr(m, n, k, false, tb, static_cast<int>(m + n + k), tb ? round % 2 * 5 : 2);
          for (const Kernel& kr : kernels()) {
            if (kr.ta || kr.tb != tb) continue;
            check(kr, pr, alpha, beta);
            if (HasFatalFailure()) return;
          }
        }
      }
}

// The model's sums S(i, j) of one problem (one fused chain from +0.0 over
// every k step, as both configurations run them), computed once and shared
// by every kernel that runs the problem; A's row and B's column are copied
// contiguous first (the sums' order is the model's).
std::vector<double> single_chain_sums(Problem& pr) {
  std::vector<double> s(static_cast<std::size_t>(pr.m * pr.n)), ar(pr.k), bc(pr.k);
  for (i64 j = 0; j < pr.n; ++j) {
    for (i64 p = 0; p < pr.k; ++p) bc[p] = pr.b_at(p, j);
    for (i64 i = 0; i < pr.m; ++i) {
      for (i64 p = 0; p < pr.k; ++p) ar[p] = pr.a_at(i, p);
      s[i + j * pr.m] = model_sum(
          Chain::single, 0, pr.k, [&](i64 p) { return ar[p]; }, [&](i64 p) { return bc[p]; });
    }
  }
  return s;
}

// check() with the sums given: kr's order must be one chain in one pass.
void check_with_sums(const Kernel& kr, Problem& pr, double alpha, double beta,
                     const std::vector<double>& sums) {
  const order& o = *kr.ord;
  ASSERT_TRUE(o.k_pass == 0 && pr.n * pr.k >= o.dot_below && pr.k > 0) << kr.name;
  for (i64 j = 0; j < pr.n; ++j)
    for (i64 i = 0; i < pr.m; ++i) ASSERT_EQ(o.chain(pr.m, pr.n, i, j), Chain::single) << kr.name;
  check(kr, pr, alpha, beta, nullptr, [&](i64 i, i64 j, double c0) {
    return model_update(kr.beta, o.fused_beta(pr.m, pr.n, i, j), sums[i + j * pr.m], alpha, beta,
                        c0);
  });
}

// A transposed: every panel height (24 while more than 16 rows are left,
// then one 16- or 8-row panel, each full or masked; m = 33 and 57 end with a
// masked short panel over the stale lanes of full ones), column tiles and
// tails up to the driver's 576 columns, gather blocks of 4 with 1 to 3
// single steps and the tiles' k phases up to 192; B as stored and
// transposed (ldb = n and ldb > n in turn).
TEST_F(Avx512Nocopy, TransposedAMatchesTheModelOverTheTable) {
  const i64 ms[] = {1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 33, 40, 41, 47, 48, 49, 57};
  const i64 ns[] = {1, 3, 7, 8, 9, 13, 575, 576};
  const i64 ks[] = {1, 3, 4, 5, 7, 8, 15, 63, 64, 65, 191, 192};
  int round = 0;
  for (i64 m : ms)
    for (i64 n : ns)
      for (i64 k : ks) {
        const double alpha = round % 7 == 3 ? kNaN : round % 3 == 1 ? 0.7 : -1.0;
        const double beta = round % 5 == 2 ? kNaN : 2.5;
        ++round;
        for (bool tb : {false, true}) {
          Problem pr(m, n, k, true, tb, static_cast<int>(m + 3 * n + k), tb ? round % 2 * 5 : 2);
          const std::vector<double> sums = single_chain_sums(pr);
          for (const Kernel& kr : kernels()) {
            if (!kr.ta || kr.tb != tb) continue;
            check_with_sums(kr, pr, alpha, beta, sums);
            if (HasFatalFailure()) return;
          }
        }
      }
}

// b1 with a NaN alpha (payload P) over a NaN C (payload Q): round(alpha S)
// is the addition's first source, so P's bits are stored (C first would
// store Q's), in full and masked row groups, full column tiles and tails.
TEST_F(Avx512Nocopy, BetaOneKeepsTheScaledSumsNaN) {
  const double p_nan = std::bit_cast<double>(0x7ff800000001e240ULL);
  const double q_nan = std::bit_cast<double>(0xfff80000000abcdeULL);
  const double beta = 2.5;
  for (const Kernel& kr : kernels()) {
    if (kr.beta != Beta::one) continue;
    for (const i64 m : {24, 23, 16, 9, 8, 3})
      for (const i64 n : {8, 6, 5})
        for (const i64 k : {1, 9}) {
          Problem pr(m, n, k, kr.ta, kr.tb, static_cast<int>(m + n + k));
          const i64 ldc = m + 3;
          std::vector<double> c(static_cast<std::size_t>(ldc * n), q_nan);
          kr.fn(m, n, k, &p_nan, pr.a.data(), pr.lda, pr.b.data(), pr.ldb, &beta, c.data(), ldc);
          for (i64 j = 0; j < n; ++j)
            for (i64 i = 0; i < ldc; ++i)
              ASSERT_TRUE(same_bits(c[i + j * ldc], i < m ? p_nan : q_nan))
                  << describe(kr, pr, p_nan, beta) << " at (" << i << ", " << j << ")";
        }
  }
}

// A 4 bytes off an 8-byte boundary with more columns than three tiles: the
// copy path gives the in-place bits (also k = 0 and n at the threshold).
TEST_F(Avx512Nocopy, CopyPathGivesTheInPlaceBits) {
  struct Case {
    i64 m, n, k;
  } cases[] = {{1, 25, 7}, {9, 25, 63}, {17, 25, 72}, {25, 25, 9}, {40, 33, 65},
               {100, 96, 64}, {12, 19, 5}, {8, 24, 16}, {23, 18, 3}};
  for (const Case& cs : cases) {
    for (const Kernel& kr : kernels()) {
      Problem pr(cs.m, cs.n, cs.k, kr.ta, kr.tb, 3);
      std::vector<char> raw(pr.a.size() * sizeof(double) + 64);
      char* base = reinterpret_cast<char*>(
          (reinterpret_cast<std::uintptr_t>(raw.data()) + 31) & ~std::uintptr_t{31});
      char* odd = base + 4;
      std::memcpy(odd, pr.a.data(), pr.a.size() * sizeof(double));
      const bool copies = cs.n > kr.copy_min_n;
      SCOPED_TRACE(std::string(kr.name) + (copies ? " copy path" : " in place"));
      check(kr, pr, -1.0, 2.5, reinterpret_cast<const double*>(odd));
      if (HasFatalFailure()) return;
    }
  }
}

// A, B and C ending at an unreadable page, with masked row tiles and column
// tails of 1 to 5 columns: dead rows and absent columns are never touched
// (a transposed B's last k step ends the page; its prefetch names the
// columns past n).
TEST_F(Avx512Nocopy, OperandsEndingAtAnUnreadablePage) {
  for (i64 m : {3, 12, 20, 31, 41})
    for (i64 n : {5, 10, 11, 25, 27})
      for (const Kernel& kr : kernels()) {
        check_at_page_end(kr, m, n, 21, [](i64 x) { return 0.25 * static_cast<double>(x % 5); });
        if (HasFatalFailure()) return;
      }
}

// Two threads on blocks that meet inside one 8-row stretch of every column:
// masked rows are neither read nor written, so neither disturbs the other.
TEST_F(Avx512Nocopy, TwoThreadsShareAnEightRowStretch) {
  const i64 m = 45, n = 13, k = 40, split = 21;
  for (const Kernel& kr : kernels()) {
    Problem pr(m, n, k, kr.ta, kr.tb, 5);
    std::vector<double> c(static_cast<std::size_t>(m * n));
    for (std::size_t x = 0; x < c.size(); ++x) c[x] = static_cast<double>(x % 9) - 4.0;
    const std::vector<double> c0 = c;
    const double alpha = -1.0, beta = 2.5;
    auto run = [&](i64 row0, i64 rows) {
      kr.fn(rows, n, k, &alpha, pr.a.data() + (kr.ta ? row0 * pr.lda : row0), pr.lda,
            pr.b.data(), pr.ldb, &beta,
            c.data() + row0, m);
    };
    std::thread t1(run, 0, split), t2(run, split, m - split);
    t1.join();
    t2.join();
    for (i64 j = 0; j < n; ++j)
      for (i64 i = 0; i < m; ++i)
        ASSERT_TRUE(same_value(c[i + j * m], model(kr, pr, i, j, alpha, beta, c0[i + j * m])))
            << kr.name << " at (" << i << ", " << j << ")";
  }
}

// Through the set's DGEMM entry with "N", "N", "N", "T" and "N", "C" and m or
// n below 192: one k block gives the kernels' bits; above 384 k is cut into
// blocks (500: 250 + 250; 800: 384 + 208 + 208), every block after the first
// added by the beta-one kernel. With A transposed ("T" or "C" with any B)
// the blocks are half as deep: above 192 (400: 192 + 104 + 104).
TEST_F(Avx512Nocopy, SetEntryRunsTheKernels) {
  zmt_test::FixedThreads one(1);
  struct Case {
    const char *ta, *tb;
    zmt_int m, n, k;
    double beta;
  } cases[] = {{"N", "N", 300, 40, 64, 1.0},  {"N", "N", 100, 150, 384, 2.5},
               {"N", "N", 191, 90, 100, 0.0}, {"N", "N", 250, 60, 500, 1.0},
               {"N", "N", 60, 250, 500, -0.5}, {"N", "T", 300, 40, 64, 1.0},
               {"N", "T", 100, 150, 384, 2.5}, {"N", "C", 191, 90, 100, 0.0},
               {"N", "C", 41, 300, 200, 1.0}, {"N", "T", 250, 60, 800, 1.0},
               {"N", "C", 60, 250, 800, -0.5}, {"N", "T", 17, 25, 800, 0.0},
               {"T", "N", 33, 13, 150, 2.5},  {"T", "T", 33, 13, 150, 1.0},
               {"C", "N", 33, 13, 150, 0.0},  {"C", "C", 33, 13, 150, -0.5},
               {"T", "N", 33, 13, 400, 1.0},  {"T", "T", 33, 13, 400, 2.5},
               {"C", "T", 33, 13, 400, 0.0},  {"T", "C", 100, 190, 192, 1.0}};
  for (const Case& cs : cases) {
    const bool ta = cs.ta[0] != 'N', tb = cs.tb[0] != 'N';
    Problem pr(cs.m, cs.n, cs.k, ta, tb, 9);
    const zmt_int lda = pr.lda, ldb = pr.ldb, ldc = cs.m + 1;
    std::vector<double> c(static_cast<std::size_t>(ldc * cs.n));
    for (std::size_t x = 0; x < c.size(); ++x) c[x] = full_value(static_cast<i64>(x), 2);
    const std::vector<double> c0 = c;
    const double alpha = -1.0;
    zmt_blas_avx512_xdgemm(cs.ta, cs.tb, &cs.m, &cs.n, &cs.k, &alpha, pr.a.data(), &lda,
                           pr.b.data(), &ldb, &cs.beta, c.data(), &ldc, 1, 1);
    std::vector<i64> blocks;
    const i64 kmax = ta ? 192 : 384;
    for (i64 rest = cs.k; rest > 0;) {
      const i64 kb = rest > 2 * kmax - 1 ? kmax : rest > kmax ? (rest + 1) / 2 : rest;
      blocks.push_back(kb);
      rest -= kb;
    }
    const Beta first = cs.beta == 0.0 ? Beta::zero : cs.beta == 1.0 ? Beta::one : Beta::general;
    const bool fused = ZMT_BITS == 64;
    for (i64 j = 0; j < cs.n; ++j)
      for (i64 i = 0; i < cs.m; ++i) {
        double want = c0[i + j * ldc];
        i64 p = 0;
        for (std::size_t x = 0; x < blocks.size(); ++x) {
          const double sum = model_sum(
              Chain::single, p, blocks[x], [&](i64 q) { return pr.a_at(i, q); },
              [&](i64 q) { return pr.b_at(q, j); });
          p += blocks[x];
          want = model_update(x == 0 ? first : Beta::one, fused, sum, alpha, cs.beta, want);
        }
        ASSERT_TRUE(same_bits(c[i + j * ldc], want))
            << cs.ta << cs.tb << " " << cs.m << "x" << cs.n << "x" << cs.k << " at (" << i << ", "
            << j << ")";
      }
  }
}

}  // namespace
