// DTRSM entry and its kernel-API-1 driver: results checked by multiplying
// back for every option letter, shapes across the thresholds and 1, 2, 3
// and 8 threads; the quick paths; the slices each thread solves, recorded
// by a fake bound in place of the set's routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "blas/dispatch/dispatch_internal.h"
#include "blas/dtrsm_internal.h"
#include "blas/threading/trsm_threading.h"
#include "service/cpu/cpu_detect_internal.h"
#include "service/threads/threads.h"
#if !ZMT_PREV_RELEASE
#include "support/api2_test_set.h"
#endif
#include "support/host_cpu.h"
#include "support/blas_values.h"
#include "blas/dispatch/kset_built.h"

ZMT_KSET_DECLARE_SET(def)

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Dynamic adjustment during the solves (off unless a test asks).
int g_dynamic = 0;

struct Threads : zmt_test::FixedThreads {
  explicit Threads(int n) : FixedThreads(n, g_dynamic) {}
};

bool up(char c) { return (c & ~0x20) == 'U'; }
bool left(char c) { return (c & ~0x20) == 'L'; }
bool notrans(char c) { return (c & ~0x20) == 'N'; }

struct Case {
  char side, uplo, trans, diag;
  zmt_int m, n;
  double alpha;
  int threads;  // 0: each of 1, 2, 3, 8
};

std::string describe(const Case& c, int t) {
  return std::string{c.side, c.uplo, c.trans, c.diag} + " m=" + std::to_string(c.m) +
         " n=" + std::to_string(c.n) + " alpha=" + std::to_string(c.alpha) +
         " threads=" + std::to_string(t);
}

// A well-conditioned triangle of order k; the other triangle holds a value
// that would spoil the result if it were read, and a unit diagonal holds a
// value that must be ignored.
std::vector<double> triangle(zmt_int k, zmt_int lda, char uplo, char diag, std::mt19937_64& g) {
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> a(lda * std::max<zmt_int>(1, k), 7.0);
  for (zmt_int j = 0; j < k; ++j)
    for (zmt_int i = 0; i < k; ++i) {
      if (i == j)
        a[i + j * lda] = (diag & ~0x20) == 'U' ? 1e3 : 2.0 + std::fabs(d(g));
      else if (up(uplo) == (i < j))
        a[i + j * lda] = d(g) / std::max<zmt_int>(1, k);
    }
  return a;
}

// op(A)(i, l) with the unit diagonal and the unused triangle as zero.
double op_a(const std::vector<double>& a, zmt_int lda, const Case& c, zmt_int i, zmt_int l) {
  const zmt_int r = notrans(c.trans) ? i : l, s = notrans(c.trans) ? l : i;
  if (r == s) return (c.diag & ~0x20) == 'U' ? 1.0 : a[r + s * lda];
  if (up(c.uplo) != (r < s)) return 0.0;
  return a[r + s * lda];
}

::testing::AssertionResult check(const Case& c) {
  std::mt19937_64 g(c.m * 7919 + c.n);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  const zmt_int k = left(c.side) ? c.m : c.n, lda = k + 2, ldb = c.m + 3;
  const auto a = triangle(k, lda, c.uplo, c.diag, g);
  std::vector<double> b0(ldb * std::max<zmt_int>(1, c.n));
  for (auto& x : b0) x = d(g);
  std::vector<int> counts = {1, 2, 3, 8};
  if (c.threads > 0) counts = {c.threads};
  const char side[2] = {c.side, 0}, uplo[2] = {c.uplo, 0}, trans[2] = {c.trans, 0},
             diag[2] = {c.diag, 0};
  const double eps = std::numeric_limits<double>::epsilon();
  std::vector<double> opa(k * k);  // op(A) as a dense k x k matrix
  for (zmt_int l = 0; l < k; ++l)
    for (zmt_int i = 0; i < k; ++i) opa[i + l * k] = op_a(a, lda, c, i, l);
  std::vector<double> s(c.m);
  for (int t : counts) {
    std::vector<double> x = b0;
    {
      Threads th(t);
      zmt_blas_dtrsm(side, uplo, trans, diag, &c.m, &c.n, &c.alpha, a.data(), &lda, x.data(),
                     &ldb);
    }
    double xmax = 0;
    for (zmt_int j = 0; j < c.n; ++j)
      for (zmt_int i = 0; i < c.m; ++i) xmax = std::max(xmax, std::fabs(x[i + j * ldb]));
    const double bound = 8 * (k + 1) * eps * (2 + 1.0) * (xmax + std::fabs(c.alpha)) + 1e-300;
    for (zmt_int j = 0; j < c.n; ++j) {
      // Column j of op(A)·X or of X·op(A), against alpha·B(:, j).
      std::fill(s.begin(), s.end(), 0.0);
      if (left(c.side)) {
        for (zmt_int l = 0; l < c.m; ++l) {
          const double xl = x[l + j * ldb];
          for (zmt_int i = 0; i < c.m; ++i) s[i] += opa[i + l * k] * xl;
        }
      } else {
        for (zmt_int l = 0; l < c.n; ++l) {
          const double al = opa[l + j * k];
          for (zmt_int i = 0; i < c.m; ++i) s[i] += x[i + l * ldb] * al;
        }
      }
      for (zmt_int i = 0; i < c.m; ++i) {
        const double want = c.alpha * b0[i + j * ldb];
        if (!(std::fabs(s[i] - want) <= bound))
          return ::testing::AssertionFailure() << describe(c, t) << ": residual at (" << i << ","
                                               << j << ") " << s[i] - want << " bound " << bound;
      }
    }
    for (zmt_int j = 0; j < c.n; ++j)
      for (zmt_int i = c.m; i < ldb; ++i)
        if (x[i + j * ldb] != b0[i + j * ldb])
          return ::testing::AssertionFailure() << describe(c, t) << ": padding changed";
  }
  return ::testing::AssertionSuccess();
}

TEST(DtrsmEntry, EveryOptionLetter) {
  for (char side : {'L', 'l', 'R', 'r'})
    for (char uplo : {'U', 'u', 'L', 'l'})
      for (char trans : {'N', 'n', 'T', 't', 'C', 'c'})
        for (char diag : {'U', 'u', 'N', 'n'}) {
          EXPECT_TRUE(check({side, uplo, trans, diag, 17, 7, -2.5, 2}));
          EXPECT_TRUE(check({side, uplo, trans, diag, 7, 17, 1.0, 3}));
        }
}

TEST(DtrsmEntry, ShapesAcrossThresholdsAndThreadCounts) {
  const zmt_int sizes[] = {0, 1, 2, 3, 7, 16, 17, 100, 513, 1000};
  for (zmt_int m : sizes)
    for (zmt_int n : sizes) {
      // The back-multiplication costs k²·(other size); keep it bounded.
      if (m * n * std::max(m, n) > 3000000) continue;
      EXPECT_TRUE(check({'L', 'L', 'N', 'U', m, n, 1.5, 0}));
      EXPECT_TRUE(check({'R', 'U', 'T', 'N', m, n, -0.5, 0}));
    }
  // A triangle past 512 with many right-hand sides (rows) on every thread
  // count; the emulator's table keeps the order 513 with 100 of them.
  const zmt_int others = zmt_test::under_emulator() ? 100 : 1000;
  EXPECT_TRUE(check({'L', 'U', 'N', 'N', 513, others, 1.0, 0}));
  EXPECT_TRUE(check({'R', 'L', 'T', 'U', others, 513, 2.0, 0}));
}

TEST(DtrsmEntry, AlphaZeroClearsBWithoutReadingA) {
  for (double alpha : {0.0, -0.0}) {
    const zmt_int m = 5, n = 4, ld = 6;
    std::vector<double> a(ld * ld, kNaN), b(ld * n, kNaN);
    b[3] = std::numeric_limits<double>::infinity();
    zmt_blas_dtrsm("L", "U", "N", "N", &m, &n, &alpha, a.data(), &ld, b.data(), &ld);
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int i = 0; i < ld; ++i) {
        const double v = b[i + j * ld];
        if (i < m)
          EXPECT_TRUE(v == 0.0 && !std::signbit(v)) << i << "," << j;
        else
          EXPECT_TRUE(std::isnan(v));  // outside the block
      }
  }
}

TEST(DtrsmEntry, NanAlphaTakesTheGeneralPath) {
  const zmt_int m = 3, n = 1, ld = 3;
  std::vector<double> a = {2, 0, 0, 1, 2, 0, 1, 1, 2}, b = {1, 1, 1};
  const double alpha = kNaN;
  zmt_blas_dtrsm("L", "U", "N", "N", &m, &n, &alpha, a.data(), &ld, b.data(), &ld);
  for (double v : b) EXPECT_TRUE(std::isnan(v));
}

TEST(DtrsmEntry, EmptyShapesLeaveBUntouched) {
  for (zmt_int m : {0, -1, 3})
    for (zmt_int n : {0, -2, 3}) {
      if (m > 0 && n > 0) continue;
      double b[9] = {kNaN, 1, 2, 3, 4, 5, 6, 7, 8};
      const double alpha = 0.0;
      const zmt_int ld = 3;
      zmt_blas_dtrsm("L", "U", "N", "N", &m, &n, &alpha, nullptr, &ld, b, &ld);
      EXPECT_TRUE(std::isnan(b[0]));
      EXPECT_EQ(b[8], 8);
    }
}

// ---- recording fakes ---------------------------------------------------------

// The earlier programs' entry hands every solve to its host path.
#if !ZMT_PREV_RELEASE
struct TrsvCall {
  std::string trans;
  zmt_int n, incx;
  double* x;
};
std::vector<TrsvCall> g_trsv;
void recording_xdtrsv(const char* uplo, const char* trans, const char* diag, const zmt_int* n,
                      const double* a, const zmt_int* lda, double* x, const zmt_int* incx,
                      zmt_strlen l1, zmt_strlen l2, zmt_strlen l3) {
  g_trsv.push_back({trans, *n, *incx, x});
  zmt_blas_def_xdtrsv(uplo, trans, diag, n, a, lda, x, incx, l1, l2, l3);
}

TEST(DtrsmEntry, AlphaOneSingleVectorsGoToTheVectorSolve) {
  zmt_dispatch::ScopedBinding bind(zmt_dispatch::slot_xdtrsv, recording_xdtrsv);
  const struct {
    char side, trans;
    zmt_int m, n;
    const char* want;  // transposition handed to the vector solve, or null
  } cases[] = {{'L', 'N', 9, 1, "N"}, {'L', 't', 9, 1, "T"}, {'L', 'C', 9, 1, "C"},
               {'R', 'N', 1, 9, "T"}, {'R', 'T', 1, 9, "N"}, {'R', 'C', 1, 9, nullptr},
               {'L', 'X', 9, 1, "T"}};  // an unlisted letter reads as T
  for (const auto& c : cases) {
    g_trsv.clear();
    EXPECT_TRUE(check({c.side, 'L', c.trans, 'N', c.m, c.n, 1.0, 1})) << c.side << c.trans;
    if (c.want) {
      ASSERT_EQ(g_trsv.size(), 1u) << c.side << c.trans;
      EXPECT_EQ(g_trsv[0].trans, c.want);
      EXPECT_EQ(g_trsv[0].incx, c.side == 'L' ? 1 : c.m + 3);  // ldb for a row of B
    } else {
      EXPECT_TRUE(g_trsv.empty()) << c.side << c.trans;
    }
  }
}
#endif

struct Slice {
  zmt_int m, n;
  double* b;
};
std::mutex g_mu;
std::vector<Slice> g_slices;
void recording_xdtrsm(const char* side, const char* uplo, const char* transa, const char* diag,
                      const zmt_int* m, const zmt_int* n, const double* alpha, const double* a,
                      const zmt_int* lda, double* b, const zmt_int* ldb, zmt_strlen l1,
                      zmt_strlen l2, zmt_strlen l3, zmt_strlen l4) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_slices.push_back({*m, *n, b});
  }
  zmt_blas_def_xdtrsm(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb, l1, l2, l3, l4);
}

// Runs one solve under a forced CPU type and returns the slices, ordered by
// where they start in B.
class DtrsmSlices : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("ZMT_DEBUG_CPU_TYPE");
    zmt_serv_cpu_detect_reset();
    zmt_dispatch::reset_all();
  }
  std::vector<Slice> run(const char* type, char side, zmt_int m, zmt_int n, int threads,
                         int dynamic = 0) {
    setenv("ZMT_DEBUG_CPU_TYPE", type, 1);
    zmt_serv_cpu_detect_reset();
    zmt_dispatch::reset_all();
    zmt_dispatch::ScopedBinding bind(zmt_dispatch::slot_xdtrsm, recording_xdtrsm);
    g_slices.clear();
    g_dynamic = dynamic;
    EXPECT_TRUE(check({side, 'U', 'N', 'N', m, n, 0.5, threads}));
    g_dynamic = 0;
    auto v = g_slices;
    std::sort(v.begin(), v.end(), [](const Slice& x, const Slice& y) { return x.b < y.b; });
    return v;
  }
  static std::vector<zmt_int> counts(const std::vector<Slice>& v, bool left) {
    std::vector<zmt_int> c;
    for (const Slice& s : v) c.push_back(left ? s.n : s.m);
    return c;
  }
};

#if ZMT_BITS == 32
TEST_F(DtrsmSlices, ChunkRule) {
  // def (type 2), side R, m = n = 100, 8 threads: c = 12, the last takes 16.
  EXPECT_EQ(counts(run("2", 'R', 100, 100, 8), false),
            (std::vector<zmt_int>{12, 12, 12, 12, 12, 12, 12, 16}));
  EXPECT_EQ(run("2", 'L', 16, 20, 8).size(), 1u);
  EXPECT_EQ(run("5", 'L', 16, 21, 4).size(), 4u);
}

#if ZMT_PREV_RELEASE
TEST_F(DtrsmSlices, OneSchemeOfTheEarlierProgram) {
  // tx (type 3), side L: q = 2, u + t = 1.3 keeps 16 x 20 on one thread.
  EXPECT_EQ(run("3", 'L', 16, 20, 8).size(), 1u);
  // Other types: direct only up to 16 x 16; q = s / T, the last the rest.
  EXPECT_EQ(run("6", 'R', 16, 16, 8).size(), 1u);
  EXPECT_EQ(counts(run("6", 'R', 100, 17, 8), false),
            (std::vector<zmt_int>{12, 12, 12, 12, 12, 12, 12, 16}));
}
#else
TEST_F(DtrsmSlices, TileSplitOfTheAvxSetSideRight) {
  // m = 100 over C = min(100/16, 8) = 6: E = 16, rem = 4; 100 is a multiple
  // of E + 4, so five threads take 20 rows each.
  EXPECT_EQ(counts(run("6", 'R', 100, 70, 8, 1), false),
            (std::vector<zmt_int>{20, 20, 20, 20, 20}));
  // m = 90 over 5: E = 16, rem = 10, f = 2: 16, 16, 20, 20 and 16 + 2.
  EXPECT_EQ(counts(run("6", 'R', 90, 70, 8, 1), false),
            (std::vector<zmt_int>{16, 16, 20, 20, 18}));
  // Dynamic threads off: the chunk split over all threads.
  EXPECT_EQ(run("6", 'R', 100, 70, 8, 0).size(), 8u);
  EXPECT_EQ(run("6", 'R', 64, 64, 8, 1).size(), 1u);
  // E = 4·((m / C) / 4), the remainder in fours from the end.
  zmt_int next = 0;
  for (zmt_int i = 0; i < 5; ++i) {
    const auto r = zmt_dtrsm::tile_rows_for_tests(50, 5, i, 5);
    EXPECT_EQ(r.first, next);
    next += r.count;
  }
  EXPECT_EQ(next, 50);
  EXPECT_EQ(zmt_dtrsm::tile_rows_for_tests(50, 5, 4, 5).count, 10);
}
#endif
#else
TEST_F(DtrsmSlices, ChunkRule) {
  // sx (type 2), side R, m = n = 100, 8 threads: c = 12, the last takes 16.
  EXPECT_EQ(counts(run("2", 'R', 100, 100, 8), false),
            (std::vector<zmt_int>{12, 12, 12, 12, 12, 12, 12, 16}));
  // sx, side L, m = 600, n = 10: c rounds down to 0; the last thread does
  // all the work.
  const auto v = run("2", 'L', 600, 10, 8);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].n, 10);
  // def (type 0): c = ns / p'; fewer right-hand sides than threads gives
  // one each.
  EXPECT_EQ(counts(run("0", 'L', 40, 5, 8), true), (std::vector<zmt_int>{1, 1, 1, 1, 1}));
  EXPECT_EQ(run("0", 'L', 16, 16, 8).size(), 1u);
}

#if ZMT_PREV_RELEASE
// The earlier program's host path: blocks of four for sx3 side R and avx
// side L, single columns for sx3 side L; the SSE3-level rule for tx; the
// other types round their chunks to fours.
TEST_F(DtrsmSlices, HostPathOfTheEarlierProgram) {
  // avx, m = 100, n = 8 on 8 threads: not direct (m >= 64), s = 8 > 4, two
  // blocks of four.
  EXPECT_EQ(counts(run("4", 'L', 100, 8, 8), true), (std::vector<zmt_int>{4, 4}));
  EXPECT_EQ(run("4", 'L', 63, 127, 8).size(), 1u);
  // def, 16 x 16: direct.
  EXPECT_EQ(run("0", 'L', 16, 16, 8).size(), 1u);
  // sx3 side L: direct only up to 16 x 16, then single columns over
  // min(T, s) threads.
  EXPECT_EQ(counts(run("3", 'L', 16, 17, 8), true),
            (std::vector<zmt_int>{3, 2, 2, 2, 2, 2, 2, 2}));
  EXPECT_EQ(counts(run("3", 'L', 100, 3, 8), true), (std::vector<zmt_int>{1, 1, 1}));
  EXPECT_EQ(counts(run("3", 'L', 100, 30, 4), true), (std::vector<zmt_int>{8, 8, 7, 7}));
  // tx: one thread while m > 512 leaves fewer than 8 columns a thread.
  EXPECT_EQ(run("1", 'L', 600, 60, 8).size(), 1u);
  EXPECT_EQ(run("1", 'L', 600, 64, 8).size(), 8u);
  EXPECT_EQ(run("1", 'R', 100, 8, 8).size(), 1u);  // v <= 1
  // avx2 rounds like sx: m = 600, n = 10 leaves all to the last thread.
  const auto v = run("5", 'L', 600, 10, 8);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].n, 10);
}
#else
TEST_F(DtrsmSlices, TileRule) {
  EXPECT_EQ(run("3", 'L', 16, 20, 8).size(), 1u);
  EXPECT_GT(run("3", 'L', 16, 21, 8).size(), 1u);
  EXPECT_EQ(run("4", 'L', 63, 127, 8).size(), 1u);
  EXPECT_GT(run("4", 'L', 64, 127, 8).size(), 1u);
  EXPECT_EQ(run("3", 'L', 100, 4, 8).size(), 1u);  // ns <= 4
  // ns = 30 over 4 threads in tiles of 4: 8, 8, 8 and 6.
  EXPECT_EQ(counts(run("3", 'L', 100, 30, 4), true), (std::vector<zmt_int>{8, 8, 8, 6}));
  const zmt_int starts[] = {0, 8, 16, 24};
  for (zmt_int i = 0; i < 4; ++i) EXPECT_EQ(zmt_dtrsm::tile_share(i, 4, 30, 4).first, starts[i]);
}
#endif
#endif

TEST_F(DtrsmSlices, OneThreadMakesOneCall) {
  const auto v = run(ZMT_BITS == 32 ? "2" : "0", 'L', 300, 300, 1);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].n, 300);
}

#if !ZMT_PREV_RELEASE
TEST(DtrsmRules, KernelApi2ThreadCount) {
  EXPECT_EQ(zmt_dtrsm::api2_threads(0, 200, 2000, 8), 8);
  EXPECT_EQ(zmt_dtrsm::api2_threads(0, 8, 1000, 8), 8);
  EXPECT_EQ(zmt_dtrsm::api2_threads(0, 20, 40, 8), 1);
  EXPECT_EQ(zmt_dtrsm::api2_threads(0, 16, 16, 8), 1);
  EXPECT_EQ(zmt_dtrsm::api2_threads(0, 500, 10, 8), 5);  // n / 2
  EXPECT_EQ(zmt_dtrsm::api2_threads(1, 17, 100, 8), 8);  // r = 0, but a = 39.5
  EXPECT_EQ(zmt_dtrsm::api2_threads(1, 17, 40, 8), 1);   // r = 0, a = 6.4
  EXPECT_EQ(zmt_dtrsm::api2_threads(1, 400, 400, 1), 1);
}

// On a set of kernel API 2 a threaded solve takes the iterative driver for
// the CPU types it serves (its diagonal blocks are the set's k block) and
// the recursive one otherwise (1000 rows on 16 threads: halves of 504 and
// 496); one thread takes the set's sequential routine.
TEST(DtrsmEntry, KernelApi2RouteTakesTheDriverOfTheCpuType) {
#if ZMT_BITS == 32
  const struct {
    int cpu_type;
    zmt_int first_block;
  } cases[] = {{7, 192}, {9, 504}};
#else
  const struct {
    int cpu_type;
    zmt_int first_block;
  } cases[] = {{6, 336}, {5, 504}};
#endif
  for (const auto& c : cases) {
    zmt_test::api2set::Binding bound(c.cpu_type);
    EXPECT_TRUE(check({'L', 'L', 'N', 'N', 1000, 40, 2.0, 16})) << c.cpu_type;
    zmt_test::api2set::Log log = zmt_test::api2set::snapshot();
    ASSERT_EQ(log.drivers.size() % 16, 0u) << c.cpu_type;
    ASSERT_FALSE(log.drivers.empty()) << c.cpu_type;
    EXPECT_EQ(log.drivers.front().order, c.first_block) << c.cpu_type;
    EXPECT_EQ(log.xdtrsm, 0) << c.cpu_type;
    zmt_test::api2set::reset_log();
    EXPECT_TRUE(check({'R', 'U', 'T', 'U', 20, 10, 2.0, 4})) << c.cpu_type;
    log = zmt_test::api2set::snapshot();
    EXPECT_EQ(log.xdtrsm, 1) << c.cpu_type;
    EXPECT_TRUE(log.drivers.empty()) << c.cpu_type;
  }
}
#endif


#if ZMT_KSET_BUILT_avx512_hc && ZMT_PREV_RELEASE
// CPU type 6 in the earlier program (the descriptor-design set, whose
// diagonals are divided exactly): every side, triangle, transposition and
// diagonal, orders around its 8-wide passes, leaf blocks and level blocks,
// alpha 1 and -1.5, on 1 and 8 threads.
TEST(DtrsmEntry, EarlierManyCoreTypeSolvesEveryCase) {
  if (!zmt_test::host_cpu().avx512fcd)
    GTEST_SKIP() << "this processor has no AVX-512F and CD for the many-core set";
  setenv("ZMT_DEBUG_CPU_TYPE", "6", 1);
  zmt_serv_cpu_detect_reset();
  zmt_dispatch::reset_all();
  const zmt_int sizes[][2] = {{7, 9}, {17, 24}, {255, 40}, {40, 255}, {300, 33}, {33, 600}};
  int q = 0;
  for (const auto& s : sizes)
    for (char side : {'L', 'R'})
      for (char uplo : {'U', 'L'})
        for (char trans : {'N', 'T'})
          for (char diag : {'N', 'U'}) {
            const double alpha = q++ % 2 ? 1.0 : -1.5;
            for (int threads : {1, 8})
              EXPECT_TRUE(check({side, uplo, trans, diag, s[0], s[1], alpha, threads}));
          }
  unsetenv("ZMT_DEBUG_CPU_TYPE");
  zmt_serv_cpu_detect_reset();
  zmt_dispatch::reset_all();
}
#endif

#if ZMT_KSET_BUILT_avx512_hc
// CPU type 6, the many-core set: unit diagonals solve on its blocked
// drivers (its general diagonals use the many-core processors' reciprocal
// estimate, which others lack) for every side, triangle and transposition
// in both letter cases, orders around its 8x28 tile and blocks, alpha 0, 1
// and -2, on 1 and 8 threads; the rows of B past m are left alone.
TEST(DtrsmEntry, ManyCoreTypeSolvesUnitDiagonals) {
  if (!zmt_test::host_cpu().avx512fcd)
    GTEST_SKIP() << "this processor has no AVX-512F and CD for the many-core set";
  setenv("ZMT_DEBUG_CPU_TYPE", "6", 1);
  zmt_serv_cpu_detect_reset();
  zmt_dispatch::reset_all();
  const zmt_int sizes[][2] = {{1, 1},   {28, 29},  {29, 28},  {1, 337}, {337, 1}, {28, 800},
                              {800, 29}, {337, 29}, {29, 337}, {337, 337}};
  int q = 0;
  for (const auto& s : sizes)
    for (char side : {'L', 'R'})
      for (char uplo : {'U', 'L'})
        for (char trans : {'N', 'T', 'C'}) {
          const char lc = (q % 2) ? 0x20 : 0;
          const double alpha = q % 3 == 0 ? 0.0 : q % 3 == 1 ? 1.0 : -2.0;
          ++q;
          for (int threads : {1, 8})
            EXPECT_TRUE(check({static_cast<char>(side | lc), static_cast<char>(uplo | lc),
                               static_cast<char>(trans | lc), static_cast<char>('U' | lc), s[0],
                               s[1], alpha, threads}));
        }
  unsetenv("ZMT_DEBUG_CPU_TYPE");
  zmt_serv_cpu_detect_reset();
  zmt_dispatch::reset_all();
}
#endif

}  // namespace
