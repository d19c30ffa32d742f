// The sx set's DTRSM: the entry through zmt_blas_dtrsm on a CPU type 2
// processor (with and without SSE4.1, one and eight threads) against a plain
// substitution for every letter case and the block edges of both drivers,
// the alpha cases, a subnormal diagonal element (only its panel divides),
// missing buffers (the unpacked solve of the whole, nothing left allocated),
// and the panel solvers on their own: leftover rows and columns, ragged
// panels that never reach a kernel, and writes that stay inside the panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "blas/kernel/common/trsm/trsm_panel_entries.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/no_memory.h"
#include "tests/blas/models/vendor_gemm_problem.h"

#if ZMT_BITS == 64
#include "blas/dispatch/dispatch_internal.h"
#include "tests/service/cpu_detect_test.h"
#include "service/memory/memory.h"
#if !ZMT_PREV_RELEASE
#include "service/memory/memory_internal.h"
#endif
#include "service/threads/threads.h"

ZMT_KSET_DECLARE_SET(sx)
ZMT_TRSM_PANEL_DECLARE(sx)
ZMT_TRSM_RECURSIVE_DECLARE(sx)

namespace {

using zmt_test::hashed_value;
using zmt_test::kNaN;
using zmt_test::same_bits;
using zmt_test::trsm_case;
using idx = zmt_int;

constexpr double kGuard = -7.25;  // rows of B below m

// The 16 option combinations.
std::vector<trsm_case> all_cases() {
  std::vector<trsm_case> v;
  for (bool left : {true, false})
    for (bool upper : {true, false})
      for (bool notrans : {true, false})
        for (bool nonunit : {true, false}) v.push_back({left, upper, notrans, nonunit});
  return v;
}

// A well-conditioned triangle (diagonal in [2, 3), the rest scaled by the
// order) with NaN in the other triangle and, for a unit diagonal, on it; B
// with guard rows below m.
struct System {
  trsm_case c;
  idx m, n, k, lda, ldb;
  std::vector<double> a, b;
  System(const trsm_case& cs, idx rows, idx cols, int salt)
      : c(cs), m(rows), n(cols), k(cs.left ? rows : cols), lda(k + 3), ldb(rows + 2) {
    a.assign(static_cast<std::size_t>(lda * std::max<idx>(k, 1)), kNaN);
    for (idx j = 0; j < k; ++j)
      for (idx i = 0; i < k; ++i) {
        const bool inside = c.upper ? i < j : i > j;
        if (i == j && c.nonunit) at_a(i, j) = 2.5 + hashed_value(i, salt);
        if (inside) at_a(i, j) = hashed_value(i + j * lda, salt + 1) * 4.0 / (k + 4.0);
      }
    b.assign(static_cast<std::size_t>(ldb * std::max<idx>(n, 1)), kGuard);
    for (idx j = 0; j < n; ++j)
      for (idx i = 0; i < m; ++i) b[i + j * ldb] = hashed_value(i + j * ldb, salt + 2);
  }
  double& at_a(idx i, idx j) { return a[i + j * lda]; }
  // op(A)(i, j) as the solve sees it.
  double op(idx i, idx j) const {
    if (!c.notrans) std::swap(i, j);
    if (i == j) return c.nonunit ? a[i + j * lda] : 1.0;
    return (c.upper ? i < j : i > j) ? a[i + j * lda] : 0.0;
  }
};

// X with op(A) X = alpha B or X op(A) = alpha B by plain substitution
// (divisions), in B's layout.
std::vector<double> reference(const System& s, double alpha) {
  std::vector<double> x = s.b;
  const bool op_lower = s.c.upper != s.c.notrans;
  const bool fwd = s.c.left ? op_lower : !op_lower;
  // Coefficient of unknown u in equation e.
  auto coef = [&](idx e, idx u) { return s.c.left ? s.op(e, u) : s.op(u, e); };
  const idx systems = s.c.left ? s.n : s.m;
  for (idx r = 0; r < systems; ++r) {
    auto X = [&](idx t) -> double& { return s.c.left ? x[t + r * s.ldb] : x[r + t * s.ldb]; };
    for (idx step = 0; step < s.k; ++step) {
      const idx e = fwd ? step : s.k - 1 - step;
      double v = alpha * X(e);
      for (idx q = 0; q < step; ++q) {
        const idx u = fwd ? q : s.k - 1 - q;
        v -= coef(e, u) * X(u);
      }
      X(e) = v / coef(e, e);
    }
  }
  return x;
}

// Within a bound a real fault breaks; guard rows untouched bit for bit.
void expect_close(const System& s, const std::vector<double>& got, const std::vector<double>& want,
                  const std::string& what) {
  double scale = 1.0;
  for (idx j = 0; j < s.n; ++j)
    for (idx i = 0; i < s.m; ++i) scale = std::max(scale, std::fabs(want[i + j * s.ldb]));
  const double tol = 1e-12 * scale * (s.k + 1);
  for (idx j = 0; j < s.n; ++j)
    for (idx i = 0; i < s.ldb; ++i) {
      const double g = got[i + j * s.ldb], w = want[i + j * s.ldb];
      if (i >= s.m)
        ASSERT_TRUE(same_bits(g, kGuard)) << what << ": guard row " << i << " column " << j;
      else
        ASSERT_LE(std::fabs(g - w), tol) << what << ": X(" << i << ", " << j << ") " << g
                                         << " want " << w;
    }
}

void expect_bits(const std::vector<double>& got, const std::vector<double>& want,
                 const std::string& what) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t e = 0; e < got.size(); ++e)
    ASSERT_TRUE(same_bits(got[e], want[e])) << what << ": element " << e << " " << got[e]
                                            << " want " << want[e];
}

using trsm_fn = void(const char*, const char*, const char*, const char*, const zmt_int*,
                     const zmt_int*, const double*, const double*, const zmt_int*, double*,
                     const zmt_int*);

std::vector<double> solve(const System& s, double alpha, const char* transa = nullptr) {
  std::vector<double> b = s.b;
  zmt_blas_dtrsm(s.c.side(), s.c.uplo(), transa ? transa : s.c.trans(), s.c.diag(), &s.m, &s.n,
                 &alpha, s.a.data(), &s.lda, b.data(), &s.ldb);
  return b;
}

std::vector<double> entry(const System& s, double alpha) {
  std::vector<double> b = s.b;
  zmt_blas_sx_xdtrsm(s.c.side(), s.c.uplo(), s.c.trans(), s.c.diag(), &s.m, &s.n, &alpha,
                     s.a.data(), &s.lda, b.data(), &s.ldb, 1, 1, 1, 1);
  return b;
}

std::vector<double> unpacked(const System& s, double alpha) {
  std::vector<double> b = s.b;
  zmt_blas_sx_dtrsm_pst(s.c.side(), s.c.uplo(), s.c.trans(), s.c.diag(), &s.m, &s.n, &alpha,
                        s.a.data(), &s.lda, b.data(), &s.ldb, 1, 1, 1, 1);
  return b;
}

using Threads = zmt_test::FixedThreads;

// The sx DTRSM entry bound into the dispatch stubs of a CPU type 2
// processor, with or without SSE4.1 (right-side row blocks 1000 or 512).
struct SxTrsmBound {
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xdtrsm)> trsm{zmt_dispatch::slot_xdtrsm,
                                                          zmt_blas_sx_xdtrsm};
};

class SxTrsm : public zmt_cpu_test::ProcessorTest {
 protected:
  void SetUp() override {
    ProcessorTest::SetUp();
    if (!zmt_test::host_cpu().ssse3) GTEST_SKIP() << "this processor lacks SSSE3 (sx set)";
  }
  void present(bool sse4_1) {
    use(sse4_1 ? zmt_cpu_test::ssse3_sse4_1() : zmt_cpu_test::ssse3());
    env("ZMT_DEBUG_CPU_TYPE", "2");
    env("ZMT_CBWR", nullptr);
    zmt_dispatch::reset_all();
    bound_.reset();
    bound_ = std::make_unique<SxTrsmBound>();
  }
  void TearDown() override {
    bound_.reset();
    env("ZMT_DEBUG_CPU_TYPE", nullptr);
    zmt_dispatch::reset_all();
    ProcessorTest::TearDown();
  }
  // Every configuration: plain and qtw processor, one and eight threads.
  template <class Body>
  void each_configuration(Body body) {
    for (bool sse4_1 : {false, true}) {
      present(sse4_1);
      for (int threads : {1, 8}) {
        Threads t(threads);
        body(std::string(sse4_1 ? "SSE4.1" : "SSSE3") + " threads " + std::to_string(threads));
        if (HasFatalFailure()) return;
      }
    }
  }
  std::unique_ptr<SxTrsmBound> bound_;
};

struct Dims {
  idx m, n;
};

// Every letter case (and "C" for "T") on the edges of the levels: left m = 31
// (one ragged panel), 32 (level 1), 128 (level 0, four panels), 129, n < 4;
// right n = 32, 33 (a 32- and a 1-column panel), 129 (blocks of 128 and 1),
// m < 4.
TEST_F(SxTrsm, EveryLetterCaseAgreesWithSubstitution) {
  const std::vector<Dims> left = {{31, 9}, {32, 5}, {128, 6}, {129, 13}, {70, 3}};
  const std::vector<Dims> right = {{9, 32}, {7, 33}, {5, 129}, {13, 40}, {3, 70}};
  each_configuration([&](const std::string& cfg) {
    int salt = 0;
    for (const trsm_case& c : all_cases())
      for (const Dims& d : c.left ? left : right) {
        const System s(c, d.m, d.n, ++salt);
        const double alpha = salt % 3 == 0 ? 1.0 : -1.5;
        const std::string what = cfg + " " + c.name() + " m " + std::to_string(d.m) + " n " +
                                 std::to_string(d.n);
        const std::vector<double> want = reference(s, alpha);
        expect_close(s, solve(s, alpha), want, what);
        if (!c.notrans) expect_close(s, solve(s, alpha, "C"), want, what + " as C");
        if (::testing::Test::HasFatalFailure()) return;
      }
  });
}

// The larger blocks: left m = 500 (column blocks of 1000 columns, so 1001
// columns make two), right n = 2000 (diagonal blocks of 256) and 1999 (128),
// right m = 1100 (row blocks of 512 or, with SSE4.1, 1000).
TEST_F(SxTrsm, LargeBlocksAgreeWithSubstitution) {
  struct Big {
    trsm_case c;
    Dims d;
  };
  const Big bigs[] = {{{true, false, true, true}, {500, 1001}},
                      {{true, true, true, false}, {499, 40}},
                      {{false, true, true, true}, {6, 2000}},
                      {{false, false, false, false}, {5, 1999}},
                      {{false, true, false, true}, {1100, 40}},
                      {{false, false, true, true}, {1100, 129}}};
  // The systems and their solutions once, the solves in every configuration.
  std::vector<System> systems;
  std::vector<std::vector<double>> wants;
  int salt = 50;
  for (const Big& g : bigs) {
    systems.emplace_back(g.c, g.d.m, g.d.n, ++salt);
    wants.push_back(reference(systems.back(), 0.75));
  }
  each_configuration([&](const std::string& cfg) {
    for (std::size_t i = 0; i < systems.size(); ++i) {
      const System& s = systems[i];
      expect_close(s, solve(s, 0.75), wants[i],
                   cfg + " " + s.c.name() + " m " + std::to_string(s.m) + " n " +
                       std::to_string(s.n));
      if (::testing::Test::HasFatalFailure()) return;
    }
  });
}

// alpha 0 and -0: +0.0 in the m x n block, guard rows kept, A not read; NaN:
// every element NaN; 1: no scaling (the result of the solve itself).
TEST_F(SxTrsm, AlphaCases) {
  present(false);
  for (const trsm_case c : {trsm_case{true, true, false, true}, trsm_case{false, false, true, false}})
    for (const Dims d : {Dims{40, 7}, Dims{7, 40}}) {
      System s(c, d.m, d.n, 9);
      const std::string what = c.name() + " m " + std::to_string(d.m);
      expect_close(s, entry(s, 1.0), reference(s, 1.0), what + " alpha 1");
      const std::vector<double> nan = entry(s, kNaN);
      for (idx j = 0; j < s.n; ++j)
        for (idx i = 0; i < s.m; ++i) ASSERT_TRUE(std::isnan(nan[i + j * s.ldb])) << what;
      std::fill(s.a.begin(), s.a.end(), kNaN);
      for (double zero : {0.0, -0.0}) {
        const std::vector<double> got = entry(s, zero);
        for (idx j = 0; j < s.n; ++j)
          for (idx i = 0; i < s.ldb; ++i)
            ASSERT_TRUE(same_bits(got[i + j * s.ldb], i < s.m ? 0.0 : kGuard))
                << what << " alpha " << zero << " at (" << i << ", " << j << ")";
      }
    }
}

// One subnormal diagonal element at position 40 of a triangle of order 64:
// A's row and column 40 are otherwise zero and B holds tiny values there, so
// a division gives finite values where a multiplication by the (infinite)
// reciprocal gives infinities. The panel holding it is solved unpacked; the
// other panels still agree with substitution.
TEST_F(SxTrsm, SubnormalDiagonalSendsOnlyItsPanelUnpacked) {
  present(false);
  for (bool left : {true, false}) {
    const trsm_case c{left, true, true, true};
    System s(c, left ? 64 : 9, left ? 9 : 64, 3);
    for (idx t = 0; t < 64; ++t)
      if (t != 40) s.at_a(std::min<idx>(t, 40), std::max<idx>(t, 40)) = 0.0;
    s.at_a(40, 40) = 3e-310;
    for (idx r = 0; r < 9; ++r) (left ? s.b[40 + r * s.ldb] : s.b[r + 40 * s.ldb]) = 1e-312 * (r + 1);
    const std::vector<double> got = entry(s, 1.0);
    for (idx r = 0; r < 9; ++r)
      ASSERT_TRUE(std::isfinite(left ? got[40 + r * s.ldb] : got[r + 40 * s.ldb])) << c.name();
    expect_close(s, got, reference(s, 1.0), c.name() + " subnormal");
  }
}

#if !ZMT_PREV_RELEASE
// Allocation of the memory manager's own blocks fails from `limit` bytes up.
class RefuseFrom {
 public:
  explicit RefuseFrom(std::size_t limit) {
    zmt_serv_deallocate(zmt_serv_allocate(64, 64));
    zmt_serv_free_buffers();
    limit_ = limit;
    saved_alloc_ = zmt_mm::sys_alloc;
    saved_allocate_ = zmt_mm::sys_allocate;
    real_ = saved_allocate_;
    real_alloc_ = saved_alloc_;
    zmt_mm::sys_alloc = [](std::size_t b) { return b >= limit_ ? nullptr : real_alloc_(b); };
    zmt_mm::sys_allocate = [](std::size_t b) { return b >= limit_ ? nullptr : real_(b); };
  }
  ~RefuseFrom() {
    zmt_mm::sys_alloc = saved_alloc_;
    zmt_mm::sys_allocate = saved_allocate_;
  }

 private:
  static inline std::size_t limit_;
  static inline void* (*real_)(std::size_t);
  static inline void* (*real_alloc_)(std::size_t);
  void* (*saved_alloc_)(std::size_t);
  void* (*saved_allocate_)(std::size_t);
};
#endif  // !ZMT_PREV_RELEASE

// Without the packing buffer, or with it but without the work buffer: the
// unpacked solve of the whole system (alpha included), bit for bit, and no
// buffer left in use. The current release says nothing; the earlier one
// reports the refused buffer once (code 1089 under "xtrsm") and solves all
// the same.
TEST_F(SxTrsm, MissingBufferGivesTheUnpackedSolve) {
  present(false);
  for (const trsm_case c : {trsm_case{true, false, true, true}, trsm_case{false, true, false, true}}) {
    const System s(c, 70, 45, 21);
    const std::vector<double> want = unpacked(s, -2.0);
    {
      vendor_test::ReportRecorder reports;
      std::vector<double> got;
      {
        zmt_test::NoMemory none;
        got = entry(s, -2.0);
      }
      expect_bits(got, want, c.name() + " no memory");
      EXPECT_EQ(reports.seen(),
                std::vector<std::string>(ZMT_PREV_RELEASE ? 1 : 0, "xtrsm 1089"))
          << c.name();
    }
#if !ZMT_PREV_RELEASE
    {
      RefuseFrom big(1 << 20);
      expect_bits(entry(s, -2.0), want, c.name() + " no work buffer");
      zmt_mm::cache_view v{};
      if (zmt_mm::view_own_cache(&v)) {
        for (int i = 0; i < v.count; ++i) EXPECT_EQ(v.in_use[i], 0u) << c.name() << " slot " << i;
        EXPECT_EQ(v.uncached_blocks, 0) << c.name();
      }
    }
#endif
  }
}

// ---------------------------------------------------------------------------
// Panel solvers on their own.

struct Buffers {
  std::vector<double> packed = std::vector<double>(8448 / 8 + 16);
  std::vector<double> work = std::vector<double>(8000000 / 8 + 16);
  trsm_level table[2];
  static double* aligned(std::vector<double>& v) {
    const auto p = reinterpret_cast<std::uintptr_t>(v.data());
    return reinterpret_cast<double*>((p + 127) / 128 * 128);
  }
  Buffers() {
    table[0] = table[1] = {32, 32, 0, aligned(packed), aligned(work), 1024};
  }
};

std::vector<double> panel(const System& s, Buffers& buf, char trans_letter = 0) {
  std::vector<double> b = s.b;
  const unsigned char up = s.c.upper, nt = s.c.notrans,
                      tr = !s.c.notrans && trans_letter != 'C';
  const zmt_int last = 1;
  const double alpha = kNaN;  // not read
  (s.c.left ? zmt_blas_sx_dtrsm_left_ker : zmt_blas_sx_dtrsm_right_ker)(
      &up, &nt, &tr, s.c.diag(), &s.m, &s.n, &alpha, s.a.data(), &s.lda, b.data(), &s.ldb, 1,
      &last, buf.table, nullptr);
  return b;
}

// Panels with leftover rows (right: m mod 4; left: m mod 4 after a GEMM
// update) and columns (left: n mod 4) agree with substitution; panels that
// fill no group of four (right m < 4; left m < 4 or n < 4) are the unpacked
// solve bit for bit; "C" solves as "T".
TEST(SxTrsmPanel, LeftoverAndRaggedPanels) {
  if (!zmt_test::host_cpu().ssse3) GTEST_SKIP() << "this processor lacks SSSE3 (sx set)";
  Buffers buf;
  const std::vector<Dims> right = {{4, 1}, {7, 13}, {13, 32}, {9, 4}, {1, 5}, {3, 32}};
  const std::vector<Dims> left = {{4, 4}, {7, 9}, {31, 13}, {32, 8}, {1, 9}, {3, 4}, {13, 3}};
  int salt = 100;
  for (const trsm_case& c : all_cases())
    for (const Dims& d : c.left ? left : right) {
      const System s(c, d.m, d.n, ++salt);
      const std::string what =
          c.name() + " panel m " + std::to_string(d.m) + " n " + std::to_string(d.n);
      const std::vector<double> got = panel(s, buf);
      const bool ragged = c.left ? (d.m < 4 || d.n < 4) : d.m < 4;
      if (ragged)
        expect_bits(got, unpacked(s, 1.0), what);
      else
        expect_close(s, got, reference(s, 1.0), what);
      if (!c.notrans) expect_bits(panel(s, buf, 'C'), got, what + " as C");
      if (::testing::Test::HasFatalFailure()) return;
    }
}

// A subnormal on a non-unit diagonal sends the whole panel to the unpacked
// solve.
TEST(SxTrsmPanel, SubnormalDiagonalSendsThePanelUnpacked) {
  if (!zmt_test::host_cpu().ssse3) GTEST_SKIP() << "this processor lacks SSSE3 (sx set)";
  Buffers buf;
  for (bool left : {true, false}) {
    const trsm_case c{left, false, true, true};
    System s(c, left ? 12 : 9, left ? 9 : 12, 7);
    s.at_a(5, 5) = -4e-320;
    expect_bits(panel(s, buf), unpacked(s, 1.0), c.name() + " subnormal");
  }
}

}  // namespace

#endif  // ZMT_BITS == 64
