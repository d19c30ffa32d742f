// The tx set's GEMM packers and its thirteen inner kernels (64-bit earlier
// program), called directly. Packers: byte for byte against the panel
// layout built here from the logical operands (fill rows 0*alpha, padding
// steps +0.0, nothing written past the block). Kernels: bit for bit against
// a scalar model (per element one sum from +0.0 over the kernel's steps in
// increasing order, product then sum rounded, then the store rule) on
// values spread over many binades, every member through one table, with C
// in the aligned and the split form and guard cells around the block;
// operands that end right before an unreadable page.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "blas/kernel/tx/tx_gemm.h"
#include "support/host_cpu.h"
#include "support/page_end.h"
#include "support/spread_values.h"
#include "tests/blas/kernel/tx/prev/tx_test_support.h"

namespace {

using tx_test::bits;
using tx_test::i64;
double from_bits(std::uint64_t u) {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}
// Same bits, or both NaN (a NaN's payload is not the subject here).
bool same_value(double got, double want) {
  return bits(got) == bits(want) || (std::isnan(got) && std::isnan(want));
}

const double kGuard = from_bits(0x7FF4DEADBEEF0001ULL);  // a signalling NaN

i64 round4(i64 k) { return (k + 3) & ~i64{3}; }

// ---------------------------------------------------------------------------
// Panel layouts, from the logical operands.

// alpha*op(A) for m rows and depth k: 4-row panels; a last panel 4 wide for
// m mod 4 = 3, 2 wide for 1 or 2; fill rows 0*alpha, padding steps +0.0.
template <class F>
std::vector<double> layout_a(i64 m, i64 k, F opa, double alpha) {
  const i64 kp = round4(k), t = m % 4, tw = t == 3 ? 4 : t ? 2 : 0;
  std::vector<double> out(static_cast<std::size_t>(4 * kp * (m / 4) + tw * kp), 0.0);
  for (i64 i = 0; i < m / 4 * 4 + tw; ++i)
    for (i64 s = 0; s < k; ++s) {
      const i64 at = i < m / 4 * 4 ? 4 * kp * (i / 4) + 4 * s + i % 4
                                   : 4 * kp * (m / 4) + tw * s + i % 4;
      out[static_cast<std::size_t>(at)] = i < m ? alpha * opa(i, s) : 0.0 * alpha;
    }
  return out;
}

// op(B) for depth k and n columns: 4-column panels, a last panel exactly
// n mod 4 wide, padding steps +0.0.
template <class F>
std::vector<double> layout_b(i64 k, i64 n, F opb) {
  const i64 kp = round4(k), t = n % 4;
  std::vector<double> out(static_cast<std::size_t>(n * kp), 0.0);
  for (i64 j = 0; j < n; ++j)
    for (i64 s = 0; s < k; ++s) {
      const i64 at = j < n / 4 * 4 ? 4 * kp * (j / 4) + 4 * s + j % 4
                                   : 4 * kp * (n / 4) + t * s + j % 4;
      out[static_cast<std::size_t>(at)] = opb(s, j);
    }
  return out;
}

// 16-byte aligned doubles with a guard tail.
struct aligned_buf {
  std::vector<double> store;
  double* p;
  explicit aligned_buf(std::size_t count, double fill = kGuard) : store(count + 2 + 8, fill) {
    p = store.data();
    while (reinterpret_cast<std::uintptr_t>(p) & 15) ++p;
  }
};

// ---------------------------------------------------------------------------
// Packers

TEST(TxPack, PanelsMatchTheLayoutFromEitherSourceOrder) {
  TX_NEEDS_SSE3();
  for (const double alpha : {-1.5, 0.1}) {
    for (i64 width = 1; width <= 9; ++width) {
      for (const i64 depth : {i64{1}, i64{2}, i64{3}, i64{4}, i64{5}, i64{9}, i64{112}}) {
        const std::string at = "width " + std::to_string(width) + " depth " +
                               std::to_string(depth) + " alpha " + std::to_string(alpha);
        // op(X)(x, s): row x of op(A) or column x of op(B) at depth s.
        auto op = [&](i64 x, i64 s) { return zmt_test::spread_value(x * 131 + s, 7); };
        const i64 ld = width + 3, ldt = depth + 2;
        std::vector<double> xn(static_cast<std::size_t>(ld * depth), kGuard);  // x + s*ld
        std::vector<double> xt(static_cast<std::size_t>(ldt * width), kGuard);  // s + x*ldt
        for (i64 x = 0; x < width; ++x)
          for (i64 s = 0; s < depth; ++s) xn[x + s * ld] = xt[s + x * ldt] = op(x, s);

        const auto want_a = layout_a(width, depth, op, alpha);
        const auto want_b = layout_b(depth, width, [&](i64 s, i64 x) { return op(x, s); });
        aligned_buf an(want_a.size()), at_(want_a.size()), bn(want_b.size()), bt(want_b.size());
        zmt_blas_tx_dgemm_copyan(&width, &depth, xn.data(), &ld, an.p, &alpha);
        zmt_blas_tx_dgemm_copyat(&width, &depth, xt.data(), &ldt, at_.p, &alpha);
        zmt_blas_tx_dgemm_copybn(&depth, &width, xt.data(), &ldt, bn.p);
        zmt_blas_tx_dgemm_copybt(&depth, &width, xn.data(), &ld, bt.p);
        for (std::size_t e = 0; e < want_a.size() + 2; ++e) {
          const double w = e < want_a.size() ? want_a[e] : kGuard;
          ASSERT_EQ(bits(an.p[e]), bits(w)) << "copyan " << at << " double " << e;
          ASSERT_EQ(bits(at_.p[e]), bits(w)) << "copyat " << at << " double " << e;
        }
        for (std::size_t e = 0; e < want_b.size() + 2; ++e) {
          const double w = e < want_b.size() ? want_b[e] : kGuard;
          ASSERT_EQ(bits(bn.p[e]), bits(w)) << "copybn " << at << " double " << e;
          ASSERT_EQ(bits(bt.p[e]), bits(w)) << "copybt " << at << " double " << e;
        }
      }
    }
  }
}

// Alpha 1 still multiplies (a signalling NaN comes out quiet); the padding
// is +0.0 whatever alpha is; a zero count writes nothing.
TEST(TxPack, AlphaOneMultipliesAndZeroCountsWriteNothing) {
  TX_NEEDS_SSE3();
  const double snan = from_bits(0x7FF0000000000123ULL), one = 1.0, minus = -2.0;
  const i64 m = 3, k = 2, lda = 3;
  std::vector<double> a = {snan, 1.0, -0.0, 2.0, 3.0, 4.0};
  aligned_buf out(16);
  zmt_blas_tx_dgemm_copyan(&m, &k, a.data(), &lda, out.p, &one);
  EXPECT_TRUE(std::isnan(out.p[0]));
  EXPECT_NE(bits(out.p[0]) & 0x0008000000000000ULL, 0u) << "the NaN was not multiplied";
  EXPECT_EQ(bits(out.p[2]), bits(-0.0));
  for (int e = 8; e < 16; ++e) EXPECT_EQ(bits(out.p[e]), 0u) << "padding step, double " << e;
  aligned_buf neg(16);
  zmt_blas_tx_dgemm_copyan(&m, &k, a.data(), &lda, neg.p, &minus);
  EXPECT_EQ(bits(neg.p[3]), bits(-0.0)) << "fill row is 0*alpha";
  for (int e = 8; e < 16; ++e) EXPECT_EQ(bits(neg.p[e]), 0u) << "padding step, double " << e;

  const i64 zero = 0, two = 2;
  aligned_buf untouched(8);
  zmt_blas_tx_dgemm_copyan(&zero, &two, a.data(), &lda, untouched.p, &one);
  zmt_blas_tx_dgemm_copyat(&two, &zero, a.data(), &lda, untouched.p, &one);
  zmt_blas_tx_dgemm_copybn(&zero, &two, a.data(), &lda, untouched.p);
  zmt_blas_tx_dgemm_copybt(&two, &zero, a.data(), &lda, untouched.p);
  for (int e = 0; e < 8; ++e) EXPECT_EQ(bits(untouched.p[e]), bits(kGuard));
}

// ---------------------------------------------------------------------------
// Inner kernels

enum class From { packed, bn, bt };
enum class Rule { add, set, scale };
enum class Chain { fixed, padded, exact };

struct Kernel {
  const char* name;
  zmt_tx_inner_fn fn;
  From from;
  Rule rule;
  Chain chain;
  bool tails;
};

#define TX_KERNEL_ROW(name, from, rule, chain, tails) \
  {#name, name, From::from, Rule::rule, Chain::chain, tails != 0},
const Kernel kKernels[] = {
    ZMT_TX_INNER_FAMILY(TX_KERNEL_ROW)
    {"zmt_blas_tx_dgemm_inner_general_bt", zmt_blas_tx_dgemm_inner_general_bt, From::bt,
     Rule::add, Chain::exact, true}};
#undef TX_KERNEL_ROW

// One call's operands: alpha*op(A) already packed (from the layout), B
// packed or in place, C inside guard cells.
struct Call {
  i64 m, n, k;
  const Kernel* kr;
  bool split;        // C at 8 mod 16 with an odd ldc
  double beta;
  int salt;
};

std::string describe(const Call& c) {
  return std::string(c.kr->name) + " m " + std::to_string(c.m) + " n " + std::to_string(c.n) +
         " k " + std::to_string(c.k) + (c.split ? " split C" : " aligned C") + " beta " +
         std::to_string(c.beta);
}

double opa_at(i64 i, i64 s, int salt) { return zmt_test::spread_value(i * 113 + s, salt); }
double opb_at(i64 s, i64 j, int salt) { return zmt_test::spread_value(s * 117 + j, salt + 1); }

// Steps a kernel runs: the padded chain k rounded up to 4, the fixed 112,
// the exact k. Steps beyond k hold zeros on both sides.
i64 steps_of(const Kernel& kr, i64 k) {
  return kr.chain == Chain::fixed ? 112 : kr.chain == Chain::padded ? round4(k) : k;
}

// C after the call, element (i, j): the model.
template <class PA, class OB>
double model(const Kernel& kr, PA pa, OB opb, i64 i, i64 j, i64 k, double old_c, double beta) {
  double s = 0.0;
  for (i64 t = 0; t < steps_of(kr, k); ++t) s = s + (t < k ? opb(t, j) : 0.0) * pa(i, t);
  switch (kr.rule) {
    case Rule::add: return s + old_c;
    case Rule::set: return s;
    default: return s + old_c * beta;
  }
}

// C inside guards: ldc = m + 3 (aligned form: rounded up to even; split
// form: made odd), one guard column after the block, the block at 0 or 8
// mod 16.
struct CBlock {
  i64 ldc;
  std::vector<double> store;
  double* c;
  CBlock(i64 m, i64 n, bool split) {
    ldc = m + 3;
    if ((ldc % 2 == 1) != split) ++ldc;
    store.assign(static_cast<std::size_t>(ldc * (n + 1) + 4), kGuard);
    c = store.data();
    while ((reinterpret_cast<std::uintptr_t>(c) & 15) != (split ? 8u : 0u)) ++c;
  }
  bool inside(const double* p, i64 m, i64 n) const {
    const i64 off = p - c;
    return off >= 0 && off % ldc < m && off / ldc < n;
  }
};

// Runs one call and checks every element of the block and every guard.
void run_and_check(const Call& cl, const std::vector<double>& old_values = {}) {
  const Kernel& kr = *cl.kr;
  const i64 m = cl.m, n = cl.n, k = cl.k, kp = round4(k);
  const double alpha = zmt_test::spread_value(cl.salt, 99);
  auto opa = [&](i64 i, i64 s) { return opa_at(i, s, cl.salt); };
  auto opb = [&](i64 s, i64 j) { return opb_at(s, j, cl.salt); };
  const auto pa_vec = layout_a(m, k, opa, alpha);
  aligned_buf pa(pa_vec.size());
  std::copy(pa_vec.begin(), pa_vec.end(), pa.p);
  auto pa_at = [&](i64 i, i64 s) { return alpha * opa(i, s); };

  // B: packed, or in place with a leading dimension larger than its rows.
  std::vector<double> bstore;
  i64 ldb = 0;
  if (kr.from == From::packed) {
    bstore = layout_b(k, n, opb);
    ldb = kp;
  } else if (kr.from == From::bn) {
    ldb = k + 2;
    bstore.assign(static_cast<std::size_t>(ldb * n), kGuard);
    for (i64 j = 0; j < n; ++j)
      for (i64 s = 0; s < k; ++s) bstore[s + j * ldb] = opb(s, j);
  } else {
    ldb = n + 1;
    bstore.assign(static_cast<std::size_t>(ldb * k), kGuard);
    for (i64 j = 0; j < n; ++j)
      for (i64 s = 0; s < k; ++s) bstore[j + s * ldb] = opb(s, j);
  }

  CBlock cb(m, n, cl.split);
  auto old_c = [&](i64 i, i64 j) {
    if (!old_values.empty()) return old_values[(i + j * m) % old_values.size()];
    return kr.rule == Rule::set ? std::numeric_limits<double>::quiet_NaN()
                                : zmt_test::spread_value(i + 19 * j, cl.salt + 5);
  };
  for (i64 j = 0; j < n; ++j)
    for (i64 i = 0; i < m; ++i) cb.c[i + j * cb.ldc] = old_c(i, j);
  alignas(16) double beta_pair[2] = {cl.beta, cl.beta};
  alignas(16) unsigned char scratch[64];
  std::memset(scratch, 0x5A, sizeof scratch);

  kr.fn(&m, &n, &k, pa.p, bstore.data(), &ldb, cb.c, &cb.ldc, scratch, beta_pair);

  for (i64 j = 0; j < n; ++j)
    for (i64 i = 0; i < m; ++i) {
      const double want = model(kr, pa_at, opb, i, j, k, old_c(i, j), cl.beta);
      ASSERT_TRUE(same_value(cb.c[i + j * cb.ldc], want))
          << describe(cl) << " at (" << i << ", " << j << "): " << cb.c[i + j * cb.ldc]
          << " want " << want;
    }
  for (const double& g : cb.store) {
    if (!cb.inside(&g, m, n)) {
      ASSERT_EQ(bits(g), bits(kGuard)) << describe(cl) << ": guard at " << (&g - cb.c);
    }
  }
  for (unsigned char x : scratch) ASSERT_EQ(x, 0x5A) << describe(cl) << ": scratch written";
}

// Every member over the block shapes and depths it takes, both C forms;
// the scale members with a non-dyadic beta.
TEST(TxInner, EveryKernelMatchesTheModelOverTheShapeTable) {
  TX_NEEDS_SSE3();
  const i64 ms[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13};
  const i64 ns[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 13};
  const i64 ks[] = {1, 2, 3, 4, 5, 8, 108, 109, 111, 112};
  int salt = 1;
  for (const Kernel& kr : kKernels)
    for (const i64 m : ms)
      for (const i64 n : ns) {
        if (!kr.tails && (m % 4 || n % 4)) continue;
        for (const i64 k : ks) {
          if (kr.chain == Chain::fixed && k != 112) continue;
          for (const bool split : {false, true}) {
            run_and_check({m, n, k, &kr, split, 0.7318, ++salt});
            if (HasFatalFailure()) return;
          }
        }
      }
}

// The scale members read C whatever beta is (0 * NaN is NaN, 0 * inf too);
// the store members leave nothing of a NaN-filled C; +0.0 and -0.0 betas.
TEST(TxInner, BetaPairValuesAndCContents) {
  TX_NEEDS_SSE3();
  const double inf = std::numeric_limits<double>::infinity(),
               nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> odd_c = {1.25, nan, -inf, -0.0, 3.0e300, inf, -7.5e-310};
  int salt = 500;
  for (const Kernel& kr : kKernels) {
    if (kr.rule == Rule::add) continue;
    for (const double beta : {0.0, -0.0, nan, inf, 1.0, -3.1}) {
      for (const auto& [m, n, k] : {std::tuple<i64, i64, i64>{7, 6, 5}, {4, 4, 112}, {13, 9, 112}}) {
        run_and_check({m, n, k, &kr, m % 2 == 1, beta, ++salt}, odd_c);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// An element all of whose products are -0.0 sums to +0.0 (the sum starts at
// +0.0 and C enters last): over -0.0 in C it stays +0.0.
TEST(TxInner, NegativeZeroProductsSumToPlusZero) {
  TX_NEEDS_SSE3();
  for (const Kernel& kr : kKernels) {
    const i64 m = kr.tails ? 5 : 4, n = kr.tails ? 3 : 4, k = 112, kp = 112, ldc = m;
    const auto pa_vec = layout_a(m, k, [](i64, i64) { return -0.0; }, 1.0);
    aligned_buf pa(pa_vec.size());
    std::copy(pa_vec.begin(), pa_vec.end(), pa.p);
    // B values all positive: products -0.0.
    std::vector<double> b(static_cast<std::size_t>(kp * (n + 4)), 0.75);
    i64 ldb = kr.from == From::bt ? n : kp;
    std::vector<double> c(static_cast<std::size_t>(m * n), -0.0);
    alignas(16) double beta_pair[2] = {1.0, 1.0};
    kr.fn(&m, &n, &k, pa.p, b.data(), &ldb, c.data(), &ldc, nullptr, beta_pair);
    for (const double x : c) ASSERT_EQ(bits(x), 0u) << kr.name;
  }
}

// The finished sum meets C in one addition: C = 2^53 plus two products of
// 1.0 gives 2^53 + 2, where adding them to C one at a time would not.
TEST(TxInner, TheSumMeetsCAsAWhole) {
  TX_NEEDS_SSE3();
  for (const Kernel& kr : kKernels) {
    if (kr.rule == Rule::set) continue;
    const i64 m = 4, n = 4, k = 112, ldc = 4;
    auto opa = [](i64, i64 s) { return s == 3 || s == 100 ? 1.0 : 0.0; };
    const auto pa_vec = layout_a(m, k, opa, 1.0);
    aligned_buf pa(pa_vec.size());
    std::copy(pa_vec.begin(), pa_vec.end(), pa.p);
    std::vector<double> b(static_cast<std::size_t>(k * n), 1.0);
    i64 ldb = kr.from == From::bt ? n : k;
    const double big = 9007199254740992.0;  // 2^53
    std::vector<double> c(static_cast<std::size_t>(m * n), big);
    alignas(16) double beta_pair[2] = {1.0, 1.0};
    kr.fn(&m, &n, &k, pa.p, b.data(), &ldb, c.data(), &ldc, nullptr, beta_pair);
    for (const double x : c) ASSERT_EQ(x, big + 2.0) << kr.name;
  }
}

// m = 0 or n = 0: nothing read or written (null operands would fault).
TEST(TxInner, EmptyBlocksTouchNothing) {
  TX_NEEDS_SSE3();
  for (const Kernel& kr : kKernels)
    for (const auto& [m, n] : {std::pair<i64, i64>{0, 4}, {4, 0}, {0, 0}}) {
      const i64 k = 112, ldb = 112, ldc = 4;
      alignas(16) double beta_pair[2] = {2.0, 2.0};
      kr.fn(&m, &n, &k, nullptr, nullptr, &ldb, nullptr, &ldc, nullptr, beta_pair);
    }
}

// Operands that end right before an unreadable page: the packed A block,
// the packed B block, or the caller's B whose last double is B(k-1, n-1).
TEST(TxInner, NoReadPastAnyOperand) {
  TX_NEEDS_SSE3();
  for (const Kernel& kr : kKernels)
    for (const i64 m : {1, 2, 3, 4, 5, 7, 8})
      for (const i64 n : {1, 2, 3, 4, 5, 7, 8})
        for (const i64 k : {1, 5, 112}) {
          if (!kr.tails && (m % 4 || n % 4)) continue;
          if (kr.chain == Chain::fixed && k != 112) continue;
          const i64 kp = round4(k);
          auto opa = [&](i64 i, i64 s) { return opa_at(i, s, 3); };
          auto opb = [&](i64 s, i64 j) { return opb_at(s, j, 3); };
          const auto pa_vec = layout_a(m, k, opa, 1.0);
          zmt_test::page_end pa(pa_vec.size());
          ASSERT_NE(pa.end(), nullptr);
          double* a = pa.last(pa_vec.size());
          std::copy(pa_vec.begin(), pa_vec.end(), a);
          i64 ldb = kp;
          std::size_t b_count = 0;
          if (kr.from == From::packed) b_count = static_cast<std::size_t>(n * kp);
          else if (kr.from == From::bn) ldb = k + 1, b_count = static_cast<std::size_t>(ldb * (n - 1) + k);
          else ldb = n + 2, b_count = static_cast<std::size_t>(ldb * (k - 1) + n);
          zmt_test::page_end pb(b_count);
          ASSERT_NE(pb.end(), nullptr);
          double* b = pb.last(b_count);
          if (kr.from == From::packed) {
            const auto v = layout_b(k, n, opb);
            std::copy(v.begin(), v.end(), b);
          } else {
            for (i64 j = 0; j < n; ++j)
              for (i64 s = 0; s < k; ++s)
                (kr.from == From::bn ? b[s + j * ldb] : b[j + s * ldb]) = opb(s, j);
          }
          std::vector<double> c(static_cast<std::size_t>(m * n), 0.5);
          alignas(16) double beta_pair[2] = {0.5, 0.5};
          kr.fn(&m, &n, &k, a, b, &ldb, c.data(), &m, nullptr, beta_pair);
          for (i64 j = 0; j < n; ++j)
            for (i64 i = 0; i < m; ++i)
              ASSERT_TRUE(same_value(c[i + j * m], model(kr, [&](i64 r, i64 s) { return opa(r, s); },
                                                          opb, i, j, k, 0.5, 0.5)))
                  << kr.name << " m " << m << " n " << n << " k " << k;
        }
}

}  // namespace
