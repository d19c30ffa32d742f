// The earlier 32-bit program's CPU types 5 and 6, which bind the sx3 and
// avx sets: the stubs take each set's members, and the BLAS entries over
// them agree with plain references: DGEMM over small and odd shapes with
// every letter pair and kind of beta (and with its work blocks refused:
// the avx driver reports the refusal as "xgemm", the sx3 one stays silent,
// both still compute), DTRSM in every letter case around the four-row
// design's panels and blocks, DGEMV, DTRSV, DSCAL, IDAMAX and DSWAP. Shapes
// stay short: the program runs under the emulator. The 64-bit earlier
// program binds these sets to types 3 and 4 (tests/blas/kernel/sx3,
// tests/blas/kernel/avx).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#if ZMT_BITS == 32
#include "blas/blas.h"
#include "blas/dispatch/dispatch_internal.h"
#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/common/kset_interface.h"
#include "blas/kernel/sx3/sx3_gemm.h"
#include "service/cpu/cpu_detect.h"
#include "service/messages/error_handler.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/no_memory.h"
#include "tests/blas/models/gemm_reference.h"
#include "tests/service/cpu_detect_test.h"

ZMT_KSET_DECLARE_SET(sx3)
ZMT_KSET_DECLARE_SET(avx)

namespace {

using gemm_reference::c_block;
using gemm_reference::expect_product;
using gemm_reference::operand;
using gemm_reference::transposed;
using zmt_test::hashed_value;
using idx = zmt_int;

// One CPU type and the members its stubs must take.
struct Bound {
  const char* type;
  const char* set;
  ZMT_KSET_FN_T(xdgemm) * xdgemm;
  ZMT_KSET_FN_T(xdtrsm) * xdtrsm;
  ZMT_KSET_FN_T(xdgemv) * xdgemv;
  ZMT_KSET_FN_T(xdtrsv) * xdtrsv;
  ZMT_KSET_FN_T(dscal) * dscal;
  ZMT_KSET_FN_T(idamax) * idamax;
  ZMT_KSET_FN_T(xdswap) * xdswap;
  const char* refusal_name;  // what a refused GEMM work block is reported as
};
const Bound kBound[] = {
    {"5", "sx3", zmt_blas_sx3_xdgemm, zmt_blas_sx3_xdtrsm, zmt_blas_sx3_xdgemv,
     zmt_blas_sx3_xdtrsv, zmt_blas_sx3_dscal, zmt_blas_sx3_idamax, zmt_blas_sx3_xdswap, nullptr},
    {"6", "avx", zmt_blas_avx_xdgemm, zmt_blas_avx_xdtrsm, zmt_blas_avx_xdgemv,
     zmt_blas_avx_xdtrsv, zmt_blas_avx_dscal, zmt_blas_avx_idamax, zmt_blas_avx_xdswap, "xgemm"},
};

std::vector<std::pair<std::string, int>> g_reports;

class Earlier32Entries : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    const auto& cpu = zmt_test::host_cpu();
    if (!(bound().set[0] == 's' ? cpu.sse42 : cpu.avx))
      GTEST_SKIP() << "the " << bound().set << " set needs "
                   << (bound().set[0] == 's' ? "SSE4.2" : "AVX")
                   << ", which this processor (or emulator) does not offer";
    setenv("ZMT_DEBUG_CPU_TYPE", bound().type, 1);
    zmt_cpu_test::reset_processor_services();
    zmt_dispatch::reset_all();
    g_reports.clear();
    old_handler_ = zmt_serv_set_xerbla([](const char* name, const std::int32_t* code, int len) {
      g_reports.emplace_back(std::string(name, static_cast<std::size_t>(len)), *code);
    });
  }
  void TearDown() override {
    if (::testing::Test::IsSkipped()) return;
    zmt_serv_set_xerbla(old_handler_);
    unsetenv("ZMT_DEBUG_CPU_TYPE");
    zmt_cpu_test::reset_processor_services();
    zmt_dispatch::reset_all();
  }
  static const Bound& bound() { return kBound[GetParam()]; }

 private:
  zmt_xerbla_fn old_handler_ = nullptr;
};

TEST_P(Earlier32Entries, TheTypeBindsTheSet) {
  ASSERT_EQ(zmt_serv_cpu_detect(), std::atoi(bound().type));
  // With A = 2I the chain A·X, A⁻¹·Y (two columns each, so neither goes to
  // the vector routines), Aᵀ·x, A⁻¹·y, 1·y ends at x, whose values the swap
  // then leaves in y.
  const idx n = 4, two = 2, one = 1;
  double a[16], x[8] = {1, -7, 2, 7, 1, -7, 2, 7}, y[8] = {};
  for (int i = 0; i < 16; ++i) a[i] = i % 5 == 0 ? 2.0 : 0.0;
  const double alpha = 1.0, beta = 0.0;
  zmt_blas_dgemm("N", "N", &n, &two, &n, &alpha, a, &n, x, &n, &beta, y, &n);
  zmt_blas_dtrsm("L", "U", "N", "N", &n, &two, &alpha, a, &n, y, &n);
  zmt_blas_dgemv("T", &n, &n, &alpha, a, &n, y, &one, &beta, y + 4, &one);
  zmt_blas_dtrsv("L", "N", "N", &n, a, &n, y + 4, &one);
  zmt_blas_dscal(&n, &alpha, y + 4, &one);
  EXPECT_EQ(zmt_blas_idamax(&n, x, &one), 2);
  zmt_blas_xdswap(&n, x + 4, &one, y, &one);
  EXPECT_EQ(zmt_dispatch::slot_xdgemm.load(), bound().xdgemm);
  EXPECT_EQ(zmt_dispatch::slot_xdtrsm.load(), bound().xdtrsm);
  EXPECT_EQ(zmt_dispatch::slot_xdgemv.load(), bound().xdgemv);
  EXPECT_EQ(zmt_dispatch::slot_xdtrsv.load(), bound().xdtrsv);
  EXPECT_EQ(zmt_dispatch::slot_dscal.load(), bound().dscal);
  EXPECT_EQ(zmt_dispatch::slot_idamax.load(), bound().idamax);
  EXPECT_EQ(zmt_dispatch::slot_xdswap.load(), bound().xdswap);
  const double want[4] = {1, -7, 2, 7};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(y[i], want[i]) << "swapped in, " << i;
    EXPECT_EQ(y[4 + i], want[i]) << "the chain, " << i;
  }
}

// Shapes below the descriptors' unrolls and minima (1 to 5, 9), each letter
// pair, beta 0 over NaN and infinities, -0, 1, -0.5 and NaN; then the
// depth and row blocks (257 rows, 257 deep; one 1025-row product).
TEST_P(Earlier32Entries, DgemmAgreesWithTheReference) {
  const zmt_test::FixedThreads one(1);
  const std::vector<idx> small = {1, 2, 3, 4, 5, 9};
  gemm_reference::check_gemm_shapes(zmt_blas_dgemm, small, {1, 4, 5, 9}, small);
  gemm_reference::check_gemm_shapes(zmt_blas_dgemm, {257}, {9}, {7});
  gemm_reference::check_gemm_shapes(zmt_blas_dgemm, {9}, {257}, {6});
  for (int t : {1, 2}) {
    const zmt_test::FixedThreads threads(t);
    const idx m = 1025, n = 9, k = 33;
    operand a(m, k, false, 1, 7), b(k, n, true, 2, 8);
    c_block in(m, n, 9);
    in.at(m - 1, n - 1) = zmt_test::kNaN;
    c_block out = in;
    const double alpha = -0.75, beta = 0.0;
    zmt_blas_dgemm("N", "T", &m, &n, &k, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld, &beta,
                   out.v.data(), &out.ld);
    expect_product(alpha, a, b, beta, in, out, "1025 x 9 x 33, threads " + std::to_string(t));
  }
  EXPECT_TRUE(g_reports.empty());
}

// Without its work blocks the set's GEMM still computes every product
// (unpacked), and the avx set reports each refusal as "xgemm" (1089).
TEST_P(Earlier32Entries, DgemmWithoutWorkBlocks) {
  const zmt_test::FixedThreads one(1);
  const idx m = 37, n = 29, k = 23;
  for (const auto& t : gemm_reference::kLetterPairs) {
    operand a(m, k, transposed(t[0]), 1, 11), b(k, n, transposed(t[1]), 2, 12);
    c_block in(m, n, 13);
    c_block out = in;
    const double alpha = 1.25, beta = -0.5;
    g_reports.clear();
    {
      zmt_test::NoMemory none;
      zmt_blas_dgemm(t[0], t[1], &m, &n, &k, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld, &beta,
                     out.v.data(), &out.ld);
    }
    expect_product(alpha, a, b, beta, in, out, std::string("no blocks ") + t[0] + t[1]);
    if (bound().refusal_name == nullptr) {
      EXPECT_TRUE(g_reports.empty()) << t[0] << t[1];
    } else {
      ASSERT_EQ(g_reports.size(), 1u) << t[0] << t[1];
      EXPECT_EQ(g_reports[0].first, bound().refusal_name);
      EXPECT_EQ(g_reports[0].second, 1089);
    }
  }
}

// A triangle with a diagonal in [2, 3) and the rest scaled by the order.
std::vector<double> triangle(idx order, idx lda) {
  std::vector<double> a(static_cast<std::size_t>(lda * order));
  for (idx j = 0; j < order; ++j)
    for (idx i = 0; i < lda; ++i) {
      const double v = hashed_value(i + 3 * j, 21);
      a[static_cast<std::size_t>(i + j * lda)] =
          i == j ? 2.0 + std::fabs(v) : v / static_cast<double>(order);
    }
  return a;
}

// op(A) X = alpha B (or X op(A) = alpha B) through zmt_blas_dtrsm; the
// residual against B.
void check_trsm(const zmt_test::trsm_case& tc, idx m, idx n, const std::string& what) {
  const idx order = tc.left ? m : n, lda = order + 1, ldb = m + 2;
  const std::vector<double> a = triangle(order, lda);
  std::vector<double> b(static_cast<std::size_t>(ldb * n));
  for (std::size_t e = 0; e < b.size(); ++e) b[e] = hashed_value(static_cast<idx>(e), 22);
  std::vector<double> x = b;
  const double alpha = -1.5;
  zmt_blas_dtrsm(tc.side(), tc.uplo(), tc.trans(), tc.diag(), &m, &n, &alpha, a.data(), &lda,
                 x.data(), &ldb);
  const auto opa = [&](idx i, idx j) {
    if (!tc.notrans) std::swap(i, j);
    if (tc.upper ? i > j : i < j) return 0.0;
    if (i == j && !tc.nonunit) return 1.0;
    return a[static_cast<std::size_t>(i + j * lda)];
  };
  const auto X = [&](idx i, idx j) { return static_cast<long double>(x[static_cast<std::size_t>(i + j * ldb)]); };
  for (idx j = 0; j < n; ++j)
    for (idx i = 0; i < m; ++i) {
      long double s = 0;
      if (tc.left)
        for (idx q = 0; q < m; ++q) s += opa(i, q) * X(q, j);
      else
        for (idx q = 0; q < n; ++q) s += X(i, q) * opa(q, j);
      ASSERT_NEAR(static_cast<double>(s), alpha * b[static_cast<std::size_t>(i + j * ldb)], 1e-12)
          << what << " (" << i << "," << j << ")";
    }
}

// Every letter case: left orders around the four-row steps and the
// recursive blocks (3, 4, 33, 70 rows), right ones across 64 columns; then
// the LU's case (left, lower, unit) past a 256-row block on two threads.
TEST_P(Earlier32Entries, DtrsmSolvesEveryCase) {
  for (int t : {1, 2}) {
    const zmt_test::FixedThreads threads(t);
    for (int c = 0; c < 16; ++c) {
      const zmt_test::trsm_case tc{(c & 8) != 0, (c & 4) != 0, (c & 2) != 0, (c & 1) != 0};
      const std::pair<idx, idx> dims[] = {{3, 5}, {4, 2}, {33, 7}, {70, 3}, {6, 65}};
      for (const auto& d : dims) {
        check_trsm(tc, d.first, d.second,
                   tc.name() + " m" + std::to_string(d.first) + " n" + std::to_string(d.second) +
                       " threads " + std::to_string(t));
        if (HasFailure()) return;
      }
    }
  }
  const zmt_test::FixedThreads two(2);
  check_trsm({true, false, true, false}, 300, 9, "LLNU 300 x 9");
}

TEST_P(Earlier32Entries, VectorEntriesAgreeWithTheReference) {
  const idx m = 45, n = 38, lda = 47, one = 1, two = 2, minus = -1;
  std::vector<double> a(static_cast<std::size_t>(lda * n)), x(2 * m), y(2 * m);
  for (std::size_t e = 0; e < a.size(); ++e) a[e] = hashed_value(static_cast<idx>(e), 31);
  for (std::size_t e = 0; e < x.size(); ++e) x[e] = hashed_value(static_cast<idx>(e), 32);
  for (std::size_t e = 0; e < y.size(); ++e) y[e] = hashed_value(static_cast<idx>(e), 33);
  for (const char* tr : {"N", "T"}) {
    // y := 0.5 op(A) x + 2 y, x strided by 2 and y walked backwards.
    const bool t = *tr == 'T';
    const idx ly = t ? n : m, lx = t ? m : n;
    std::vector<double> yy = y;
    const double alpha = 0.5, beta = 2.0;
    zmt_blas_dgemv(tr, &m, &n, &alpha, a.data(), &lda, x.data(), &two, &beta, yy.data(), &minus);
    for (idx r = 0; r < ly; ++r) {
      long double s = 0;
      for (idx q = 0; q < lx; ++q)
        s += static_cast<long double>(a[static_cast<std::size_t>(t ? q + r * lda : r + q * lda)]) *
             x[static_cast<std::size_t>(2 * q)];
      const std::size_t at = static_cast<std::size_t>(ly - 1 - r);
      EXPECT_NEAR(yy[at], static_cast<double>(alpha * s + beta * y[at]), 1e-13) << tr << " " << r;
    }
  }
  // DTRSV in every case, unit stride and -2.
  const std::vector<double> tri = triangle(n, lda);
  for (int c = 0; c < 8; ++c)
    for (idx inc : {one, idx{-2}}) {
      const bool upper = c & 4, notrans = c & 2, nonunit = c & 1;
      const idx span = (n - 1) * std::abs(inc) + 1;
      std::vector<double> v(x.begin(), x.begin() + span);
      zmt_blas_dtrsv(upper ? "U" : "L", notrans ? "N" : "T", nonunit ? "N" : "U", &n, tri.data(),
                     &lda, v.data(), &inc);
      const auto at = [&](idx k) { return static_cast<std::size_t>(inc > 0 ? k * inc : (k - (n - 1)) * inc); };
      for (idx i = 0; i < n; ++i) {
        long double s = 0;
        for (idx q = 0; q < n; ++q) {
          const idx r = notrans ? i : q, col = notrans ? q : i;
          if (upper ? r > col : r < col) continue;
          const double aij = r == col && !nonunit ? 1.0 : tri[static_cast<std::size_t>(r + col * lda)];
          s += static_cast<long double>(aij) * v[at(q)];
        }
        ASSERT_NEAR(static_cast<double>(s), x[at(i)], 1e-12) << "dtrsv case " << c << " inc " << inc << " row " << i;
      }
    }
  // DSCAL with strides 1 and 2, IDAMAX's ties and strides, DSWAP with both
  // strides -1.
  std::vector<double> s = x, s0 = x;
  const double q = -0.375;
  const idx n17 = 17;
  zmt_blas_dscal(&m, &q, s.data(), &one);
  for (idx i = 0; i < m; ++i) ASSERT_EQ(s[static_cast<std::size_t>(i)], q * s0[static_cast<std::size_t>(i)]) << i;
  s = s0;
  zmt_blas_dscal(&n17, &q, s.data(), &two);
  for (idx i = 0; i < 2 * m; ++i)
    ASSERT_EQ(s[static_cast<std::size_t>(i)], i % 2 == 0 && i < 34 ? q * s0[static_cast<std::size_t>(i)] : s0[static_cast<std::size_t>(i)]) << i;
  const double ties[4] = {3, -5, 5, 1};
  const idx four = 4, zero = 0;
  EXPECT_EQ(zmt_blas_idamax(&four, ties, &one), 2);
  EXPECT_EQ(zmt_blas_idamax(&four, ties, &zero), 0);
  // The first of two largest magnitudes wins; with stride 2 only the even
  // elements count.
  std::vector<double> big = x;
  big[40] = -9.0, big[81] = 9.0;
  const idx n90 = 90;
  EXPECT_EQ(zmt_blas_idamax(&n90, big.data(), &one), 41);
  EXPECT_EQ(zmt_blas_idamax(&m, big.data(), &two), 21);
  std::vector<double> u = x, w = y;
  zmt_blas_xdswap(&m, u.data(), &minus, w.data(), &minus);
  for (idx i = 0; i < m; ++i) {
    ASSERT_EQ(u[static_cast<std::size_t>(i)], y[static_cast<std::size_t>(i)]);
    ASSERT_EQ(w[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(i)]);
  }
}

// Rows per block by the third cache level as this program's cache query
// reports it (in 32-bit words); the depth and column blocks beside it.
// Both sets size their blocks alike.
using Earlier32Blocks = zmt_cpu_test::ProcessorTest;

TEST_F(Earlier32Blocks, RowsFollowTheThirdLevel) {
  if (!zmt_test::host_cpu().avx)
    GTEST_SKIP() << "the avx set's descriptor routines need AVX, which this processor lacks";
  using zmt_cpu_test::Cpu;
  auto leaf4 = [](Cpu c, std::uint32_t sub, std::uint32_t type, std::uint32_t level,
                  std::uint32_t sets) {
    // 16 ways of 64-byte lines: sets * 1 KiB
    return c.cache(sub, type | (level << 5), (15u << 22) | 63u, sets - 1);
  };
  const Cpu base = zmt_cpu_test::sse4_2();
  const Cpu two = leaf4(leaf4(base, 0, 1, 1, 32), 1, 3, 2, 1024);
  const struct {
    const char* what;
    Cpu cpu;
    idx mb;
  } cases[] = {
      {"two levels", two, 384},
      {"4 MiB third level", leaf4(two, 2, 3, 3, 4096), 384},
      // One way, one partition, 5-byte lines in 838861 sets: 4 MiB + 1.
      {"4 MiB + 1 third level", Cpu(two).cache(2, 3 | (3u << 5), 4u, 838860u), 640},
      {"8 MiB third level", leaf4(two, 2, 3, 3, 8192), 640},
      {"no data cache", Cpu(base).with_max_leaf(3), 640},
  };
  using zero_fn = void (*)(gemm_kernel_desc*);
  using blks_fn = void (*)(const zmt_int*, const zmt_int*, const zmt_int*, gemm_kernel_desc*);
  const struct {
    const char* set;
    zero_fn zero, optimal;
    blks_fn blocks;
  } sets[] = {{"sx3", zmt_blas_sx3_dgemm_zero_desc, zmt_blas_sx3_dgemm_get_optimal_kernel,
               zmt_blas_sx3_dgemm_get_blks_size},
              {"avx", zmt_blas_avx_dgemm_zero_desc, zmt_blas_avx_dgemm_get_optimal_kernel,
               zmt_blas_avx_dgemm_get_blks_size}};
  for (const auto& c : cases) {
    use(c.cpu);
    for (const auto& st : sets) {
      gemm_kernel_desc d;
      st.zero(&d);
      st.optimal(&d);
      const idx m = 8, n = 13, k = 300;
      st.blocks(&m, &n, &k, &d);
      EXPECT_EQ(d.mb, c.mb) << st.set << ", " << c.what;
      EXPECT_EQ(d.nb, 16) << st.set << ", " << c.what;
      EXPECT_EQ(d.kb, 152) << st.set << ", " << c.what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Earlier32, Earlier32Entries, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(kBound[p.param].set);
                         });

}  // namespace
#endif  // ZMT_BITS == 32
