// The avx2 set's no-copy GEMM kernels with A transposed (TN, TT), bit for
// bit against the scalar model of tests/blas/models/nocopy_model.h. Each row strip
// of op(A) is copied into the stack panel first, after which the tiles, sums
// and updates are those of the NN and NT kernels: the 64-bit program's 8x6
// tile with its split sums in narrow tiles and in 4-row tiles, the 32-bit
// program's 4x6 tile (with 2- and 1-row tiles) with one fused chain. The
// 32-bit TN kernels below 4000 n k take a dot-product path instead: four
// lane sums by step mod 4 folded pairwise, then the 2-step and the odd last
// step, beta C rounded on its own. The 64-bit tests also run the 4x6
// configuration through a test-only build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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

// The 32-bit TN kernels: the dot-product path below 4000 n k.
const order order_4x6_dot{chain_4x6, fused_beta_4x6, 256, 4000};

#define ZMT_K(cfg, L, SUF, kind, ord, masked, fn) \
  Kernel{cfg " " #L "_" #SUF, #L[0] == 'T', #L[1] == 'T', Beta::kind, &ord, 18, 31, fn, masked}

const std::vector<Kernel>& kernels() {
  static const std::vector<Kernel> list = {
#if ZMT_BITS == 64
#define ZMT_SET(L, SUF, kind, ord) \
  ZMT_K("8x6", L, SUF, kind, order_8x6, true, (call_as<zmt_int, zmt_blas_avx2_dgemm_kernel_nocopy_##L##_##SUF>))
#else
#define ZMT_SET(L, SUF, kind, ord) \
  ZMT_K("4x6", L, SUF, kind, ord, false, (call_as<zmt_int, zmt_blas_avx2_dgemm_kernel_nocopy_##L##_##SUF>))
#endif
      ZMT_SET(NN, b0, zero, order_4x6), ZMT_SET(NN, b1, one, order_4x6),
      ZMT_SET(NN, bn, general, order_4x6),
      ZMT_SET(TN, b0, zero, order_4x6_dot), ZMT_SET(TN, b1, one, order_4x6_dot),
      ZMT_SET(TN, bn, general, order_4x6_dot),
      ZMT_SET(TT, b0, zero, order_4x6), ZMT_SET(TT, b1, one, order_4x6),
      ZMT_SET(TT, bn, general, order_4x6),
#undef ZMT_SET
#if ZMT_TEST_NOCOPY_4X6
#define ZMT_TEST(L, SUF, kind, ord) \
  ZMT_K("4x6", L, SUF, kind, ord, false, (call_as<std::int32_t, zmt_test_avx2_tile4x6_nocopy_##L##_##SUF>))
      ZMT_TEST(NN, b0, zero, order_4x6), ZMT_TEST(NN, b1, one, order_4x6),
      ZMT_TEST(NN, bn, general, order_4x6),
      ZMT_TEST(TN, b0, zero, order_4x6_dot), ZMT_TEST(TN, b1, one, order_4x6_dot),
      ZMT_TEST(TN, bn, general, order_4x6_dot),
      ZMT_TEST(TT, b0, zero, order_4x6), ZMT_TEST(TT, b1, one, order_4x6),
      ZMT_TEST(TT, bn, general, order_4x6),
#undef ZMT_TEST
#endif
  };
  return list;
}
#undef ZMT_K

// The NN kernel of the same configuration and beta as kr.
const Kernel& nn_of(const Kernel& kr) {
  for (const Kernel& o : kernels())
    if (!o.ta && !o.tb && o.beta == kr.beta && o.ord->chain == kr.ord->chain &&
        o.fn != kr.fn && std::string(o.name).substr(0, 3) == std::string(kr.name).substr(0, 3))
      return o;
  return kr;
}

bool emulated() { return zmt_test::under_emulator(); }

class Avx2NocopyTransA : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx2fma)
      GTEST_SKIP() << "this processor (or emulator) cannot run AVX2 and FMA code";
  }
};

// ---- the model over the table ---------------------------------------------

// Every row strip (8-row, masked 5-7, 4-row, masked 1-3; 4-, 2- and 1-row
// in the 32-bit form), every width, every k block and remainder, both sides
// of the 32-bit TN path bound; alpha -1, 0.7 and NaN; beta 2.5 and NaN; B
// as stored and transposed (ldb = n and ldb > n in turn). The emulated run
// thins the widths and depths.
TEST_F(Avx2NocopyTransA, MatchesTheModelOverTheTable) {
  std::vector<i64> ms, ns;
  for (i64 m = 1; m <= 17; ++m) ms.push_back(m);
  ms.push_back(21);
  for (i64 n = 1; n <= 13; ++n) ns.push_back(n);
  ns.insert(ns.end(), {18, 19, 144});
  std::vector<i64> ks = {1, 2, 3, 4, 5, 6, 7, 8, 9, 95, 96, 119, 120, 121, 192};
  if (emulated()) {
    ns = {1, 2, 3, 5, 6, 7, 13, 19, 144};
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
          Problem pr(m, n, k, true, tb, static_cast<int>(m + n + k), tb ? round % 2 * 5 : 2);
          for (const Kernel& kr : kernels()) {
            if (!kr.ta || kr.tb != tb) continue;
            check(kr, pr, alpha, beta);
            if (HasFatalFailure()) return;
          }
        }
      }
}

// k beyond the panel's bound runs in passes of 256 (1000: 256, 256, 256,
// 232), the first with the kernel's beta rule, the rest adding; the 32-bit
// TN dot-product path (n = 3) takes it in one pass.
TEST_F(Avx2NocopyTransA, LargeKRunsInPasses) {
  for (i64 m : {3, 13})
    for (i64 n : {3, 19}) {
      for (bool tb : {false, true}) {
        Problem pr(m, n, 1000, true, tb, 4);
        for (const Kernel& kr : kernels()) {
          if (!kr.ta || kr.tb != tb) continue;
          check(kr, pr, -1.0, 2.5);
          if (HasFatalFailure()) return;
        }
      }
    }
}

// ---- the same bits as NN ----------------------------------------------------

// Each TN and TT kernel stores what the NN kernel of its beta stores on
// explicitly transposed operands (the 32-bit TN kernels on their strip
// path), with A 32-byte aligned and lda a multiple of 4, A at 8 mod 32, and
// lda odd.
TEST_F(Avx2NocopyTransA, TransposedOperandsGiveTheNNBits) {
  const struct {
    i64 m, n, k;
  } cases[] = {{1, 7, 3},   {5, 19, 8},   {7, 40, 100}, {9, 13, 96}, {13, 14, 130},
               {20, 5, 1},  {12, 30, 150}, {6, 144, 28}, {3, 1, 5},  {15, 50, 81}};
  for (const auto& cs : cases)
    for (const Kernel& kt : kernels()) {
      if (!kt.ta) continue;
      if (cs.n * cs.k < kt.ord->dot_below) continue;  // its own order
      const Kernel& kn = nn_of(kt);
      ASSERT_NE(&kn, &kt) << kt.name;
      for (int layout = 0; layout < 3; ++layout) {
        Problem pr(cs.m, cs.n, cs.k, true, kt.tb, 17, (cs.m + cs.k) % 2 * 3);
        // 0: aligned, lda a multiple of 4; 1: A at 8 mod 32; 2: lda odd.
        const i64 lda = layout == 2 ? (cs.k | 1) + 2 : (cs.k + 3) / 4 * 4;
        std::vector<double> raw(static_cast<std::size_t>(lda * cs.m + 8));
        double* a = reinterpret_cast<double*>(
            (reinterpret_cast<std::uintptr_t>(raw.data()) + 31) & ~std::uintptr_t{31});
        if (layout == 1) ++a;
        for (i64 i = 0; i < cs.m; ++i)
          for (i64 p = 0; p < cs.k; ++p) a[p + i * lda] = pr.a_at(i, p);
        std::vector<double> an(static_cast<std::size_t>(cs.m * cs.k)),
            bn(static_cast<std::size_t>(cs.k * cs.n));
        for (i64 p = 0; p < cs.k; ++p) {
          for (i64 i = 0; i < cs.m; ++i) an[i + p * cs.m] = pr.a_at(i, p);
          for (i64 j = 0; j < cs.n; ++j) bn[p + j * cs.k] = pr.b_at(p, j);
        }
        std::vector<double> ct(static_cast<std::size_t>(cs.m * cs.n));
        for (std::size_t x = 0; x < ct.size(); ++x) ct[x] = full_value(static_cast<i64>(x), 5);
        std::vector<double> cn = ct;
        const double alpha = -1.0, beta = 2.5;
        kt.fn(cs.m, cs.n, cs.k, &alpha, a, lda, pr.b.data(), pr.ldb, &beta, ct.data(), cs.m);
        kn.fn(cs.m, cs.n, cs.k, &alpha, an.data(), cs.m, bn.data(), cs.k, &beta, cn.data(), cs.m);
        for (std::size_t x = 0; x < ct.size(); ++x)
          ASSERT_TRUE(same_bits(ct[x], cn[x]))
              << kt.name << " vs " << kn.name << " " << cs.m << "x" << cs.n << "x" << cs.k
              << " layout " << layout << " element " << x;
      }
    }
}

// ---- golden values ------------------------------------------------------

// Runs kr on an m x n block whose every op(A) row is ra (k values) and every
// op(B) column rb, C filled with c0; returns C (ldc = m).
std::vector<double> run_rows(const Kernel& kr, i64 m, i64 n, const std::vector<double>& ra,
                             const std::vector<double>& rb, double alpha, double beta,
                             double c0) {
  const i64 k = static_cast<i64>(ra.size());
  std::vector<double> a(static_cast<std::size_t>(m * k)), b(static_cast<std::size_t>(k * n));
  for (i64 p = 0; p < k; ++p)
    for (i64 i = 0; i < m; ++i) a[p + i * k] = ra[p];
  for (i64 j = 0; j < n; ++j)
    for (i64 p = 0; p < k; ++p) (kr.tb ? b[j + p * n] : b[p + j * k]) = rb[p];
  std::vector<double> c(static_cast<std::size_t>(m * n), c0);
  kr.fn(m, n, k, &alpha, a.data(), k, b.data(), kr.tb ? n : k, &beta, c.data(), m);
  return c;
}

// op(A) rows (1, 2^-53, -1, 2^-53, 0, ...), op(B) columns of ones: one
// fused chain gives 2^-53 (the first 2^-53 is lost against 1); even and
// odd sums, and the dot-product path's lanes (0 + 2, 1 + 3), give 2^-52.
// At n k = 3999 (43 x 93) the 32-bit TN kernels take that path, at 4000
// (40 x 100) the strips; m = 7 gives a 4-, a 2- and a 1-row strip.
TEST_F(Avx2NocopyTransA, DotProductPathBelow4000) {
  const double h = std::ldexp(1.0, -53);
  const struct {
    i64 n, k;
  } cases[] = {{43, 93}, {40, 100}, {3, 5}, {1, 4}};
  for (const Kernel& kr : kernels()) {
    if (!kr.ta || kr.beta != Beta::zero) continue;
    for (const auto& cs : cases)
      for (i64 m : {7, 8, 13}) {
        std::vector<double> ra(static_cast<std::size_t>(cs.k), 0.0), rb(ra.size(), 1.0);
        ra[0] = 1.0;
        ra[1] = h;
        ra[2] = -1.0;
        ra[3] = h;
        const std::vector<double> c = run_rows(kr, m, cs.n, ra, rb, 1.0, 0.0, kNaN);
        const bool dot = cs.n * cs.k < kr.ord->dot_below;
        for (i64 j = 0; j < cs.n; ++j)
          for (i64 i = 0; i < m; ++i) {
            const Chain ch = kr.ord->chain(m, cs.n, i, j);
            const double want = dot || ch != Chain::single ? 2 * h : h;
            ASSERT_TRUE(same_bits(c[i + j * m], want))
                << kr.name << " " << m << "x" << cs.n << "x" << cs.k << " at (" << i << ", " << j
                << ")";
          }
      }
  }
}

// b0 never reads C (NaN there stays out, the result is finite); bn reads C
// whatever beta is (a zero beta keeps NaN and infinity from C) and a NaN
// beta gives NaN everywhere; b1 ignores beta, NaN included. Both paths of
// the 32-bit TN kernels (n k 21 and 4200).
TEST_F(Avx2NocopyTransA, BetaRulesOfTheThreeMembers) {
  const struct {
    Beta kind;
    double beta, c0;
    bool nan_out;
  } cases[] = {{Beta::zero, kNaN, kNaN, false}, {Beta::zero, 2.0, kInf, false},
               {Beta::general, 0.0, kNaN, true}, {Beta::general, 0.0, kInf, true},
               {Beta::general, kNaN, 1.0, true}, {Beta::one, kNaN, 1.0, false},
               {Beta::one, 0.0, 2.0, false}};
  for (const Kernel& kr : kernels()) {
    if (!kr.ta) continue;
    for (const auto& cs : cases) {
      if (kr.beta != cs.kind) continue;
      for (i64 m : {3, 5, 8, 13})
        for (i64 n : {2, 7}) {
          for (i64 k : {3, 600}) {
            std::vector<double> ra(static_cast<std::size_t>(k)), rb(ra.size());
            for (i64 p = 0; p < k; ++p) {
              ra[p] = 0.25 * static_cast<double>(p % 5) - 0.5;
              rb[p] = static_cast<double>(p % 3) + 1.0;
            }
            const std::vector<double> c = run_rows(kr, m, n, ra, rb, 2.0, cs.beta, cs.c0);
            for (double v : c) {
              ASSERT_EQ(std::isnan(v), cs.nan_out) << kr.name << " beta " << cs.beta << " C "
                                                   << cs.c0 << " " << m << "x" << n << "x" << k;
              if (cs.kind == Beta::zero) {
                ASSERT_TRUE(std::isfinite(v)) << kr.name;
              }
            }
          }
        }
    }
  }
}

// A, B and C ending at an unreadable page with m mod 8 in {1, 2, 3, 5, 6,
// 7} (the masked strips' gathers, or the 2- and 1-row strips), lda = k: no
// column of A at or beyond m is read, nothing past B or C. Under the
// emulator masked accesses next to an unmapped page fault, so only the
// unmasked 4x6 form runs there.
TEST_F(Avx2NocopyTransA, OperandsEndingAtAnUnreadablePage) {
  for (i64 m : {1, 2, 3, 5, 6, 7, 11, 15}) {
    for (i64 n : {5, 7, 19}) {
      for (i64 k : {21, 240}) {
        zmt_test::page_end pa(m * k), pb(k * n), pc(m * n);
        ASSERT_NE(pa.end(), nullptr);
        ASSERT_NE(pb.end(), nullptr);
        ASSERT_NE(pc.end(), nullptr);
        for (const Kernel& kr : kernels()) {
          if (!kr.ta || (kr.masked && emulated())) continue;
          Problem pr(m, n, k, true, kr.tb, 11);
          double* a = pa.last(m * k);
          double* b = pb.last(k * n);
          for (i64 i = 0; i < m; ++i)
            for (i64 p = 0; p < k; ++p) a[p + i * k] = pr.a_at(i, p);
          for (i64 j = 0; j < n; ++j)
            for (i64 p = 0; p < k; ++p) (kr.tb ? b[j + p * n] : b[p + j * k]) = pr.b_at(p, j);
          double* c = pc.last(m * n);
          for (i64 x = 0; x < m * n; ++x) c[x] = 0.25 * static_cast<double>(x % 5);
          const double alpha = -1.0, beta = 2.5;
          kr.fn(m, n, k, &alpha, a, k, b, kr.tb ? n : k, &beta, c, m);
          for (i64 j = 0; j < n; ++j)
            for (i64 i = 0; i < m; ++i) {
              const double old = 0.25 * static_cast<double>((i + j * m) % 5);
              ASSERT_TRUE(same_value(c[i + j * m], model(kr, pr, i, j, alpha, beta, old)))
                  << kr.name << " m " << m << " n " << n << " k " << k << " at (" << i << ", "
                  << j << ")";
            }
        }
      }
    }
  }
}

#if ZMT_BITS == 64
#if !ZMT_PREV_RELEASE  // no level-3 framework under the earlier release's avx2 DGEMM entry
// Through the set's DGEMM entry (the no-copy path): A "T" and "C" with B
// "N", "T" and "C", beta 0 over NaN, 1 and -2.5, on 1 and 8 threads: the
// plain reference's values.
TEST_F(Avx2NocopyTransA, SetEntryAgreesWithTheReference) {
  const struct {
    zmt_int m, n, k;
  } shapes[] = {{7, 100, 200}, {60, 40, 500}, {40, 60, 500}, {12, 500, 12}};
  for (int threads : {1, 8}) {
    zmt_test::FixedThreads fixed(threads);
    for (const auto& r : shapes)
      for (double beta : {0.0, 1.0, -2.5})
        for (const char* ta : {"T", "C"})
          for (const char* tb : {"N", "T", "C"}) {
            gemm_reference::operand a(r.m, r.k, true, 2, 3), b(r.k, r.n, tb[0] != 'N', 1, 4);
            gemm_reference::c_block in = beta == 0.0
                                             ? gemm_reference::c_block::filled(r.m, r.n, kNaN)
                                             : gemm_reference::c_block(r.m, r.n, 5);
            gemm_reference::c_block out = in;
            const double alpha = -1.0;
            const std::int64_t before = zmt_blas_avx2_gemm_path_count(zmt_avx2_gemm_nocopy);
            zmt_blas_avx2_xdgemm(ta, tb, &r.m, &r.n, &r.k, &alpha, a.v.data(), &a.ld,
                                 b.v.data(), &b.ld, &beta, out.v.data(), &out.ld, 1, 1);
            const std::string what = std::string(ta) + tb + " " + std::to_string(r.m) + "x" +
                                     std::to_string(r.n) + "x" + std::to_string(r.k) + " beta " +
                                     std::to_string(beta) + " threads " + std::to_string(threads);
            ASSERT_EQ(zmt_blas_avx2_gemm_path_count(zmt_avx2_gemm_nocopy), before + 1) << what;
            gemm_reference::expect_product(alpha, a, b, beta, in, out, what);
            if (HasFailure()) return;
          }
  }
}
#endif
#endif

}  // namespace
