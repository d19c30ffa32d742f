// The recursive and iterative DTRSM drivers of kernel API 2 on the plain-loop
// test set, called directly and through zmt_blas_dtrsm: every option letter
// with alpha 1, 2 and -0.5 and triangles around the split thresholds on 1 to
// 16 threads, each against the one-thread solve (itself checked by
// multiplying back); the order and sizes of the diagonal blocks the set's
// driver is handed; every thread calling the driver, empty slice or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "blas/dispatch/dispatch_internal.h"
#include "blas/dispatch/kset_built.h"
#include "blas/dtrsm_internal.h"
#include "blas/threading/api2/gemm_api2.h"
#include "blas/threading/api2/trsm_api2.h"
#include "support/api2_test_set.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"

ZMT_KSET_DECLARE_SET(def)

namespace {

namespace set = zmt_test::api2set;

// The CPU types whose threaded solves take each driver (64-bit: many-core
// 6 iterative, avx2 5 recursive; 32-bit: avx2 7 iterative, avx512 9
// recursive). Types without a set of their own here bind the baseline set
// for the entries the test set leaves alone.
#if ZMT_BITS == 32
constexpr int kIterativeType = 7, kRecursiveType = 9;
#else
constexpr int kIterativeType = 6, kRecursiveType = 5;
#endif

enum class Route { kRecursive, kIterative, kEntry };

struct Problem {
  char side, uplo, trans, diag;
  zmt_int m, n;
  double alpha;
  zmt_int k, lda, ldb;
  std::vector<double> a, b;

  Problem(const char* letters, zmt_int m_, zmt_int n_, double alpha_)
      : side(letters[0]), uplo(letters[1]), trans(letters[2]), diag(letters[3]), m(m_), n(n_),
        alpha(alpha_) {
    k = left() ? m : n;
    lda = k + 5;
    ldb = m + 3;
    a = set::sparse_triangle(k, lda, uplo == 'U', diag == 'U', static_cast<int>(k + 7 * m));
    b.resize(static_cast<std::size_t>(ldb * n));
    for (std::size_t i = 0; i < b.size(); ++i)
      b[i] = zmt_test::hashed_value(static_cast<zmt_int>(i), static_cast<int>(n)) * 4;
  }
  bool left() const { return side == 'L'; }
  std::string name() const {
    return std::string{side, uplo, trans, diag} + " m=" + std::to_string(m) +
           " n=" + std::to_string(n) + " alpha=" + std::to_string(alpha);
  }

  // Solves on `threads` threads by the route and returns B.
  std::vector<double> run(Route route, int threads) const {
    std::vector<double> x = b;
    const char s[2] = {side, 0}, u[2] = {uplo, 0}, t[2] = {trans, 0}, d[2] = {diag, 0};
    zmt_test::FixedThreads fixed(threads);
    if (route == Route::kEntry) {
      zmt_blas_dtrsm(s, u, t, d, &m, &n, &alpha, a.data(), &lda, x.data(), &ldb);
      return x;
    }
    zmt_dtrsm::Api2Call call =
        zmt_dtrsm::api2_call(s, u, t, d, &m, &n, &alpha, a.data(), &lda, x.data(), &ldb);
    thread_info info = call.info;
    info.failure = &info.failure_flag;
    info.requested_threads = info.threads = threads;
    if (route == Route::kRecursive)
      omp_driver_recursive(call.op, call.a, call.b, info);
    else
      omp_driver_iterative(call.op, call.a, call.b, info);
    return x;
  }

  // The one-thread solve, checked against alpha·B by multiplying back.
  std::vector<double> reference() const {
    std::vector<double> x = run(Route::kEntry, 1);
    const auto entries = set::op_entries(a, k, lda, uplo == 'U', trans == 'N', diag == 'U');
    const std::vector<double> back = set::multiply(entries, left(), m, n, 1.0, x, ldb);
    double worst = 0, scale = 0;
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int i = 0; i < m; ++i) {
        const std::size_t e = static_cast<std::size_t>(i + j * ldb);
        worst = std::max(worst, std::fabs(back[e] - alpha * b[e]));
        scale = std::max(scale, std::fabs(alpha * b[e]));
      }
    EXPECT_LE(worst, 64 * (k + 1) * std::numeric_limits<double>::epsilon() * (scale + 1))
        << name() << ": the one-thread solve";
    return x;
  }
};

// x against the one-thread solve: a scaled residual a rounding difference
// keeps far below 1 and a missing or misplaced update does not; rows of the
// padding are untouched.
::testing::AssertionResult agrees(const Problem& p, const std::vector<double>& x,
                                  const std::vector<double>& ref) {
  double worst = 0, scale = 1;
  for (zmt_int j = 0; j < p.n; ++j)
    for (zmt_int i = 0; i < p.ldb; ++i) {
      const std::size_t e = static_cast<std::size_t>(i + j * p.ldb);
      if (i >= p.m) {
        if (!zmt_test::same_bits(x[e], p.b[e]))
          return ::testing::AssertionFailure() << "padding row " << i << " changed";
        continue;
      }
      if (!std::isfinite(x[e])) return ::testing::AssertionFailure() << "X(" << i << "," << j << ") = " << x[e];
      worst = std::max(worst, std::fabs(x[e] - ref[e]));
      scale = std::max(scale, std::fabs(ref[e]));
    }
  const double r = worst / (16 * (p.k + 1) * std::numeric_limits<double>::epsilon() * scale);
  if (r < 1) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "scaled residual " << r << " (max difference " << worst << ")";
}

// (order of the triangle, other dimension of B): left m = order, n = other;
// right n = order, m = other.
struct Shape {
  zmt_int k, other;
};
const Shape kShapes[] = {{767, 257}, {768, 1200}, {1000, 40}, {1001, 700},
                         {64, 2000}, {2000, 3},   {1, 500},   {300, 1}};
const int kThreads[] = {16, 12, 2, 3, 8, 11, 1};
const double kAlphas[] = {1.0, 2.0, -0.5};

std::vector<std::string> all_letters() {
  std::vector<std::string> out;
  for (char s : {'L', 'R'})
    for (char u : {'U', 'L'})
      for (char t : {'N', 'T', 'C'})
        for (char d : {'N', 'U'}) out.push_back(std::string{s, u, t, d});
  return out;
}

// Every letter combination once, with shapes, thread counts and alphas
// rotating through their lists.
// In the 32-bit program type 9 binds the avx512 set, which qemu cannot run:
// there the solves with one right-hand side, which the test set leaves to
// the bound set (DTRSV and its GEMV), take the baseline set's routines.
class VectorSolvesWithoutAvx512 {
 public:
  VectorSolvesWithoutAvx512() {
#if ZMT_BITS == 32 && ZMT_KSET_BUILT_avx512
    if (!zmt_test::host_cpu().avx512) {
      trsv_.emplace(zmt_dispatch::slot_xdtrsv, &zmt_blas_def_xdtrsv);
      gemv_.emplace(zmt_dispatch::slot_xdgemv, &zmt_blas_def_xdgemv);
    }
#endif
  }

 private:
  std::optional<zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xdtrsv)>> trsv_;
  std::optional<zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xdgemv)>> gemv_;
};

void letter_table(Route route, int cpu_type) {
  set::Binding bound(cpu_type);
  VectorSolvesWithoutAvx512 vector_solves;
  const auto letters = all_letters();
  for (std::size_t c = 0; c < letters.size(); ++c) {
    Shape s = kShapes[c % 8];
    // Under the emulator the large triangles' right-hand sides are about a
    // quarter as wide, odd (65, 301, 175): still several tiles for every
    // thread, and the same splits, which follow the order and threads only.
    if (zmt_test::under_emulator() && s.k > 700 && s.other > 64) s.other = s.other / 4 | 1;
    const bool left = letters[c][0] == 'L';
    const Problem p(letters[c].c_str(), left ? s.k : s.other, left ? s.other : s.k, kAlphas[c % 3]);
    const int threads = kThreads[c % 7];
    const auto ref = p.reference();
    EXPECT_TRUE(agrees(p, p.run(route, threads), ref)) << p.name() << " on " << threads;
  }
}

TEST(TrsmApi2Drivers, RecursiveEveryLetter) { letter_table(Route::kRecursive, kRecursiveType); }
TEST(TrsmApi2Drivers, IterativeEveryLetter) { letter_table(Route::kIterative, kIterativeType); }
TEST(TrsmApi2Drivers, EntryToRecursiveEveryLetter) { letter_table(Route::kEntry, kRecursiveType); }
TEST(TrsmApi2Drivers, EntryToIterativeEveryLetter) { letter_table(Route::kEntry, kIterativeType); }

// One problem per side and triangle on every thread count from 1 to 16, so
// the recursive driver splits (k = 1000 from 16 threads on) and does not.
TEST(TrsmApi2Drivers, EveryThreadCount) {
  for (Route route : {Route::kRecursive, Route::kIterative}) {
    set::Binding bound(route == Route::kRecursive ? kRecursiveType : kIterativeType);
    for (const char* letters : {"LLNN", "LUTU", "RUNN", "RLCU"}) {
      const bool left = letters[0] == 'L';
      const Problem p(letters, left ? 1000 : 97, left ? 97 : 1000, 2.0);
      const auto ref = p.reference();
      for (int t = 1; t <= 16; ++t) {
        // Under the emulator: one thread, even and odd counts, the last
        // count that does not split and the first that does.
        if (zmt_test::under_emulator() && t != 1 && t != 2 && t != 3 && t != 7 && t != 8 &&
            t != 15 && t != 16)
          continue;
        EXPECT_TRUE(agrees(p, p.run(route, t), ref)) << p.name() << " on " << t;
      }
    }
  }
}

// The diagonal blocks the set's driver was handed, in order: (first row,
// order), one entry per leaf; every leaf has one call per thread.
std::vector<zmt_trsm_api2::Block> leaves(const Problem& p, const set::Log& log, int threads) {
  std::vector<zmt_trsm_api2::Block> out;
  std::size_t calls = 0;
  for (std::size_t i = 0; i < log.drivers.size(); ++i) {
    const set::TriCall& c = log.drivers[i];
    const zmt_int first = static_cast<zmt_int>(c.a - p.a.data()) / (p.lda + 1);
    if (out.empty() || out.back().first != first || out.back().order != c.order) {
      if (!out.empty()) {
        EXPECT_EQ(calls, static_cast<std::size_t>(threads)) << p.name();
      }
      out.push_back({first, c.order});
      calls = 0;
    }
    ++calls;
  }
  EXPECT_EQ(calls, static_cast<std::size_t>(threads)) << p.name();
  return out;
}

TEST(TrsmApi2Drivers, RecursiveSolvesTheIndependentHalfFirst) {
  using V = std::vector<zmt_trsm_api2::Block>;
  const struct {
    const char* letters;
    V order;
  } cases[] = {
      // op(A) lower on the left, upper on the right: the first k1 first.
      {"LLNN", {{0, 504}, {504, 496}}}, {"LUTN", {{0, 504}, {504, 496}}},
      {"RUNN", {{0, 504}, {504, 496}}}, {"RLTU", {{0, 504}, {504, 496}}},
      {"LUNU", {{504, 496}, {0, 504}}}, {"LLCN", {{504, 496}, {0, 504}}},
      {"RLNN", {{504, 496}, {0, 504}}}, {"RUTU", {{504, 496}, {0, 504}}},
  };
  set::Binding bound(kRecursiveType);
  for (const auto& c : cases) {
    const bool left = c.letters[0] == 'L';
    const Problem p(c.letters, left ? 1000 : 40, left ? 40 : 1000, 2.0);
    const auto ref = p.reference();
    set::reset_log();
    EXPECT_TRUE(agrees(p, p.run(Route::kRecursive, 16), ref)) << p.name();
    EXPECT_EQ(leaves(p, set::snapshot(), 16), c.order) << p.name();
  }
  // k = 768 splits on 12 threads, not on 11; k = 767 never.
  const struct {
    zmt_int k;
    int threads;
    V order;
  } splits[] = {{768, 12, {{0, 384}, {384, 384}}}, {768, 11, {{0, 768}}}, {767, 16, {{0, 767}}}};
  for (const auto& s : splits) {
    const Problem p("LLNU", s.k, 30, 1.0);
    const auto ref = p.reference();
    set::reset_log();
    EXPECT_TRUE(agrees(p, p.run(Route::kRecursive, s.threads), ref)) << p.name();
    EXPECT_EQ(leaves(p, set::snapshot(), s.threads), s.order) << p.name() << " on " << s.threads;
  }
}

TEST(TrsmApi2Drivers, IterativeWalksTheSetsKBlocks) {
  using V = std::vector<zmt_trsm_api2::Block>;
  set::Binding bound(kIterativeType);
#if ZMT_BITS == 32
  // The avx2 k block: 192 from k = 384 on.
  const V forward{{0, 192}, {192, 192}, {384, 192}, {576, 192}, {768, 192}, {960, 40}};
  const V backward{{808, 192}, {616, 192}, {424, 192}, {232, 192}, {40, 192}, {0, 40}};
#else
  // The many-core k block: 336 from k = 672 on.
  const V forward{{0, 336}, {336, 336}, {672, 328}};
  const V backward{{664, 336}, {328, 336}, {0, 328}};
#endif
  const struct {
    const char* letters;
    const V* order;
  } cases[] = {
      {"LLNN", &forward}, {"LUTU", &forward}, {"RUNN", &forward}, {"RLCN", &forward},
      {"LUNN", &backward}, {"LLTU", &backward}, {"RLNU", &backward}, {"RUTN", &backward},
  };
  for (const auto& c : cases) {
    const bool left = c.letters[0] == 'L';
    const Problem p(c.letters, left ? 1000 : 50, left ? 50 : 1000, -0.5);
    const auto ref = p.reference();
    set::reset_log();
    EXPECT_TRUE(agrees(p, p.run(Route::kIterative, 3), ref)) << p.name();
    EXPECT_EQ(leaves(p, set::snapshot(), 3), *c.order) << p.name();
  }
  // A triangle within one k block: one leaf, no update.
  const Problem p("LUNN", 120, 64, 2.0);
  const auto ref = p.reference();
  set::reset_log();
  EXPECT_TRUE(agrees(p, p.run(Route::kIterative, 4), ref));
  EXPECT_EQ(leaves(p, set::snapshot(), 4), (V{{0, 120}}));
}

// More threads than tiles of right-hand sides: thread 0 takes them all, the
// others still call the set's driver, with an empty B.
TEST(TrsmApi2Drivers, LeafCallsTheDriverOnEmptySlices) {
  set::Binding bound(kIterativeType);
  for (const char* letters : {"LLNN", "RUTN"}) {
    const bool left = letters[0] == 'L';
    const Problem p(letters, left ? 200 : 3, left ? 3 : 200, 2.0);
    const auto ref = p.reference();
    set::reset_log();
    EXPECT_TRUE(agrees(p, p.run(Route::kIterative, 8), ref)) << p.name();
    const set::Log log = set::snapshot();
    ASSERT_EQ(log.drivers.size(), 8u) << p.name();
    std::vector<zmt_int> sizes;
    for (const auto& c : log.drivers) sizes.push_back(left ? c.columns : c.rows);
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<zmt_int>{0, 0, 0, 0, 0, 0, 0, 3})) << p.name();
  }
}

}  // namespace

namespace {

// A set whose kernel_info has no triangular row: each thread of a leaf
// solves its slice with the set's sequential routine.
TEST(TrsmApi2Drivers, SetWithoutTriangularRowsSolvesSlicesSequentially) {
  set::Binding bound(kRecursiveType);
  set::omit_triangular_rows(true);
  for (const char* letters : {"LUNN", "RLTU"}) {
    const bool left = letters[0] == 'L';
    const Problem p(letters, left ? 300 : 90, left ? 90 : 300, 2.0);
    const auto ref = p.reference();
    set::reset_log();
    EXPECT_TRUE(agrees(p, p.run(Route::kRecursive, 3), ref)) << p.name();
    const set::Log log = set::snapshot();
    EXPECT_TRUE(log.drivers.empty()) << p.name();
    EXPECT_EQ(log.xdtrsm, 3) << p.name();
  }
}

}  // namespace
