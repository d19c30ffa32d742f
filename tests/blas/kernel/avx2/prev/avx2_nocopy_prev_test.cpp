// The earlier program's avx2 no-copy GEMM kernels and their driver, bit for
// bit against a scalar model of their sums: one fused chain, even and odd
// fused chains, or four fused lanes folded (0 + 1) + (2 + 3), by the
// kernel's letters and the tile the element falls in; the update
// fma(alpha, S, beta C), or alpha S without reading C. Operands sit inside
// NaN guards, and end at an unreadable page.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/prev/desc_avx2.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/page_end.h"

#if ZMT_BITS == 64

#define AVX2_OR_SKIP()                                                                  \
  do {                                                                                  \
    if (!zmt_test::host_cpu().avx2fma)                                                  \
      GTEST_SKIP() << "this processor has no AVX2 and FMA: the avx2 set cannot run here"; \
  } while (0)

namespace {

using i64 = long long;
using kernel_fn = void (*)(ZMT_KSET_GEMM_PARAMS);
using zmt_test::same_bits;

constexpr double kGuard = std::bit_cast<double>(0x7ff4dead0000beefULL);

enum class Case { nn, nt, tn, tt };
struct Kern {
  const char* name;
  kernel_fn fn;
  Case cs;
  bool b0;
};
const Kern kKernels[] = {
    {"anbn", zmt_blas_avx2_dgemm_nocopy_anbn, Case::nn, false},
    {"anbn_b0", zmt_blas_avx2_dgemm_nocopy_anbn_b0, Case::nn, true},
    {"anbt", zmt_blas_avx2_dgemm_nocopy_anbt, Case::nt, false},
    {"anbt_b0", zmt_blas_avx2_dgemm_nocopy_anbt_b0, Case::nt, true},
    {"atbn", zmt_blas_avx2_dgemm_nocopy_atbn, Case::tn, false},
    {"atbn_b0", zmt_blas_avx2_dgemm_nocopy_atbn_b0, Case::tn, true},
    {"atbt", zmt_blas_avx2_dgemm_nocopy_atbt, Case::tt, false},
    {"atbt_b0", zmt_blas_avx2_dgemm_nocopy_atbt_b0, Case::tt, true},
};
bool ta_of(Case cs) { return cs == Case::tn || cs == Case::tt; }
bool tb_of(Case cs) { return cs == Case::nt || cs == Case::tt; }

// ---- the order model ----

enum class Sum { seq, even_odd, lanes };

i64 block_width(i64 j, i64 n) {
  const i64 n4 = n & ~3LL;
  if (j < n4) return 4;
  return (n & 2) && j < n4 + 2 ? 2 : 1;
}
i64 tile_height(i64 i, i64 m) {
  i64 r = m & ~7LL;
  if (i < r) return 8;
  for (i64 h = 4; h >= 1; h /= 2)
    if (m & h) {
      if (i < r + h) return h;
      r += h;
    }
  return 1;
}

// NN, NT: one chain in 4-column blocks and in the one-row tile of a
// 2-column block; TT: one chain in the 8-column panels; TN: lanes.
Sum sum_of(Case cs, i64 m, i64 n, i64 i, i64 j) {
  switch (cs) {
    case Case::nn:
    case Case::nt: {
      const i64 w = block_width(j, n);
      return w == 1 || (w == 2 && tile_height(i, m) > 1) ? Sum::even_odd : Sum::seq;
    }
    case Case::tt:
      return j < (n & ~7LL) ? Sum::seq : Sum::even_odd;
    default:
      return Sum::lanes;
  }
}

// x(l) * y(l) summed by fused steps in the given scheme.
template <class X, class Y>
double model_sum(Sum s, i64 k, X x, Y y) {
  if (s == Sum::seq) {
    double acc = 0.0;
    for (i64 l = 0; l < k; ++l) acc = std::fma(x(l), y(l), acc);
    return acc;
  }
  if (s == Sum::even_odd) {
    double e = 0.0, o = 0.0;
    for (i64 l = 0; l + 1 < k; l += 2) {
      e = std::fma(x(l), y(l), e);
      o = std::fma(x(l + 1), y(l + 1), o);
    }
    double acc = e + o;
    if (k & 1) acc = std::fma(x(k - 1), y(k - 1), acc);
    return acc;
  }
  double lane[4] = {0.0, 0.0, 0.0, 0.0};
  for (i64 l = 0; l < k; ++l) lane[l % 4] = std::fma(x(l), y(l), lane[l % 4]);
  return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

double value(i64 i, int salt) {
  // Spread over several binades so that a wrong order changes the bits.
  return zmt_test::hashed_value(i, salt) * std::ldexp(1.0, static_cast<int>(i % 7) - 3) / 3.0;
}

// op(A) m x k and op(B) k x n as the case stores them, C m x n, each inside
// guard cells (leading dimensions above the rows, one cell before).
struct Problem {
  i64 m, n, k, lda, ldb, ldc;
  bool ta, tb;
  std::vector<double> as, bs, cs, c0;
  double *a, *b, *c;
  Problem(i64 m_, i64 n_, i64 k_, Case kase, int salt)
      : m(m_), n(n_), k(k_), ta(ta_of(kase)), tb(tb_of(kase)) {
    lda = (ta ? k : m) + 3, ldb = (tb ? n : k) + 2, ldc = m + 1;
    as.assign(static_cast<std::size_t>(lda * ((ta ? m : k) + 1) + 1), kGuard);
    bs.assign(static_cast<std::size_t>(ldb * ((tb ? k : n) + 1) + 1), kGuard);
    cs.assign(static_cast<std::size_t>(ldc * (n + 1) + 1), kGuard);
    a = as.data() + 1, b = bs.data() + 1, c = cs.data() + 1;
    for (i64 i = 0; i < m; ++i)
      for (i64 l = 0; l < k; ++l) A(i, l) = value(i + l * m, salt);
    for (i64 l = 0; l < k; ++l)
      for (i64 j = 0; j < n; ++j) B(l, j) = value(l + j * k, salt + 1);
    for (i64 j = 0; j < n; ++j)
      for (i64 i = 0; i < m; ++i) c[i + j * ldc] = value(i + j * m, salt + 2);
    c0 = cs;
  }
  double& A(i64 i, i64 l) { return ta ? a[l + i * lda] : a[i + l * lda]; }
  double& B(i64 l, i64 j) { return tb ? b[j + l * ldb] : b[l + j * ldb]; }
  double old_c(i64 i, i64 j) const { return c0[1 + i + j * ldc]; }
  void call(kernel_fn f, double alpha, double beta, const char* la = "N", const char* lb = "N") {
    const zmt_int zm = m, zn = n, zk = k, zlda = lda, zldb = ldb, zldc = ldc;
    f(la, lb, &zm, &zn, &zk, &alpha, a, &zlda, b, &zldb, &beta, c, &zldc);
  }
  double model(Case kase, bool b0, i64 i, i64 j, double alpha, double beta) {
    const double s = model_sum(sum_of(kase, m, n, i, j), k, [&](i64 l) { return A(i, l); },
                               [&](i64 l) { return B(l, j); });
    return b0 ? alpha * s : std::fma(alpha, s, beta * old_c(i, j));
  }
};

std::string where(const char* name, i64 m, i64 n, i64 k) {
  return std::string(name) + " m " + std::to_string(m) + " n " + std::to_string(n) + " k " +
         std::to_string(k);
}

// Every element against the model, and every guard cell of C kept.
void expect_model(Problem& p, const Kern& kn, double alpha, double beta, const std::string& w) {
  for (i64 j = 0; j <= p.n; ++j)
    for (i64 i = -1; i < p.ldc; ++i) {
      const double got = p.c[i + j * p.ldc];
      if (i < 0 || i >= p.m || j >= p.n) {
        ASSERT_TRUE(same_bits(got, kGuard)) << w << " wrote outside C at " << i << "," << j;
        continue;
      }
      ASSERT_TRUE(same_bits(got, p.model(kn.cs, kn.b0, i, j, alpha, beta)))
          << w << " C(" << i << "," << j << ") " << got;
    }
}

TEST(Avx2NocopyPrev, KernelsMatchTheirOrderModel) {
  AVX2_OR_SKIP();
  int salt = 1;
  for (const Kern& kn : kKernels) {
    for (i64 k : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9})
      for (i64 m = 1; m <= 17; ++m)
        for (i64 n = 1; n <= 19; ++n) {
          Problem p(m, n, k, kn.cs, ++salt);
          p.call(kn.fn, -0.7, 1.3);
          expect_model(p, kn, -0.7, 1.3, where(kn.name, m, n, k));
          if (HasFailure()) return;
        }
    for (i64 k : {127, 128})
      for (i64 m : {1, 7, 8, 15, 17})
        for (i64 n : {1, 3, 6, 9, 19}) {
          Problem p(m, n, k, kn.cs, ++salt);
          p.call(kn.fn, 1.1, -2.5);
          expect_model(p, kn, 1.1, -2.5, where(kn.name, m, n, k));
          if (HasFailure()) return;
        }
  }
}

// With k = 4 a 4-column block's element is one chain and a 1-column strip's
// element two (even and odd): the same dot product, two results.
TEST(Avx2NocopyPrev, TheStripDecidesTheChains) {
  AVX2_OR_SKIP();
  Problem p(1, 5, 4, Case::nt, 7);
  const double x[4] = {1.0, 1e-17, -1.0, 1e-17}, y[4] = {1.0, 1.0, 1.0, 1.0};
  for (i64 l = 0; l < 4; ++l) {
    p.A(0, l) = x[l];
    p.B(l, 0) = p.B(l, 4) = y[l];
  }
  p.call(zmt_blas_avx2_dgemm_nocopy_anbt_b0, 1.0, 0.0);
  const double one = std::fma(x[3], y[3], std::fma(x[2], y[2], std::fma(x[1], y[1], x[0] * y[0])));
  const double two = std::fma(x[2], y[2], x[0] * y[0]) + std::fma(x[3], y[3], x[1] * y[1]);
  ASSERT_NE(one, two);
  EXPECT_TRUE(same_bits(p.c[0], one));
  EXPECT_TRUE(same_bits(p.c[4 * p.ldc], two));
}

// TN reads nothing past row k - 1 of A's and B's last columns (the masked
// tail), and none of the kernels reads past its blocks.
TEST(Avx2NocopyPrev, NothingPastTheBlocksIsRead) {
  AVX2_OR_SKIP();
  struct Shape {
    i64 m, n, k;
  };
  const Shape shapes[] = {{7, 5, 5}, {9, 3, 6}, {5, 9, 7}, {17, 7, 6}, {1, 1, 1}, {8, 3, 10}};
  for (const Kern& kn : kKernels)
    for (Shape s : shapes) {
      const bool ta = ta_of(kn.cs), tb = tb_of(kn.cs);
      const i64 lda = ta ? s.k : s.m, ldb = tb ? s.n : s.k;
      zmt_test::page_end pa(static_cast<std::size_t>(s.m * s.k)),
          pb(static_cast<std::size_t>(s.k * s.n)), pc(static_cast<std::size_t>(s.m * s.n));
      if (!pa.end() || !pb.end() || !pc.end()) GTEST_SKIP() << "no guard page could be mapped";
      double* a = pa.last(static_cast<std::size_t>(s.m * s.k));
      double* b = pb.last(static_cast<std::size_t>(s.k * s.n));
      double* c = pc.last(static_cast<std::size_t>(s.m * s.n));
      for (i64 x = 0; x < s.m * s.k; ++x) a[x] = value(x, 11);
      for (i64 x = 0; x < s.k * s.n; ++x) b[x] = value(x, 12);
      for (i64 x = 0; x < s.m * s.n; ++x) c[x] = value(x, 13);
      const std::vector<double> old(c, c + s.m * s.n);
      const double alpha = -2.0, beta = 2.5;
      const zmt_int m = s.m, n = s.n, k = s.k, zlda = lda, zldb = ldb, ldc = s.m;
      kn.fn("N", "N", &m, &n, &k, &alpha, a, &zlda, b, &zldb, &beta, c, &ldc);
      for (i64 j = 0; j < s.n; ++j)
        for (i64 i = 0; i < s.m; ++i) {
          const double sum = model_sum(
              sum_of(kn.cs, s.m, s.n, i, j), s.k,
              [&](i64 l) { return ta ? a[l + i * lda] : a[i + l * lda]; },
              [&](i64 l) { return tb ? b[j + l * ldb] : b[l + j * ldb]; });
          const double want = kn.b0 ? alpha * sum : std::fma(alpha, sum, beta * old[i + j * s.m]);
          ASSERT_TRUE(same_bits(c[i + j * s.m], want)) << where(kn.name, s.m, s.n, s.k);
        }
    }
}

// The driver: letters by their first character with bit 5 cleared, beta
// zero of either sign takes the _b0 kernel (a NaN C does not show), a NaN
// beta the general one, m = k = 6 with both letters N the fixed-size pair.
TEST(Avx2NocopyPrev, DriverChoosesByLettersBetaAndSize) {
  AVX2_OR_SKIP();
  struct Route {
    const char *la, *lb;
    i64 m, k;
    double beta;
    kernel_fn want;
    Case cs;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Route routes[] = {
      {"n", "N", 7, 5, 1.0, zmt_blas_avx2_dgemm_nocopy_anbn, Case::nn},
      {"N", "n", 7, 5, -0.0, zmt_blas_avx2_dgemm_nocopy_anbn_b0, Case::nn},
      {"N", "t", 7, 5, 2.0, zmt_blas_avx2_dgemm_nocopy_anbt, Case::nt},
      {"N", "C", 6, 6, 0.0, zmt_blas_avx2_dgemm_nocopy_anbt_b0, Case::nt},
      {"x", "N", 7, 5, nan, zmt_blas_avx2_dgemm_nocopy_atbn, Case::tn},
      {"T", "N", 7, 5, 0.0, zmt_blas_avx2_dgemm_nocopy_atbn_b0, Case::tn},
      {"c", "T", 7, 5, -1.5, zmt_blas_avx2_dgemm_nocopy_atbt, Case::tt},
      {"T", "?", 7, 5, 0.0, zmt_blas_avx2_dgemm_nocopy_atbt_b0, Case::tt},
      {"N", "N", 6, 6, 0.5, zmt_blas_avx2_dgemm_nocopy_anbn_meq6_keq6, Case::nn},
      {"N", "N", 6, 6, 0.0, zmt_blas_avx2_dgemm_nocopy_anbn_meq6_keq6_b0, Case::nn},
      {"N", "N", 6, 7, 0.0, zmt_blas_avx2_dgemm_nocopy_anbn_b0, Case::nn},
  };
  for (const Route& r : routes) {
    const std::string w = std::string(r.la) + r.lb + " m " + std::to_string(r.m);
    Problem got(r.m, 5, r.k, r.cs, 40), want(r.m, 5, r.k, r.cs, 40);
    if (r.beta == 0.0) got.c[0] = want.c[0] = nan;
    got.call(zmt_blas_avx2_dgemm_nocopy, 0.75, r.beta, r.la, r.lb);
    want.call(r.want, 0.75, r.beta);
    for (std::size_t x = 0; x < got.cs.size(); ++x)
      ASSERT_TRUE(same_bits(got.cs[x], want.cs[x])) << w << " cell " << x;
    if (r.beta == 0.0) {
      EXPECT_FALSE(std::isnan(got.c[0])) << w;
    }
    if (std::isnan(r.beta)) {
      EXPECT_TRUE(std::isnan(got.c[0])) << w;
    }
  }
}

}  // namespace
#endif  // ZMT_BITS == 64
