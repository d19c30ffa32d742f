// A scalar model of the no-copy GEMM kernels' order of operations and the
// harness that checks a kernel against it bit for bit, shared by the sets'
// kernel tests. A set describes its order (`order`): for an element (i, j)
// of an m x n call, how its sum runs (one fused chain over the k steps, or
// even and odd steps in two chains, fused or with rounded products, added
// after the last pair, the odd last step after that), whether the general
// beta folds beta C into one fma, and how many k steps one pass over C takes
// (later passes add with the beta-one rule). A kernel with a dot-product
// path takes it below a bound on n k: four lane sums by step mod 4, folded
// pairwise, then the 2-step and the odd last step, in one pass.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/blas_values.h"
#include "support/guarded_block.h"
#include "support/page_end.h"

namespace zmt_test {
namespace nocopy {

using i64 = long long;

constexpr double kGuard = std::bit_cast<double>(0x7ff4dead0000beefULL);

enum class Beta { zero, one, general };
enum class Chain { single, split_fused, split_unfused, lanes4 };

struct order {
  Chain (*chain)(i64 m, i64 n, i64 i, i64 j);
  bool (*fused_beta)(i64 m, i64 n, i64 i, i64 j);
  i64 k_pass;  // 0: every k in one pass
  i64 dot_below = 0;  // n k below this: Chain::lanes4, every k in one pass
};

// Sizes widened to 64 bits.
using kernel_call = void (*)(i64 m, i64 n, i64 k, const double* alpha, const double* a, i64 lda,
                             const double* b, i64 ldb, const double* beta, double* c, i64 ldc);

template <class Int, void (*F)(Int, Int, Int, const double*, const double*, Int, const double*,
                               Int, const double*, double*, Int)>
void call_as(i64 m, i64 n, i64 k, const double* alpha, const double* a, i64 lda, const double* b,
             i64 ldb, const double* beta, double* c, i64 ldc) {
  F(static_cast<Int>(m), static_cast<Int>(n), static_cast<Int>(k), alpha, a,
    static_cast<Int>(lda), b, static_cast<Int>(ldb), beta, c, static_cast<Int>(ldc));
}

struct Kernel {
  const char* name;
  bool ta, tb;  // operands stored transposed
  Beta beta;
  const order* ord;
  i64 copy_min_n;            // copy path for n above this ...
  std::uintptr_t copy_mask;  // ... and (A | lda 8) & mask non-zero
  kernel_call fn;
  bool masked;  // runs masked loads and stores (faults next to unmapped pages under qemu)
};

// A value with a full mantissa, so that the order of the roundings shows.
inline double full_value(i64 i, int salt) { return hashed_value(i, salt) / 3.0; }

// One problem: op(A) m x k, op(B) k x n, stored as the kernel reads them,
// with leading dimensions larger than the stored rows (B's by ldb_extra).
struct Problem {
  i64 m, n, k, lda, ldb;
  bool ta, tb;
  std::vector<double> a, b;
  Problem(i64 m_, i64 n_, i64 k_, bool ta_, bool tb_, int salt, i64 ldb_extra = 2)
      : m(m_), n(n_), k(k_), ta(ta_), tb(tb_) {
    lda = (ta ? k : m) + 3;
    ldb = (tb ? n : k) + ldb_extra;
    a.assign(static_cast<std::size_t>(lda * (ta ? m : k)), kGuard);
    b.assign(static_cast<std::size_t>(ldb * (tb ? k : n)), kGuard);
    for (i64 i = 0; i < m; ++i)
      for (i64 p = 0; p < k; ++p) a_at(i, p) = full_value(i * 977 + p, salt);
    for (i64 p = 0; p < k; ++p)
      for (i64 j = 0; j < n; ++j) b_at(p, j) = full_value(p * 613 + j, salt + 1);
  }
  double& a_at(i64 i, i64 p) { return ta ? a[p + i * lda] : a[i + p * lda]; }
  double& b_at(i64 p, i64 j) { return tb ? b[j + p * ldb] : b[p + j * ldb]; }
};

// The sum of steps p0 .. p0 + kp - 1 for an element in a tile of chain ch.
template <class AtA, class AtB>
double model_sum(Chain ch, i64 p0, i64 kp, AtA&& a, AtB&& b) {
  auto step = [&](double acc, i64 p) {
    return ch == Chain::split_unfused ? acc + a(p) * b(p) : std::fma(a(p), b(p), acc);
  };
  if (ch == Chain::lanes4) {
    // Lane l: steps p = l mod 4 of the blocks of four; lanes 0 + 2 and
    // 1 + 3; the 2-step one into each; their sum; the odd last step.
    double lane[4] = {0.0, 0.0, 0.0, 0.0};
    const i64 q = kp / 4 * 4;
    for (i64 t = 0; t < q; ++t) lane[t % 4] = std::fma(a(p0 + t), b(p0 + t), lane[t % 4]);
    double x0 = lane[0] + lane[2], x1 = lane[1] + lane[3];
    if (kp & 2) {
      x0 = std::fma(a(p0 + q), b(p0 + q), x0);
      x1 = std::fma(a(p0 + q + 1), b(p0 + q + 1), x1);
    }
    double s = x0 + x1;
    if (kp & 1) s = std::fma(a(p0 + kp - 1), b(p0 + kp - 1), s);
    return s;
  }
  if (ch == Chain::single) {
    double acc = 0.0;
    for (i64 p = p0; p < p0 + kp; ++p) acc = step(acc, p);
    return acc;
  }
  double even = 0.0, odd = 0.0;
  const i64 pairs = kp / 2 * 2;
  for (i64 t = 0; t < pairs; ++t) {
    if (t % 2 == 0) even = step(even, p0 + t);
    else odd = step(odd, p0 + t);
  }
  double s = even + odd;
  if (kp % 2) s = step(s, p0 + kp - 1);
  return s;
}

inline double model_update(Beta bk, bool fused, double s, double alpha, double beta, double c) {
  const double t = s * alpha;
  switch (bk) {
    case Beta::zero:
      return t;
    case Beta::one:
      return c + t;
    case Beta::general:
      return fused ? std::fma(c, beta, t) : t + c * beta;
  }
  return 0.0;
}

// Element (i, j) of one kernel call on problem pr (rows and columns counted
// in the call), the passes over k composed as the kernel runs them.
inline double model(const Kernel& kr, Problem& pr, i64 i, i64 j, double alpha, double beta,
                    double c) {
  const order& o = *kr.ord;
  const bool dot = pr.n * pr.k < o.dot_below;
  const Chain ch = dot ? Chain::lanes4 : o.chain(pr.m, pr.n, i, j);
  const bool fused = o.fused_beta(pr.m, pr.n, i, j);
  const i64 pass = o.k_pass > 0 && !dot ? o.k_pass : (pr.k > 0 ? pr.k : 1);
  i64 p0 = 0;
  Beta bk = kr.beta;
  do {
    const i64 kp = pr.k - p0 < pass ? pr.k - p0 : pass;
    const double s = model_sum(
        ch, p0, kp > 0 ? kp : 0, [&](i64 p) { return pr.a_at(i, p); },
        [&](i64 p) { return pr.b_at(p, j); });
    c = model_update(bk, fused, s, alpha, beta, c);
    bk = Beta::one;
    p0 += kp;
  } while (p0 < pr.k);
  return c;
}

// Equal bits; two NaNs count as equal (which operand's NaN survives an
// addition is the hardware's choice).
inline bool same_value(double got, double want) {
  return same_bits(got, want) || (std::isnan(got) && std::isnan(want));
}

inline std::string describe(const Kernel& kr, const Problem& pr, double alpha, double beta) {
  return std::string(kr.name) + " m " + std::to_string(pr.m) + " n " + std::to_string(pr.n) +
         " k " + std::to_string(pr.k) + " alpha " + std::to_string(alpha) + " beta " +
         std::to_string(beta);
}

// The value a kernel must leave in C(i, j) whose old value was c0 (given
// to check() when the caller has the model's sums already).
using want_fn = std::function<double(i64 i, i64 j, double c0)>;

// Runs kernel kr on problem pr into a guarded C and checks every cell:
// the block against the model (or against want), the guards unchanged.
inline void check(const Kernel& kr, Problem& pr, double alpha, double beta,
                  const double* a_override = nullptr, const want_fn& want_of = {}) {
  guarded_block blk(pr.m, pr.n, kGuard);
  std::vector<double> c0(static_cast<std::size_t>(pr.m * pr.n));
  for (i64 j = 0; j < pr.n; ++j)
    for (i64 i = 0; i < pr.m; ++i) {
      // A full mantissa: beta C is not exact, so the forms of bn differ.
      double v = full_value(i * 31 + j, 7);
      if (kr.beta == Beta::zero) v = (i + j) % 2 ? kNaN : -kInf;  // never read
      blk.at(i, j) = c0[i + j * pr.m] = v;
    }
  kr.fn(pr.m, pr.n, pr.k, &alpha, a_override ? a_override : pr.a.data(), pr.lda, pr.b.data(),
        pr.ldb, &beta, blk.c, blk.ldc);
  for (std::size_t x = 0; x < blk.store.size(); ++x) {
    const double* p = blk.store.data() + x;
    if (!blk.inside(p)) {
      ASSERT_TRUE(same_bits(*p, kGuard))
          << describe(kr, pr, alpha, beta) << ": cell outside the block changed";
      continue;
    }
    const i64 off = p - blk.c, i = off % blk.ldc, j = off / blk.ldc;
    const double want = want_of ? want_of(i, j, c0[i + j * pr.m])
                                : model(kr, pr, i, j, alpha, beta, c0[i + j * pr.m]);
    ASSERT_TRUE(same_value(*p, want)) << describe(kr, pr, alpha, beta) << " at (" << i << ", "
                                      << j << "): " << *p << " != " << want;
  }
}


// Runs kernel kr on an m x n x k problem with A, B and C each stored densely
// right before an unreadable page (C holding old_c(x) at x), alpha -1 and
// beta 2.5, and checks every element against the model: no access past the
// last element of an operand, whatever tile or tail ends there.
template <class OldC>
void check_at_page_end(const Kernel& kr, i64 m, i64 n, i64 k, OldC old_c) {
  Problem pr(m, n, k, kr.ta, kr.tb, 11);
  page_end pa(m * k), pb(k * n), pc(m * n);
  ASSERT_NE(pa.end(), nullptr);
  ASSERT_NE(pb.end(), nullptr);
  ASSERT_NE(pc.end(), nullptr);
  double* a = pa.last(m * k);
  double* b = pb.last(k * n);
  double* c = pc.last(m * n);
  for (i64 p = 0; p < k; ++p)
    for (i64 i = 0; i < m; ++i) (kr.ta ? a[p + i * k] : a[i + p * m]) = pr.a_at(i, p);
  for (i64 j = 0; j < n; ++j)
    for (i64 p = 0; p < k; ++p) (kr.tb ? b[j + p * n] : b[p + j * k]) = pr.b_at(p, j);
  for (i64 x = 0; x < m * n; ++x) c[x] = old_c(x);
  const double alpha = -1.0, beta = 2.5;
  kr.fn(m, n, k, &alpha, a, kr.ta ? k : m, b, kr.tb ? n : k, &beta, c, m);
  for (i64 j = 0; j < n; ++j)
    for (i64 i = 0; i < m; ++i)
      ASSERT_TRUE(same_value(c[i + j * m], model(kr, pr, i, j, alpha, beta, old_c(i + j * m))))
          << kr.name << " m " << m << " n " << n << " k " << k << " at (" << i << ", " << j
          << ")";
}

}  // namespace nocopy
}  // namespace zmt_test
