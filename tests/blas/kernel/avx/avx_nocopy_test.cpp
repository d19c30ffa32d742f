// The avx set's no-copy GEMM kernels and their dispatcher, called directly:
// each kernel bit for bit against a scalar model of its tiles' sums
// (sequential, even and odd, or four lanes), its update (beta C + alpha S,
// or alpha S without reading C), its reads (matrices that end at an
// unreadable page) and its writes (guard cells around C).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tests/blas/kernel/avx/avx_gemm_test.h"
#include "support/guarded_block.h"
#include "support/page_end.h"

namespace {

using i64 = long long;
using kernel_fn = void (*)(ZMT_KSET_GEMM_PARAMS);

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kGuard = std::bit_cast<double>(0x7ff4dead0000beefULL);

enum class Case { nn, nt, tn, tt };

struct Kern {
  const char* name;
  kernel_fn fn;
  Case cs;
  bool b0;
  i64 fixed;  // m = k of a fixed-size kernel, else 0
};

const Kern kGeneral[] = {
    {"anbn", zmt_blas_avx_dgemm_nocopy_anbn, Case::nn, false, 0},
    {"anbn_b0", zmt_blas_avx_dgemm_nocopy_anbn_b0, Case::nn, true, 0},
    {"anbt", zmt_blas_avx_dgemm_nocopy_anbt, Case::nt, false, 0},
    {"anbt_b0", zmt_blas_avx_dgemm_nocopy_anbt_b0, Case::nt, true, 0},
    {"atbn", zmt_blas_avx_dgemm_nocopy_atbn, Case::tn, false, 0},
    {"atbn_b0", zmt_blas_avx_dgemm_nocopy_atbn_b0, Case::tn, true, 0},
    {"atbt", zmt_blas_avx_dgemm_nocopy_atbt, Case::tt, false, 0},
    {"atbt_b0", zmt_blas_avx_dgemm_nocopy_atbt_b0, Case::tt, true, 0},
};
const Kern kFixed[] = {
    {"anbn_meq6_keq6", zmt_blas_avx_dgemm_nocopy_anbn_meq6_keq6, Case::nn, false, 6},
    {"anbn_meq6_keq6_b0", zmt_blas_avx_dgemm_nocopy_anbn_meq6_keq6_b0, Case::nn, true, 6},
#if !ZMT_PREV_RELEASE  // the earlier release has the m = k = 6 pair only
    {"anbn_meq9_keq9_b0", zmt_blas_avx_dgemm_nocopy_anbn_meq9_keq9_b0, Case::nn, true, 9},
    {"anbn_meq12_keq12_b0", zmt_blas_avx_dgemm_nocopy_anbn_meq12_keq12_b0, Case::nn, true, 12},
#endif
};

bool transposed_a(Case cs) { return cs == Case::tn || cs == Case::tt; }
bool transposed_b(Case cs) { return cs == Case::nt || cs == Case::tt; }

// ---- the order model ----

enum class Sum { seq, even_odd, lanes };

// Width of the column block (4, 2, 1) and height of the row tile (8, 4, 2,
// 1) that element (i, j) falls in, for the kernels with A as stored.
i64 block_width(i64 j, i64 n) {
  const i64 n4 = n & ~3LL;
  if (j < n4) return 4;
  return (n & 2) && j < n4 + 2 ? 2 : 1;
}
i64 tile_height(i64 i, i64 m) {
  i64 r = m & ~7LL;
  if (i < r) return 8;
  for (i64 h = 4; h >= 1; h /= 2) {
    if (m & h) {
      if (i < r + h) return h;
      r += h;
    }
  }
  return 1;
}

Sum sum_of(Case cs, i64 m, i64 n, i64 i, i64 j) {
  switch (cs) {
    case Case::nn:
    case Case::nt: {
      const i64 w = block_width(j, n);
      return w == 1 || (w == 2 && tile_height(i, m) > 1) ? Sum::even_odd : Sum::seq;
    }
    case Case::tt:
      return j < (n & ~7LL) ? Sum::seq : Sum::even_odd;
    case Case::tn:
      return Sum::lanes;
  }
  return Sum::seq;
}

template <class P>
double model_sum(Sum s, i64 k, P p) {
  if (s == Sum::seq) {
    double acc = 0.0;
    for (i64 l = 0; l < k; ++l) acc = acc + p(l);
    return acc;
  }
  if (s == Sum::even_odd) {
    double e = 0.0, o = 0.0;
    for (i64 l = 0; l + 1 < k; l += 2) {
      e = e + p(l);
      o = o + p(l + 1);
    }
    double acc = e + o;
    if (k & 1) acc = acc + p(k - 1);
    return acc;
  }
  double lane[4] = {0.0, 0.0, 0.0, 0.0};
  for (i64 l = 0; l < k; ++l) lane[l % 4] = lane[l % 4] + p(l);
  return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

// ---- operands ----

double full_value(i64 i, int salt) { return zmt_test::hashed_value(i, salt) / 3.0; }

// op(A) m x k and op(B) k x n stored as the case reads them, each at an odd
// element offset with a leading dimension above its rows; cells outside
// the blocks hold a signalling NaN.
struct Operands {
  i64 m, n, k, lda, ldb;
  bool ta, tb;
  std::vector<double> a_store, b_store;
  double *a, *b;
  Operands(i64 m_, i64 n_, i64 k_, Case cs, int salt)
      : m(m_), n(n_), k(k_), ta(transposed_a(cs)), tb(transposed_b(cs)) {
    lda = (ta ? k : m) + 3;
    ldb = (tb ? n : k) + 2;
    a_store.assign(static_cast<std::size_t>(lda * ((ta ? m : k) + 1) + 1), kGuard);
    b_store.assign(static_cast<std::size_t>(ldb * ((tb ? k : n) + 1) + 1), kGuard);
    a = a_store.data() + 1;
    b = b_store.data() + 1;
    for (i64 i = 0; i < m; ++i)
      for (i64 l = 0; l < k; ++l) a_at(i, l) = full_value(i * 977 + l, salt);
    for (i64 l = 0; l < k; ++l)
      for (i64 j = 0; j < n; ++j) b_at(l, j) = full_value(l * 613 + j, salt + 1);
  }
  double& a_at(i64 i, i64 l) { return ta ? a[l + i * lda] : a[i + l * lda]; }
  double& b_at(i64 l, i64 j) { return tb ? b[j + l * ldb] : b[l + j * ldb]; }
};

std::string exact(double x) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

bool same(double x, double y) {
  return (std::isnan(x) && std::isnan(y)) || zmt_test::same_bits(x, y);
}

// Runs one kernel on op, C filled with full values (or NaN for the b0
// forms, which must not read it), and checks every element against the
// model and every guard cell. Returns a description of the first fault.
std::string run_and_check(const Kern& kn, Operands& op, double alpha, double beta,
                          const char* letters = "QQ") {
  zmt_test::guarded_block c(op.m, op.n, kGuard);
  for (i64 j = 0; j < op.n; ++j)
    for (i64 i = 0; i < op.m; ++i) c.at(i, j) = kn.b0 ? kNaN : full_value(i + 31 * j, 7);
  const std::vector<double> old = c.store;
  const zmt_int m = op.m, n = op.n, k = op.k, lda = op.lda, ldb = op.ldb, ldc = c.ldc;
  // A fixed-size kernel reads neither m nor k: hand it nonsense.
  const zmt_int bad = -77;
  kn.fn(letters, letters + 1, kn.fixed ? &bad : &m, &n, kn.fixed ? &bad : &k, &alpha, op.a, &lda,
        op.b, &ldb, &beta, c.c, &ldc);
  for (std::size_t x = 0; x < c.store.size(); ++x) {
    const double* p = c.store.data() + x;
    if (c.inside(p)) continue;
    if (!zmt_test::same_bits(*p, old[x])) return "guard cell " + std::to_string(x) + " written";
  }
  for (i64 j = 0; j < op.n; ++j) {
    for (i64 i = 0; i < op.m; ++i) {
      const double s = model_sum(sum_of(kn.cs, op.m, op.n, i, j), op.k,
                                 [&](i64 l) { return op.a_at(i, l) * op.b_at(l, j); });
      const double old_c = old[static_cast<std::size_t>(&c.at(i, j) - c.store.data())];
      const double want = kn.b0 ? alpha * s : beta * old_c + alpha * s;
      if (!same(c.at(i, j), want))
        return "C(" + std::to_string(i) + "," + std::to_string(j) + ") = " +
               exact(c.at(i, j)) + ", model " + exact(want);
    }
  }
  return {};
}

std::string where(const Kern& kn, i64 m, i64 n, i64 k, double alpha, double beta) {
  return std::string(kn.name) + " m " + std::to_string(m) + " n " + std::to_string(n) + " k " +
         std::to_string(k) + " alpha " + std::to_string(alpha) + " beta " + std::to_string(beta);
}

const i64 kDepths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 128};
const double kAlphas[] = {1.0, -2.0, kInf};
const double kBetas[] = {1.0, kNaN, 2.5};
const double kBetasZero[] = {0.0, -0.0};

// Every tile shape, remainder step and scalar class of every general-size
// kernel: m 1..17, n 1..9 (TT 1..15), k 0..11 and 128, the scalars taken in
// turn over the shapes.
TEST(AvxNocopyKernels, GeneralKernelsMatchTheirOrderModel) {
  AVX_OR_SKIP();
  for (const Kern& kn : kGeneral) {
    int turn = 0;
    const i64 n_max = kn.cs == Case::tt ? 15 : 9;
    for (i64 m = 1; m <= 17; ++m) {
      for (i64 n = 1; n <= n_max; ++n) {
        for (i64 k : kDepths) {
          ++turn;
          const double alpha = kAlphas[turn % 3];
          const double beta = kn.b0 ? kBetasZero[turn % 2] : kBetas[(turn / 3) % 3];
          Operands op(m, n, k, kn.cs, static_cast<int>(turn));
          const std::string fault = run_and_check(kn, op, alpha, beta);
          ASSERT_EQ(fault, "") << where(kn, m, n, k, alpha, beta);
        }
      }
    }
  }
}

// The fixed-size kernels: the model of the NN tiles for their m = k, for
// n 1..8, and the general NN kernel of the same beta class on the same
// data (equal but for the sign of a zero).
TEST(AvxNocopyKernels, FixedSizeKernelsMatchTheGeneralKernel) {
  AVX_OR_SKIP();
  for (const Kern& kn : kFixed) {
    const Kern& general = kn.b0 ? kGeneral[1] : kGeneral[0];
    for (i64 n = 1; n <= 8; ++n) {
      for (double alpha : kAlphas) {
        const double beta = kn.b0 ? 0.0 : kBetas[n % 3];
        Operands op(kn.fixed, n, kn.fixed, Case::nn, static_cast<int>(n));
        ASSERT_EQ(run_and_check(kn, op, alpha, beta), "") << where(kn, kn.fixed, n, kn.fixed, alpha, beta);
        std::vector<double> c1(static_cast<std::size_t>(kn.fixed * n), 0.5), c2 = c1;
        const zmt_int m = kn.fixed, nn = n, k = kn.fixed, lda = op.lda, ldb = op.ldb, ldc = m;
        kn.fn("N", "N", &m, &nn, &k, &alpha, op.a, &lda, op.b, &ldb, &beta, c1.data(), &ldc);
        general.fn("N", "N", &m, &nn, &k, &alpha, op.a, &lda, op.b, &ldb, &beta, c2.data(), &ldc);
        for (std::size_t x = 0; x < c1.size(); ++x)
          ASSERT_TRUE(c1[x] == c2[x] || (std::isnan(c1[x]) && std::isnan(c2[x])))
              << where(kn, m, n, k, alpha, beta) << " element " << x;
      }
    }
  }
}

// No shortcut for alpha 0: an infinity or a NaN in A or B makes its
// elements NaN (the beta-zero fixed sizes 9 and 12 included), the rest 0.
TEST(AvxNocopyKernels, AlphaZeroStillMultiplies) {
  AVX_OR_SKIP();
  std::vector<Kern> all = {kGeneral[0], kGeneral[1], kGeneral[3], kGeneral[5], kGeneral[7]};
  for (const Kern& f : kFixed)
    if (f.fixed > 6) all.push_back(f);
  for (const Kern& kn : all) {
    const i64 m = kn.fixed ? kn.fixed : 9, k = kn.fixed ? kn.fixed : 5;
    Operands op(m, 5, k, kn.cs, 3);
    op.a_at(2, 1) = kInf;
    op.b_at(3, 4) = kNaN;
    ASSERT_EQ(run_and_check(kn, op, 0.0, kn.b0 ? 0.0 : 1.0), "") << kn.name;
  }
}

// Sums of 1, 2^-53, -1, 2^-53: sequential gives 2^-53, even and odd 2^-52.
// NT: columns 0-3 in a four-column block, column 4 alone; TT: columns 0-7
// in an eight-column block, column 8 alone. (NN alike, with B as stored.)
TEST(AvxNocopyKernels, RoundingDependsOnTheBlock) {
  AVX_OR_SKIP();
  const double tiny = std::ldexp(1.0, -53);
  const double row[4] = {1.0, tiny, -1.0, tiny};
  struct Witness {
    const Kern* kn;
    i64 n, wide;
  };
  const Witness cases[] = {{&kGeneral[3], 5, 4}, {&kGeneral[7], 9, 8}, {&kGeneral[1], 5, 4}};
  for (const Witness& w : cases) {
    Operands op(1, w.n, 4, w.kn->cs, 1);
    for (i64 l = 0; l < 4; ++l) {
      op.a_at(0, l) = row[l];
      for (i64 j = 0; j < w.n; ++j) op.b_at(l, j) = 1.0;
    }
    std::vector<double> c(static_cast<std::size_t>(w.n), kNaN);
    const zmt_int m = 1, n = w.n, k = 4, lda = op.lda, ldb = op.ldb, ldc = 1;
    const double alpha = 1.0, beta = 0.0;
    w.kn->fn("N", "T", &m, &n, &k, &alpha, op.a, &lda, op.b, &ldb, &beta, c.data(), &ldc);
    for (i64 j = 0; j < w.n; ++j)
      EXPECT_EQ(c[static_cast<std::size_t>(j)], j < w.wide ? tiny : 2 * tiny)
          << w.kn->name << " column " << j;
  }
}

// Each kernel on A, B and C that end where an unreadable page begins, with
// leading dimensions equal to their rows: nothing past a block is read
// (the masked step of TN with k = 1, 2, 3 included) and C is exact.
TEST(AvxNocopyKernels, NothingPastTheBlocksIsRead) {
  AVX_OR_SKIP();
  struct Shape {
    i64 m, n, k;
  };
  const Shape shapes[] = {{7, 5, 3}, {9, 3, 1},  {5, 9, 2}, {17, 7, 6},
                          {3, 11, 5}, {1, 1, 1}, {8, 3, 10}, {4, 2, 3}};
  std::vector<Kern> all(std::begin(kGeneral), std::end(kGeneral));
  all.insert(all.end(), std::begin(kFixed), std::end(kFixed));
  for (const Kern& kn : all) {
    for (Shape s : shapes) {
      if (kn.fixed) s.m = s.k = kn.fixed;
      const bool ta = transposed_a(kn.cs), tb = transposed_b(kn.cs);
      const i64 lda = ta ? s.k : s.m, ldb = tb ? s.n : s.k;
      zmt_test::page_end pa(static_cast<std::size_t>(s.m * s.k)),
          pb(static_cast<std::size_t>(s.k * s.n)), pc(static_cast<std::size_t>(s.m * s.n));
      if (!pa.end() || !pb.end() || !pc.end()) GTEST_SKIP() << "no guard page could be mapped";
      double* a = pa.last(static_cast<std::size_t>(s.m * s.k));
      double* b = pb.last(static_cast<std::size_t>(s.k * s.n));
      double* c = pc.last(static_cast<std::size_t>(s.m * s.n));
      for (i64 x = 0; x < s.m * s.k; ++x) a[x] = full_value(x, 11);
      for (i64 x = 0; x < s.k * s.n; ++x) b[x] = full_value(x, 12);
      for (i64 x = 0; x < s.m * s.n; ++x) c[x] = full_value(x, 13);
      const double alpha = -2.0, beta = kn.b0 ? 0.0 : 2.5;
      const zmt_int m = s.m, n = s.n, k = s.k, zlda = lda, zldb = ldb, ldc = s.m;
      const std::vector<double> old(c, c + s.m * s.n);
      kn.fn("N", "N", &m, &n, &k, &alpha, a, &zlda, b, &zldb, &beta, c, &ldc);
      for (i64 j = 0; j < s.n; ++j) {
        for (i64 i = 0; i < s.m; ++i) {
          const double sum = model_sum(sum_of(kn.cs, s.m, s.n, i, j), s.k, [&](i64 l) {
            return (ta ? a[l + i * lda] : a[i + l * lda]) * (tb ? b[j + l * ldb] : b[l + j * ldb]);
          });
          const double want = kn.b0 ? alpha * sum : beta * old[i + j * s.m] + alpha * sum;
          ASSERT_TRUE(same(c[i + j * s.m], want)) << where(kn, s.m, s.n, s.k, alpha, beta);
        }
      }
    }
  }
}

// The dispatcher: which kernel each letter pair, beta class and fixed
// size reaches, seen through the kernel's result on the same data (a
// wrong beta class shows as NaN from C, a wrong letter as other sums).
// m = k = 9 and 12 with beta 0: their fixed-size kernels, or in the
// earlier release (which has none) the general beta-0 kernel.
#if ZMT_PREV_RELEASE
const kernel_fn kNineB0 = zmt_blas_avx_dgemm_nocopy_anbn_b0;
const kernel_fn kTwelveB0 = zmt_blas_avx_dgemm_nocopy_anbn_b0;
#else
const kernel_fn kNineB0 = zmt_blas_avx_dgemm_nocopy_anbn_meq9_keq9_b0;
const kernel_fn kTwelveB0 = zmt_blas_avx_dgemm_nocopy_anbn_meq12_keq12_b0;
#endif

TEST(AvxNocopyDispatcher, ChoosesTheKernelOfTheLettersBetaAndSize) {
  AVX_OR_SKIP();
  struct Route {
    const char* ta;
    const char* tb;
    i64 m, k;
    double beta;
    kernel_fn want;
  };
  const double nz = -0.0;
  const Route routes[] = {
      {"n", "N", 7, 5, 2.5, zmt_blas_avx_dgemm_nocopy_anbn},
      {"N", "n", 7, 5, nz, zmt_blas_avx_dgemm_nocopy_anbn_b0},
      {"N", "c", 7, 5, 1.0, zmt_blas_avx_dgemm_nocopy_anbt},
      {"n", "X", 7, 5, 0.0, zmt_blas_avx_dgemm_nocopy_anbt_b0},
      {"c", "n", 7, 5, kNaN, zmt_blas_avx_dgemm_nocopy_atbn},
      {"X", "N", 7, 5, 0.0, zmt_blas_avx_dgemm_nocopy_atbn_b0},
      {"T", "t", 7, 5, 2.5, zmt_blas_avx_dgemm_nocopy_atbt},
      {"c", "X", 7, 5, nz, zmt_blas_avx_dgemm_nocopy_atbt_b0},
      {"N", "N", 6, 6, 2.5, zmt_blas_avx_dgemm_nocopy_anbn_meq6_keq6},
      {"N", "N", 6, 6, 0.0, zmt_blas_avx_dgemm_nocopy_anbn_meq6_keq6_b0},
      {"N", "N", 9, 9, 2.5, zmt_blas_avx_dgemm_nocopy_anbn},
      {"N", "N", 9, 9, 0.0, kNineB0},
      {"n", "n", 12, 12, 1.0, zmt_blas_avx_dgemm_nocopy_anbn},
      {"n", "n", 12, 12, nz, kTwelveB0},
      {"N", "N", 12, 9, 0.0, zmt_blas_avx_dgemm_nocopy_anbn_b0},
      {"N", "T", 6, 6, 0.0, zmt_blas_avx_dgemm_nocopy_anbt_b0},
      {"N", "T", 6, 6, 2.5, zmt_blas_avx_dgemm_nocopy_anbt},
  };
  for (const Route& r : routes) {
    const i64 n = 5;
    const i64 rows = std::max(r.m, r.k), lda = rows + 1, ldb = std::max(n, r.k) + 1;
    std::vector<double> a(static_cast<std::size_t>(lda * rows)), b(static_cast<std::size_t>(ldb * ldb));
    for (std::size_t x = 0; x < a.size(); ++x) a[x] = full_value(static_cast<i64>(x), 21);
    for (std::size_t x = 0; x < b.size(); ++x) b[x] = full_value(static_cast<i64>(x), 22);
    std::vector<double> c1(static_cast<std::size_t>(r.m * n));
    for (std::size_t x = 0; x < c1.size(); ++x) c1[x] = r.beta == 0.0 ? kNaN : full_value(static_cast<i64>(x), 23);
    std::vector<double> c2 = c1;
    const zmt_int m = r.m, nn = n, k = r.k, zlda = lda, zldb = ldb, ldc = r.m;
    const double alpha = 1.5;
    zmt_blas_avx_dgemm_nocopy(r.ta, r.tb, &m, &nn, &k, &alpha, a.data(), &zlda, b.data(), &zldb,
                              &r.beta, c1.data(), &ldc);
    r.want(r.ta, r.tb, &m, &nn, &k, &alpha, a.data(), &zlda, b.data(), &zldb, &r.beta, c2.data(),
           &ldc);
    for (std::size_t x = 0; x < c1.size(); ++x)
      ASSERT_TRUE(same(c1[x], c2[x])) << r.ta << r.tb << " m " << r.m << " k " << r.k
                                      << " beta " << r.beta << " element " << x;
    if (r.beta == 0.0) {
      for (double v : c1) ASSERT_FALSE(std::isnan(v)) << r.ta << r.tb << " m " << r.m;
    }
  }
}

}  // namespace
