// The team GEMM of every set that has one (avx512, avx2, and the many-core
// avx512_hc in the 64-bit program): the LU's flow over a ring of two slots
// with OpenMP teams, served calls bit for bit against a model of the packed
// product, the calls it must not serve (computed by the plain DGEMM
// instead), slot hand-over between teams, the operation codes, refused
// allocations, and teams on two cores.
#include <gtest/gtest.h>
#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "service/memory/memory.h"
#include "service/memory/memory_internal.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/no_memory.h"
#include "support/spread_values.h"
#include "tests/blas/kernel/avx2/avx2_level3.h"
#include "tests/blas/kernel/avx512/avx512_level3.h"
#include "blas/dispatch/kset_built.h"
#if ZMT_KSET_BUILT_avx512_hc
ZMT_KSET_DECLARE_SET(avx512_hc)
#endif

namespace {

using zmt_test::kNaN;
using zmt_test::same_bits;
using zmt_test::spread_value;

using team_entry = decltype(&zmt_blas_avx512_xdgemm_internal_team);

// A set under test: its entry, the rows of its register tile, the block
// sizes the LU gives it, and whether this processor runs it.
struct TeamSet {
  const char* name;
  team_entry entry;
  zmt_int mr, nr;
  // Partial sums of the packed kernel's tile of h rows and w columns.
  int (*chains)(int h, int w);
  std::vector<zmt_int> lu_nbs;
  bool (*runs)();
  const char* missing;
};

const TeamSet kSets[] = {
    {"avx512", &zmt_blas_avx512_xdgemm_internal_team, ZMT_BITS == 64 ? 24 : 8,
     ZMT_BITS == 64 ? 8 : 6, [](int, int) { return 1; },
     {48, 96, 224, 336}, [] { return zmt_test::host_cpu().avx512; },
     "this processor has no AVX-512"},
    {"avx2", &zmt_blas_avx2_xdgemm_internal_team, zmt_test::kAvx2Mr, zmt_test::kAvx2Nr,
     &zmt_test::avx2_packed_chains, {24, 64, 128, 240},
     [] { return zmt_test::host_cpu().avx2fma; }, "this processor has no AVX2 with FMA"},
#if ZMT_KSET_BUILT_avx512_hc
    {"avx512_hc", &zmt_blas_avx512_hc_xdgemm_internal_team, 8, 28, [](int, int) { return 1; },
     {48, 96, 224, 336}, [] { return zmt_test::host_cpu().avx512fcd; },
     "this processor has no AVX-512F with CD"},
#endif
};

void PrintTo(const TeamSet& set, std::ostream* os) { *os << set.name; }

// The set of the running test (the fixture sets it).
const TeamSet* g_set = &kSets[0];

enum : team_gemm_op { kInit = 0, kCopyA = 1, kCompute = 2, kReset = 3, kFree = 4 };

// A column-major matrix with values that differ from element to element,
// spread over many binades so a sum in another order shows in the bits.
struct Matrix {
  zmt_int rows, cols, ld;
  std::vector<double> v;
  Matrix(zmt_int r, zmt_int c, zmt_int pad, int salt) : rows(r), cols(c), ld(r + pad) {
    v.resize(static_cast<std::size_t>(ld * c));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = spread_value(static_cast<zmt_int>(i), salt);
  }
  double* at(zmt_int i, zmt_int j) { return v.data() + i + j * ld; }
  double operator()(zmt_int i, zmt_int j) const { return v[static_cast<std::size_t>(i + j * ld)]; }
};

// The operands of one GEMM call; op(A)(i, l) and op(B)(l, j) as the call
// reads them.
struct Call {
  const char* transa = "N";
  const char* transb = "N";
  zmt_int m = 0, n = 0, k = 0;
  double alpha = -1.0;
  const double* a = nullptr;
  zmt_int lda = 1;
  const double* b = nullptr;
  zmt_int ldb = 1;
  double beta = 1.0;
  double* c = nullptr;
  zmt_int ldc = 1;

  bool a_n() const { return (*transa & ~0x20) == 'N'; }
  bool b_n() const { return (*transb & ~0x20) == 'N'; }
  double A(zmt_int i, zmt_int l) const { return a_n() ? a[i + l * lda] : a[l + i * lda]; }
  double B(zmt_int l, zmt_int j) const { return b_n() ? b[l + j * ldb] : b[j + l * ldb]; }
  double& C(zmt_int i, zmt_int j) const { return c[i + j * ldc]; }
};

// C(m x n) += op(A) op(B) over the leading blocks of whole matrices, as the
// LU calls it (N, N, alpha -1, beta 1); c may be absent (init and copy A).
Call whole_call(zmt_int m, zmt_int n, zmt_int k, Matrix& a, Matrix& b, Matrix* c) {
  Call g;
  g.m = m;
  g.n = n;
  g.k = k;
  g.a = a.at(0, 0);
  g.lda = a.ld;
  g.b = b.at(0, 0);
  g.ldb = b.ld;
  if (c != nullptr) {
    g.c = c->at(0, 0);
    g.ldc = c->ld;
  }
  return g;
}

// The packers' alpha: a copy for 1, a negation for -1, else a product.
double packed(double alpha, double x) {
  if (alpha == 1.0) return x;
  if (alpha == -1.0) return -x;
  return alpha * x;
}

// Height of the strip (width of the block) that index x of an extent
// falls in: full strips while they fit, then one per set bit of the rest,
// largest first.
int strip_of(zmt_int x, zmt_int extent, zmt_int full) {
  const zmt_int whole = extent / full * full;
  if (x < whole) return static_cast<int>(full);
  zmt_int at = whole, bit = 1;
  while (2 * bit < full) bit *= 2;
  for (; bit >= 1; bit /= 2) {
    if (!((extent - whole) & bit)) continue;
    if (x < at + bit) return static_cast<int>(bit);
    at += bit;
  }
  return 1;
}

// C after a served compute: each element is the packed kernel's sum of
// (alpha A packed) times B over the k steps, in the scheme of its tile
// (rows in whole tiles from the call's first row, columns from its first
// column): in `chains` partial sums over the unrolled steps (step l of
// the first 4·floor(k/4) into sum l mod chains, each a fused chain from
// +0), combined as s0 + s1 or (s0 + s1) + (s2 + s3), the last steps fused
// onto that; then stored (beta 0), added to C (beta 1) or added to beta C.
// Every set with a team GEMM has FMA (a test of a set the processor lacks is
// skipped before its model runs), so the model fuses in-line: the 32-bit
// program's call to the library's fma returns through the x87 stack, which
// the emulator converts in software twice per step. The sums run over
// contiguous copies of the packed rows of A and of each column of B.
__attribute__((target("fma"))) void packed_model(const Call& g, double packed_alpha) {
  const zmt_int q = g.k / 4 * 4;
  std::vector<double> rows(static_cast<std::size_t>(g.m * g.k)), col(static_cast<std::size_t>(g.k));
  for (zmt_int i = 0; i < g.m; ++i)
    for (zmt_int l = 0; l < g.k; ++l) rows[static_cast<std::size_t>(i * g.k + l)] = packed(packed_alpha, g.A(i, l));
  for (zmt_int j = 0; j < g.n; ++j) {
    for (zmt_int l = 0; l < g.k; ++l) col[static_cast<std::size_t>(l)] = g.B(l, j);
    const int w = strip_of(j, g.n, g_set->nr);
    for (zmt_int i = 0; i < g.m; ++i) {
      const int chains = g_set->chains(strip_of(i, g.m, g_set->mr), w);
      const double* ai = rows.data() + i * g.k;
      const double* bj = col.data();
      double s[4] = {0.0, 0.0, 0.0, 0.0};
      if (chains == 1) {
        for (zmt_int l = 0; l < q; ++l) s[0] = std::fma(ai[l], bj[l], s[0]);
      } else {
        for (zmt_int l = 0; l < q; ++l) s[l % chains] = std::fma(ai[l], bj[l], s[l % chains]);
      }
      double acc = chains == 1 ? s[0] : chains == 2 ? s[0] + s[1] : (s[0] + s[1]) + (s[2] + s[3]);
      for (zmt_int l = q; l < g.k; ++l) acc = std::fma(ai[l], bj[l], acc);
      double& x = g.C(i, j);
      if (g.beta == 0.0)
        x = acc;
      else
        x = (g.beta == 1.0 ? x : g.beta * x) + acc;
    }
  }
}

// Every element of C (m x n at ldc) within rounding of alpha A B + beta C0.
void expect_product(const Call& g, const std::vector<double>& c0, const std::string& what) {
  constexpr double eps = 1.1102230246251565e-16;
  int bad = 0;
  for (zmt_int j = 0; j < g.n; ++j)
    for (zmt_int i = 0; i < g.m && bad < 5; ++i) {
      double s = 0, abs_sum = 0;
      for (zmt_int l = 0; l < g.k; ++l) {
        s += g.A(i, l) * g.B(l, j);
        abs_sum += std::fabs(g.A(i, l) * g.B(l, j));
      }
      const double old = g.beta == 0.0 ? 0.0 : c0[static_cast<std::size_t>(i + j * g.ldc)];
      const double want = g.alpha * s + g.beta * old;
      const double bound =
          4 * (g.k + 3) * eps * (std::fabs(g.alpha) * abs_sum + std::fabs(g.beta * old)) + 1e-300;
      if (!(std::fabs(g.C(i, j) - want) <= bound)) {
        ++bad;
        ADD_FAILURE() << what << ": C(" << i << "," << j << ") " << g.C(i, j) << " vs " << want;
      }
    }
}

void expect_bits(const std::vector<double>& got, const std::vector<double>& want,
                 const std::string& what) {
  ASSERT_EQ(got.size(), want.size());
  int bad = 0;
  for (std::size_t e = 0; e < got.size() && bad < 5; ++e)
    if (!same_bits(got[e], want[e])) {
      ++bad;
      ADD_FAILURE() << what << ": element " << e << " " << got[e] << " vs " << want[e];
    }
}

// A ring of slots with the barriers of the teams that use it.
struct Ring {
  team_gemm_slot* ring = nullptr;
  zmt_int count, teams;
  std::unique_ptr<team_barrier[]> barriers;

  Ring(zmt_int count_, zmt_int teams_)
      : count(count_), teams(teams_), barriers(new team_barrier[teams_ > 0 ? teams_ : 1]) {
    for (zmt_int t = 0; t < std::max<zmt_int>(teams, 1); ++t) {
      barriers[t].count.store(0);
      barriers[t].generation.store(0);
    }
  }
  int call(team_gemm_op op, const Call& g, zmt_int slot, zmt_int team = 0, zmt_int rank = 0,
           zmt_int size = 1) {
    return g_set->entry(g.transa, g.transb, &g.m, &g.n, &g.k, &g.alpha,
                                                g.a, &g.lda, g.b, &g.ldb, &g.beta, g.c, &g.ldc,
                                                &op, &ring, &slot, &count, &team, &teams, &rank,
                                                &size, &barriers[team], 1, 1);
  }
  team_gemm_slot* slot(zmt_int s) const {
    return reinterpret_cast<team_gemm_slot*>(reinterpret_cast<char*>(ring) + s * kTeamSlotStride);
  }
  int free() { return call(kFree, Call{}, 0); }
};

// Runs body(team, rank, size) on one OpenMP thread per member of teams of
// the given sizes. False when OpenMP gave fewer threads.
bool run_teams(const std::vector<int>& sizes, const std::function<void(int, int, int)>& body) {
  std::vector<int> team_of, rank_of;
  for (int t = 0; t < static_cast<int>(sizes.size()); ++t)
    for (int r = 0; r < sizes[t]; ++r) {
      team_of.push_back(t);
      rank_of.push_back(r);
    }
  const int total = static_cast<int>(team_of.size());
  omp_set_dynamic(0);
  int got = 0;
#pragma omp parallel num_threads(total)
  {
#pragma omp single
    got = omp_get_num_threads();
    const int me = omp_get_thread_num();
    if (got == total) body(team_of[me], rank_of[me], sizes[team_of[me]]);
  }
  return got == total;
}

std::string sizes_text(const std::vector<int>& sizes) {
  std::string s;
  for (int n : sizes) s += std::to_string(n) + " ";
  return s;
}

class TeamGemm : public ::testing::TestWithParam<TeamSet> {
 protected:
  void SetUp() override {
    g_set = &GetParam();
    if (!g_set->runs()) GTEST_SKIP() << g_set->missing;
  }
};

// ---- the LU's flow ------------------------------------------------------

// The LU's use for a block size nb: init with (m - nb) x nb x nb, then for
// each of three panels the owning team packs the rows below the diagonal
// block into slot p mod 2 and every team updates its own block of W >= 192
// columns with it (alpha -1, beta 1). Every call is served and each team's
// C equals the packed model bit for bit.
void lu_flow(zmt_int nb, const std::vector<int>& sizes) {
  const std::string what = "nb " + std::to_string(nb) + ", teams " + sizes_text(sizes);
  const int teams = static_cast<int>(sizes.size());
  constexpr int kPanels = 3;
  constexpr zmt_int kWidth = 203;  // one 192-column block and a narrow one
  const zmt_int m = nb + 77;       // not a whole number of tiles
  Matrix l(m, kPanels * nb, 7, 1);
  std::vector<Matrix> u, c;
  for (int t = 0; t < teams; ++t) {
    u.emplace_back(kPanels * nb, kWidth, 3, 10 + t);
    c.emplace_back(m, kWidth, 5, 20 + t);
  }
  auto panel = [&](int p, int t) {
    Call g;
    g.m = m;
    g.n = kWidth;
    g.k = nb;
    g.a = l.at(0, p * nb);
    g.lda = l.ld;
    g.b = u[t].at(p * nb, 0);
    g.ldb = u[t].ld;
    g.c = c[t].at(0, 0);
    g.ldc = c[t].ld;
    return g;
  };
  std::vector<Matrix> want = c;
  for (int p = 0; p < kPanels; ++p)
    for (int t = 0; t < teams; ++t) {
      Call g = panel(p, t);
      g.c = want[t].at(0, 0);
      packed_model(g, -1.0);
    }

  Ring ring(2, teams);
  Call init = panel(0, 0);
  init.n = nb;
  ASSERT_EQ(ring.call(kInit, init, 0), 0) << what;
  std::vector<std::atomic<int>> results(2);
  // (The barrier's pragma may not stand inside a macro's arguments.)
  const auto body = [&](int team, int rank, int size) {
    for (int p = 0; p < kPanels; ++p) {
      if (team == p % teams && ring.call(kCopyA, panel(p, team), p % 2, team, rank, size) != 0)
        ++results[0];
#pragma omp barrier
      if (ring.call(kCompute, panel(p, team), p % 2, team, rank, size) != 0) ++results[1];
    }
  };
  ASSERT_TRUE(run_teams(sizes, body)) << what;
  EXPECT_EQ(results[0].load(), 0) << what << ": copies refused";
  EXPECT_EQ(results[1].load(), 0) << what << ": computes not served";
  EXPECT_EQ(ring.free(), 0);
  for (int t = 0; t < teams; ++t) expect_bits(c[t].v, want[t].v, what + ", team " + std::to_string(t));
}

TEST_P(TeamGemm, LuFlowServedBitwiseForEachBlockSizeAndTeamShape) {
  // Under the emulator the kernels run some fifty times slower: one team and
  // two even teams there (LuFlowOnTwoCores adds uneven and crowded teams).
  const std::vector<std::vector<int>> shapes =
      zmt_test::under_emulator()
          ? std::vector<std::vector<int>>{{1}, {2, 2}}
          : std::vector<std::vector<int>>{{1}, {3}, {2, 2}, {2, 2, 2}, {4, 4}, {3, 3, 3, 1}};
  for (zmt_int nb : g_set->lu_nbs)
    for (const std::vector<int>& sizes : shapes) lu_flow(nb, sizes);
}

// More threads than cores: two teams of two, a team of three plus a single
// thread, and two teams of four on two cores (the spinning waits must
// still finish).
TEST_P(TeamGemm, LuFlowOnTwoCores) {
  cpu_set_t two;
  CPU_ZERO(&two);
  CPU_SET(0, &two);
  CPU_SET(1, &two);
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);  // before the OpenMP team exists
  lu_flow(g_set->lu_nbs[0], {2, 2});
  lu_flow(g_set->lu_nbs[1], {3, 1});
  lu_flow(g_set->lu_nbs[1], {4, 4});
}

// ---- which calls a packed panel serves ---------------------------------

struct SubCase {
  const char* name;
  zmt_int first_row;     // rows of op(A) between the recorded panel and the call's A
  zmt_int extra;         // elements added to that address
  zmt_int m;             // rows of the call
  zmt_int k_less;        // the call's k is the panel's less this
  const char* letter;    // null: the panel's
  double alpha;
  bool served;
};

// One team of `size` threads over a panel of 100 rows (four tiles and a
// remainder of 4 in the 64-bit tile) packed with letter `ta`: each case
// computes from a part of it and is either served (0, the packed model bit
// for bit, for beta 1, 0 over NaN and 3) or computed by the plain DGEMM (1,
// the product within rounding).
void sub_panels(const char* ta, zmt_int k, int size) {
  const zmt_int rows = 4 * g_set->mr + 4, n = 37;
  const bool a_n = *ta == 'N';
  // Room for every case's rows read either way round: the panel starts a
  // tile in, and a case read with the other letter walks k columns (or
  // rows) from there.
  const zmt_int side = std::max(rows + 3 * g_set->mr, k + 2 * g_set->mr);
  Matrix a(side, side, 3, 2);
  Matrix b(k, n, 2, 3);
  const SubCase cases[] = {
      {"whole panel", 0, 0, rows, 0, nullptr, -1.0, true},
      {"two tiles in to the end", 2 * g_set->mr, 0, rows - 2 * g_set->mr, 0, nullptr, -1.0, true},
      {"whole tiles ending inside", g_set->mr, 0, 2 * g_set->mr, 0, nullptr, -1.0, true},
      {"a row before the panel", -1, 0, rows + 1, 0, nullptr, -1.0, false},
      {"30 rows in", 30, 0, rows - 30, 0, nullptr, -1.0, false},
      {"half a tile in", g_set->mr / 2 * 3, 0, rows - g_set->mr / 2 * 3, 0, nullptr, -1.0, false},
      {"two tiles in, ending inside a tile", 2 * g_set->mr, 0, g_set->mr + 2, 0, nullptr, -1.0,
       false},
      {"ends inside a full tile", 0, 0, g_set->mr + 6, 0, nullptr, -1.0, false},
      {"one tile past the end", g_set->mr, 0, rows, 0, nullptr, -1.0, false},
      {"one element on", g_set->mr, 1, rows - g_set->mr, 0, nullptr, -1.0, false},
      {"another k", 0, 0, rows, 1, nullptr, -1.0, false},
      {"another case of the letter", 0, 0, rows, 0, a_n ? "n" : "t", -1.0, false},
      {"another letter", 0, 0, rows, 0, a_n ? "T" : "N", -1.0, false},
      {"another alpha", 0, 0, rows, 0, nullptr, 2.0, false},
  };
  Call base;
  base.transa = ta;
  base.m = rows;
  base.n = n;
  base.k = k;
  base.a = a.at(0, 0);
  base.lda = a.ld;
  base.b = b.at(0, 0);
  base.ldb = b.ld;
  Ring ring(2, 1);
  ASSERT_EQ(ring.call(kInit, base, 0), 0);
  // The panel sits in slot 1 starting one tile into the stored matrix, so
  // calls may also start before it.
  Call packed_call = base;
  packed_call.a = a_n ? a.at(g_set->mr, 0) : a.at(0, g_set->mr);
  ASSERT_TRUE(run_teams({size}, [&](int, int rank, int sz) {
    ring.call(kCopyA, packed_call, 1, 0, rank, sz);
  }));
  ASSERT_EQ(ring.slot(1)->rows, rows);

  for (const SubCase& sc : cases)
    for (double beta : {1.0, 0.0, 3.0}) {
      const std::string what = std::string(ta) + " k " + std::to_string(k) + ", " +
                               std::to_string(size) + " threads, " + sc.name + ", beta " +
                               std::to_string(beta);
      Call g = packed_call;
      g.a = packed_call.a + sc.first_row * (a_n ? 1 : a.ld) + sc.extra;
      g.m = sc.m;
      g.k = k - sc.k_less;
      if (sc.letter) g.transa = sc.letter;
      g.alpha = sc.alpha;
      g.beta = beta;
      Matrix c(sc.m, n, 5, 4);
      if (beta == 0.0)
        for (double& x : c.v) x = kNaN;
      g.c = c.at(0, 0);
      g.ldc = c.ld;
      const std::vector<double> c0 = c.v;
      std::atomic<int> served{0}, fell_back{0};
      ASSERT_TRUE(run_teams({size}, [&](int, int rank, int sz) {
        (ring.call(kCompute, g, 1, 0, rank, sz) == 0 ? served : fell_back)++;
      }));
      if (sc.served) {
        EXPECT_EQ(served.load(), size) << what;
        std::vector<double> got = c.v;
        c.v = c0;
        packed_model(g, g.alpha);
        expect_bits(got, c.v, what);
      } else {
        EXPECT_EQ(fell_back.load(), size) << what;
        expect_product(g, c0, what);
      }
    }
  EXPECT_EQ(ring.slot(1)->teams_computing.load(), 0);
  EXPECT_EQ(ring.slot(1)->state.load(), -1);
  EXPECT_EQ(ring.free(), 0);
}

TEST_P(TeamGemm, ServesWholeTilesOfThePackedPanelOnly) {
  sub_panels("N", 60, 3);
  sub_panels("T", 60, 2);
  sub_panels("N", 20, 1);  // depth below 48: 24-column blocks
}

// ---- hand-over of a slot between teams ---------------------------------

struct TwoPanels {
  static constexpr zmt_int kRows = 2000, kK = 96, kN = 600;
  Matrix a{kRows, 2 * kK, 1, 5}, b{kK, kN, 1, 6};
  Matrix c0{kRows, kN, 1, 7}, c1{kRows, kN, 1, 8};
  Call call(int p, Matrix& c) {
    Call g;
    g.m = kRows;
    g.n = kN;
    g.k = kK;
    g.a = a.at(0, p * kK);
    g.lda = a.ld;
    g.b = b.at(0, 0);
    g.ldb = b.ld;
    g.c = c.at(0, 0);
    g.ldc = c.ld;
    return g;
  }
  std::vector<double> model(int p, Matrix c) {
    Call g = call(p, c);
    packed_model(g, -1.0);
    return c.v;
  }
};

// Team 0 computes with panel 0 while team 1 packs panel 1 into the same
// slot: the copy starts only when team 0 has finished, so team 0's product
// is panel 0's, and the slot then holds panel 1.
TEST_P(TeamGemm, CopyWaitsForTheTeamsComputing) {
  TwoPanels x;
  const std::vector<double> want = x.model(0, x.c0);
  Ring ring(1, 2);
  ASSERT_EQ(ring.call(kInit, x.call(0, x.c0), 0), 0);
  ASSERT_EQ(ring.call(kCopyA, x.call(0, x.c0), 0), 0);
  std::atomic<int> results{0};
  std::atomic<bool> done{false};
  ASSERT_TRUE(run_teams({2, 2}, [&](int team, int rank, int size) {
    if (team == 0) {
      results += ring.call(kCompute, x.call(0, x.c0), 0, team, rank, size);
      done = true;
    } else {
      while (ring.slot(0)->teams_computing.load() == 0 && !done) {
      }
      results += ring.call(kCopyA, x.call(1, x.c1), 0, team, rank, size);
    }
  }));
  EXPECT_EQ(results.load(), 0);
  expect_bits(x.c0.v, want, "team 0");
  EXPECT_EQ(ring.slot(0)->a, x.call(1, x.c1).a);
  EXPECT_EQ(ring.free(), 0);
}

// Two teams compute with panel 0 in one slot at once while a third packs
// panel 1 into it: the copy waits for both, so both products are panel 0's.
TEST_P(TeamGemm, CopyWaitsForTwoTeamsOnOneSlot) {
  TwoPanels x;
  Matrix c2{TwoPanels::kRows, TwoPanels::kN, 1, 9};
  const std::vector<double> want0 = x.model(0, x.c0), want1 = x.model(0, x.c1);
  Ring ring(1, 3);
  ASSERT_EQ(ring.call(kInit, x.call(0, x.c0), 0), 0);
  ASSERT_EQ(ring.call(kCopyA, x.call(0, x.c0), 0), 0);
  std::atomic<int> results{0}, done{0};
  ASSERT_TRUE(run_teams({2, 1, 2}, [&](int team, int rank, int size) {
    if (team < 2) {
      results += ring.call(kCompute, x.call(0, team == 0 ? x.c0 : x.c1), 0, team, rank, size);
      ++done;
    } else {
      while (ring.slot(0)->teams_computing.load() < 2 && done < 3) {
      }
      results += ring.call(kCopyA, x.call(1, c2), 0, team, rank, size);
    }
  }));
  EXPECT_EQ(results.load(), 0);
  expect_bits(x.c0.v, want0, "team 0");
  expect_bits(x.c1.v, want1, "team 1");
  EXPECT_EQ(ring.slot(0)->a, x.call(1, c2).a);
  EXPECT_EQ(ring.free(), 0);
}

// Team 1 computes with panel 1 while team 0 is still packing it: the
// compute waits for the copy and is served from the new panel.
TEST_P(TeamGemm, ComputeWaitsForACopy) {
  TwoPanels x;
  const std::vector<double> want = x.model(1, x.c1);
  Ring ring(1, 2);
  ASSERT_EQ(ring.call(kInit, x.call(0, x.c0), 0), 0);
  std::atomic<int> results{0};
  std::atomic<bool> done{false};
  ASSERT_TRUE(run_teams({1, 2}, [&](int team, int rank, int size) {
    if (team == 0) {
      results += ring.call(kCopyA, x.call(1, x.c0), 0, team, rank, size);
      done = true;
    } else {
      while (ring.slot(0)->state.load() != 1 && !done) {
      }
      results += ring.call(kCompute, x.call(1, x.c1), 0, team, rank, size);
    }
  }));
  EXPECT_EQ(results.load(), 0);
  expect_bits(x.c1.v, want, "team 1");
  EXPECT_EQ(ring.free(), 0);
}

// ---- operation codes and failures --------------------------------------

TEST_P(TeamGemm, OperationCodesAndMissingArguments) {
  Matrix a(50, 30, 1, 1), b(30, 20, 1, 2), c(50, 20, 1, 3);
  Call g = whole_call(50, 20, 30, a, b, &c);
  Ring ring(2, 1);
  // Without a ring: no slot to pack into, reset or free; compute is done by
  // the plain DGEMM.
  EXPECT_EQ(ring.call(kCopyA, g, 0), 1);
  EXPECT_EQ(ring.call(kReset, g, 0), 1);
  EXPECT_EQ(ring.free(), 1);
  std::vector<double> c0 = c.v;
  EXPECT_EQ(ring.call(kCompute, g, 0), 1);
  expect_product(g, c0, "compute without a ring");

  // Only a team's master initialises, resets and frees.
  EXPECT_EQ(ring.call(kInit, g, 0, 0, 1, 2), 0);
  EXPECT_EQ(ring.ring, nullptr);
  ASSERT_EQ(ring.call(kInit, g, 0), 0);
  EXPECT_EQ(ring.call(kReset, g, 0), 0);  // nothing packed there yet
  EXPECT_EQ(ring.slot(0)->state.load(), -1);
  EXPECT_EQ(ring.slot(0)->a, nullptr);
  ASSERT_EQ(ring.call(kCopyA, g, 1), 0);
  EXPECT_EQ(ring.call(kReset, g, 1, 0, 1, 2), 0);
  EXPECT_EQ(ring.slot(1)->a, g.a);

  // Codes 5 and -1 and missing rank, team size or barrier: 1, C untouched.
  c0 = c.v;
  for (team_gemm_op op : {5, -1}) {
    zmt_int zero = 0, one = 1, slot = 1;
    EXPECT_EQ(g_set->entry(
                  "N", "N", &g.m, &g.n, &g.k, &g.alpha, g.a, &g.lda, g.b, &g.ldb, &g.beta, g.c,
                  &g.ldc, &op, &ring.ring, &slot, &ring.count, &zero, &one, &zero, &one,
                  &ring.barriers[0], 1, 1),
              1)
        << op;
  }
  for (int missing = 0; missing < 3; ++missing) {
    const team_gemm_op op = kCompute;
    zmt_int zero = 0, one = 1, slot = 1;
    EXPECT_EQ(g_set->entry(
                  "N", "N", &g.m, &g.n, &g.k, &g.alpha, g.a, &g.lda, g.b, &g.ldb, &g.beta, g.c,
                  &g.ldc, &op, &ring.ring, &slot, &ring.count, &zero, &one,
                  missing == 0 ? nullptr : &zero, missing == 1 ? nullptr : &one,
                  missing == 2 ? nullptr : &ring.barriers[0], 1, 1),
              1)
        << missing;
  }
  expect_bits(c.v, c0, "C after refused calls");

  // Reset forgets the panel: compute falls back, copy A fills it again.
  EXPECT_EQ(ring.call(kReset, g, 1), 0);
  EXPECT_EQ(ring.slot(1)->a, nullptr);
  EXPECT_EQ(ring.slot(1)->rows, -1);
  EXPECT_EQ(ring.slot(1)->state.load(), -1);
  EXPECT_EQ(ring.call(kCompute, g, 1), 1);
  expect_product(g, c0, "compute after reset");
  EXPECT_EQ(ring.call(kCopyA, g, 1), 0);
  c0 = c.v;
  EXPECT_EQ(ring.call(kCompute, g, 1), 0);
  expect_product(g, c0, "compute after a new copy");

  // A slot outside the ring.
  EXPECT_EQ(ring.call(kCopyA, g, 2), 1);
  EXPECT_EQ(ring.call(kReset, g, -1), 1);
  EXPECT_EQ(ring.free(), 0);
}

// Copy A packs with the packer init chose and into a panel sized by init:
// another letter, more rows or a deeper panel are refused and leave the
// slot as it was.
TEST_P(TeamGemm, CopyRefusesWhatInitDidNotSizeOrPackFor) {
  Matrix a(300, 300, 1, 1), b(300, 20, 1, 2);
  Call g = whole_call(100, 20, 60, a, b, nullptr);
  Ring ring(1, 1);
  ASSERT_EQ(ring.call(kInit, g, 0), 0);
  const zmt_int mb = ring.slot(0)->own.mb, kb = ring.slot(0)->own.kb;
  EXPECT_GE(mb, 100);
  EXPECT_GE(kb, 60);
  Call other = g;
  other.transa = "T";
  EXPECT_EQ(ring.call(kCopyA, other, 0), 1);
  other = g;
  other.m = mb + 1;
  EXPECT_EQ(ring.call(kCopyA, other, 0), 1);
  other = g;
  other.k = kb + 1;
  EXPECT_EQ(ring.call(kCopyA, other, 0), 1);
  EXPECT_EQ(ring.slot(0)->a, nullptr);
  EXPECT_EQ(ring.slot(0)->state.load(), -1);
  other = g;
  other.transa = "n";  // packs as "N" does
  EXPECT_EQ(ring.call(kCopyA, other, 0), 0);
  EXPECT_EQ(ring.free(), 0);
}

// Refuses the nth request of 256 KiB or more (1-based) while it lives;
// smaller ones (the ring, the memory manager's own records) pass.
class RefuseLarge {
 public:
  explicit RefuseLarge(int nth) {
    zmt_serv_deallocate(zmt_serv_allocate(64, 64));
    zmt_serv_free_buffers();  // nothing cached to hand out
    seen_ = 0;
    nth_ = nth;
    saved_alloc_ = zmt_mm::sys_alloc;
    saved_allocate_ = zmt_mm::sys_allocate;
    real_ = saved_allocate_;
    zmt_mm::sys_alloc = zmt_mm::sys_allocate = [](std::size_t bytes) -> void* {
      if (bytes >= (256u << 10) && ++seen_ == nth_) return nullptr;
      return real_(bytes);
    };
  }
  ~RefuseLarge() {
    zmt_mm::sys_alloc = saved_alloc_;
    zmt_mm::sys_allocate = saved_allocate_;
  }
  RefuseLarge(const RefuseLarge&) = delete;
  RefuseLarge& operator=(const RefuseLarge&) = delete;

 private:
  static inline int seen_, nth_;
  static inline void* (*real_)(std::size_t);
  void* (*saved_alloc_)(std::size_t);
  void* (*saved_allocate_)(std::size_t);
};

// Init allocates the ring, each slot's panel in order, then the teams'
// B areas. Whichever is refused, init answers 1, free releases the rest,
// and every compute is still done (by the plain DGEMM where the ring
// cannot serve it).
TEST_P(TeamGemm, RefusedAllocations) {
  Matrix a(1500, 96, 1, 1), b(96, 200, 1, 2), c(1500, 200, 1, 3);
  Call g = whole_call(1500, 200, 96, a, b, &c);
  {
    Ring ring(2, 2);
    {
      zmt_test::NoMemory none;
      EXPECT_EQ(ring.call(kInit, g, 0), 1);
    }
    EXPECT_EQ(ring.ring, nullptr);
    EXPECT_EQ(ring.free(), 1);
  }
  // Over three slots the 1st to 3rd large requests are the slots' panels
  // (none after a refused one), the 4th the B areas.
  constexpr int kSlots = 3;
  for (int refused : {1, 2, 3, 4}) {
    const std::string what = "request " + std::to_string(refused) + " refused";
    Ring ring(kSlots, 2);
    {
      RefuseLarge refuse(refused);
      EXPECT_EQ(ring.call(kInit, g, 0), 1) << what;
    }
    ASSERT_NE(ring.ring, nullptr) << what;
    for (zmt_int s = 0; s < kSlots; ++s)
      EXPECT_EQ(ring.slot(s)->own.allocation == nullptr, refused <= s + 1) << what << ", " << s;
    EXPECT_EQ(ring.slot(0)->shared.allocation == nullptr, refused == 4) << what;
    for (zmt_int s = 0; s < kSlots; ++s) {
      const bool panel = ring.slot(s)->own.allocation != nullptr;
      EXPECT_EQ(ring.call(kCopyA, g, s), panel ? 0 : 1) << what << ", slot " << s;
      const std::vector<double> c0 = c.v;
      EXPECT_EQ(ring.call(kCompute, g, s, 1), panel && refused != 4 ? 0 : 1)
          << what << ", slot " << s;
      expect_product(g, c0, what);
    }
    EXPECT_EQ(ring.free(), 0) << what;
  }
}

// A team number beyond the B areas init made room for is computed by the
// plain DGEMM rather than packed into another team's area.
TEST_P(TeamGemm, TeamWithoutAnAreaFallsBack) {
  Matrix a(150, 96, 1, 1), b(96, 200, 1, 2), c(150, 200, 1, 3);
  Call g = whole_call(150, 200, 96, a, b, &c);
  Ring ring(1, 2);
  ASSERT_EQ(ring.call(kInit, g, 0), 0);
  ASSERT_EQ(ring.call(kCopyA, g, 0), 0);
  const std::vector<double> c0 = c.v;
  ring.teams = 3;
  ring.barriers.reset(new team_barrier[3]);
  for (int t = 0; t < 3; ++t) ring.barriers[t].count = ring.barriers[t].generation = 0;
  EXPECT_EQ(ring.call(kCompute, g, 0, 2), 1);
  expect_product(g, c0, "team 2");
  EXPECT_EQ(ring.free(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sets, TeamGemm, ::testing::ValuesIn(kSets),
                         [](const ::testing::TestParamInfo<TeamSet>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
