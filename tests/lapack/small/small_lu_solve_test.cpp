// Small-matrix LU solve members: every order up to 8 (and the general loop
// beyond) against a scalar model of each member's operation order, bit for
// bit per member; residuals; argument checks in their order with the error
// handler; interchanges; untouched padding; the many-core quotient through a
// portable estimate.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/host_cpu.h"
#include "support/portable_estimate.h"
#include "lapack/small/members.h"
#include "service/messages/error_handler.h"
#include "service/cpu/platform_cpu.h"

// The same source as the members, instantiated with a portable reciprocal
// estimate in place of the many-core processors' instruction.
#define ZMT_KSET portable_model
#include "lapack/small/dgetrf_small_impl.h"
#include "lapack/small/dgetrs_small_impl.h"

namespace {

using Int = zmt_int;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- what this processor can run ------------------------------------------

using Cpu = zmt_test::host_features;
using zmt_test::host_cpu;

// ---- the portable many-core stand-in ---------------------------------------

using zmt_test::PortableEstimate;
using ManyCore = zmt_kset_portable_model_ns::small_lu::ManyCoreArith<PortableEstimate>;

void report_to_handler(Int code) {
  const Int position = code;
  zmt_serv_xerbla("DGETRS", reinterpret_cast<const int32_t*>(&position), 6);
}

void portable_many_core(const char* trans, const Int* n, const Int* nrhs, const double* a,
                        const Int* lda, const Int* ipiv, double* b, const Int* ldb, Int* info,
                        zmt_strlen) {
  zmt_kset_portable_model_ns::small_lu::dgetrs_small<ManyCore>(trans, n, nrhs, a, lda, ipiv, b,
                                                               ldb, info, report_to_handler);
}

// ---- the members and their operation orders --------------------------------

// How a row's updates of the transposed solve are grouped from order 8 on.
enum class Block { one_at_a_time, eight_way, two_way, lanes_even, lanes_odd };

struct Member {
  const char* set;
  ZMT_KSET_FN_T(dgetrs_small) * fn;
  bool fused;
  Block block;
  bool (*runs)(const Cpu&);
  const char* needs;
  bool estimate_quotients = false;
};

const std::vector<Member>& members() {
  static const std::vector<Member> all = {
      {"def", zmt_lapack_ps_def_dgetrs_small, false, Block::eight_way,
       [](const Cpu&) { return true; }, ""},
      {"sx", zmt_lapack_ps_sx_dgetrs_small, false, Block::eight_way,
       [](const Cpu& c) { return c.ssse3; }, "SSSE3"},
      {"sx3", zmt_lapack_ps_sx3_dgetrs_small, false, Block::eight_way,
       [](const Cpu& c) { return c.sse42; }, "SSE4.2"},
      {"avx", zmt_lapack_ps_avx_dgetrs_small, false, Block::one_at_a_time,
       [](const Cpu& c) { return c.avx; }, "AVX"},
      {"avx2", zmt_lapack_ps_avx2_dgetrs_small, true, Block::two_way,
       [](const Cpu& c) { return c.avx2fma; }, "AVX2 and FMA"},
      {"avx512", zmt_lapack_ps_avx512_dgetrs_small, true, Block::lanes_even,
       [](const Cpu& c) { return c.avx512; }, "AVX-512 F/CD/BW/DQ/VL"},
#if ZMT_BITS == 64
      {"avx512_hc", zmt_lapack_ps_avx512_hc_dgetrs_small, true, Block::lanes_odd,
       [](const Cpu& c) { return c.avx512er; }, "AVX512ER", true},
#endif
      {"portable_hc", portable_many_core, true, Block::lanes_odd,
       [](const Cpu&) { return true; }, "", true},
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
    if (!m.estimate_quotients || !ieee_quotients_only) v.push_back(m.set);
  return v;
}

// ---- scalar model of the solve ----------------------------------------------

// s minus the rounded products p[0..c) in the member's grouping of the
// general loop's transposed rows.
double model_row(double s, const std::vector<double>& p, const Member& mb) {
  const size_t c = p.size();
  if (c == 0) return s;
  if (mb.block == Block::eight_way) {
    double v[8] = {s, 0, 0, 0, 0, 0, 0, 0};
    size_t k = 0;
    for (; k + 8 <= c; k += 8)
      for (int j = 0; j < 8; ++j) v[j] -= p[k + j];
    s = ((v[0] + v[2]) + (v[4] + v[6])) + ((v[1] + v[3]) + (v[5] + v[7]));
    for (; k < c; ++k) s -= p[k];
    return s;
  }
  if (mb.block == Block::two_way) {
    double v0 = s, v1 = 0.0;
    size_t k = 0;
    for (; k + 4 <= c; k += 4) {
      v0 -= p[k];
      v1 -= p[k + 1];
      v0 -= p[k + 2];
      v1 -= p[k + 3];
    }
    s = v0 + v1;
    for (; k < c; ++k) s -= p[k];
    return s;
  }
  double t[8] = {};
  for (size_t k = 0; k < c; ++k) t[k % 8] = k < 8 ? p[k] : t[k % 8] + p[k];
  const double sum = mb.block == Block::lanes_even
                         ? ((t[0] + t[4]) + (t[2] + t[6])) + ((t[1] + t[5]) + (t[3] + t[7]))
                         : ((t[1] + t[5]) + (t[2] + t[6])) + ((t[0] + t[4]) + (t[3] + t[7]));
  return s - sum;
}

// One column, with the factors a (leading dimension lda) and pivots ipiv.
void model_solve(bool notrans, int n, const std::vector<double>& a, int lda,
                 const std::vector<Int>& ipiv, double* x, const Member& mb) {
  auto A = [&](int i, int k) { return a[i + k * lda]; };
  auto update = [&](double s, double l, double v) {
    return mb.fused ? std::fma(-l, v, s) : s - l * v;
  };
  auto divide = [&](double s, double d) {
    return mb.estimate_quotients ? ManyCore::quotient(s, d) : s / d;
  };
  const bool general = n >= 8;
  auto row = [&](double s, const std::vector<double>& coef, const std::vector<double>& xs) {
    const bool blocked = general && mb.block != Block::one_at_a_time &&
                         !(mb.block == Block::eight_way && coef.size() < 8);
    if (!blocked) {
      for (size_t k = 0; k < coef.size(); ++k) s = update(s, coef[k], xs[k]);
      return s;
    }
    std::vector<double> p;
    for (size_t k = 0; k < coef.size(); ++k) p.push_back(coef[k] * xs[k]);
    return model_row(s, p, mb);
  };
  if (notrans) {
    for (int i = 0; i < n; ++i) std::swap(x[i], x[ipiv[i] - 1]);
    for (int i = 1; i < n; ++i)
      for (int k = 0; k < i; ++k) x[i] = update(x[i], A(i, k), x[k]);
    for (int i = n - 1; i >= 0; --i) {
      for (int k = n - 1; k > i; --k) x[i] = update(x[i], A(i, k), x[k]);
      x[i] = divide(x[i], A(i, i));
    }
  } else {
    for (int i = 0; i < n; ++i) {
      std::vector<double> coef, xs;
      for (int k = 0; k < i; ++k) coef.push_back(A(k, i)), xs.push_back(x[k]);
      x[i] = divide(row(x[i], coef, xs), A(i, i));
    }
    for (int i = n - 2; i >= 0; --i) {
      std::vector<double> coef, xs;
      for (int k = i + 1; k < n; ++k) coef.push_back(A(k, i)), xs.push_back(x[k]);
      x[i] = row(x[i], coef, xs);
    }
    for (int i = n - 1; i >= 0; --i) std::swap(x[i], x[ipiv[i] - 1]);
  }
}

bool same(double x, double y) {
  if (std::isnan(x) && std::isnan(y)) return true;
  return std::memcmp(&x, &y, sizeof x) == 0;
}

// A factorised random system: the def member's factors of a random matrix
// (any member would do; the solve reads only the factors and pivots).
struct System {
  int n = 0, lda = 0;
  std::vector<double> a0, lu;
  std::vector<Int> ipiv;
};

System make_system(int n, int lda, std::mt19937_64& rng, bool diagonal_heavy = false) {
  System s;
  s.n = n, s.lda = lda;
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  s.a0.assign(static_cast<size_t>(lda) * n, kNaN);  // padding rows stay NaN
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i) s.a0[i + k * lda] = u(rng) + (diagonal_heavy && i == k ? 4 : 0);
  s.lu = s.a0;
  s.ipiv.assign(n, 0);
  Int info = -1;
  const Int nn = n, ld = lda;
  zmt_lapack_ps_def_dgetrf_small(&nn, &nn, s.lu.data(), &ld, s.ipiv.data(), &info);
  EXPECT_EQ(info, 0);
  return s;
}

std::vector<double> make_rhs(int n, int nrhs, int ldb, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> b(static_cast<size_t>(ldb) * nrhs, kNaN);
  for (int c = 0; c < nrhs; ++c)
    for (int i = 0; i < n; ++i) b[i + c * ldb] = u(rng);
  return b;
}

// max |op(A)·X − B| / (n · eps · ||A|| · ||X||), per column.
double scaled_residual(const System& s, bool notrans, const std::vector<double>& x,
                       const std::vector<double>& b, int nrhs, int ldb) {
  double worst = 0.0;
  for (int c = 0; c < nrhs; ++c) {
    double xn = 0.0, an = 0.0, r = 0.0;
    for (int i = 0; i < s.n; ++i) xn = std::max(xn, std::fabs(x[i + c * ldb]));
    for (int i = 0; i < s.n; ++i) {
      long double acc = 0.0;
      for (int k = 0; k < s.n; ++k) {
        const double aik = notrans ? s.a0[i + k * s.lda] : s.a0[k + i * s.lda];
        an = std::max(an, std::fabs(aik));
        acc += static_cast<long double>(aik) * x[k + c * ldb];
      }
      r = std::max(r, std::fabs(static_cast<double>(acc) - b[i + c * ldb]));
    }
    worst = std::max(worst, r / (s.n * DBL_EPSILON * an * std::max(xn, 1e-300)));
  }
  return worst;
}

Int call(const Member& mb, const char* trans, Int n, Int nrhs, const double* a, Int lda,
         const Int* ipiv, double* b, Int ldb) {
  Int info = -77;
  mb.fn(trans, &n, &nrhs, a, &lda, ipiv, b, &ldb, &info, 1);
  return info;
}

class SmallLuSolveMember : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!member().runs(host_cpu()))
      GTEST_SKIP() << "the " << member().set << " member needs " << member().needs
                   << ", which this processor lacks";
  }
  const Member& member() const { return member_named(GetParam()); }
};

// Orders 1 to 8 are what the LAPACK layer passes; 9 to 12 exercise the
// general loop's grouping of long rows.
TEST_P(SmallLuSolveMember, EveryOrderMatchesTheModelBitForBit) {
  const Member& mb = member();
  std::mt19937_64 rng(31);
  for (int n = 1; n <= 12; ++n)
    for (const char* trans : {"N", "n", "T", "t", "C", "c"}) {
      const int nrhs = 1 + (n * 3) % 8, lda = n + 1, ldb = n + 3;
      const System s = make_system(n, lda, rng);
      const auto b = make_rhs(n, nrhs, ldb, rng);
      auto x = b;
      ASSERT_EQ(call(mb, trans, n, nrhs, s.lu.data(), lda, s.ipiv.data(), x.data(), ldb), 0);
      const bool notrans = (trans[0] | 0x20) == 'n';
      auto want = b;
      for (int c = 0; c < nrhs; ++c) model_solve(notrans, n, s.lu, lda, s.ipiv, &want[c * ldb], mb);
      SCOPED_TRACE(std::string("trans ") + trans + " n=" + std::to_string(n));
      for (size_t e = 0; e < x.size(); ++e)
        ASSERT_TRUE(same(x[e], want[e])) << "element " << e << ": " << x[e] << " vs " << want[e];
      if (n <= 8) {
        EXPECT_LT(scaled_residual(s, notrans, x, b, nrhs, ldb), 8.0);
      }
    }
}

// "c" and "t" give the "T" bits, "n" the "N" bits; each column is solved
// on its own, whatever nrhs and its position.
TEST_P(SmallLuSolveMember, OptionCaseAndColumnsAreIndependent) {
  const Member& mb = member();
  std::mt19937_64 rng(8);
  for (int n = 1; n <= 8; ++n) {
    const System s = make_system(n, n, rng);
    const auto b = make_rhs(n, 8, n, rng);
    for (auto [upper, lower] : {std::pair{"T", "t"}, std::pair{"T", "c"}, std::pair{"T", "C"},
                                std::pair{"N", "n"}}) {
      auto x1 = b, x2 = b;
      call(mb, upper, n, 8, s.lu.data(), n, s.ipiv.data(), x1.data(), n);
      call(mb, lower, n, 8, s.lu.data(), n, s.ipiv.data(), x2.data(), n);
      EXPECT_EQ(0, std::memcmp(x1.data(), x2.data(), x1.size() * sizeof(double)))
          << upper << "/" << lower << " n=" << n;
      // Column 6 alone gives the bits it got among eight.
      std::vector<double> one(b.begin() + 5 * n, b.begin() + 6 * n);
      call(mb, lower, n, 1, s.lu.data(), n, s.ipiv.data(), one.data(), n);
      EXPECT_EQ(0, std::memcmp(one.data(), &x2[5 * n], n * sizeof(double))) << lower;
    }
  }
}

// Rows below n of a and b hold NaN and are neither read nor written; pivot
// vectors with repeated targets follow the sequential exchanges; an
// identity pivot vector leaves the rows in place.
TEST_P(SmallLuSolveMember, PaddingUntouchedAndPivotSequences) {
  const Member& mb = member();
  std::mt19937_64 rng(3);
  for (int n : {3, 8}) {
    const System s = make_system(n, n + 4, rng, true);
    for (const std::vector<Int>& ipiv :
         {std::vector<Int>(s.ipiv), std::vector<Int>(n, n), [n] {
            std::vector<Int> v(n);
            for (int i = 0; i < n; ++i) v[i] = i + 1;
            return v;
          }()}) {
      for (const char* trans : {"N", "T"}) {
        const int ldb = n + 2;
        const auto b = make_rhs(n, 3, ldb, rng);
        auto x = b;
        ASSERT_EQ(call(mb, trans, n, 3, s.lu.data(), n + 4, ipiv.data(), x.data(), ldb), 0);
        auto want = b;
        for (int c = 0; c < 3; ++c) model_solve(trans[0] == 'N', n, s.lu, n + 4, ipiv, &want[c * ldb], mb);
        for (size_t e = 0; e < x.size(); ++e) {
          const bool pad = static_cast<int>(e % ldb) >= n;
          if (pad)
            ASSERT_TRUE(std::isnan(x[e])) << "padding written at " << e;
          else
            ASSERT_TRUE(same(x[e], want[e])) << trans << " n=" << n << " element " << e;
        }
      }
    }
  }
}

// A zero diagonal element of U is not detected: the entries computed from
// it become infinite or NaN, and info stays 0.
TEST_P(SmallLuSolveMember, ZeroDiagonalPropagatesWithoutReport) {
  const Member& mb = member();
  const std::vector<double> lu = {2, 0.5, 1, 0};  // U(2,2) = 0
  const std::vector<Int> ipiv = {1, 2};
  std::vector<double> x = {1, 1};
  EXPECT_EQ(call(mb, "N", 2, 1, lu.data(), 2, ipiv.data(), x.data(), 2), 0);
  EXPECT_FALSE(std::isfinite(x[0]));
  EXPECT_FALSE(std::isfinite(x[1]));
}

struct BadCall {
  const char* what;
  const char* trans;
  Int n, nrhs, lda, ldb;
  Int info;  // expected; the handler gets -info (none when 0)
};

// The checks run in a fixed order, the first failure is reported for
// "DGETRS" with its position, and b is never touched.
TEST_P(SmallLuSolveMember, ArgumentChecksInOrderThroughTheErrorHandler) {
  static std::vector<std::pair<std::string, int32_t>> reports;
  struct HandlerScope {
    zmt_xerbla_fn old;
    HandlerScope()
        : old(zmt_serv_set_xerbla([](const char* name, const int32_t* code, int len) {
            reports.emplace_back(std::string(name, len), *code);
          })) {}
    ~HandlerScope() { zmt_serv_set_xerbla(old); }
  } scope;
  const std::vector<BadCall> cases = {
      {"unknown option", "x", 2, 1, 2, 2, -1},
      {"option before n", "x", -1, 1, 1, 1, -1},
      {"n before nrhs", "N", -1, -1, 1, 1, -2},
      {"nrhs < 0", "T", 2, -1, 2, 2, -3},
      {"lda < n", "N", 3, 1, 2, 3, -5},
      {"lda 0 for an empty matrix", "N", 0, 1, 0, 1, -5},
      {"ldb < n", "C", 3, 1, 3, 2, -8},
      {"ldb < n with no columns", "N", 3, 0, 3, 2, -8},
      {"empty matrix", "N", 0, 2, 1, 1, 0},
      {"no columns", "t", 2, 0, 2, 2, 0},
      {"option letter only counts first", "Nonsense", 0, 1, 1, 1, 0},
  };
  const double a[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const Int ipiv[3] = {1, 2, 3};
  for (const BadCall& c : cases) {
    reports.clear();
    std::vector<double> b(12, 42.0);
    const Int info = call(member(), c.trans, c.n, c.nrhs, a, c.lda, ipiv, b.data(), c.ldb);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(info, c.info);
    if (c.info == 0) {
      EXPECT_TRUE(reports.empty());
    } else {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].first, "DGETRS");
      EXPECT_EQ(reports[0].second, -c.info);
    }
    for (double v : b) EXPECT_EQ(v, 42.0);
  }
}

// The default handler prints an empty line and message 6.
TEST_P(SmallLuSolveMember, DefaultHandlerPrintsParameterFive) {
  const double a = 1.0;
  const Int ipiv = 1;
  double b = 3.0;
  testing::internal::CaptureStdout();
  const Int info = call(member(), "N", 0, 1, &a, 0, &ipiv, &b, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(info, -5);
  EXPECT_EQ(out, "\nZolta ZMT ERROR: Parameter 5 was incorrect on entry to DGETRS.\n");
}

// A pivot outside 1..n names no row of b: it is ignored instead of being
// followed outside the matrix.
TEST_P(SmallLuSolveMember, PivotsOutsideTheMatrixAreIgnored) {
  const std::vector<double> lu = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (Int bad : {Int{0}, Int{4}, Int{-3}, Int{1000000}}) {
    const std::vector<Int> ipiv = {bad, 2, 3};
    std::vector<double> b = {1, 2, 3, -1, -1, -1};  // ldb 3, then a guard column
    EXPECT_EQ(call(member(), "N", 3, 1, lu.data(), 3, ipiv.data(), b.data(), 3), 0);
    EXPECT_EQ(b, (std::vector<double>{1, 2, 3, -1, -1, -1})) << bad;
  }
}


// The baseline-order members agree bit for bit, and the fused ones round
// differently: if a fused member ever matched the baseline on every system,
// it would not be fusing.
TEST(SmallLuSolve, BaselineMembersAgreeAndFusedOnesDiffer) {
  const Cpu cpu = host_cpu();
  std::mt19937_64 rng(77);
  bool fused_differs = false;
  for (int t = 0; t < 200; ++t) {
    const int n = 1 + t % 8;
    const System s = make_system(n, n, rng);
    const auto b = make_rhs(n, 4, n, rng);
    for (const char* trans : {"N", "T"}) {
      auto base = b;
      call(members()[0], trans, n, 4, s.lu.data(), n, s.ipiv.data(), base.data(), n);
      for (const Member& mb : members()) {
        if (!mb.runs(cpu) || std::string(mb.set) == "def") continue;
        auto x = b;
        call(mb, trans, n, 4, s.lu.data(), n, s.ipiv.data(), x.data(), n);
        const bool equal = std::memcmp(x.data(), base.data(), x.size() * sizeof(double)) == 0;
        if (!mb.fused) {
          EXPECT_TRUE(equal) << mb.set << " " << trans << " n=" << n;
        }
        if (mb.fused && !equal) fused_differs = true;
      }
    }
  }
  if (cpu.avx2fma) {
    EXPECT_TRUE(fused_differs);
  }
}

// n = 1: x = b / u(1,1) for every column, by the estimate-based quotient in
// the many-core arithmetic (within one unit of the true quotient).
TEST(SmallLuSolve, OrderOneIsOneQuotientPerColumn) {
  const double u = 3.0;
  const Int ipiv = 1;
  std::vector<double> b = {1.0, -2.0, 7.0, 1e300};
  for (const Member& mb : members()) {
    if (!mb.runs(host_cpu())) continue;
    auto x = b;
    call(mb, "T", 1, 4, &u, 1, &ipiv, x.data(), 1);
    for (int c = 0; c < 4; ++c) {
      if (mb.estimate_quotients)
        EXPECT_LE(std::fabs(x[c] - b[c] / u), std::fabs(std::nextafter(b[c] / u, 0.0) - b[c] / u))
            << mb.set;
      else
        EXPECT_EQ(x[c], b[c] / u) << mb.set;
    }
  }
}

// Both programs compute the same bits per set: a digest of factors and
// solutions from exactly representable inputs, compared with the value both
// give (any change of operation order shows here first).
uint64_t digest_of_runs(ZMT_KSET_FN_T(dgetrf_small) * factor, const Member& solver,
                        bool with_transposed) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* p, size_t len) {
    const unsigned char* c = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < len; ++i) h = (h ^ c[i]) * 1099511628211ull;
  };
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<double>(static_cast<int>((state >> 8) % 2001) - 1000) / 1024.0;
  };
  for (int n = 1; n <= 8; ++n) {
    std::vector<double> a(n * n), b(n * 3);
    for (double& v : a) v = next();
    for (double& v : b) v = next();
    std::vector<Int> ipiv(n);
    Int info = 0;
    const Int nn = n;
    factor(&nn, &nn, a.data(), &nn, ipiv.data(), &info);
    mix(a.data(), a.size() * sizeof(double));
    for (Int p : ipiv) {
      const int32_t q = static_cast<int32_t>(p);
      mix(&q, sizeof q);
    }
    for (const char* trans : {"N", "T"}) {
      if (trans[0] == 'T' && !with_transposed) continue;
      auto x = b;
      call(solver, trans, n, 3, a.data(), n, ipiv.data(), x.data(), n);
      mix(x.data(), x.size() * sizeof(double));
    }
  }
  return h;
}

// The members with IEEE quotients (estimate-based quotients are fixed only
// to within the last bit).
class SmallLuSolveIeeeMember : public SmallLuSolveMember {};

// sx, sx3 and avx agree on everything (def differs from them in one
// column's multipliers); avx2 and avx512 on the factors and "N" solves.
TEST_P(SmallLuSolveIeeeMember, SameBitsInBothPrograms) {
  struct Expected {
    const char* set;
    ZMT_KSET_FN_T(dgetrf_small) * factor;
    uint64_t digest;
  };
  const Expected table[] = {
      {"def", zmt_lapack_ps_def_dgetrf_small, 0x987687cd5a901228ull},
      {"sx", zmt_lapack_ps_sx_dgetrf_small, 0xdcee4d15a11c137dull},
      {"sx3", zmt_lapack_ps_sx3_dgetrf_small, 0xdcee4d15a11c137dull},
      {"avx", zmt_lapack_ps_avx_dgetrf_small, 0xdcee4d15a11c137dull},
      {"avx2", zmt_lapack_ps_avx2_dgetrf_small, 0xbba6289dd89fdd3cull},
      {"avx512", zmt_lapack_ps_avx512_dgetrf_small, 0xbba6289dd89fdd3cull},
  };
  for (const Expected& e : table) {
    if (GetParam() != e.set) continue;
    const Member& mb = member();
    const uint64_t got = digest_of_runs(e.factor, mb, !mb.fused);
    EXPECT_EQ(got, e.digest) << std::hex << got;
    return;
  }
  ADD_FAILURE() << "no digest for the " << GetParam() << " member";
}

INSTANTIATE_TEST_SUITE_P(Members, SmallLuSolveMember, testing::ValuesIn(member_names()),
                         [](const auto& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(Members, SmallLuSolveIeeeMember, testing::ValuesIn(member_names(true)),
                         [](const auto& info) { return info.param; });

}  // namespace
