// The avx2 set's no-copy GEMM kernels with A not transposed, bit for bit
// against the scalar model of tests/blas/models/nocopy_model.h. The 64-bit
// program's 8x6 tile: 8-row tiles (rows 4-7 masked for the last 5 to 7
// rows) 4 to 6 columns wide keep one fused chain per element, 3-wide tails
// two fused chains (even and odd k steps), 1- and 2-wide tails two chains of
// rounded products; 4-row tiles (masked for the last 1 to 3 rows) two
// chains at every width, fused from 3 columns up; the general beta fuses
// beta C into one fma from 3 columns up. The 32-bit program's 4x6 tile
// (with 2- and 1-row tiles for the last rows): one fused chain everywhere,
// beta C rounded on its own. Both run k in passes of at most 256 steps.
// The 64-bit tests also run the 4x6 configuration through a test-only build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "blas/kernel/avx2/gemm_paths.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/page_end.h"
#include "tests/blas/models/gemm_reference.h"
#include "tests/blas/kernel/avx2/avx2_nocopy_kernels.h"
#include "tests/blas/models/nocopy_model.h"

namespace {

using namespace zmt_test::nocopy;
using zmt_test::kInf;
using zmt_test::kNaN;
using zmt_test::same_bits;


#define ZMT_K(cfg, L, SUF, kind, ord, masked, fn) \
  Kernel{cfg " " #L "_" #SUF, false, #L[1] == 'T', Beta::kind, &ord, 18, 31, fn, masked}

const std::vector<Kernel>& kernels() {
  static const std::vector<Kernel> list = {
#if ZMT_BITS == 64
#define ZMT_SET(L, SUF, kind) \
  ZMT_K("8x6", L, SUF, kind, order_8x6, true, (call_as<zmt_int, zmt_blas_avx2_dgemm_kernel_nocopy_##L##_##SUF>))
#else
#define ZMT_SET(L, SUF, kind) \
  ZMT_K("4x6", L, SUF, kind, order_4x6, false, (call_as<zmt_int, zmt_blas_avx2_dgemm_kernel_nocopy_##L##_##SUF>))
#endif
      ZMT_SET(NN, b0, zero), ZMT_SET(NN, b1, one), ZMT_SET(NN, bn, general),
      ZMT_SET(NT, b0, zero), ZMT_SET(NT, b1, one), ZMT_SET(NT, bn, general),
#undef ZMT_SET
#if ZMT_TEST_NOCOPY_4X6
#define ZMT_TEST(L, SUF, kind) \
  ZMT_K("4x6", L, SUF, kind, order_4x6, false, (call_as<std::int32_t, zmt_test_avx2_tile4x6_nocopy_##L##_##SUF>))
      ZMT_TEST(NN, b0, zero), ZMT_TEST(NN, b1, one), ZMT_TEST(NN, bn, general),
      ZMT_TEST(NT, b0, zero), ZMT_TEST(NT, b1, one), ZMT_TEST(NT, bn, general),
#undef ZMT_TEST
#endif
  };
  return list;
}
#undef ZMT_K

// The NN kernel of the same configuration and beta as kr.
const Kernel& nn_of(const Kernel& kr) {
  for (const Kernel& o : kernels())
    if (!o.tb && o.ord == kr.ord && o.beta == kr.beta) return o;
  return kr;
}

bool emulated() { return zmt_test::under_emulator(); }

class Avx2Nocopy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx2fma)
      GTEST_SKIP() << "this processor (or emulator) cannot run AVX2 and FMA code";
  }
};

// ---- the model over the table ------------------------------------------

// Every row tile (full, masked 8-row, 4-row, masked 4-row; 4-, 2- and 1-row
// in the 32-bit form), every width, every k block and remainder; alpha -1
// (the LU's update), 0.7 and NaN; beta 2.5, NaN; B transposed with ldb = n
// and ldb > n in turn. The emulated run thins the widths and depths.
TEST_F(Avx2Nocopy, MatchesTheModelOverTheTable) {
  std::vector<i64> ms, ns;
  for (i64 m = 1; m <= 17; ++m) ms.push_back(m);
  ms.push_back(21);
  for (i64 n = 1; n <= 19; ++n) ns.push_back(n);
  ns.insert(ns.end(), {24, 72});
  std::vector<i64> ks = {1, 2, 3, 4, 5, 6, 7, 8, 9, 95, 96, 119, 120, 121, 256};
  if (emulated()) {
    ns = {1, 2, 3, 5, 6, 7, 13, 19, 24};
    ks = {1, 2, 3, 5, 7, 9, 96, 121};
  }
  int round = 0;
  for (i64 m : ms)
    for (i64 n : ns)
      for (i64 k : ks) {
        const double alpha = round % 11 == 3 ? kNaN : round % 3 == 1 ? 0.7 : -1.0;
        const double beta = round % 13 == 2 ? kNaN : 2.5;
        ++round;
        for (bool tb : {false, true}) {
          Problem pr(m, n, k, false, tb, static_cast<int>(m + n + k), tb ? round % 2 * 5 : 2);
          for (const Kernel& kr : kernels()) {
            if (kr.tb != tb) continue;
            check(kr, pr, alpha, beta);
            if (HasFatalFailure()) return;
          }
        }
      }
}

// k beyond the panel's bound runs in passes of 256 (1000: 256, 256, 256,
// 232), the first with the kernel's beta rule, the rest adding.
TEST_F(Avx2Nocopy, LargeKRunsInPasses) {
  for (i64 m : {3, 13})
    for (i64 n : {5, 19}) {
      for (bool tb : {false, true}) {
        Problem pr(m, n, 1000, false, tb, 4);
        for (const Kernel& kr : kernels()) {
          if (kr.tb != tb) continue;
          check(kr, pr, -1.0, 2.5);
          if (HasFatalFailure()) return;
        }
      }
    }
}

// ---- golden values ------------------------------------------------------

// Runs kr on an m x n block whose every A row is ra (k values) and every B
// column rb, C filled with c0; returns C (ldc = m).
std::vector<double> run_rows(const Kernel& kr, i64 m, i64 n, const std::vector<double>& ra,
                             const std::vector<double>& rb, double alpha, double beta,
                             double c0) {
  const i64 k = static_cast<i64>(ra.size());
  std::vector<double> a(static_cast<std::size_t>(m * k)), b(static_cast<std::size_t>(k * n));
  for (i64 p = 0; p < k; ++p)
    for (i64 i = 0; i < m; ++i) a[i + p * m] = ra[p];
  for (i64 j = 0; j < n; ++j)
    for (i64 p = 0; p < k; ++p) (kr.tb ? b[j + p * n] : b[p + j * k]) = rb[p];
  std::vector<double> c(static_cast<std::size_t>(m * n), c0);
  kr.fn(m, n, k, &alpha, a.data(), m, b.data(), kr.tb ? n : k, &beta, c.data(), m);
  return c;
}

// k = 2, rows (1, 1 + 2^-30) and columns (-1, 1 - 2^-30): a fused chain
// gives -2^-60, two chains (or rounded products) +0. In the 8x6 form the
// 8-row tiles 4 to 6 wide hold the fused chain (rows below r8, columns
// below c6); in the 4x6 form every element does.
TEST_F(Avx2Nocopy, SplitSumsShowInTheirTiles) {
  const double e = std::ldexp(1.0, -30), fused = -std::ldexp(1.0, -60);
  const struct {
    i64 m, n, r8, c6;
  } cases[] = {{8, 6, 8, 6}, {8, 3, 0, 0}, {8, 2, 0, 0}, {8, 5, 8, 5}, {4, 6, 0, 0},
               {13, 11, 13, 11}, {12, 7, 8, 6}, {3, 9, 0, 0}, {16, 16, 16, 16},
               {7, 4, 7, 4}};
  for (const Kernel& kr : kernels()) {
    if (kr.beta != Beta::one && kr.beta != Beta::zero) continue;
    for (const auto& cs : cases) {
      const std::vector<double> c = run_rows(kr, cs.m, cs.n, {1.0, 1.0 + e}, {-1.0, 1.0 - e},
                                             1.0, 0.0, 0.0);
      for (i64 j = 0; j < cs.n; ++j)
        for (i64 i = 0; i < cs.m; ++i) {
          const bool one_chain = kr.ord == &order_4x6 || (i < cs.r8 && j < cs.c6);
          ASSERT_TRUE(same_bits(c[i + j * cs.m], one_chain ? fused : 0.0))
              << kr.name << " " << cs.m << "x" << cs.n << " at (" << i << ", " << j << ")";
        }
    }
  }
}

// k = 3 in 4-row tiles (and the 4x6 form): the last step comes after the
// two chains meet; 3 to 6 columns fuse it, 1 and 2 round the product.
TEST_F(Avx2Nocopy, OddLastStepFollowsTheCombinedSum) {
  const double e = std::ldexp(1.0, -30), t = std::ldexp(1.0, -35);
  for (const Kernel& kr : kernels()) {
    if (kr.beta != Beta::zero) continue;
    for (i64 n : {1, 2, 3, 6, 7}) {
      // (-1) + 0, then (1 + 2^-30)(1 - 2^-30) fused or rounded.
      std::vector<double> c = run_rows(kr, 4, n, {1.0, 0.0, 1.0 + e}, {-1.0, 0.0, 1.0 - e}, 1.0,
                                       0.0, kNaN);
      for (i64 j = 0; j < n; ++j) {
        const bool rounded = kr.ord == &order_8x6 && width_at(n, j) <= 2;
        ASSERT_TRUE(same_bits(c[4 * j], rounded ? 0.0 : -std::ldexp(1.0, -60)))
            << kr.name << " n " << n << " column " << j;
      }
      // (-1 + (1 - 2^-60)) then + 2^-70: the combined sum is exact first.
      c = run_rows(kr, 4, n, {1.0, 1.0 + e, t}, {-1.0, 1.0 - e, t}, 1.0, 0.0, kNaN);
      for (i64 j = 0; j < n; ++j) {
        const double want = kr.ord == &order_8x6 ? std::ldexp(1.0, -70)
                                                 : -std::ldexp(1.0, -60) + std::ldexp(1.0, -70);
        ASSERT_TRUE(same_bits(c[4 * j], want)) << kr.name << " n " << n << " column " << j;
      }
    }
    // One row, B all ones, A (1, 2^-53, 2^-53): each step rounds back to 1.
    const double h = std::ldexp(1.0, -53);
    const std::vector<double> c = run_rows(kr, 1, 7, {1.0, h, h}, {1.0, 1.0, 1.0}, 1.0, 0.0, kNaN);
    for (double v : c) ASSERT_TRUE(same_bits(v, 1.0)) << kr.name;
  }
}

// General beta, k = 1, A 1 + 2^-51, B 1, alpha -1, beta and C 1 + 2^-52:
// the fused update leaves 2^-104, beta C rounded first leaves +0.
TEST_F(Avx2Nocopy, GeneralBetaFusesByWidth) {
  const double a = 1.0 + std::ldexp(1.0, -51), bc = 1.0 + std::ldexp(1.0, -52);
  for (const Kernel& kr : kernels()) {
    if (kr.beta != Beta::general) continue;
    for (i64 n : {7, 2, 3, 4, 5}) {
      for (i64 m : {8, 3}) {
        const std::vector<double> c = run_rows(kr, m, n, {a}, {1.0}, -1.0, bc, bc);
        for (i64 j = 0; j < n; ++j)
          for (i64 i = 0; i < m; ++i) {
            const bool fused = kr.ord == &order_8x6 && width_at(n, j) >= 3;
            ASSERT_TRUE(same_bits(c[i + j * m], fused ? std::ldexp(1.0, -104) : 0.0))
                << kr.name << " " << m << "x" << n << " at (" << i << ", " << j << ")";
          }
      }
    }
  }
}

// ---- paths, B access, beta rules ---------------------------------------

// A at 8 mod 32 or lda odd with n above 18: the copy path, whose bits are
// the in-place ones (A 32-byte aligned with lda a multiple of 4).
TEST_F(Avx2Nocopy, CopyPathGivesTheInPlaceBits) {
  const struct {
    i64 m, n, k;
  } cases[] = {{1, 19, 7}, {9, 18, 63}, {17, 24, 72}, {13, 19, 9}, {4, 19, 5}, {21, 24, 121},
               {7, 19, 3}, {12, 72, 96}};
  for (const auto& cs : cases) {
    for (const Kernel& kr : kernels()) {
      for (int layout = 0; layout < 3; ++layout) {
        Problem pr(cs.m, cs.n, cs.k, false, kr.tb, 3);
        // 0: aligned, lda a multiple of 4 (in place); 1: A at 8 mod 32;
        // 2: aligned, lda odd.
        const i64 lda = layout == 2 ? (cs.m | 1) + 2 : (cs.m + 3) / 4 * 4;
        std::vector<char> raw(static_cast<std::size_t>(lda * cs.k + 8) * sizeof(double) + 64);
        char* base = reinterpret_cast<char*>(
            (reinterpret_cast<std::uintptr_t>(raw.data()) + 31) & ~std::uintptr_t{31});
        double* a = reinterpret_cast<double*>(base + (layout == 1 ? 8 : 0));
        for (i64 x = 0; x < lda * cs.k; ++x) a[x] = kGuard;
        for (i64 p = 0; p < cs.k; ++p)
          for (i64 i = 0; i < cs.m; ++i) a[i + p * lda] = pr.a_at(i, p);
        Problem view = pr;
        view.lda = lda;
        view.a.assign(a, a + lda * cs.k);
        SCOPED_TRACE(std::string(kr.name) + " layout " + std::to_string(layout));
        check(kr, view, -1.0, 2.5, a);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Each NT kernel stores what the NN kernel of its beta stores on an
// explicitly transposed B (ldb = n and ldb > n).
TEST_F(Avx2Nocopy, TransposedBGivesTheNNBits) {
  for (i64 m : {1, 6, 9, 13, 20})
    for (i64 n : {1, 5, 7, 13, 19})
      for (i64 k : {1, 3, 8, 96}) {
        for (const Kernel& kt : kernels()) {
          if (!kt.tb) continue;
          const Kernel& kn = nn_of(kt);
          Problem pt(m, n, k, false, true, 21, (m + k) % 2 * 3);
          std::vector<double> bn(static_cast<std::size_t>(k * n));
          for (i64 j = 0; j < n; ++j)
            for (i64 p = 0; p < k; ++p) bn[p + j * k] = pt.b_at(p, j);
          std::vector<double> ct(static_cast<std::size_t>(m * n)), cn;
          for (std::size_t x = 0; x < ct.size(); ++x) ct[x] = full_value(static_cast<i64>(x), 5);
          cn = ct;
          const double alpha = -1.0, beta = 2.5;
          kt.fn(m, n, k, &alpha, pt.a.data(), pt.lda, pt.b.data(), pt.ldb, &beta, ct.data(), m);
          kn.fn(m, n, k, &alpha, pt.a.data(), pt.lda, bn.data(), k, &beta, cn.data(), m);
          for (std::size_t x = 0; x < ct.size(); ++x)
            ASSERT_TRUE(same_bits(ct[x], cn[x]))
                << kt.name << " " << m << "x" << n << "x" << k << " element " << x;
        }
      }
}

// b0 never reads C (NaN there stays out); bn reads C whatever beta is (a
// zero beta times an infinity or NaN is NaN) and a NaN beta gives NaN
// everywhere; b1 ignores beta, NaN included.
TEST_F(Avx2Nocopy, BetaRulesOfTheThreeMembers) {
  const struct {
    Beta kind;
    double beta, c0;
    bool nan_out;
  } cases[] = {{Beta::zero, kNaN, kNaN, false}, {Beta::zero, 2.0, kInf, false},
               {Beta::general, 0.0, kNaN, true}, {Beta::general, 0.0, kInf, true},
               {Beta::general, kNaN, 1.0, true}, {Beta::one, kNaN, 1.0, false},
               {Beta::one, 0.0, 2.0, false}};
  for (const Kernel& kr : kernels()) {
    for (const auto& cs : cases) {
      if (kr.beta != cs.kind) continue;
      for (i64 m : {3, 8, 13})
        for (i64 n : {2, 7}) {
          const std::vector<double> c =
              run_rows(kr, m, n, {0.5, 0.25, -1.0}, {1.0, 2.0, 3.0}, 2.0, cs.beta, cs.c0);
          for (double v : c) {
            ASSERT_EQ(std::isnan(v), cs.nan_out) << kr.name << " beta " << cs.beta << " C "
                                                 << cs.c0 << " " << m << "x" << n;
            if (!cs.nan_out && cs.kind == Beta::zero) {
              ASSERT_TRUE(std::isfinite(v)) << kr.name;
            }
          }
        }
    }
  }
}

// A, B and C ending at an unreadable page with m mod 8 in {1, 2, 3, 5, 6,
// 7} (masked row tiles, or the 2- and 1-row tiles) and column tails: no
// access past the last element. Under the emulator a masked load whose dead
// lanes reach an unmapped page faults, so only the unmasked 4x6 form runs
// there.
TEST_F(Avx2Nocopy, OperandsEndingAtAnUnreadablePage) {
  for (i64 m : {1, 2, 3, 5, 6, 7, 11, 15})
    for (i64 n : {5, 7, 19})
      for (const Kernel& kr : kernels()) {
        if (kr.masked && emulated()) continue;
        check_at_page_end(kr, m, n, 21, [](i64 x) { return 0.25 * static_cast<double>(x % 5); });
        if (HasFatalFailure()) return;
      }
}

#if ZMT_BITS == 64
#if !ZMT_PREV_RELEASE  // no level-3 framework under the earlier release's avx2 DGEMM entry
// Through the set's DGEMM entry (the no-copy path): the driver's blocks of
// m, n and k (k = 600 for NN: 256, 172, 172; NT: 96 ...), the first k block
// with beta's kernel, the later ones with the beta-one kernel, bit for bit
// against the model composed the same way.
TEST_F(Avx2Nocopy, SetEntryRunsTheKernels) {
  zmt_test::FixedThreads one(1);
  struct Case {
    const char* tb;
    zmt_int m, n, k;
    double beta;
  } cases[] = {{"N", 40, 20, 600, 1.0},  {"N", 13, 100, 600, -2.5}, {"T", 21, 30, 600, 0.0},
               {"C", 7, 100, 200, 1.0},  {"N", 200, 3, 3, 1.0},     {"T", 12, 500, 12, 0.0},
               {"N", 7, 100, 200, -2.5}, {"N", 300, 48, 600, 1.0}};
  auto blocks = [](zmt_int total, zmt_int c, zmt_int d, zmt_int e) {
    std::vector<zmt_int> out;
    for (zmt_int rest = total; rest > 0;) {
      const zmt_int b = rest > c ? d : (rest > e ? (rest + 1) / 2 : rest);
      out.push_back(b);
      rest -= b;
    }
    return out;
  };
  for (const Case& cs : cases) {
    const bool tb = cs.tb[0] != 'N';
    Problem pr(cs.m, cs.n, cs.k, false, tb, 9);
    const zmt_int lda = pr.lda, ldb = pr.ldb, ldc = cs.m + 1;
    std::vector<double> c(static_cast<std::size_t>(ldc * cs.n));
    for (std::size_t x = 0; x < c.size(); ++x)
      c[x] = cs.beta == 0.0 ? kNaN : full_value(static_cast<i64>(x), 2);
    const std::vector<double> c0 = c;
    const double alpha = -1.0;
    const std::int64_t before = zmt_blas_avx2_gemm_path_count(zmt_avx2_gemm_nocopy);
    zmt_blas_avx2_xdgemm("N", cs.tb, &cs.m, &cs.n, &cs.k, &alpha, pr.a.data(), &lda,
                         pr.b.data(), &ldb, &cs.beta, c.data(), &ldc, 1, 1);
    ASSERT_EQ(zmt_blas_avx2_gemm_path_count(zmt_avx2_gemm_nocopy), before + 1)
        << "N" << cs.tb << " " << cs.m << "x" << cs.n << "x" << cs.k << " took another path";
    const std::vector<zmt_int> kb = tb ? blocks(cs.k, 191, 96, 96) : blocks(cs.k, 511, 256, 256);
    const std::vector<zmt_int> nb = blocks(cs.n, 95, 48, 72);
    const std::vector<zmt_int> mb = blocks(cs.m, 8063, 4032, 6048);
    const Beta first = cs.beta == 0.0 ? Beta::zero : cs.beta == 1.0 ? Beta::one : Beta::general;
    zmt_int j0 = 0;
    for (zmt_int nw : nb) {
      zmt_int i0 = 0;
      for (zmt_int mh : mb) {
        for (zmt_int j = 0; j < nw; ++j)
          for (zmt_int i = 0; i < mh; ++i) {
            double want = c0[(i0 + i) + (j0 + j) * ldc];
            zmt_int p0 = 0;
            for (std::size_t x = 0; x < kb.size(); ++x) {
              const double s = model_sum(
                  chain_8x6(mh, nw, i, j), p0, kb[x],
                  [&](i64 p) { return pr.a_at(i0 + i, p); },
                  [&](i64 p) { return pr.b_at(p, j0 + j); });
              want = model_update(x == 0 ? first : Beta::one, fused_beta_8x6(mh, nw, i, j), s,
                                  alpha, cs.beta, want);
              p0 += kb[x];
            }
            ASSERT_TRUE(same_bits(c[(i0 + i) + (j0 + j) * ldc], want))
                << "N" << cs.tb << " " << cs.m << "x" << cs.n << "x" << cs.k << " at ("
                << i0 + i << ", " << j0 + j << ")";
          }
        i0 += mh;
      }
      j0 += nw;
    }
  }
}
#endif

#if !ZMT_PREV_RELEASE  // no level-3 framework under the earlier release's avx2 DGEMM entry
// The no-copy rows of the DGEMM path table through the set's entry, with B
// "N", "T" and "C", beta 0 over NaN, 1 and -2.5, on 1 and 8 threads: the
// plain reference's values, the no-copy path taken.
TEST_F(Avx2Nocopy, SetEntryAgreesWithTheReference) {
  const struct {
    zmt_int m, n, k;
    double beta;
  } rows[] = {{200, 3, 3, 1.0}, {12, 500, 12, 0.0}, {7, 100, 200, -2.5}, {4000, 48, 600, 1.0},
              {4000, 48, 600, 0.0}, {200, 3, 3, -2.5}};
  for (int threads : {1, 8}) {
    zmt_test::FixedThreads fixed(threads);
    for (const auto& r : rows)
      for (const char* tb : {"N", "T", "C"}) {
        gemm_reference::operand a(r.m, r.k, false, 2, 3), b(r.k, r.n, tb[0] != 'N', 1, 4);
        gemm_reference::c_block in = r.beta == 0.0 ? gemm_reference::c_block::filled(r.m, r.n, kNaN)
                                                   : gemm_reference::c_block(r.m, r.n, 5);
        gemm_reference::c_block out = in;
        const double alpha = -1.0;
        const std::int64_t before = zmt_blas_avx2_gemm_path_count(zmt_avx2_gemm_nocopy);
        zmt_blas_avx2_xdgemm("N", tb, &r.m, &r.n, &r.k, &alpha, a.v.data(), &a.ld, b.v.data(),
                             &b.ld, &r.beta, out.v.data(), &out.ld, 1, 1);
        const std::string what = std::string("N") + tb + " " + std::to_string(r.m) + "x" +
                                 std::to_string(r.n) + "x" + std::to_string(r.k) + " beta " +
                                 std::to_string(r.beta) + " threads " + std::to_string(threads);
        ASSERT_EQ(zmt_blas_avx2_gemm_path_count(zmt_avx2_gemm_nocopy), before + 1) << what;
        gemm_reference::expect_product(alpha, a, b, r.beta, in, out, what);
        if (HasFailure()) return;
      }
  }
}
#endif
#endif

}  // namespace
