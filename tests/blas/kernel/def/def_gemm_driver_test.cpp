// The baseline set's GEMM worker: every shape class against a plain
// reference, the blocking bit for bit where only the packed kernels run, the
// alpha/beta cases, a failed work buffer, the other vendor's diversion point
// and the set's empty entries.
#define ZMT_KSET def
#include "blas/kernel/def/def_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "tests/service/cpu_detect_test.h"
#include "service/memory/memory.h"
#include "support/blas_values.h"
#include "support/no_memory.h"
#include "tests/blas/models/vendor_gemm_problem.h"

namespace {

using idx = zmt_int;
namespace ns = zmt_kset_def_ns;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

std::vector<double> random_values(std::size_t count, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> v(count);
  for (auto& x : v) x = d(gen);
  return v;
}

// One GEMM problem with its operands, C's start values and a reference.
struct Problem {
  bool at, bt;
  idx m, n, k, lda, ldb, ldc;
  double alpha, beta;
  std::vector<double> a, b, c0;

  Problem(bool at_, bool bt_, idx m_, idx n_, idx k_, double alpha_, double beta_,
          unsigned seed = 1)
      : at(at_), bt(bt_), m(m_), n(n_), k(k_), alpha(alpha_), beta(beta_) {
    lda = std::max<idx>(1, (at ? k : m) + 1);
    ldb = std::max<idx>(1, (bt ? n : k) + 3);
    ldc = m + 2;
    a = random_values(static_cast<std::size_t>(lda * std::max<idx>(1, at ? m : k)), seed);
    b = random_values(static_cast<std::size_t>(ldb * std::max<idx>(1, bt ? k : n)), seed + 1);
    c0 = random_values(static_cast<std::size_t>(ldc * n), seed + 2);
  }
  double A(idx i, idx p) const { return at ? a[p + i * lda] : a[i + p * lda]; }
  double B(idx p, idx j) const { return bt ? b[j + p * ldb] : b[p + j * ldb]; }

  void run(std::vector<double>& c) const {
    zmt_blas_def_xdgemm(at ? "T" : "N", bt ? "t" : "n", &m, &n, &k, &alpha, a.data(), &lda,
                        b.data(), &ldb, &beta, c.data(), &ldc, 1, 1);
  }

  // Checks c against a plain triple loop with an error bound a real fault
  // (a lost block, a wrong element, a missing scaling) would break.
  void expect_near_reference(const std::vector<double>& c, const std::string& what) const {
    const double eps = std::numeric_limits<double>::epsilon();
    // op(A) by rows and op(B) by columns, contiguous: the sums below are
    // the largest loops of the emulated 32-bit runs.
    std::vector<double> a_rows(static_cast<std::size_t>(m) * k), b_col(static_cast<std::size_t>(k));
    for (idx i = 0; i < m; ++i)
      for (idx p = 0; p < k; ++p) a_rows[static_cast<std::size_t>(i) * k + p] = A(i, p);
    for (idx j = 0; j < n; ++j) {
      for (idx p = 0; p < k; ++p) b_col[static_cast<std::size_t>(p)] = B(p, j);
      for (idx i = 0; i < ldc; ++i) {
        const double got = c[i + j * ldc];
        if (i >= m) {
          ASSERT_EQ(bits(got), bits(c0[i + j * ldc])) << what << ": row " << i << " outside C";
          continue;
        }
        const double* ar = a_rows.data() + static_cast<std::size_t>(i) * k;
        double sum = 0.0, mag = 0.0;
        for (idx p = 0; p < k; ++p) {
          const double t = ar[p] * b_col[static_cast<std::size_t>(p)];
          sum += t;
          mag += std::fabs(t);
        }
        const double old = beta == 0.0 ? 0.0 : c0[i + j * ldc] * beta;
        const double ref = alpha * sum + old;
        const double bound = 4.0 * (k + 2) * eps * (std::fabs(alpha) * mag + std::fabs(old)) + 1e-300;
        ASSERT_LE(std::fabs(got - ref), bound) << what << ": C(" << i << "," << j << ")";
      }
    }
  }
};

std::string describe(const Problem& p) {
  return std::string(p.at ? "T" : "N") + (p.bt ? "T" : "N") + " m=" + std::to_string(p.m) +
         " n=" + std::to_string(p.n) + " k=" + std::to_string(p.k);
}

void check_all_transpositions(idx m, idx n, idx k, double alpha, double beta) {
  for (bool at : {false, true})
    for (bool bt : {false, true}) {
      Problem p(at, bt, m, n, k, alpha, beta, static_cast<unsigned>(m * 7 + n * 3 + k));
      std::vector<double> c = p.c0;
      p.run(c);
      p.expect_near_reference(c, describe(p));
    }
}

// ---- shapes ----------------------------------------------------------------

// Each dimension through its list with the others small, so every path is
// met: the unpacked routine (m, n or k below 2), the odd last row, the last
// one to three columns, two column blocks (n = 5000), the depth blocks of
// 128 and of 4*floor(k/8), the padded depths.
TEST(DefGemmDriver, RowCounts) {
  for (idx m : {1, 2, 3, 7, 513, 1537}) check_all_transpositions(m, 7, 129, 1.0, 0.0);
}

TEST(DefGemmDriver, ColumnCounts) {
  for (idx n : {1, 2, 3, 4, 7, 4992, 5000}) check_all_transpositions(7, n, 129, -0.5, 1.0);
}

// Every combination of the small sizes with every depth, all
// transpositions, the alpha/beta cases taken in turn.
TEST(DefGemmDriver, SmallShapesWithEveryDepth) {
  struct AlphaBeta {
    double alpha, beta;
  };
  const AlphaBeta ab[] = {{1.0, 0.0}, {-0.5, 1.0}, {0.75, -2.0}, {2.0, 0.5}};
  int turn = 0;
  for (idx m : {1, 2, 3, 7})
    for (idx n : {1, 2, 3, 4, 7})
      for (idx k : {0, 1, 2, 4, 127, 128, 129, 250, 256, 257, 300}) {
        const AlphaBeta& x = ab[turn++ % 4];
        check_all_transpositions(m, n, k, x.alpha, x.beta);
      }
  for (idx k : {127, 128, 129, 250, 256, 257, 300}) check_all_transpositions(6, 16, k, 1.0, 1.0);
}

TEST(DefGemmDriver, LargeBlocks) {
  // Several row, column and depth blocks at once; m + n >= 10000 with a
  // short depth takes the tall row block. The emulated 32-bit program's
  // GEMM has blocks of its own (260 rows, 2000 columns, 104 steps): its
  // table keeps several of each, with the same odd last depth block.
  const bool emulated = zmt_test::under_emulator();
  check_all_transpositions(emulated ? 610 : 1537, 40, 300, 1.0, 0.5);
  Problem tall(false, false, 9990, 12, 40, 1.0, 0.0);
  std::vector<double> c = tall.c0;
  tall.run(c);
  tall.expect_near_reference(c, describe(tall));
  Problem wide(false, true, emulated ? 270 : 514, emulated ? 2010 : 5000, emulated ? 113 : 257,
               1.0, 0.0);
  c = wide.c0;
  wide.run(c);
  wide.expect_near_reference(c, describe(wide));
}

#if ZMT_BITS == 64
// The design of the 64-bit programs; the 32-bit programs' own is pinned in
// def_gemm32_test.
// With m even and n a multiple of 4 only the packed kernels run, so C is
// known bit for bit: beta*C, then per depth block (from +0 over the block's
// steps of (alpha*A)*B) + C. k = 129, 250 and 300 fix the depth blocks 64,
// 124 and 128.
TEST(DefGemmDriver, PackedPathSumsEachDepthBlockOnce) {
  struct Case {
    idx k, kb;
  };
  for (const Case cs : {Case{129, 64}, Case{250, 124}, Case{300, 128}, Case{40, 128}}) {
    for (bool at : {false, true}) {
      Problem p(at, !at, 6, 20, cs.k, -1.25, 0.5);
      // C placed at 0 and at 8 modulo 16 (ldc is even here, so every column
      // shares the placement): the sums must not change.
      for (std::size_t shift : {0, 1}) {
        std::vector<double> store(p.c0.size() + 2);
        auto* cp = reinterpret_cast<double*>(
            (reinterpret_cast<std::uintptr_t>(store.data()) + 15) & ~std::uintptr_t{15}) + shift;
        std::copy(p.c0.begin(), p.c0.end(), cp);
        zmt_blas_def_xdgemm(p.at ? "T" : "N", p.bt ? "T" : "N", &p.m, &p.n, &p.k, &p.alpha,
                            p.a.data(), &p.lda, p.b.data(), &p.ldb, &p.beta, cp, &p.ldc, 1, 1);
        for (idx j = 0; j < p.n; ++j)
          for (idx i = 0; i < p.m; ++i) {
            double e = p.c0[i + j * p.ldc] * p.beta;
            for (idx p0 = 0; p0 < p.k; p0 += cs.kb) {
              double s = +0.0;
              for (idx q = p0; q < std::min(p.k, p0 + cs.kb); ++q) s = s + (p.A(i, q) * p.alpha) * p.B(q, j);
              e = s + e;
            }
            ASSERT_EQ(bits(cp[i + j * p.ldc]), bits(e))
                << describe(p) << " C shift " << shift << " (" << i << "," << j << ")";
          }
      }
    }
  }
}

TEST(DefGemmDriver, BlockSizesAndBufferRequest) {
  EXPECT_EQ(ns::gemm_block_sizes(7, 7, 250).kb, 124);
  EXPECT_EQ(ns::gemm_block_sizes(7, 7, 300).kb, 128);
  EXPECT_EQ(ns::gemm_block_sizes(7, 7, 129).kb, 64);
  EXPECT_EQ(ns::gemm_block_sizes(7, 7, 128).kb, 128);
  EXPECT_EQ(ns::gemm_block_sizes(9990, 12, 40).mb, 768);
  EXPECT_EQ(ns::gemm_block_sizes(9987, 12, 40).mb, 512);
  EXPECT_EQ(ns::gemm_block_sizes(9990, 12, 16).mb, 1536);
  EXPECT_EQ(ns::gemm_block_sizes(9990, 12, 32).mb, 1024);
  EXPECT_EQ(ns::gemm_block_sizes(9990, 12, 257).mb, 512);
  EXPECT_EQ(ns::gemm_block_sizes(7, 5000, 9).nb, 4992);
  EXPECT_EQ(ns::gemm_buffer_bytes(ns::gemm_block_sizes(7, 9, 300)),
            std::size_t{512 * 128 * 8 + 128 * 192 + 128 * 9 * 8 + 18176});
}

#endif

// ---- alpha and beta ----------------------------------------------------------

TEST(DefGemmDriver, AlphaBetaCases) {
  for (idx n : {3, 8}) {
    // beta 1, alpha 0: nothing written, not even NaNs.
    Problem p(false, false, 6, n, 5, 0.0, 1.0);
    std::vector<double> c = p.c0;
    c[0] = kNaN;
    const std::vector<double> before = c;
    p.run(c);
    EXPECT_EQ(std::memcmp(c.data(), before.data(), c.size() * sizeof(double)), 0);

    // beta 0, alpha 0: zeros without reading C.
    Problem z(true, false, 6, n, 5, 0.0, 0.0);
    std::fill(c.begin(), c.end(), kNaN);
    z.run(c);
    for (idx j = 0; j < n; ++j)
      for (idx i = 0; i < 6; ++i) EXPECT_EQ(bits(c[i + j * z.ldc]), 0u);

    // beta 0 with NaN in C and a product: the NaN never reaches the result.
    Problem q(false, true, 7, n, 9, 2.0, 0.0);
    c = q.c0;
    for (idx j = 0; j < n; ++j)
      for (idx i = 0; i < 7; ++i) c[i + j * q.ldc] = kNaN;
    std::vector<double> clean = c;
    for (idx j = 0; j < n; ++j)
      for (idx i = 0; i < 7; ++i) clean[i + j * q.ldc] = q.c0[i + j * q.ldc];
    q.run(c);
    Problem q2 = q;
    q2.c0 = clean;
    q2.expect_near_reference(c, "beta 0 over NaN");
  }
}

TEST(DefGemmDriver, EmptyShapesTouchNothing) {
  for (idx m : {0, -3}) {
    std::vector<double> c(16, kNaN);
    const idx n = 4, k = 4, ld = 4;
    const double one = 1.0, zero = 0.0;
    zmt_blas_def_xdgemm("N", "N", &m, &n, &k, &one, c.data(), &ld, c.data(), &ld, &zero,
                        c.data(), &ld, 1, 1);
    zmt_blas_def_xdgemm("N", "N", &n, &m, &k, &one, c.data(), &ld, c.data(), &ld, &zero,
                        c.data(), &ld, 1, 1);
    for (double x : c) EXPECT_TRUE(std::isnan(x));
  }
}

// ---- a work buffer that cannot be had ---------------------------------------

using zmt_test::NoMemory;

// The current release says nothing; the earlier one reports the missing
// buffer once per call to the error handler ("xdgemm", 1089) first.
TEST(DefGemmDriver, FailedWorkBufferGivesTheSameProduct) {
  for (bool at : {false, true}) {
    Problem p(at, !at, 37, 23, 150, 1.5, -0.5);
    std::vector<double> with_buffer = p.c0;
    p.run(with_buffer);

    std::vector<double> without = p.c0;
    {
      vendor_test::ReportRecorder reports;
      NoMemory none;
      ASSERT_EQ(zmt_serv_allocate(1024, 128), nullptr) << "allocation failure not in effect";
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      p.run(without);
      const std::string out = ::testing::internal::GetCapturedStdout();
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(out, "");
      EXPECT_EQ(err, "");
      EXPECT_EQ(reports.seen(),
                std::vector<std::string>(ZMT_PREV_RELEASE ? 1 : 0, "xdgemm 1089"));
    }
    p.expect_near_reference(without, "no work buffer");
    // Same product, other summation order: agreement to rounding only.
    bool differs = false;
    for (std::size_t e = 0; e < without.size(); ++e) differs |= bits(without[e]) != bits(with_buffer[e]);
    EXPECT_TRUE(differs) << "the unbuffered path should sum in another order";
  }
}

#if ZMT_BITS == 64
// ---- the other vendor's diversion ------------------------------------------

using DefGemmVendor = zmt_cpu_test::ProcessorTest;

TEST_F(DefGemmVendor, DiversionOnlyForTheOtherVendorsFamilies) {
  using namespace zmt_cpu_test;
  EXPECT_EQ(ns::choose_gemm_vendor_strategy(), ns::gemm_vendor_strategy::none)
      << "this machine reports the system's own vendor: the default path runs";

  constexpr uint32_t kFamily10h = 0x00100f42, kFamily15h = 0x00600f12;
  struct Case {
    const char* what;
    Cpu cpu;
    const char* forced_type;
    ns::gemm_vendor_strategy want;
  };
  const Case cases[] = {
      {"family 10h", amd(sse4_2()).with_signature(kFamily10h), nullptr, ns::gemm_vendor_strategy::brc},
      {"family 10h signature, own vendor", sse4_2().with_signature(kFamily10h), nullptr,
       ns::gemm_vendor_strategy::none},
      {"AVX with FMA4", amd(avx()).with_signature(kFamily15h).ext(bit::FMA4), nullptr,
       ns::gemm_vendor_strategy::bdz},
      {"AVX with FMA4, forced AVX type", amd(avx()).with_signature(kFamily15h).ext(bit::FMA4),
       "4", ns::gemm_vendor_strategy::none},
      {"family 10h, forced SSSE3 type", amd(sse4_2()).with_signature(kFamily10h), "2",
       ns::gemm_vendor_strategy::none},
  };
  for (const Case& c : cases) {
    use(c.cpu);
    env("ZMT_DEBUG_CPU_TYPE", c.forced_type);
    EXPECT_EQ(ns::choose_gemm_vendor_strategy(), c.want) << c.what;
    // Whatever runs, the product is right.
    Problem p(false, true, 9, 10, 20, 1.0, 0.5);
    std::vector<double> cm = p.c0;
    p.run(cm);
    p.expect_near_reference(cm, c.what);
  }
}

#endif

// ---- through the BLAS layer -------------------------------------------------

TEST(DefGemmDriver, ReachedThroughTheBlasEntry) {
  for (bool at : {false, true}) {
    Problem p(at, false, 301, 203, 140, 0.5, 2.0);
    std::vector<double> c = p.c0;
    zmt_blas_dgemm(at ? "T" : "N", "N", &p.m, &p.n, &p.k, &p.alpha, p.a.data(), &p.lda,
                   p.b.data(), &p.ldb, &p.beta, c.data(), &p.ldc);
    p.expect_near_reference(c, "zmt_blas_dgemm " + describe(p));
  }
}

// ---- empty entries and constants ---------------------------------------------

TEST(DefEmptyEntries, ReadNothingAndReturnZero) {
  // Null arguments: an entry that read one would crash.
  EXPECT_EQ(zmt_blas_def_xdgemm_par(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                    nullptr, 1, 1),
            0);
  EXPECT_EQ(zmt_blas_def_xdgemm_internal_team(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, 1, 1),
            0);
  EXPECT_EQ(zmt_blas_def_dgemm_get_bufs_size(0, 0, nullptr, nullptr, nullptr, nullptr), 0);
  zmt_blas_def_dgemm_zero_desc(nullptr);
  zmt_blas_def_dgemm_get_optimal_kernel(nullptr);
  zmt_blas_def_dgemm_set_blks_size(1, 2, 3, nullptr);
  zmt_blas_def_dgemm_map_thread_to_kernel(nullptr, nullptr);
  zmt_blas_def_dgemm_initialize_kernel_info(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  zmt_blas_def_dgemm_initialize_buffers(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(zmt_blas_def_get_kernel_api_version(), 1);
  EXPECT_EQ(zmt_blas_def_get_kernel_api_version(), 1);
  EXPECT_EQ(zmt_blas_def_dgemm_api_support(), 0);
}

}  // namespace
