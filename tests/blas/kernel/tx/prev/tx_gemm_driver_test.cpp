// The tx set's GEMM worker and its unpacked routine (64-bit earlier
// program), called directly.
//
// Driver: bit for bit against a model that composes the inner kernels block
// by block (per element, the first k block is the last kf depth indices,
// summed from +0.0 with alpha*op(A) rounded first, then zero / scale / add
// by beta; every later block of kb indices is summed the same way and added
// to C), over a table that reaches every row of both kernel tables, the
// blocking edges and the small-problem and alpha-0 roads. A refused work
// buffer reports 1089 for "xdgemm" once and gives the unpacked routine's
// bits. Unpacked routine: the column updates' order, TT with beta 0 summed
// into C in increasing l and scaled last, and two names with one body.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "blas/kernel/tx/tx_driver.h"
#include "service/memory/memory.h"
#include "support/host_cpu.h"
#include "support/no_memory.h"
#include "support/spread_values.h"
#include "tests/blas/models/vendor_gemm_problem.h"

extern "C" void zmt_blas_tx_xdgemm(const char* transa, const char* transb, const zmt_int* m,
                                   const zmt_int* n, const zmt_int* k, const double* alpha,
                                   const double* a, const zmt_int* lda, const double* b,
                                   const zmt_int* ldb, const double* beta, double* c,
                                   const zmt_int* ldc, zmt_strlen, zmt_strlen);
extern "C" void zmt_blas_tx_dgemm_mscale(const zmt_int* m, const zmt_int* n, const double* beta,
                                         double* c, const zmt_int* ldc);
extern "C" int zmt_blas_tx_dgemm_api_support(void);

namespace {

using i64 = zmt_int;

#define TX_NEEDS_SSE3() \
  if (!zmt_test::host_cpu().sse3) GTEST_SKIP() << "this processor lacks SSE3"

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}
bool same_value(double got, double want) {
  return bits(got) == bits(want) || (std::isnan(got) && std::isnan(want));
}

struct Problem {
  char ta, tb;
  i64 m, n, k, lda, ldb, ldc;
  double alpha, beta;
  std::vector<double> a, b, c0;

  Problem(char ta_, char tb_, i64 m_, i64 n_, i64 k_, double alpha_, double beta_,
          unsigned seed = 3)
      : ta(ta_), tb(tb_), m(m_), n(n_), k(k_), alpha(alpha_), beta(beta_) {
    const i64 kk = std::max<i64>(k, 1);
    lda = (at() ? kk : m) + 1;
    ldb = (bt() ? n : kk) + 3;
    ldc = m + 2;
    a = zmt_test::spread_values(static_cast<std::size_t>(lda * (at() ? m : kk)), seed);
    b = zmt_test::spread_values(static_cast<std::size_t>(ldb * (bt() ? kk : n)), seed + 1);
    c0 = zmt_test::spread_values(static_cast<std::size_t>(ldc * n), seed + 2);
  }
  bool at() const { return (ta & 0xDF) != 'N'; }
  bool bt() const { return (tb & 0xDF) != 'N'; }
  double A(i64 i, i64 l) const { return at() ? a[l + i * lda] : a[i + l * lda]; }
  double B(i64 l, i64 j) const { return bt() ? b[j + l * ldb] : b[l + j * ldb]; }

  void run(std::vector<double>& c) const {
    zmt_blas_tx_xdgemm(&ta, &tb, &m, &n, &k, &alpha, a.data(), &lda, b.data(), &ldb, &beta,
                       c.data(), &ldc, 1, 1);
  }
  void pst(std::vector<double>& c) const {
    zmt_blas_tx_dgemm_pst(&ta, &tb, &m, &n, &k, &alpha, a.data(), &lda, b.data(), &ldb, &beta,
                          c.data(), &ldc);
  }

  // The blocked road, element by element.
  std::vector<double> blocked_model() const {
    std::vector<double> c = c0;
    const i64 kb = (k >= 113 && k <= 224) ? std::max<i64>(4, (k / 2) & ~i64{3}) : 112;
    const i64 kf = k % kb == 0 ? kb : k % kb;
    const auto block = [&](i64 i, i64 j, i64 l0, i64 l1) {
      double s = +0.0;
      for (i64 l = l0; l < l1; ++l) s = s + (alpha * A(i, l)) * B(l, j);
      return s;
    };
    for (i64 j = 0; j < n; ++j)
      for (i64 i = 0; i < m; ++i) {
        double& cij = c[i + j * ldc];
        const double p = block(i, j, k - kf, k);
        if (beta == 1.0) cij = p + cij;
        else if (beta == 0.0) cij = p;
        else cij = p + beta * cij;
        for (i64 l0 = 0; l0 < k - kf; l0 += kb) cij = block(i, j, l0, l0 + kb) + cij;
      }
    return c;
  }

  std::string name() const {
    return std::string(1, ta) + tb + " m=" + std::to_string(m) + " n=" + std::to_string(n) +
           " k=" + std::to_string(k) + " alpha=" + std::to_string(alpha) +
           " beta=" + std::to_string(beta);
  }
};

void expect_same(const std::vector<double>& got, const std::vector<double>& want,
                 const std::string& what) {
  ASSERT_EQ(got.size(), want.size());
  std::size_t bad = 0;
  for (std::size_t e = 0; e < got.size(); ++e)
    if (!same_value(got[e], want[e]) && bad++ < 3)
      ADD_FAILURE() << what << ": element " << e << " is " << got[e] << ", expected " << want[e];
  EXPECT_EQ(bad, 0u) << what;
}

// Cases that reach every row of both kernel tables: B packed (transposed,
// or m + n + k > 384) or read in place; beta 1, 0, other; m and n multiples
// of 4 or not; one k block, a short first block, halved kb, full later
// blocks.
TEST(TxGemmDriver, BlockedRoadMatchesTheKernelComposition) {
  TX_NEEDS_SSE3();
  struct Case {
    char ta, tb;
    i64 m, n, k;
  };
  const Case shapes[] = {
      {'N', 'N', 40, 36, 112},   // in place, general_bn
      {'N', 'N', 41, 37, 100},   // in place, one short block
      {'T', 'N', 45, 30, 150},   // in place, kb 72: blocks 6, 72, 72
      {'N', 'N', 33, 27, 224},   // in place, later block on inner_bn
      {'N', 'N', 29, 31, 225},   // in place, first block one index, later general_bn
      {'N', 'N', 20, 20, 113},   // in place, kb 56: blocks 1, 56, 56
      {'N', 'T', 44, 36, 112},   // packed, notails
      {'T', 'T', 43, 37, 112},   // packed, general with tails
      {'N', 'T', 48, 52, 225},   // packed, notails on later blocks
      {'N', 'C', 47, 50, 230},   // packed, general on later blocks
      {'T', 't', 36, 40, 150},   // packed, halved kb, inner for later blocks
      {'N', 'N', 200, 100, 84},  // 384: in place
      {'N', 'N', 200, 100, 85},  // 385: packed
      {'N', 'T', 3, 3, 3},       // one 3x3 block, depth padded to 4
      {'n', 'n', 3, 3, 3},       // depth 3 unpadded, in place
  };
  for (const Case& s : shapes)
    for (double beta : {1.0, 0.0, -0.7, kNaN}) {
      Problem p(s.ta, s.tb, s.m, s.n, s.k, 1.3, beta);
      if (beta == 0.0) std::fill(p.c0.begin(), p.c0.end(), kNaN);
      std::vector<double> c = p.c0;
      p.run(c);
      expect_same(c, p.blocked_model(), p.name());
    }
}

// The m and n block rules (m + n at 9999 and 10000 with k <= 224, min(k, kb)
// at 16/17 and 64/65) change the blocking, never the result.
TEST(TxGemmDriver, BlockRulesDoNotChangeTheResult) {
  TX_NEEDS_SSE3();
  for (i64 k : {16, 17, 64, 65})
    for (i64 m : {9995, 9996}) {
      Problem p('N', 'T', m, 4, k, -0.9, 0.6);
      std::vector<double> c = p.c0;
      p.run(c);
      expect_same(c, p.blocked_model(), p.name());
    }
  Problem wide('T', 'N', 5, 9995, 40, 1.1, 1.0);
  std::vector<double> c = wide.c0;
  wide.run(c);
  expect_same(c, wide.blocked_model(), wide.name());
}

TEST(TxGemmDriver, TrivialAndThinShapes) {
  TX_NEEDS_SSE3();
  // m or n not positive: C untouched, whatever alpha, beta and k.
  for (i64 mn : {0, -2}) {
    Problem p('N', 'N', 4, 4, 5, 1.0, 0.0);
    std::vector<double> c = p.c0;
    const i64 m = mn;
    zmt_blas_tx_xdgemm("N", "N", &m, &p.n, &p.k, &p.alpha, p.a.data(), &p.lda, p.b.data(), &p.ldb,
                       &p.beta, c.data(), &p.ldc, 1, 1);
    zmt_blas_tx_xdgemm("N", "N", &p.m, &m, &p.k, &p.alpha, p.a.data(), &p.lda, p.b.data(), &p.ldb,
                       &p.beta, c.data(), &p.ldc, 1, 1);
    expect_same(c, p.c0, "empty shape");
  }
  // alpha 0: beta 0 clears NaN, beta 1 leaves C (A and B unread: NaN there),
  // a NaN beta scales.
  for (double beta : {0.0, 1.0, kNaN, -2.5}) {
    Problem p('N', 'N', 9, 7, 5, 0.0, beta);
    std::fill(p.a.begin(), p.a.end(), kNaN);
    std::fill(p.b.begin(), p.b.end(), kNaN);
    p.c0[3] = kNaN;
    p.c0[4] = std::numeric_limits<double>::infinity();
    std::vector<double> c = p.c0, want = p.c0;
    for (i64 j = 0; j < p.n; ++j)
      for (i64 i = 0; i < p.m; ++i) {
        double& w = want[i + j * p.ldc];
        w = beta == 0.0 ? 0.0 : beta == 1.0 ? w : w * beta;
      }
    p.run(c);
    expect_same(c, want, "alpha 0, " + p.name());
  }
  // m, n or k below 3 (k 0 and negative included): the unpacked routine's
  // bits.
  struct Thin {
    char ta, tb;
    i64 m, n, k;
  };
  for (const Thin& s : {Thin{'N', 'N', 2, 9, 30}, Thin{'T', 'N', 9, 1, 30}, Thin{'N', 'T', 9, 9, 2},
                        Thin{'T', 'T', 7, 5, 0}, Thin{'N', 'N', 7, 5, -3}})
    for (double beta : {0.0, 1.0, 0.3}) {
      Problem p(s.ta, s.tb, s.m, s.n, s.k, 0.8, beta);
      std::vector<double> c = p.c0, want = p.c0;
      p.run(c);
      p.pst(want);
      expect_same(c, want, "thin " + p.name());
    }
}

TEST(TxGemmDriver, RefusedBufferReportsOnceAndGivesTheUnpackedResult) {
  TX_NEEDS_SSE3();
  Problem p('T', 'N', 37, 23, 150, 1.5, -0.5);
  std::vector<double> want = p.c0;
  p.pst(want);
  std::vector<double> c = p.c0;
  {
    vendor_test::ReportRecorder reports;
    zmt_test::NoMemory none;
    ASSERT_EQ(zmt_serv_allocate(1024, 128), nullptr) << "allocation failure not in effect";
    p.run(c);
    EXPECT_EQ(reports.seen(), std::vector<std::string>{"xdgemm 1089"});
  }
  expect_same(c, want, "no work buffer");
}

// ---- unpacked GEMM -----------------------------------------------------------

// NN and NT: per element C := beta-step, then + t_l*A(i, l) in increasing l
// with t_l = alpha*op(B)(l, j), for every k and every column phase; the two
// names give the same bits.
TEST(TxGemmPst, ColumnUpdatesInIncreasingDepth) {
  TX_NEEDS_SSE3();
  for (char tb : {'N', 'T'})
    for (i64 k : {0, 4, 5, 6, 7, 8, 12, 19})
      for (i64 m : {2, 7, 16})
        for (double beta : {0.0, 1.0, -1.25}) {
          Problem p('N', tb, m, 5, k, 0.7, beta);
          // Shift C by one double so its columns start 8 past a 16-byte
          // boundary as often as on one.
          for (int shift = 0; shift < 2; ++shift) {
            std::vector<double> buf(p.c0.size() + 1);
            std::copy(p.c0.begin(), p.c0.end(), buf.begin() + shift);
            double* c = buf.data() + shift;
            zmt_blas_tx_dgemm_pst("N", &tb, &p.m, &p.n, &p.k, &p.alpha, p.a.data(), &p.lda,
                                  p.b.data(), &p.ldb, &p.beta, c, &p.ldc);
            std::vector<double> want = p.c0;
            for (i64 j = 0; j < p.n; ++j)
              for (i64 i = 0; i < p.m; ++i) {
                double& w = want[i + j * p.ldc];
                w = beta == 0.0 ? 0.0 : beta == 1.0 ? w : w * beta;
                for (i64 l = 0; l < k; ++l) w = w + p.A(i, l) * (p.alpha * p.B(l, j));
              }
            expect_same(std::vector<double>(c, c + p.c0.size()), want, p.name());
          }
        }
}

// TT with beta 0: C cleared, every product added to it in increasing l
// (across the 125 x 125 x 128 blocks), then multiplied by alpha; NaN in C
// never shows.
TEST(TxGemmPst, TransposedBothWithBetaZeroSumsIntoCThenScales) {
  TX_NEEDS_SSE3();
  Problem p('T', 'T', 129, 126, 250, -1.7, 0.0);
  std::fill(p.c0.begin(), p.c0.end(), kNaN);
  std::vector<double> c = p.c0, brc = p.c0;
  p.pst(c);
  zmt_blas_tx_dgemm_pst_brc(&p.ta, &p.tb, &p.m, &p.n, &p.k, &p.alpha, p.a.data(), &p.lda,
                            p.b.data(), &p.ldb, &p.beta, brc.data(), &p.ldc);
  std::vector<double> want = p.c0;
  for (i64 j = 0; j < p.n; ++j)
    for (i64 i = 0; i < p.m; ++i) {
      double s = +0.0;
      for (i64 l = 0; l < p.k; ++l) s = s + p.A(i, l) * p.B(l, j);
      want[i + j * p.ldc] = s * p.alpha;
    }
  expect_same(c, want, "TT beta 0");
  expect_same(brc, c, "the second name");
  // k = 0: 0*alpha everywhere.
  Problem z('T', 'T', 5, 3, 0, -2.0, 0.0);
  std::vector<double> cz = z.c0;
  z.pst(cz);
  for (i64 j = 0; j < 3; ++j)
    for (i64 i = 0; i < 5; ++i) EXPECT_EQ(bits(cz[i + j * z.ldc]), bits(-0.0));
}

// The set's other GEMM answers: the generic layer runs xdgemm per thread;
// the scaling pass clears for beta 0 and multiplies otherwise.
TEST(TxGemmEntries, ApiSupportAndScaling) {
  TX_NEEDS_SSE3();
  EXPECT_EQ(zmt_blas_tx_dgemm_api_support(), 0);
  for (double beta : {0.0, kNaN, 3.0}) {
    std::vector<double> c = zmt_test::spread_values(7 * 5, 9), want = c;
    c[2] = kNaN;
    want[2] = kNaN;
    const i64 m = 5, n = 5, ldc = 7;
    zmt_blas_tx_dgemm_mscale(&m, &n, &beta, c.data(), &ldc);
    for (i64 j = 0; j < n; ++j)
      for (i64 i = 0; i < m; ++i) {
        double& w = want[i + j * ldc];
        w = beta == 0.0 ? 0.0 : w * beta;
      }
    expect_same(c, want, "mscale");
  }
}

}  // namespace
