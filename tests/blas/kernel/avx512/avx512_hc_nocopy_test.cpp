// The many-core set's no-copy GEMM kernels (the 24x8 tile of its
// configuration), bit for bit against the scalar model of
// tests/blas/models/nocopy_model.h: S(i, j) is one fused chain from +0.0
// over p = 0..k-1, then b0 stores round(alpha S) (C never read), b1
// round(round(alpha S) + C) (beta never read) and bn fma(C, beta,
// round(alpha S)). The copy path (n > 24 with A or 8 lda off a 64-byte
// line) gives the in-place bits; dead rows and absent columns are never
// touched; the set's DGEMM entry cuts k into blocks and adds the later ones
// with the beta-one kernel.
#include <gtest/gtest.h>

#if ZMT_BITS == 64

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "blas/kernel/avx512_hc/avx512_hc_kernels.h"
#include "support/blas_values.h"
#include "support/guarded_block.h"
#include "support/host_cpu.h"
#include "support/page_end.h"
#include "tests/blas/models/nocopy_model.h"

extern "C" void zmt_blas_avx512_hc_xdgemm(const char* ta, const char* tb, const zmt_int* m,
                                          const zmt_int* n, const zmt_int* k,
                                          const double* alpha, const double* a,
                                          const zmt_int* lda, const double* b,
                                          const zmt_int* ldb, const double* beta, double* c,
                                          const zmt_int* ldc, int, int);

namespace {

using namespace zmt_test::nocopy;
using zmt_test::kInf;
using zmt_test::kNaN;
using zmt_test::same_bits;

Chain one_chain(i64, i64, i64, i64) { return Chain::single; }
bool fused_beta(i64, i64, i64, i64) { return true; }
const order order_24x8{one_chain, fused_beta, 0};

// A transposed: gathered, never copied.
constexpr i64 kNoCopy = i64{1} << 40;

#define ZMT_HC(L, TA, TB, SUF, kind, min_n, mask)                                          \
  Kernel{#L "_" #SUF, TA, TB, Beta::kind, &order_24x8, min_n, mask,                        \
         (call_as<zmt_int, zmt_blas_avx512_hc_dgemm_kernel_nocopy_##L##_##SUF>), true}
#define ZMT_HC3(L, TA, TB, min_n, mask)                                                    \
  ZMT_HC(L, TA, TB, b0, zero, min_n, mask), ZMT_HC(L, TA, TB, b1, one, min_n, mask),       \
      ZMT_HC(L, TA, TB, bn, general, min_n, mask)

const std::vector<Kernel>& kernels() {
  static const std::vector<Kernel> list = {
      ZMT_HC3(NN, false, false, 24, 63),
      ZMT_HC3(NT, false, true, 24, 63),
      ZMT_HC3(TN, true, false, kNoCopy, 0),
      ZMT_HC3(TT, true, true, kNoCopy, 0),
  };
  return list;
}
#undef ZMT_HC3
#undef ZMT_HC

class Avx512HcNocopy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx512fcd)
      GTEST_SKIP() << "this processor (or emulator) cannot run AVX-512 F/CD code";
    if (zmt_test::under_emulator())
      GTEST_SKIP() << "the emulator faults on masked loads next to unmapped pages";
  }
};

// bn: beta 2.5, 0.1 and NaN in turn; b1: beta NaN (never read); b0: any
// beta over a C of NaNs and infinities (never read, see check()).
double beta_for(const Kernel& kr, int round) {
  if (kr.beta != Beta::general) return kNaN;
  return round % 3 == 0 ? 2.5 : round % 3 == 1 ? 0.1 : kNaN;
}
double alpha_for(int round) { return round % 7 == 3 ? kNaN : round % 3 == 1 ? 0.7 : -1.0; }

// Every row tile and mask (24, 16, 8 rows, masked or not), column tile and
// tail, main and closing blocks and remainder steps; B as stored and, up to
// k = 96, transposed with ldb = n and n + 5 in turn.
TEST_F(Avx512HcNocopy, UntransposedAMatchesTheModelOverTheTable) {
  const i64 ms[] = {1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 33, 40, 41, 47, 48, 49, 100};
  const i64 ns[] = {1, 5, 7, 8, 9, 13, 24, 25, 32, 96};
  const i64 ks[] = {1, 7, 8, 13, 63, 64, 65, 72, 96, 128};
  int round = 0;
  for (i64 m : ms)
    for (i64 n : ns)
      for (i64 k : ks) {
        const double alpha = alpha_for(round);
        ++round;
        for (bool tb : {false, true}) {
          if (tb && k > 96) continue;
          Problem pr(m, n, k, false, tb, static_cast<int>(m + n + k), tb ? round % 2 * 5 : 2);
          for (const Kernel& kr : kernels()) {
            if (kr.ta || kr.tb != tb) continue;
            check(kr, pr, alpha, beta_for(kr, round));
            if (HasFatalFailure()) return;
          }
        }
      }
}

// A stored again with leading dimension lda (guard values between).
void relayout_a(Problem& pr, i64 lda) {
  std::vector<double> re(static_cast<std::size_t>(lda * (pr.ta ? pr.m : pr.k)), kGuard);
  for (i64 i = 0; i < pr.m; ++i)
    for (i64 p = 0; p < pr.k; ++p) (pr.ta ? re[p + i * lda] : re[i + p * lda]) = pr.a_at(i, p);
  pr.a = re;
  pr.lda = lda;
}

// A transposed: 24-row panels while more than 16 rows are left, then one
// 16- or 8-row panel, full or masked (m = 33 and 41 end with a masked short
// panel over the stale lanes of full ones); gathers of 8-step transposes
// and 1 to 7 masked single steps; column tiles and tails; B as stored and
// transposed; lda = k and k + 3.
TEST_F(Avx512HcNocopy, TransposedAMatchesTheModelOverTheTable) {
  const i64 ms[] = {1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 33, 40, 41, 47, 48, 56};
  const i64 ns[] = {1, 3, 7, 8, 9, 13, 144};
  const i64 ks[] = {1, 3, 4, 5, 7, 8, 20, 63, 64, 71, 72, 96, 100, 192};
  int round = 0;
  for (i64 m : ms)
    for (i64 n : ns)
      for (i64 k : ks) {
        const double alpha = alpha_for(round);
        ++round;
        for (bool tb : {false, true}) {
          if (tb && k > 96) continue;  // TN only
          Problem pr(m, n, k, true, tb, static_cast<int>(m + 3 * n + k), tb ? round % 2 * 5 : 2);
          if (round % 2) relayout_a(pr, k);
          for (const Kernel& kr : kernels()) {
            if (!kr.ta || kr.tb != tb) continue;
            check(kr, pr, alpha, beta_for(kr, round));
            if (HasFatalFailure()) return;
          }
        }
      }
}

// One value of A per k step in every used element, B all 1, one C value:
// every element of the block must come out as `want` (bits).
void expect_uniform(const Kernel& kr, i64 m, i64 n, const std::vector<double>& a_step,
                    double alpha, double beta, double c_val, double want) {
  const i64 k = static_cast<i64>(a_step.size());
  const i64 lda = kr.ta ? k + 1 : m + 1, ldb = kr.tb ? n + 2 : k + 2, ldc = m + 7;
  std::vector<double> a(static_cast<std::size_t>(lda * (kr.ta ? m : k)), kNaN);
  std::vector<double> b(static_cast<std::size_t>(ldb * (kr.tb ? k : n)), kNaN);
  for (i64 i = 0; i < m; ++i)
    for (i64 p = 0; p < k; ++p) a[kr.ta ? p + i * lda : i + p * lda] = a_step[p];
  for (i64 j = 0; j < n; ++j)
    for (i64 p = 0; p < k; ++p) b[kr.tb ? j + p * ldb : p + j * ldb] = 1.0;
  std::vector<double> c(static_cast<std::size_t>(ldc * n), kNaN);
  for (i64 j = 0; j < n; ++j)
    for (i64 i = 0; i < m; ++i) c[i + j * ldc] = c_val;
  kr.fn(m, n, k, &alpha, a.data(), lda, b.data(), ldb, &beta, c.data(), ldc);
  for (i64 j = 0; j < n; ++j)
    for (i64 i = 0; i < ldc; ++i) {
      const double got = c[i + j * ldc];
      if (i < m)
        ASSERT_TRUE(same_bits(got, want)) << kr.name << " m " << m << " n " << n << " at (" << i
                                          << ", " << j << "): " << got << " != " << want;
      else
        ASSERT_TRUE(std::isnan(got)) << kr.name << ": guard row " << i << " written";
    }
}

// Values whose bits tell the roundings apart: alpha S rounded before the
// update (bn: +0 where a fused alpha S + beta C would leave 2^-104; b1:
// 3 2^-52 where the unrounded sum is 3 2^-52 + 2^-103, +0 where it is
// 2^-60), and a chain that adds 2^-53 to 1 twice (exactly 1). On 24-row
// panels, masked 16- and 8-row ones (m 9) and single elements.
TEST_F(Avx512HcNocopy, RoundingsOfTheUpdateShow) {
  const double e52 = std::ldexp(1.0, -52), e53 = std::ldexp(1.0, -53);
  for (const Kernel& kr : kernels()) {
    for (const i64 m : {24, 9, 1}) {
      for (const i64 n : {8, 3, 1}) {
        if (kr.beta == Beta::general) {
          expect_uniform(kr, m, n, {1 + e52}, 1 + e52, 2.0, -(0.5 + e52), 0.0);
          expect_uniform(kr, m, n, {1.0, e53, e53}, 1.0, 2.0, 0.0, 1.0);
        } else if (kr.beta == Beta::one) {
          expect_uniform(kr, m, n, {1 + 2 * e52}, 1 + e52, kNaN, -1.0, 3 * e52);
          expect_uniform(kr, m, n, {1 + std::ldexp(1.0, -30)}, 1 + std::ldexp(1.0, -30), kNaN,
                         -(1 + std::ldexp(1.0, -29)), 0.0);
          expect_uniform(kr, m, n, {1.0, e53, e53}, 1.0, kNaN, 0.0, 1.0);
        } else {
          expect_uniform(kr, m, n, {1.0, e53, e53}, -1.0, kNaN, kNaN, -1.0);
        }
        if (HasFatalFailure()) return;
      }
    }
  }
}

// b1 with a NaN alpha (payload P) over a NaN C (payload Q): round(alpha S)
// is the addition's first source, so P's bits are stored, in full and
// masked row groups.
TEST_F(Avx512HcNocopy, BetaOneKeepsTheScaledSumsNaN) {
  const double p_nan = std::bit_cast<double>(0x7ff800000001e240ULL);
  const double q_nan = std::bit_cast<double>(0xfff80000000abcdeULL);
  for (const Kernel& kr : kernels()) {
    if (kr.beta != Beta::one) continue;
    for (const i64 m : {24, 23, 16, 9, 8, 3})
      for (const i64 n : {8, 5}) {
        expect_uniform(kr, m, n, {0.75, -1.5, 3.0, 0.1, 7.0}, p_nan, 2.5, q_nan, p_nan);
        if (HasFatalFailure()) return;
      }
  }
}

// A with the leading dimension lda and its first element `offset` bytes
// past a 64-byte line, in storage that lives as long as the object.
struct placed_a {
  std::vector<char> raw;
  double* a;
  placed_a(Problem& pr, i64 lda, std::size_t offset) {
    relayout_a(pr, lda);
    raw.resize(pr.a.size() * sizeof(double) + 128);
    char* base = reinterpret_cast<char*>(
        (reinterpret_cast<std::uintptr_t>(raw.data()) + 63) & ~std::uintptr_t{63});
    std::memcpy(base + offset, pr.a.data(), pr.a.size() * sizeof(double));
    a = reinterpret_cast<double*>(base + offset);
  }
};

// In place (A on a 64-byte line, lda a multiple of 8) against the copy path
// (A 8 bytes off the line, or lda odd or 8q + 4) over every row-tile height,
// n at and above the copy bound: both give the model's bits (at n <= 24 all
// placements run in place).
TEST_F(Avx512HcNocopy, CopyPathGivesTheInPlaceBits) {
  struct Case {
    i64 m, n, k;
  } cases[] = {{40, 24, 65}, {48, 25, 72}, {40, 32, 13}, {48, 96, 64}, {5, 25, 9},
               {12, 96, 63}, {23, 25, 8},  {41, 96, 96}, {41, 25, 7},  {17, 33, 1}};
  for (const Case& cs : cases) {
    for (const Kernel& kr : kernels()) {
      if (kr.ta) continue;
      const i64 q8 = (cs.m + 7) / 8 * 8;
      const struct {
        i64 lda;
        std::size_t offset;
        bool in_place;
      } placements[] = {{q8, 0, true},        {q8 + 8, 0, true},   {q8, 8, false},
                        {q8 + 4, 0, false},   {cs.m | 1, 0, false}, {q8 + 1, 8, false}};
      for (const auto& pl : placements) {
        if (pl.lda < cs.m) continue;
        Problem pr(cs.m, cs.n, cs.k, false, kr.tb, 3);
        placed_a pa(pr, pl.lda, pl.offset);
        const bool copies = !pl.in_place && cs.n > 24;
        SCOPED_TRACE(std::string(kr.name) + " lda " + std::to_string(pl.lda) + " offset " +
                     std::to_string(pl.offset) + (copies ? " copy path" : " in place"));
        check(kr, pr, -1.0, beta_for(kr, 0), pa.a);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// A, B and C each ending at an unreadable page: A's and C's last element
// right before it, B's (the last k step of its last column, or with B
// transposed the last column of its last k step, where a 1- to 3-wide
// tail's prefetch names columns past n) too. Masked row tiles (m mod 8 = 1
// or 7) on both paths (n <= 24 in place, n > 24 copying; A transposed:
// gathered, its stored column past m the unreadable page).
TEST_F(Avx512HcNocopy, OperandsEndingAtAnUnreadablePage) {
  for (i64 m : {1, 7, 9, 15, 17, 23, 25, 33, 41, 47})
    for (i64 n : {1, 2, 3, 9, 10, 11, 13, 25, 27})
      for (i64 k : {5, 21, 96})
        for (const Kernel& kr : kernels()) {
          check_at_page_end(kr, m, n, k, [](i64 x) { return full_value(x, 4); });
          if (HasFatalFailure()) return;
        }
}

// Two threads on blocks that meet inside one 8-row stretch of every column:
// masked rows are neither read nor written, so neither disturbs the other.
TEST_F(Avx512HcNocopy, TwoThreadsShareAnEightRowStretch) {
  const i64 m = 45, k = 40, split = 21;
  for (i64 n : {13, 30}) {
    for (const Kernel& kr : kernels()) {
      Problem pr(m, n, k, kr.ta, kr.tb, 5);
      std::vector<double> c(static_cast<std::size_t>(m * n));
      for (std::size_t x = 0; x < c.size(); ++x) c[x] = full_value(static_cast<i64>(x), 6);
      const std::vector<double> c0 = c;
      const double alpha = -1.0, beta = 2.5;
      auto run = [&](i64 row0, i64 rows) {
        kr.fn(rows, n, k, &alpha, pr.a.data() + (kr.ta ? row0 * pr.lda : row0), pr.lda,
              pr.b.data(), pr.ldb, &beta, c.data() + row0, m);
      };
      std::thread t1(run, 0, split), t2(run, split, m - split);
      t1.join();
      t2.join();
      for (i64 j = 0; j < n; ++j)
        for (i64 i = 0; i < m; ++i)
          ASSERT_TRUE(same_value(c[i + j * m], model(kr, pr, i, j, alpha, beta, c0[i + j * m])))
              << kr.name << " n " << n << " at (" << i << ", " << j << ")";
    }
  }
}

// The update rules where they differ from each other: bn with beta 0 reads
// C (an infinity gives NaN); b0 never reads it (-0 for a zero sum and a
// negative alpha); m <= 0 or n <= 0 leave C as it was; k = 0 gives each
// member's formula on a zero sum.
TEST_F(Avx512HcNocopy, UpdateRulesAtTheirEdges) {
  for (const Kernel& kr : kernels()) {
    SCOPED_TRACE(kr.name);
    Problem pr(9, 3, 5, kr.ta, kr.tb, 8);
    const double minus = -1.0, zero = 0.0, nan = kNaN;
    std::vector<double> c(27, kInf);
    for (std::size_t x = 0; x < c.size(); x += 2) c[x] = full_value(static_cast<i64>(x), 1);
    const std::vector<double> c0 = c;
    kr.fn(9, 3, 5, &minus, pr.a.data(), pr.lda, pr.b.data(), pr.ldb, &zero, c.data(), 9);
    for (std::size_t x = 0; x < c.size(); ++x) {
      const i64 i = static_cast<i64>(x) % 9, j = static_cast<i64>(x) / 9;
      if (kr.beta == Beta::zero)
        EXPECT_TRUE(same_bits(c[x], model(kr, pr, i, j, -1.0, 0.0, c0[x]))) << x;
      else if (kr.beta == Beta::general && std::isinf(c0[x]))
        EXPECT_TRUE(std::isnan(c[x])) << x;
      else
        EXPECT_TRUE(same_value(c[x], model(kr, pr, i, j, -1.0, 0.0, c0[x]))) << x;
    }
    // A zero sum (k = 0) under a negative alpha.
    std::vector<double> d(27, kNaN);
    for (std::size_t x = 1; x < d.size(); x += 2) d[x] = full_value(static_cast<i64>(x), 2);
    const std::vector<double> d0 = d;
    const double beta = kr.beta == Beta::general ? 2.5 : nan;
    kr.fn(9, 3, 0, &minus, pr.a.data(), pr.lda, pr.b.data(), pr.ldb, &beta, d.data(), 9);
    for (std::size_t x = 0; x < d.size(); ++x) {
      const double want = kr.beta == Beta::zero  ? -0.0
                          : kr.beta == Beta::one ? d0[x] + -0.0
                                                 : std::fma(d0[x], 2.5, -0.0);
      EXPECT_TRUE(same_value(d[x], want)) << "k = 0 at " << x;
    }
    // Empty blocks: nothing written.
    std::vector<double> e = c0;
    kr.fn(0, 3, 5, &minus, pr.a.data(), pr.lda, pr.b.data(), pr.ldb, &beta, e.data(), 9);
    kr.fn(9, 0, 5, &minus, pr.a.data(), pr.lda, pr.b.data(), pr.ldb, &beta, e.data(), 9);
    kr.fn(-1, 3, 5, &minus, pr.a.data(), pr.lda, pr.b.data(), pr.ldb, &beta, e.data(), 9);
    for (std::size_t x = 0; x < e.size(); ++x) EXPECT_TRUE(same_bits(e[x], c0[x])) << x;
  }
}

// Through the set's DGEMM entry on one thread, the shapes the LU's narrow
// updates take: no-copy blocks of k (k above c: d, then the rest halved
// when above e), the first with the kernel of beta's kind, the later ones
// with the beta-one kernel, bit for bit.
TEST_F(Avx512HcNocopy, SetEntryRunsTheKernels) {
  zmt_test::FixedThreads one(1);
  struct Case {
    const char *ta, *tb;
    zmt_int m, n, k;
    double beta;
    std::vector<i64> k_blocks;
  } cases[] = {
      {"N", "N", 41, 13, 300, 0.0, {128, 86, 86}},
      {"N", "N", 41, 13, 300, 2.5, {128, 86, 86}},
      {"N", "N", 41, 13, 300, 1.0, {128, 86, 86}},
      {"N", "T", 200, 13, 200, 2.5, {96, 52, 52}},
      {"N", "T", 200, 13, 200, 0.0, {96, 52, 52}},
      {"N", "C", 200, 13, 200, 2.5, {96, 52, 52}},
      {"N", "C", 200, 13, 200, 0.0, {96, 52, 52}},
      {"T", "N", 33, 13, 400, 2.5, {192, 104, 104}},
      {"C", "N", 33, 13, 400, 0.0, {192, 104, 104}},
      {"T", "T", 41, 13, 300, 0.0, {96, 96, 54, 54}},
      {"C", "C", 41, 13, 300, 2.5, {96, 96, 54, 54}},
      {"T", "N", 40, 170, 30, 1.0, {30}},  // columns 85 + 85
      {"T", "N", 40, 170, 30, 2.5, {30}},
  };
  for (const Case& cs : cases) {
    const bool ta = cs.ta[0] != 'N', tb = cs.tb[0] != 'N';
    Problem pr(cs.m, cs.n, cs.k, ta, tb, 9);
    const zmt_int lda = pr.lda, ldb = pr.ldb, ldc = cs.m + 1;
    std::vector<double> c(static_cast<std::size_t>(ldc * cs.n));
    for (std::size_t x = 0; x < c.size(); ++x)
      c[x] = cs.beta == 0.0 ? kNaN : full_value(static_cast<i64>(x), 2);
    const std::vector<double> c0 = c;
    const double alpha = -1.0;
    zmt_blas_avx512_hc_xdgemm(cs.ta, cs.tb, &cs.m, &cs.n, &cs.k, &alpha, pr.a.data(), &lda,
                              pr.b.data(), &ldb, &cs.beta, c.data(), &ldc, 1, 1);
    const Beta first = cs.beta == 0.0 ? Beta::zero : cs.beta == 1.0 ? Beta::one : Beta::general;
    for (i64 j = 0; j < cs.n; ++j)
      for (i64 i = 0; i < cs.m; ++i) {
        double want = c0[i + j * ldc];
        i64 p = 0;
        for (std::size_t x = 0; x < cs.k_blocks.size(); ++x) {
          const double sum = model_sum(
              Chain::single, p, cs.k_blocks[x], [&](i64 q) { return pr.a_at(i, q); },
              [&](i64 q) { return pr.b_at(q, j); });
          p += cs.k_blocks[x];
          want = model_update(x == 0 ? first : Beta::one, true, sum, alpha, cs.beta, want);
        }
        ASSERT_EQ(p, cs.k);
        ASSERT_TRUE(same_bits(c[i + j * ldc], want))
            << cs.ta << cs.tb << " " << cs.m << "x" << cs.n << "x" << cs.k << " beta "
            << cs.beta << " at (" << i << ", " << j << ")";
      }
  }
}

}  // namespace

#endif  // ZMT_BITS == 64
