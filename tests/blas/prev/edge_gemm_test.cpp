// The unpacked edge GEMM of the bdz path, zmt_blas_<set>_dgemm_pst_brc, in
// the six sets of the 64-bit earlier program (a row per set):
// - every set against the plain reference over the letter pairs and kinds
//   of beta, with the rows m .. ldc-1 of C left as they were;
// - the avx, sx3 and sx members bit for bit against a scalar model of their
//   summation orders (the eight-term runs and the single, pair and group
//   dot products), the sx member's peel with its reference array on a
//   16-byte boundary and 8 bytes past one;
// - TT with beta 0 in every set: alpha times the plain sum in increasing k
//   (fused in the avx2 and avx512_hc sets), across two column, k and row
//   blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/kernel_sets.h"
#include "support/page_end.h"
#include "support/spread_values.h"
#include "tests/blas/models/gemm_reference.h"

#if ZMT_BITS == 64

#define ZMT_TEST_DECLARE_PST_BRC(set)                                                           \
  extern "C" void zmt_blas_##set##_dgemm_pst_brc(                                               \
      const char*, const char*, const zmt_int*, const zmt_int*, const zmt_int*, const double*, \
      const double*, const zmt_int*, const double*, const zmt_int*, const double*, double*,    \
      const zmt_int*);
ZMT_TEST_DECLARE_PST_BRC(tx)
ZMT_TEST_DECLARE_PST_BRC(sx)
ZMT_TEST_DECLARE_PST_BRC(sx3)
ZMT_TEST_DECLARE_PST_BRC(avx)
ZMT_TEST_DECLARE_PST_BRC(avx2)
ZMT_TEST_DECLARE_PST_BRC(avx512_hc)
#undef ZMT_TEST_DECLARE_PST_BRC

namespace {

using gemm_reference::gemm_fn;
using zmt_test::same_bits;
using zmt_test::ksets::Needs;

struct Row {
  const char* set;
  gemm_fn f;
  Needs needs;
  int lanes;    // model: vector width (0: no order model)
  bool peel;    // model: 16-byte peeling
  bool fused;   // products of the TT beta-0 accumulation fused
};

const Row kRows[] = {
    {"tx", zmt_blas_tx_dgemm_pst_brc, Needs::sse2, 0, false, false},
    {"sx", zmt_blas_sx_dgemm_pst_brc, Needs::ssse3, 2, true, false},
    {"sx3", zmt_blas_sx3_dgemm_pst_brc, Needs::sse42, 2, false, false},
    {"avx", zmt_blas_avx_dgemm_pst_brc, Needs::avx, 4, false, false},
    {"avx2", zmt_blas_avx2_dgemm_pst_brc, Needs::avx2fma, 0, false, true},
    {"avx512_hc", zmt_blas_avx512_hc_dgemm_pst_brc, Needs::avx512fcd, 0, false, true},
};

#define RUNS_OR_SKIP(row)                                                        \
  do {                                                                           \
    if (!zmt_test::ksets::host_runs((row).needs))                                \
      GTEST_SKIP() << "this processor cannot run the " << (row).set << " set"; \
  } while (0)

class EdgeGemm : public ::testing::TestWithParam<Row> {};

std::string row_name(const ::testing::TestParamInfo<Row>& info) { return info.param.set; }
void PrintTo(const Row& r, std::ostream* os) { *os << r.set; }

TEST_P(EdgeGemm, MatchesReferenceAndKeepsRowsBelowM) {
  const Row& r = GetParam();
  RUNS_OR_SKIP(r);
  gemm_reference::check_gemm_shapes(r.f, {1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 32, 33}, {0, 1, 7, 19},
                                    {1, 3});
  if (HasFatalFailure()) return;
  gemm_reference::check_gemm_shapes(r.f, {132, 133, 134}, {9, 40}, {2});
  if (HasFatalFailure()) return;
  gemm_reference::check_gemm_alpha(r.f);
}

// n = 0 and m = 0 write nothing, whatever beta is.
TEST_P(EdgeGemm, EmptySizesWriteNothing) {
  const Row& r = GetParam();
  RUNS_OR_SKIP(r);
  const zmt_int sizes[][2] = {{0, 3}, {3, 0}, {-1, 2}, {2, -1}};
  for (const auto& letters : gemm_reference::kLetterPairs)
    for (const auto& mn : sizes) {
      gemm_reference::operand a(3, 4, gemm_reference::transposed(letters[0]), 1, 1);
      gemm_reference::operand b(4, 3, gemm_reference::transposed(letters[1]), 1, 2);
      gemm_reference::c_block c = gemm_reference::c_block::filled(3, 3, gemm_reference::kNaN);
      const std::vector<double> before = c.v;
      const zmt_int k = 4;
      const double alpha = 2.0, beta = 0.0;
      r.f(letters[0], letters[1], &mn[0], &mn[1], &k, &alpha, a.v.data(), &a.ld, b.v.data(),
          &b.ld, &beta, c.v.data(), &c.ld);
      for (std::size_t q = 0; q < before.size(); ++q)
        ASSERT_TRUE(same_bits(c.v[q], before[q])) << letters[0] << letters[1] << " m " << mn[0]
                                                  << " n " << mn[1];
    }
}

// A negative k acts as k = 0; A, B and C may each end right before an
// unreadable page: nothing past the last element of an operand is read.
TEST_P(EdgeGemm, NegativeDepthAndOperandsAtAPageEnd) {
  const Row& r = GetParam();
  RUNS_OR_SKIP(r);
  for (const auto& letters : gemm_reference::kLetterPairs)
    for (const double beta : {0.0, 1.0, 0.5}) {
      const bool ta = gemm_reference::transposed(letters[0]),
                 tb = gemm_reference::transposed(letters[1]);
      const zmt_int m = 7, n = 3, k = 9;
      gemm_reference::operand a(m, k, ta, 0, 21), b(k, n, tb, 0, 22);
      gemm_reference::c_block in(m, n, 23), out = in;
      // Each operand copied to the end of its own mapping.
      zmt_test::page_end pa(a.v.size()), pb(b.v.size()), pc(out.v.size());
      ASSERT_NE(pa.end(), nullptr);
      std::memcpy(pa.last(a.v.size()), a.v.data(), a.v.size() * sizeof(double));
      std::memcpy(pb.last(b.v.size()), b.v.data(), b.v.size() * sizeof(double));
      std::memcpy(pc.last(out.v.size()), out.v.data(), out.v.size() * sizeof(double));
      const double alpha = 0.75;
      r.f(letters[0], letters[1], &m, &n, &k, &alpha, pa.last(a.v.size()), &a.ld,
          pb.last(b.v.size()), &b.ld, &beta, pc.last(out.v.size()), &out.ld);
      std::memcpy(out.v.data(), pc.last(out.v.size()), out.v.size() * sizeof(double));
      gemm_reference::expect_product(alpha, a, b, beta, in, out,
                                     std::string(letters[0]) + letters[1] + " at a page end");
      if (HasFailure()) return;
      // k = -2 leaves beta*C + alpha*0 (NN, NT: beta*C).
      gemm_reference::c_block neg = in;
      const zmt_int kneg = -2;
      r.f(letters[0], letters[1], &m, &n, &kneg, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld,
          &beta, neg.v.data(), &neg.ld);
      gemm_reference::operand a0(m, 0, ta, 1, 1), b0(0, n, tb, 1, 1);
      gemm_reference::expect_product(alpha, a0, b0, beta, in, neg,
                                     std::string(letters[0]) + letters[1] + " k -2");
      if (HasFailure()) return;
    }
}

// TT with beta 0: C cleared, the products added into it in increasing k,
// then C times alpha; n = 126, k = 126, m = 129 spans two column blocks
// (125 and 1), two k blocks and two row blocks (128 and 1).
TEST_P(EdgeGemm, TransposedPairWithBetaZeroIsAlphaTimesTheSumInOrder) {
  const Row& r = GetParam();
  RUNS_OR_SKIP(r);
  for (const zmt_int k : {zmt_int{126}, zmt_int{0}}) {
    const zmt_int m = 129, n = 126;
    gemm_reference::operand a(m, k, true, 3, 5), b(k, n, true, 2, 6);
    gemm_reference::spread(a, 11);
    gemm_reference::spread(b, 12);
    gemm_reference::c_block c = gemm_reference::c_block::filled(m, n, gemm_reference::kNaN);
    const double alpha = -1.25, beta = 0.0;
    gemm_reference::pst(r.f, "T", "T", m, n, k, alpha, a, b, beta, c);
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int i = 0; i < m; ++i) {
        double s = 0.0;
        for (zmt_int l = 0; l < k; ++l)
          s = r.fused ? std::fma(a.at(i, l), b.at(l, j), s) : s + a.at(i, l) * b.at(l, j);
        ASSERT_TRUE(same_bits(c.at(i, j), s * alpha))
            << "k " << k << " (" << i << "," << j << ") got " << c.at(i, j) << " want "
            << s * alpha;
      }
    c.expect_guards_kept("TT beta 0");
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, EdgeGemm, ::testing::ValuesIn(kRows), row_name);

// ---------------------------------------------------------------------------
// Bit for bit against the summation orders of the avx, sx3 and sx members.

inline double ld8(const double* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void st8(double* p, double v) { std::memcpy(p, &v, sizeof v); }

// 0: on a 16-byte boundary, 1: 8 past one, -1: not a multiple of 8.
int phase16(const double* p) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  if (a & 7) return -1;
  return (a & 15) ? 1 : 0;
}

// A column-major matrix placed `shift` bytes past a 64-byte boundary.
struct Placed {
  std::vector<unsigned char> store;
  double* p;
  zmt_int rows, cols, ld;
  Placed(zmt_int r, zmt_int c, zmt_int ld_, int shift, int salt)
      : store(static_cast<std::size_t>(ld_ * (c > 0 ? c : 1)) * 8 + 128), rows(r), cols(c),
        ld(ld_) {
    auto base = reinterpret_cast<std::uintptr_t>(store.data());
    base = (base + 63) / 64 * 64 + static_cast<std::uintptr_t>(shift);
    p = reinterpret_cast<double*>(base);
    for (zmt_int j = 0; j < c; ++j)
      for (zmt_int i = 0; i < ld; ++i)
        st8(p + i + j * ld, i < r ? zmt_test::spread_value(i + j * r, salt) : -7.0);
  }
  double get(zmt_int i, zmt_int j) const { return ld8(p + i + j * ld); }
};

// The scalar model of the separately rounded members.
struct Model {
  int V;
  bool peel;

  // Whether a loop of `len` with vector step `step` on reference `ref`
  // peels its first element, or runs one element at a time.
  bool peels(const double* ref, zmt_int len, zmt_int step) const {
    return peel && phase16(ref) == 1 && len >= 1 + step;
  }
  bool plain(const double* ref, zmt_int len, zmt_int step) const {
    if (!peel) return false;
    const int ph = phase16(ref);
    return ph < 0 || (ph == 1 && len < 1 + step);
  }

  double lanes_sum(const std::vector<double>& v) const {
    return V == 2 ? v[0] + v[1] : (v[0] + v[2]) + (v[1] + v[3]);
  }

  // kind 1: L1; 2: L2 first row; 3: L2 second row; 4: L3.
  template <class X, class Y>
  double dot(int kind, X x, Y y, zmt_int k, const double* ref) const {
    const zmt_int step = kind == 1 ? V : 4 * V;
    if (plain(ref, k, step)) {
      double s = 0.0;
      for (zmt_int l = 0; l < k; ++l) s = s + x(l) * y(l);
      return s;
    }
    std::vector<std::vector<double>> acc(4, std::vector<double>(V, 0.0));
    zmt_int l = 0;
    if (peels(ref, k, step)) {
      acc[0][0] = x(0) * y(0);
      l = 1;
    }
    for (; l + step <= k; l += step) {
      const int vecs = kind == 1 ? 1 : 4;
      for (int u = 0; u < vecs; ++u) {
        const int to = kind == 1 ? 0 : kind == 2 ? u % 2 : kind == 3 ? 0 : u;
        for (int t = 0; t < V; ++t) acc[to][t] = acc[to][t] + x(l + u * V + t) * y(l + u * V + t);
      }
    }
    std::vector<double> lanes(V);
    for (int t = 0; t < V; ++t)
      lanes[t] = kind == 2   ? acc[0][t] + acc[1][t]
                 : kind == 4 ? (acc[0][t] + acc[1][t]) + (acc[2][t] + acc[3][t])
                             : acc[0][t];
    double s = lanes_sum(lanes);
    for (; l < k; ++l) s = s + x(l) * y(l);
    return s;
  }

  // C := alpha*op(A)*op(B) + beta*C on copies, in the member's order.
  void gemm(bool ta, bool tb, zmt_int m, zmt_int n, zmt_int k, double alpha, const Placed& a,
            const Placed& b, double beta, Placed& c) const {
    const auto opb = [&](zmt_int l, zmt_int j) { return tb ? b.get(j, l) : b.get(l, j); };
    if (!ta) {
      for (zmt_int j = 0; j < n; ++j)
        for (zmt_int i = 0; i < m; ++i) {
          double v = c.get(i, j);
          if (beta == 0.0) v = 0.0;
          else if (!(beta == 1.0)) v = v * beta;
          st8(c.p + i + j * c.ld, v);
        }
      const zmt_int k4 = k / 4 * 4;
      for (zmt_int j = 0; j < n; ++j) {
        const bool peeled = peels(c.p + j * c.ld, m, V);
        for (zmt_int i = 0; i < m; ++i) {
          double v = c.get(i, j);
          zmt_int l = 0;
          for (; l + 8 <= k4; l += 8) {
            double p[8];
            for (int t = 0; t < 8; ++t) p[t] = a.get(i, l + t) * (alpha * opb(l + t, j));
            if (peeled && i == 0) {
              v = (((v + p[0]) + p[1]) + p[2]) + p[3];
              v = v + (((p[4] + p[5]) + p[6]) + p[7]);
            } else {
              for (int t = 0; t < 8; ++t) v = v + p[t];
            }
          }
          for (; l < k4; ++l) v = v + a.get(i, l) * (alpha * opb(l, j));
          st8(c.p + i + j * c.ld, v);
        }
      }
      for (zmt_int j = 0; j < n; ++j)
        for (zmt_int i = 0; i < m; ++i) {
          double v = c.get(i, j);
          for (zmt_int l = k4; l < k; ++l) v = v + a.get(i, l) * (alpha * opb(l, j));
          st8(c.p + i + j * c.ld, v);
        }
      return;
    }
    const auto store = [&](zmt_int i, zmt_int j, double s) {
      st8(c.p + i + j * c.ld, beta == 0.0 ? alpha * s : beta * c.get(i, j) + alpha * s);
    };
    const auto x = [&](zmt_int i) { return [&, i](zmt_int l) { return a.get(l, i); }; };
    const auto y = [&](zmt_int j) { return [&, j](zmt_int l) { return opb(l, j); }; };
    if (!tb) {
      const zmt_int m4 = m / 4 * 4;
      for (zmt_int j = 0; j < n; ++j) {
        const double* ref = b.p + j * b.ld;
        for (zmt_int i = 0; i < m4; ++i) store(i, j, dot(1, x(i), y(j), k, ref));
        zmt_int i = m4;
        if (m - m4 >= 2) {
          store(i, j, dot(2, x(i), y(j), k, ref));
          store(i + 1, j, dot(3, x(i + 1), y(j), k, ref));
          i += 2;
        }
        if (i < m) store(i, j, dot(4, x(i), y(j), k, ref));
      }
      return;
    }
    for (zmt_int j = 0; j < n; ++j) {
      zmt_int i = 0;
      for (; i + 2 <= m; i += 2) {
        const double* ref = a.p + (i + 1) * a.ld;
        store(i, j, dot(2, x(i), y(j), k, ref));
        store(i + 1, j, dot(3, x(i + 1), y(j), k, ref));
      }
      if (i < m) store(i, j, dot(4, x(i), y(j), k, a.p + i * a.ld));
    }
  }
};

class EdgeGemmOrder : public ::testing::TestWithParam<Row> {};

// Each case in every placement: C (NN, NT), B (TN) or A (TT) on a 16-byte
// boundary, 8 bytes past one, and off the 8-byte grid; even and odd
// leading dimensions (an odd one alternates the phase of the columns).
void check_order(const Row& r, bool ta, bool tb, zmt_int m, zmt_int n, zmt_int k, double beta) {
  const Model model{r.lanes, r.peel};
  const double alpha = -0.6875;
  int salt = static_cast<int>(m * 1000 + n * 100 + k) + (ta ? 7 : 0) + (tb ? 13 : 0);
  for (const int shift : {0, 8, 4})
    for (const zmt_int pad : {zmt_int{2}, zmt_int{3}}) {
      ++salt;
      Placed a(ta ? k : m, ta ? m : k, (ta ? k : m) + pad, shift, salt);
      Placed b(tb ? n : k, tb ? k : n, (tb ? n : k) + pad, shift, salt + 1);
      Placed c(m, n, m + pad, shift, salt + 2);
      Placed want(m, n, m + pad, shift, salt + 2);  // same values at the same phase
      model.gemm(ta, tb, m, n, k, alpha, a, b, beta, want);
      const char* la = ta ? "T" : "N";
      const char* lb = tb ? "t" : "n";
      r.f(la, lb, &m, &n, &k, &alpha, a.p, &a.ld, b.p, &b.ld, &beta, c.p, &c.ld);
      for (zmt_int j = 0; j < n; ++j)
        for (zmt_int i = 0; i < c.ld; ++i)
          ASSERT_TRUE(same_bits(c.get(i, j), want.get(i, j)))
              << la << lb << " m " << m << " n " << n << " k " << k << " beta " << beta
              << " shift " << shift << " ld " << c.ld << " (" << i << "," << j << ") got "
              << c.get(i, j) << " want " << want.get(i, j);
    }
}

// Runs of eight, an odd group of four, the remainder pair and single, each
// element receiving its products in increasing k; the sx member's peeled
// first row takes the last four of a run as their own chain.
TEST_P(EdgeGemmOrder, ColumnUpdateSweeps) {
  const Row& r = GetParam();
  RUNS_OR_SKIP(r);
  for (const bool tb : {false, true})
    for (const zmt_int m : {1, 2, 3, 4, 7, 11, 17})
      for (const zmt_int k : {0, 1, 5, 7, 8, 12, 19, 24})
        for (const double beta : {0.0, 1.0, -0.5}) {
          check_order(r, false, tb, m, 3, k, beta);
          if (HasFatalFailure()) return;
        }
}

// TN: rows of the m4 part by the one-accumulator rule, the remainder pair
// (two accumulators for the first row, one for the second) and the last row
// (four accumulators) in a second pass; TT with beta other than 0: pairs
// and an odd last row. k around the thresholds V, 4V and, for the peel,
// 1 + V and 1 + 4V.
TEST_P(EdgeGemmOrder, DotProductRules) {
  const Row& r = GetParam();
  RUNS_OR_SKIP(r);
  for (const bool tb : {false, true})
    for (const zmt_int m : {1, 2, 3, 4, 5, 7, 11})
      for (const zmt_int k : {0, 1, 2, 3, 4, 5, 8, 9, 15, 16, 17, 18, 33, 40})
        for (const double beta : {1.0, -0.5}) {
          check_order(r, true, tb, m, 2, k, beta);
          if (HasFatalFailure()) return;
        }
  check_order(r, true, false, 11, 3, 40, 0.0);
}

const Row kOrderRows[] = {kRows[1], kRows[2], kRows[3]};
INSTANTIATE_TEST_SUITE_P(Sets, EdgeGemmOrder, ::testing::ValuesIn(kOrderRows), row_name);

}  // namespace

#endif  // ZMT_BITS == 64
