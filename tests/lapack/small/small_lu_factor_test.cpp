// Small-matrix LU factorisation members: every shape up to 16 x 16 against
// a scalar model of the elimination (bit for bit, per member rounding), the
// factors' residual, the pivot and zero-pivot rules, the reciprocal
// threshold, and the many-core arithmetic through a portable estimate.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>
#include <xmmintrin.h>

#include "support/host_cpu.h"
#include "support/portable_estimate.h"
#include "lapack/small/members.h"
#include "service/cpu/platform_cpu.h"

// The same source as the members, instantiated here with a portable
// reciprocal estimate in place of the many-core processors' instruction.
#define ZMT_KSET portable_model
#include "lapack/small/dgetrf_small_impl.h"

namespace {

using Int = zmt_int;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// ---- what this processor can run ------------------------------------------

using Cpu = zmt_test::host_features;
using zmt_test::host_cpu;

using zmt_test::PortableEstimate;
using ManyCore = zmt_kset_portable_model_ns::small_lu::ManyCoreArith<PortableEstimate>;


// ---- the members and their rounding rules ---------------------------------

struct Member {
  const char* set;
  ZMT_KSET_FN_T(dgetrf_small) * fn;
  bool fused;                // one rounding per update
  bool single_below_divides; // column n-1 of sizes 2 to 4 always divides
  bool (*runs)(const Cpu&);
  const char* needs;         // what a processor that cannot run it lacks
  bool ieee_quotients = true;  // false for the estimate-based quotients
};

void portable_many_core(const Int* m, const Int* n, double* a, const Int* lda, Int* ipiv,
                        Int* info);

const std::vector<Member>& members() {
  static const std::vector<Member> all = {
      {"def", zmt_lapack_ps_def_dgetrf_small, false, false, [](const Cpu&) { return true; }, ""},
      {"sx", zmt_lapack_ps_sx_dgetrf_small, false, true, [](const Cpu& c) { return c.ssse3; },
       "SSSE3"},
      {"sx3", zmt_lapack_ps_sx3_dgetrf_small, false, true, [](const Cpu& c) { return c.sse42; },
       "SSE4.2"},
      {"avx", zmt_lapack_ps_avx_dgetrf_small, false, true, [](const Cpu& c) { return c.avx; },
       "AVX"},
      {"avx2", zmt_lapack_ps_avx2_dgetrf_small, true, true,
       [](const Cpu& c) { return c.avx2fma; }, "AVX2 and FMA"},
      {"avx512", zmt_lapack_ps_avx512_dgetrf_small, true, true,
       [](const Cpu& c) { return c.avx512; }, "AVX-512 F/CD/BW/DQ/VL"},
#if ZMT_BITS == 64
      {"avx512_hc", zmt_lapack_ps_avx512_hc_dgetrf_small, true, true,
       [](const Cpu& c) { return c.avx512er; }, "AVX512ER", false},
#endif
      {"portable_hc", portable_many_core, true, true, [](const Cpu&) { return true; }, "",
       false},
  };
  return all;
}

const Member& member_named(const std::string& set) {
  for (const Member& m : members())
    if (set == m.set) return m;
  throw std::runtime_error("no member " + set);
}

// Every member, or only those whose quotients are IEEE divisions.
std::vector<std::string> member_names(bool ieee_quotients_only = false) {
  std::vector<std::string> v;
  for (const Member& m : members())
    if (m.ieee_quotients || !ieee_quotients_only) v.push_back(m.set);
  return v;
}

// ---- plain scalar model of the elimination ---------------------------------

struct Factors {
  std::vector<double> a;
  std::vector<Int> ipiv;
  Int info = -99;
};

Factors model_lu(int m, int n, std::vector<double> a, int lda, bool fused, bool single_divides) {
  Factors f;
  f.ipiv.assign(std::max(std::min(m, n), 0), -7);
  f.info = 0;
  auto at = [&](int i, int j) -> double& { return a[i + j * lda]; };
  for (int j = 0; j < std::min(m, n); ++j) {
    int p = j;
    for (int i = j + 1; i < m; ++i)
      if (std::fabs(at(i, j)) > std::fabs(at(p, j))) p = i;
    f.ipiv[j] = p + 1;
    if (at(p, j) == 0.0) {
      if (f.info == 0) f.info = j + 1;
    } else {
      for (int k = 0; k < n; ++k) std::swap(at(j, k), at(p, k));
      const double d = at(j, j);
      const bool single = m == n && n >= 2 && n <= 4 && j == n - 2;
      const bool divide = (single && single_divides) || !(std::fabs(d) > DBL_MIN);
      const double r = 1.0 / d;
      for (int i = j + 1; i < m; ++i) at(i, j) = divide ? at(i, j) / d : at(i, j) * r;
    }
    for (int k = j + 1; k < n; ++k)
      for (int i = j + 1; i < m; ++i)
        at(i, k) = fused ? std::fma(-at(i, j), at(j, k), at(i, k)) : at(i, k) - at(i, j) * at(j, k);
  }
  f.a = a;
  return f;
}

bool same(double x, double y) {
  if (std::isnan(x) && std::isnan(y)) return true;
  return std::memcmp(&x, &y, sizeof x) == 0;
}

Factors factor_with(ZMT_KSET_FN_T(dgetrf_small) * fn, int m, int n, std::vector<double> a, int lda) {
  Factors f;
  f.ipiv.assign(std::max(std::min(m, n), 0), -7);
  const Int mm = m, nn = n, ld = lda;
  fn(&mm, &nn, a.data(), &ld, f.ipiv.data(), &f.info);
  f.a = a;
  return f;
}

// || P·A − L·U ||_max / (n · eps · ||A||_max), from the stored factors.
double scaled_residual(int m, int n, const std::vector<double>& a0, const Factors& f, int lda) {
  std::vector<double> pa(a0);
  for (int j = 0; j < std::min(m, n); ++j) {
    const int p = static_cast<int>(f.ipiv[j]) - 1;
    for (int k = 0; k < n; ++k) std::swap(pa[j + k * lda], pa[p + k * lda]);
  }
  double worst = 0.0, norm = 0.0;
  for (int i = 0; i < m; ++i)
    for (int k = 0; k < n; ++k) {
      long double s = 0.0;
      for (int j = 0; j <= std::min(i, k) && j < std::min(m, n); ++j) {
        const double l = i == j ? 1.0 : f.a[i + j * lda];
        s += static_cast<long double>(l) * f.a[j + k * lda];
      }
      worst = std::max(worst, std::fabs(static_cast<double>(s) - pa[i + k * lda]));
      norm = std::max(norm, std::fabs(pa[i + k * lda]));
    }
  return worst / (std::max(m, n) * DBL_EPSILON * (norm > 0 ? norm : 1.0));
}

// Random and structured matrices; `lda` leaves padding rows of NaN that no
// member may touch.
std::vector<double> make_matrix(int kind, int m, int n, int lda, std::mt19937_64& rng) {
  std::vector<double> a(static_cast<size_t>(lda) * n + 1, kNaN);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> small(-2, 2);
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < m; ++i) {
      double v = u(rng);
      switch (kind) {
        case 1: v = small(rng); break;                        // ties and zero columns
        case 2: v = (i == k ? 8.0 : 0.0) + v; break;          // no exchanges
        case 3: v = std::ldexp(v, (i * 7 + k * 13) % 40 - 20); break;  // wide range
        case 4: v = k == 1 ? 0.0 : v; break;                  // zero second column
        default: break;
      }
      a[i + k * lda] = v;
    }
  return a;
}

const char* kind_name(int kind) {
  static const char* names[] = {"random", "small integers", "diagonal", "wide range",
                                "zero column"};
  return names[kind];
}

// ---- every shape, every member ---------------------------------------------

void portable_many_core(const Int* m, const Int* n, double* a, const Int* lda, Int* ipiv,
                        Int* info) {
  zmt_kset_portable_model_ns::small_lu::dgetrf_small<ManyCore>(m, n, a, lda, ipiv, info,
                                                               [] { return DBL_MIN; });
}

class SmallLuMember : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!member().runs(host_cpu()))
      GTEST_SKIP() << "the " << member().set << " member needs " << member().needs
                   << ", which this processor lacks";
  }
  const Member& member() const { return member_named(GetParam()); }
  Factors run(int m, int n, std::vector<double> a, int lda) const {
    return factor_with(member().fn, m, n, std::move(a), lda);
  }
};

// The members with IEEE quotients (the estimate-based ones are checked
// against the model within one unit below).
class SmallLuIeeeMember : public SmallLuMember {};

TEST_P(SmallLuIeeeMember, EveryShapeUpTo16MatchesTheScalarModel) {
  const Member& mb = member();
  std::mt19937_64 rng(12345);
  for (int kind = 0; kind < 5; ++kind)
    for (int m = 1; m <= 16; ++m)
      for (int n = 1; n <= 16; ++n) {
        const int lda = m + 2;
        const auto a0 = make_matrix(kind, m, n, lda, rng);
        const Factors want = model_lu(m, n, a0, lda, mb.fused, mb.single_below_divides);
        const Factors got = run(m, n, a0, lda);
        SCOPED_TRACE(std::string(kind_name(kind)) + " m=" + std::to_string(m) +
                     " n=" + std::to_string(n));
        ASSERT_EQ(got.info, want.info);
        ASSERT_EQ(got.ipiv, want.ipiv);
        for (size_t e = 0; e < a0.size(); ++e)
          ASSERT_TRUE(same(got.a[e], want.a[e]))
              << "element " << e << ": " << got.a[e] << " vs " << want.a[e];
        if (kind != 1 && kind != 4) {
          EXPECT_LT(scaled_residual(m, n, a0, got, lda), 4.0);
        }
      }
}

struct ColumnCase {
  const char* what;
  int m;
  std::vector<double> column;  // first column; the others are filled in
  Int pivot;
  Int info;
};

TEST_P(SmallLuMember, PivotRulesOfTheFirstColumn) {
  const std::vector<ColumnCase> cases = {
      {"tie: first of the largest magnitudes", 3, {1, -3, 3}, 2, 0},
      {"larger magnitude keeps row 1", 2, {-3, 2}, 1, 0},
      {"NaN below the diagonal never wins", 3, {1, kNaN, 2}, 3, 0},
      {"NaN on the diagonal stays", 2, {kNaN, 5}, 1, 0},
      {"zero column", 3, {0.0, -0.0, 0.0}, 1, 1},
      {"infinity wins", 3, {1, -kInf, 2}, 2, 0},
  };
  for (const ColumnCase& c : cases) {
    // n = m reaches the unrolled sizes, n = 2 with m = 3 and n = 9 the
    // general path.
    for (int n : {c.m, 2, 9}) {
      const int m = c.m;
      std::vector<double> a(m * n);
      for (int i = 0; i < m; ++i) a[i] = c.column[i];
      for (int k = 1; k < n; ++k)
        for (int i = 0; i < m; ++i) a[i + k * m] = 1.0 + i + k;
      const auto got = run(m, n, a, m);
      SCOPED_TRACE(std::string(c.what) + " n=" + std::to_string(n));
      EXPECT_EQ(got.ipiv[0], c.pivot);
      EXPECT_EQ(got.info, c.info);
    }
  }
}

TEST_P(SmallLuMember, NaNPivotGivesNaNMultipliersAndInfinitePivotZeroOnes) {
  auto f = run(2, 2, {kNaN, 5, 1, 1}, 2);
  EXPECT_EQ(f.info, 0);
  EXPECT_TRUE(std::isnan(f.a[1]));
  for (int n : {3, 9}) {  // unrolled and general
    std::vector<double> a(3 * n, 1.0);
    a[0] = kInf, a[1] = 5, a[2] = kInf;
    f = run(3, n, a, 3);
    EXPECT_EQ(f.ipiv[0], 1);
    EXPECT_EQ(f.a[1], 0.0);
    EXPECT_TRUE(std::isnan(f.a[2]));
  }
}

// A zero column j: info = j (the first only), no exchange, no scaling, and
// the trailing entries keep their values unless a(j,k) is infinite or NaN.
TEST_P(SmallLuMember, ZeroColumnReportsItsIndexAndIsLeftAlone) {
  for (int m : {3, 5, 9}) {
    SCOPED_TRACE("m=" + std::to_string(m));
    const int n = m;
    std::vector<double> a(m * n, 0.0);
    for (int i = 0; i < m; ++i) {
      a[i + 1 * m] = 1.0 + i;
      for (int k = 3; k < n; ++k) a[i + k * m] = (i == k ? 10.0 : 0.5 + i);
    }
    a[0 + 2 * m] = kInf;  // column 3 is zero below an infinite first row
    const auto f = run(m, n, a, m);
    EXPECT_EQ(f.info, 1);
    EXPECT_EQ(f.ipiv[0], 1);
    for (int i = 1; i < m; ++i) {
      EXPECT_TRUE(same(f.a[i], 0.0)) << "column 1 scaled in row " << i;
      EXPECT_TRUE(std::isnan(f.a[i + 2 * m])) << "0 * inf must give NaN in row " << i;
    }
    // Column 2 went through step 1 unchanged (0 times finite): its largest
    // entry is in the last row.
    EXPECT_EQ(f.ipiv[1], m);
  }
}

TEST_P(SmallLuMember, EmptyMatricesAreUntouchedAndOneByOneTestsForZero) {
  for (auto [m, n] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
    std::vector<double> a(8, 3.25);
    Int ipiv[2] = {-7, -7}, info = -99;
    const Int mm = m, nn = n, lda = 5;
    member().fn(&mm, &nn, a.data(), &lda, ipiv, &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(ipiv[0], -7);
    for (double v : a) EXPECT_EQ(v, 3.25);
  }
  struct One {
    double v;
    Int info;
  };
  for (const One& o : {One{0.0, 1}, One{-0.0, 1}, One{kNaN, 0}, One{-2.5, 0}, One{kInf, 0}}) {
    const auto f = run(1, 1, {o.v}, 1);
    EXPECT_EQ(f.info, o.info) << o.v;
    EXPECT_EQ(f.ipiv[0], 1);
    EXPECT_TRUE(same(f.a[0], o.v));
  }
}

// Every shape has a small residual and, where the pivots cannot tie, the
// pivots of the plain model; tall 16 x 3 still scales rows 4..16 of
// column 3, wide 3 x 16 leaves U in all 16 columns.
TEST_P(SmallLuMember, ResidualAndPivotsOfEveryShape) {
  std::mt19937_64 rng(99);
  for (int kind : {0, 2, 3})
    for (int m = 1; m <= 16; ++m)
      for (int n = 1; n <= 16; ++n) {
        const auto a0 = make_matrix(kind, m, n, m, rng);
        const auto f = run(m, n, a0, m);
        SCOPED_TRACE(std::string(kind_name(kind)) + " m=" + std::to_string(m) +
                     " n=" + std::to_string(n));
        ASSERT_EQ(f.info, 0);
        EXPECT_LT(scaled_residual(m, n, a0, f, m), 4.0);
        for (int j = 0; j < std::min(m, n); ++j)
          for (int i = j + 1; i < m; ++i) ASSERT_LE(std::fabs(f.a[i + j * m]), 1.0);
        if (kind == 2) {
          const Factors want = model_lu(m, n, a0, m, false, false);
          ASSERT_EQ(f.ipiv, want.ipiv);
        }
      }
}

// With denormals-are-zero in the control register, a subnormal pivot counts
// as zero and a subnormal entry never wins the pivot search.
TEST_P(SmallLuMember, DenormalsAreZeroMakesSubnormalPivotsZero) {
  const unsigned saved = _mm_getcsr();
  struct Restore {
    unsigned csr;
    ~Restore() { _mm_setcsr(csr); }
  } restore{saved};
  _mm_setcsr(saved | 0x0040);  // DAZ
  volatile double probe = 0x1p-1070;
  if (probe != 0.0) GTEST_SKIP() << "denormals-are-zero has no effect on this processor";
  const double s = 0x1p-1070;
  for (int n : {3, 9}) {
    std::vector<double> a(3 * n, 1.0);
    a[0] = s, a[1] = -2 * s, a[2] = s;
    a[3] = 1, a[4] = 2, a[5] = 3;
    auto f = run(3, n, a, 3);
    EXPECT_EQ(f.info, 1);
    EXPECT_EQ(f.ipiv[0], 1);
    a[0] = 0.5;  // a subnormal below never wins against any normal entry
    f = run(3, n, a, 3);
    EXPECT_EQ(f.info, 0);
    EXPECT_EQ(f.ipiv[0], 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Members, SmallLuMember, testing::ValuesIn(member_names()),
                         [](const auto& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(Members, SmallLuIeeeMember, testing::ValuesIn(member_names(true)),
                         [](const auto& info) { return info.param; });

// ---- where the members' rounding differs ------------------------------------

// def forms the multiplier of column n-1 of the sizes 2 to 4 by the
// reciprocal, the other sets by one division, and the fused sets also round
// every update once: on some matrix they must differ, or a member has taken
// another's arithmetic.
TEST(SmallLuFactor, MembersDifferWhereTheirRoundingDiffers) {
  if (!host_cpu().avx2fma) GTEST_SKIP() << "needs AVX2 and FMA for the fused member";
  std::mt19937_64 rng(7);
  bool def_sx = false, sx_avx2 = false;
  for (int t = 0; t < 2000 && !(def_sx && sx_avx2); ++t) {
    const auto a0 = make_matrix(0, 4, 4, 4, rng);
    const auto d = factor_with(zmt_lapack_ps_def_dgetrf_small, 4, 4, a0, 4);
    const auto s = factor_with(zmt_lapack_ps_sx_dgetrf_small, 4, 4, a0, 4);
    const auto f = factor_with(zmt_lapack_ps_avx2_dgetrf_small, 4, 4, a0, 4);
    for (int e = 0; e < 16; ++e) {
      def_sx |= !same(d.a[e], s.a[e]);
      sx_avx2 |= !same(s.a[e], f.a[e]);
    }
  }
  EXPECT_TRUE(def_sx);
  EXPECT_TRUE(sx_avx2);
}

// The multiplier comes from the reciprocal only when |pivot| > 2^-1022.
// Entries are chosen where a·(1/d) and a/d round differently.
TEST(SmallLuFactor, ReciprocalOnlyAboveTheSafeMinimum) {
  const Cpu cpu = host_cpu();
  struct Pivot {
    double d;
    bool by_reciprocal;
  };
  const Pivot pivots[] = {{3 * 0x1p-1023, true},   // 1.5 · 2^-1022
                          {3 * 0x1p-1024, false},  // 0.75 · 2^-1022, subnormal
                          {0x1p-1022, false},      // a power of two: both ways agree
                          {-3 * 0x1p-1022, true}};
  for (const Pivot& pv : pivots) {
    double entry = pv.d / 3;
    for (int k = 1; k < 100000; ++k) {
      const double a = pv.d * (k / 100001.0);
      if (a * (1.0 / pv.d) != a / pv.d) {
        entry = a;
        break;
      }
    }
    const double want = pv.by_reciprocal ? entry * (1.0 / pv.d) : entry / pv.d;
    for (const Member& mb : members()) {
      if (!mb.runs(cpu) || !mb.ieee_quotients) continue;
      // 5 x 5 (fixed size) and 3 x 2 (general path): column 1 scaled by d.
      for (auto [m, n] : {std::pair{5, 5}, std::pair{3, 2}}) {
        SCOPED_TRACE(std::string(mb.set) + " d=" + std::to_string(pv.d / 0x1p-1022) +
                     "*2^-1022 m=" + std::to_string(m));
        std::vector<double> a(m * n, 0.0);
        a[0] = pv.d;
        for (int i = 1; i < m; ++i) a[i] = entry;
        for (int k = 1; k < n; ++k) a[k + k * m] = 1.0;
        const auto f = factor_with(mb.fn, m, n, a, m);
        EXPECT_EQ(f.ipiv[0], 1);
        EXPECT_TRUE(same(f.a[1], want)) << f.a[1] << " vs " << want;
      }
    }
  }
}

// ---- the many-core arithmetic, through the portable estimate ---------------

double ulps_apart(double x, double y) {
  if (x == y) return 0;
  return std::fabs(x - y) / std::fabs(std::nextafter(y, kInf) - y);
}

TEST(SmallLuFactor, ManyCoreQuotientIsWithinOneUlp) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> e(-1000, 1000);
  for (int t = 0; t < 200000; ++t) {
    const double x = std::ldexp(u(rng), e(rng)), y = std::ldexp(u(rng), e(rng));
    const double q = ManyCore::quotient(x, y), want = x / y;
    if (!std::isfinite(want) || std::fabs(want) < DBL_MIN) continue;
    ASSERT_LE(ulps_apart(q, want), 1.0) << x << " / " << y;
  }
  // Zero, infinite and NaN operands give the ordinary quotient.
  const double special[] = {0.0, -0.0, kInf, -kInf, kNaN, 1.5, -3.0};
  for (double x : special)
    for (double y : special)
      EXPECT_TRUE(same(ManyCore::quotient(x, y), x / y)) << x << " / " << y;
}

// The many-core arithmetic differs from the fused division only by the last
// bit of some multipliers: same pivots, small residual, multipliers of a
// single step within one unit in the last place.
TEST(SmallLuFactor, ManyCoreArithmeticThroughThePortableEstimate) {
  std::mt19937_64 rng(2024);
  for (int kind : {0, 2, 3})
    for (int m = 1; m <= 16; ++m)
      for (int n = 1; n <= 16; ++n) {
        const auto a0 = make_matrix(kind, m, n, m, rng);
        const Factors want = model_lu(m, n, a0, m, true, true);
        const Factors got = factor_with(portable_many_core, m, n, a0, m);
        SCOPED_TRACE(std::string(kind_name(kind)) + " m=" + std::to_string(m) +
                     " n=" + std::to_string(n));
        ASSERT_EQ(got.info, want.info);
        if (kind == 2) {
          ASSERT_EQ(got.ipiv, want.ipiv);  // unambiguous pivots
        }
        EXPECT_LT(scaled_residual(m, n, a0, got, m), 4.0);
        // The first column's multipliers: one estimate-based quotient (and a
        // product) from the model's values.
        if (got.ipiv == want.ipiv) {
          for (int i = 1; i < m; ++i) EXPECT_LE(ulps_apart(got.a[i], want.a[i]), 2.0);
        }
      }
  // A pivot at the safe minimum or below: multipliers from the refined
  // reciprocal of the pivot, each within a unit of the quotient.
  for (double d : {0x1p-1022, 3 * 0x1p-1024, -5 * 0x1p-1030})
    for (int n : {3, 7, 9}) {
      std::vector<double> a(n * n, 0.0);
      for (int i = 0; i < n; ++i) a[i] = d * (i == 0 ? 1.0 : 0.7 / i);
      for (int k = 1; k < n; ++k) a[k + k * n] = 1.0;
      const auto f = factor_with(portable_many_core, n, n, a, n);
      for (int i = 1; i < n; ++i) EXPECT_LE(ulps_apart(f.a[i], a[i] / d), 1.0) << d << " " << n;
    }
}


#if ZMT_BITS == 64
// The many-core members cannot run here, so check what they were built
// from: their code (members and the per-set helpers they call) forms
// quotients with the processor's significand, exponent, 28-bit reciprocal
// and scale instructions, and calls no math library routine instead.
TEST(SmallLuFactor, ManyCoreMembersAreBuiltOnTheEstimateInstructions) {
  // Keep both members in this program.
  volatile const void* keep[] = {reinterpret_cast<const void*>(&zmt_lapack_ps_avx512_hc_dgetrf_small),
                                 reinterpret_cast<const void*>(&zmt_lapack_ps_avx512_hc_dgetrs_small)};
  (void)keep;
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  const std::string command = std::string("objdump -d --no-show-raw-insn '") + exe + "' 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string function, mnemonics, calls;
  char line[512];
  bool any = false;
  while (std::fgets(line, sizeof line, p)) {
    const std::string s(line);
    if (s.find(">:") != std::string::npos && s.find('<') != std::string::npos) {
      function = s.substr(s.find('<'));
      continue;
    }
    if (function.find("avx512_hc") == std::string::npos) continue;
    any = true;
    for (const char* m : {"vrcp28sd", "vgetmantsd", "vgetexpsd", "vscalefsd"})
      if (s.find(m) != std::string::npos) mnemonics += std::string(m) + " ";
    if (s.find("call") != std::string::npos) calls += s;
  }
  const int status = pclose(p);
  if (!any || status != 0) GTEST_SKIP() << "objdump is not available to read this program";
  for (const char* m : {"vrcp28sd", "vgetmantsd", "vgetexpsd", "vscalefsd"})
    EXPECT_NE(mnemonics.find(m), std::string::npos) << m;
  for (const char* libm : {"frexp", "ldexp", "<fma", "scalbn"})
    EXPECT_EQ(calls.find(libm), std::string::npos) << calls;
}
#endif

}  // namespace
