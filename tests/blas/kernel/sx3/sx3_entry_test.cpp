// The BLAS layer's entries on a CPU type 3 processor with AES, which binds
// the sx3 set: its second kernel family (microarchitecture code 66), or the
// first with ZMT_CBWR=AUTO. DGEMM over the shapes of every road, DTRSM over
// every letter case and the block edges of both drivers (also without its
// work block), DGEMV, DTRSV, DGER and DDOT, against plain references with
// one and eight threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "blas/dispatch/kset_built.h"
#include "tests/blas/models/gemm_reference.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/no_memory.h"

#if ZMT_BITS == 64 && ZMT_KSET_BUILT_sx3
#include "blas/dispatch/dispatch_internal.h"
#include "blas/kernel/sx3/sx3_gemm.h"
#include "tests/service/cpu_detect_test.h"
#include "service/cpu/cpu_model.h"
#include "service/threads/threads.h"

ZMT_KSET_DECLARE_SET(sx3)

namespace {

using gemm_reference::c_block;
using gemm_reference::expect_product;
using gemm_reference::operand;
using gemm_reference::transposed;
using zmt_test::hashed_value;
using idx = zmt_int;

// Parameter: ZMT_CBWR=AUTO set (kernel entry 0) or not (entry 1).
class Sx3Entry : public zmt_cpu_test::ProcessorTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ProcessorTest::SetUp();
    if (!zmt_test::host_cpu().sse42) GTEST_SKIP() << "this processor cannot run SSE4.2 code";
    use(zmt_cpu_test::sse4_2().ecx1(zmt_cpu_test::bit::AES));
    env("ZMT_DEBUG_CPU_TYPE", "3");
    env("ZMT_CBWR", GetParam() ? "AUTO" : nullptr);
    zmt_dispatch::reset_all();
    dynamic_ = zmt_serv_get_dynamic();
    zmt_serv_set_dynamic(0);
    threads_ = zmt_serv_set_num_threads_local(1);
  }
  void TearDown() override {
    if (!::testing::Test::IsSkipped()) {
      zmt_serv_set_num_threads_local(threads_);
      zmt_serv_set_dynamic(dynamic_);
    }
    zmt_dispatch::reset_all();
    ProcessorTest::TearDown();
  }
  static void threads(int n) { zmt_serv_set_num_threads_local(n); }
  int expected_entry() const { return GetParam() ? 0 : 1; }
  int threads_ = 1, dynamic_ = 0;
};

TEST_P(Sx3Entry, TypeThreeBindsTheSetAndItsKernelFamily) {
  EXPECT_EQ(zmt_serv_get_microarchitecture(), GetParam() ? 64 : 66);
  gemm_kernel_desc d;
  zmt_blas_sx3_dgemm_zero_desc(&d);
  zmt_blas_sx3_dgemm_get_optimal_kernel(&d);
  EXPECT_EQ(d.kernel_index, expected_entry());
  EXPECT_EQ(reinterpret_cast<const void*>(d.kernel),
            reinterpret_cast<const void*>(expected_entry() ? zmt_blas_sx3_dgemm_ker1
                                                           : zmt_blas_sx3_dgemm_ker0));
  const idx m = 2, n = 2, k = 2;
  const double one = 1.0;
  double a[4] = {1, 2, 3, 4}, c[4] = {};
  zmt_blas_dgemm("N", "N", &m, &n, &k, &one, a, &m, a, &m, &one, c, &m);
  EXPECT_EQ(zmt_dispatch::slot_xdgemm.load(), &zmt_blas_sx3_xdgemm);
  EXPECT_EQ(c[3], 22.0);
}

TEST_P(Sx3Entry, DgemmAgreesWithTheReference) {
  struct Shape {
    idx m, n, k;
    double alpha, beta;
  };
  // The small road (10 x 10 x 10, beta 1) and beside it (beta 0.5), below
  // the entry's and the driver's minimum sizes (n = 7, m = 3), depth 0 and
  // 1, the block edges of the driver's rows, columns (5000) and depth.
  const Shape shapes[] = {
      {10, 10, 10, 1.5, 1.0}, {10, 10, 10, -1.0, 0.5}, {100, 7, 100, 0.5, 0.0},
      {3, 100, 100, 1.0, 1.0}, {5, 6, 0, 1.0, 0.0},    {9, 17, 1, 2.0, -1.0},
      {37, 41, 43, 1.0, 0.0}, {385, 9, 257, -0.5, 1.0}, {641, 12, 5, 1.0, 2.0},
      {7, 5001, 4, 1.0, 0.0}, {513, 10, 512, 1.0, 1.0}, {11, 5003, 20, -1.0, 0.0},
      {1537, 7, 129, 0.5, 2.0}};
  for (int t : {1, 8}) {
    threads(t);
    for (const Shape s : shapes)
      for (const auto& tt : gemm_reference::kLetterPairs) {
        operand a(s.m, s.k, transposed(tt[0]), 1, 1);
        operand b(s.k, s.n, transposed(tt[1]), 2, 2);
        c_block in(s.m, s.n, 3);
        if (s.beta == 0.0) in.at(s.m - 1, 0) = zmt_test::kNaN;
        c_block out = in;
        zmt_blas_dgemm(tt[0], tt[1], &s.m, &s.n, &s.k, &s.alpha, a.v.data(), &a.ld, b.v.data(),
                       &b.ld, &s.beta, out.v.data(), &out.ld);
        expect_product(s.alpha, a, b, s.beta, in, out,
                       std::string(tt[0]) + tt[1] + " " + std::to_string(s.m) + "x" +
                           std::to_string(s.n) + "x" + std::to_string(s.k) + " threads " +
                           std::to_string(t));
        if (HasFailure()) return;
      }
  }
}

// Every shape of 1 to 9 in each dimension and sizes beside the blocks (257,
// 1025), every letter pair, beta 0 over NaN and infinities, -0, 1, -0.5
// and NaN (on one thread).
TEST_P(Sx3Entry, DgemmOverSmallAndOddSizes) {
  const std::vector<idx> small = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  gemm_reference::check_gemm_shapes(zmt_blas_dgemm, small, small, small);
  gemm_reference::check_gemm_shapes(zmt_blas_dgemm, {257, 1025}, {9, 257}, {7});
  gemm_reference::check_gemm_shapes(zmt_blas_dgemm, {9}, {33}, {257, 1025});
}

// Without work blocks the threaded partitions and the entry still compute
// every product (the caller-packed orders hand their block back).
TEST_P(Sx3Entry, DgemmWithoutWorkBlocksStillComputes) {
  zmt_test::NoMemory none;
  struct Shape {
    idx m, n, k;
  };
  for (int t : {1, 8}) {
    threads(t);
    for (const Shape s : {Shape{64, 64, 64}, Shape{513, 10, 300}, Shape{9, 700, 40}})
      for (const auto& tt : gemm_reference::kLetterPairs) {
        operand a(s.m, s.k, transposed(tt[0]), 1, 4);
        operand b(s.k, s.n, transposed(tt[1]), 2, 5);
        c_block in(s.m, s.n, 6);
        c_block out = in;
        const double alpha = 1.25, beta = -0.5;
        zmt_blas_dgemm(tt[0], tt[1], &s.m, &s.n, &s.k, &alpha, a.v.data(), &a.ld, b.v.data(),
                       &b.ld, &beta, out.v.data(), &out.ld);
        expect_product(alpha, a, b, beta, in, out,
                       std::string("no blocks ") + tt[0] + tt[1] + " " + std::to_string(s.m) +
                           "x" + std::to_string(s.n) + " threads " + std::to_string(t));
        if (HasFailure()) return;
      }
  }
}

// A triangle with a diagonal in [2, 3) and the rest scaled by the order.
std::vector<double> triangle(idx order, idx lda) {
  std::vector<double> a(static_cast<std::size_t>(lda * std::max<idx>(order, 1)));
  for (idx j = 0; j < order; ++j)
    for (idx i = 0; i < lda; ++i) {
      const double v = hashed_value(i + 3 * j, 21);
      a[static_cast<std::size_t>(i + j * lda)] =
          i == j ? 2.0 + std::fabs(v) : v / static_cast<double>(order);
    }
  return a;
}

struct TrsmDims {
  idx m, n;
};

// Solves op(A) X = alpha B (or X op(A) = alpha B) through zmt_blas_dtrsm and
// checks the residual.
void check_trsm(const char* side, const char* uplo, const char* tr, const char* dg, TrsmDims d,
                const std::string& what) {
  const bool left = *side == 'L', upper = *uplo == 'U', trans = *tr != 'N', unit = *dg == 'U';
  const idx order = left ? d.m : d.n, lda = order + 1, ldb = d.m + 2;
  const std::vector<double> a = triangle(order, lda);
  std::vector<double> b(static_cast<std::size_t>(ldb * d.n));
  for (std::size_t e = 0; e < b.size(); ++e) b[e] = hashed_value(static_cast<idx>(e), 22);
  std::vector<double> x = b;
  const double alpha = -1.5;
  zmt_blas_dtrsm(side, uplo, tr, dg, &d.m, &d.n, &alpha, a.data(), &lda, x.data(), &ldb);
  const auto opa = [&](idx i, idx j) {
    if (trans) std::swap(i, j);
    if (upper ? i > j : i < j) return 0.0;
    if (i == j && unit) return 1.0;
    return a[static_cast<std::size_t>(i + j * lda)];
  };
  for (idx j = 0; j < d.n; ++j)
    for (idx i = 0; i < d.m; ++i) {
      long double s = 0;
      if (left)
        for (idx q = 0; q < d.m; ++q) s += static_cast<long double>(opa(i, q)) * x[static_cast<std::size_t>(q + j * ldb)];
      else
        for (idx q = 0; q < d.n; ++q) s += static_cast<long double>(x[static_cast<std::size_t>(i + q * ldb)]) * opa(q, j);
      const double want = alpha * b[static_cast<std::size_t>(i + j * ldb)];
      ASSERT_NEAR(static_cast<double>(s), want, 1e-12) << what << " (" << i << "," << j << ")";
    }
}

TEST_P(Sx3Entry, DtrsmSolvesEveryCaseAtTheBlockEdges) {
  // Left: 31 goes to a panel solver at once, 127 starts at the 32-row
  // level, 128 at the 128-row one; right: across 32 and 128 columns.
  const TrsmDims dims[] = {{31, 3}, {127, 5}, {128, 2}, {6, 33}, {5, 129}};
  for (int t : {1, 8}) {
    threads(t);
    for (const char* side : {"L", "R"})
      for (const char* uplo : {"U", "l"})
        for (const char* tr : {"N", "T", "c"})
          for (const char* dg : {"N", "U"})
            for (const TrsmDims d : dims) {
              check_trsm(side, uplo, tr, dg, d,
                         std::string(side) + uplo + tr + dg + " m" + std::to_string(d.m) + " n" +
                             std::to_string(d.n) + " threads " + std::to_string(t));
              if (HasFailure()) return;
            }
  }
}

// n = 1999 keeps 128-column blocks on the right, n = 2000 takes 256.
TEST_P(Sx3Entry, DtrsmRightSideAroundTwoThousandColumns) {
  for (const idx n : {1999, 2000})
    for (const char* uplo : {"U", "L"}) {
      check_trsm("R", uplo, "N", "N", {3, n}, std::string("R") + uplo + " n" + std::to_string(n));
      if (HasFailure()) return;
    }
}

TEST_P(Sx3Entry, DtrsmWithoutItsWorkBlockStillSolves) {
  zmt_test::NoMemory none;
  for (const char* side : {"L", "R"})
    for (const char* tr : {"N", "T"}) check_trsm(side, "U", tr, "N", {40, 36}, std::string("no block ") + side + tr);
}

TEST_P(Sx3Entry, VectorEntriesAgreeWithTheReference) {
  const idx m = 45, n = 38, lda = 47, one = 1, two = 2, minus = -1;
  std::vector<double> a(static_cast<std::size_t>(lda * n)), x(2 * m), y(2 * m);
  for (std::size_t e = 0; e < a.size(); ++e) a[e] = hashed_value(static_cast<idx>(e), 31);
  for (std::size_t e = 0; e < x.size(); ++e) x[e] = hashed_value(static_cast<idx>(e), 32);
  for (std::size_t e = 0; e < y.size(); ++e) y[e] = hashed_value(static_cast<idx>(e), 33);
  for (int t : {1, 8}) {
    threads(t);
    // y := 0.5 A^T x + 2 y with x strided by 2 and y walked backwards.
    std::vector<double> yy = y;
    const double alpha = 0.5, beta = 2.0;
    zmt_blas_dgemv("T", &m, &n, &alpha, a.data(), &lda, x.data(), &two, &beta, yy.data(), &minus);
    for (idx j = 0; j < n; ++j) {
      long double s = 0;
      for (idx i = 0; i < m; ++i) s += static_cast<long double>(a[static_cast<std::size_t>(i + j * lda)]) * x[static_cast<std::size_t>(2 * i)];
      const std::size_t at = static_cast<std::size_t>(n - 1 - j);
      EXPECT_NEAR(yy[at], static_cast<double>(alpha * s + beta * y[at]), 1e-13) << "dgemv " << j;
    }
#if !ZMT_PREV_RELEASE
    // The dot product stub with unit and strided increments.
    long double s1 = 0, s2 = 0;
    for (idx i = 0; i < m; ++i) {
      s1 += static_cast<long double>(x[static_cast<std::size_t>(i)]) * y[static_cast<std::size_t>(i)];
      s2 += static_cast<long double>(x[static_cast<std::size_t>(2 * i)]) * y[static_cast<std::size_t>(m - 1 - i)];
    }
    EXPECT_NEAR(zmt_blas_xddot(&m, x.data(), &one, y.data(), &one), static_cast<double>(s1), 1e-13);
    EXPECT_NEAR(zmt_blas_xddot(&m, x.data(), &two, y.data(), &minus), static_cast<double>(s2), 1e-13);
    // DGER: A + 0.25 x y^T.
    std::vector<double> aa = a;
    const double q = 0.25;
    zmt_blas_dger(&m, &n, &q, x.data(), &one, y.data(), &two, aa.data(), &lda);
    for (idx j = 0; j < n; ++j)
      for (idx i = 0; i < m; ++i) {
        const std::size_t e = static_cast<std::size_t>(i + j * lda);
        ASSERT_EQ(aa[e], a[e] + x[static_cast<std::size_t>(i)] * (y[static_cast<std::size_t>(2 * j)] * q)) << "dger " << i << "," << j;
      }
#endif
    // DTRSV, lower transposed with a unit diagonal, on 38 unknowns.
    const std::vector<double> tri = triangle(n, lda);
    std::vector<double> v(x.begin(), x.begin() + n);
    zmt_blas_dtrsv("L", "T", "U", &n, tri.data(), &lda, v.data(), &one);
    for (idx i = 0; i < n; ++i) {
      long double s = v[static_cast<std::size_t>(i)];
      for (idx r = i + 1; r < n; ++r) s += static_cast<long double>(tri[static_cast<std::size_t>(r + i * lda)]) * v[static_cast<std::size_t>(r)];
      EXPECT_NEAR(static_cast<double>(s), x[static_cast<std::size_t>(i)], 1e-13) << "dtrsv " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sx3, Sx3Entry, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("CbwrAuto") : std::string("Default");
                         });

}  // namespace
#endif  // ZMT_BITS == 64 && ZMT_KSET_BUILT_sx3
