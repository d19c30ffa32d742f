// The avx2 set's recursive-solve leaves: the 24 four-row TRSM micro-kernels
// bit for bit against scalar substitution over the packed values (one fused
// multiply-subtract per update, then the multiplication by the stored
// reciprocal, the division, or nothing), and the panel solvers with their
// triangle copies against a plain substitution.
#include "blas/kernel/avx2/avx2_kernels.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/blas_values.h"
#include "support/host_cpu.h"

namespace {

using i64 = long long;
using zmt_test::same_bits;

using a4_kernel = void (*)(const zmt_int*, const zmt_int*, const double*, double*, double*,
                           const zmt_int*);

enum Mode { kMul, kDiv, kUnit };
struct Member {
  const char* name;
  bool left, fwd;
  Mode mode;
  int width;
  a4_kernel f;
};
#define ZMT_M(name, left, fwd, mode, w) {#name, left, fwd, mode, w, zmt_blas_avx2_dtrsm_ker_##name}
const Member kMembers[24] = {
    ZMT_M(lln_a4_b8, true, true, kMul, 8),     ZMT_M(lln_a4_b4, true, true, kMul, 4),
    ZMT_M(lln_a4_b8_rf, true, true, kDiv, 8),  ZMT_M(lln_a4_b4_rf, true, true, kDiv, 4),
    ZMT_M(llu_a4_b8, true, true, kUnit, 8),    ZMT_M(llu_a4_b4, true, true, kUnit, 4),
    ZMT_M(lun_a4_b8, true, false, kMul, 8),    ZMT_M(lun_a4_b4, true, false, kMul, 4),
    ZMT_M(lun_a4_b8_rf, true, false, kDiv, 8), ZMT_M(lun_a4_b4_rf, true, false, kDiv, 4),
    ZMT_M(luu_a4_b8, true, false, kUnit, 8),   ZMT_M(luu_a4_b4, true, false, kUnit, 4),
    ZMT_M(run_a4_b8, false, true, kMul, 8),    ZMT_M(run_a4_b4, false, true, kMul, 4),
    ZMT_M(run_a4_b8_rf, false, true, kDiv, 8), ZMT_M(run_a4_b4_rf, false, true, kDiv, 4),
    ZMT_M(ruu_a4_b8, false, true, kUnit, 8),   ZMT_M(ruu_a4_b4, false, true, kUnit, 4),
    ZMT_M(rln_a4_b8, false, false, kMul, 8),   ZMT_M(rln_a4_b4, false, false, kMul, 4),
    ZMT_M(rln_a4_b8_rf, false, false, kDiv, 8), ZMT_M(rln_a4_b4_rf, false, false, kDiv, 4),
    ZMT_M(rlu_a4_b8, false, false, kUnit, 8),  ZMT_M(rlu_a4_b4, false, false, kUnit, 4),
};
#undef ZMT_M

std::vector<double> values(i64 count, unsigned seed, double lo, double hi) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> d(lo, hi);
  std::vector<double> v(static_cast<std::size_t>(count));
  for (auto& x : v) x = d(gen);
  return v;
}

// Doubles of a packed triangle of order n (groups of four, then the rest).
i64 packed_size(i64 n, bool unit) {
  const i64 g = n / 4;
  i64 s = unit ? 8 * g * g - 2 * g : 8 * g * g + 2 * g;
  for (i64 i = 0; i < n % 4; ++i) s += 4 * g + i + (unit ? 0 : 1);
  return s;
}

// Scalar substitution over the packed values, in the kernels' order.
void model_a4(const Member& k, i64 order, i64 count, const std::vector<double>& packed,
              std::vector<double>& b, i64 ldb) {
  const i64 groups = order / 4, rest = k.left ? 0 : order % 4;
  for (i64 y = 0; y < count; ++y) {
    auto at = [&](i64 pos) -> double& {  // pos in solve order
      const i64 idx = k.fwd ? pos : order - 1 - pos;
      return k.left ? b[idx + y * ldb] : b[y + idx * ldb];
    };
    std::vector<double> x(static_cast<std::size_t>(order));
    const double* t = packed.data();
    auto diag = [&](double v, const double* d) {
      return k.mode == kMul ? *d * v : (k.mode == kDiv ? v / *d : v);
    };
    for (i64 g = 0; g < groups; ++g) {
      double v[4];
      for (int i = 0; i < 4; ++i) v[i] = at(4 * g + i);
      for (i64 j = 0; j < 4 * g; ++j, t += 4)
        for (int i = 0; i < 4; ++i) v[i] = std::fma(-t[i], x[j], v[i]);
      if (k.mode == kUnit) {
        v[1] = std::fma(-t[0], v[0], v[1]);
        v[2] = std::fma(-t[2], v[1], std::fma(-t[1], v[0], v[2]));
        v[3] = std::fma(-t[5], v[2], std::fma(-t[4], v[1], std::fma(-t[3], v[0], v[3])));
        t += 6;
      } else {
        v[0] = diag(v[0], t);
        v[1] = diag(std::fma(-t[1], v[0], v[1]), t + 2);
        v[2] = diag(std::fma(-t[4], v[1], std::fma(-t[3], v[0], v[2])), t + 5);
        v[3] = diag(std::fma(-t[8], v[2], std::fma(-t[7], v[1], std::fma(-t[6], v[0], v[3]))),
                    t + 9);
        t += 10;
      }
      for (int i = 0; i < 4; ++i) x[4 * g + i] = at(4 * g + i) = v[i];
    }
    for (i64 r = 4 * groups; r < 4 * groups + rest; ++r) {
      double v = at(r);
      for (i64 j = 0; j < r; ++j, ++t) v = std::fma(-*t, x[j], v);
      if (k.mode != kUnit) v = diag(v, t++);
      x[r] = at(r) = v;
    }
  }
}

class Avx2TrsmA4 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx2fma)
      GTEST_SKIP() << "this processor (or emulator) cannot run AVX2 and FMA code";
  }
};

// Every member over orders 4, 5, 8, 13, 88 (left members: multiples of 4)
// and 4, 8, 16 right-hand sides (a multiple of the width); rows or columns
// of B outside the panel keep their bits.
TEST_F(Avx2TrsmA4, EveryMemberMatchesScalarSubstitution) {
  for (const Member& k : kMembers)
    for (i64 order : {4, 5, 8, 13, 88}) {
      if (k.left && order % 4 != 0) continue;
      for (i64 count : {4, 8, 16}) {
        if (count % k.width != 0) continue;
        const bool unit = k.mode == kUnit;
        std::vector<double> packed =
            values(packed_size(order, unit), static_cast<unsigned>(order * 3 + count), -0.25, 0.25);
        // The diagonal values: reciprocals or divisors in [0.5, 2).
        if (!unit) {
          const i64 g = order / 4;
          i64 pos = 0;
          for (i64 q = 0; q < g; ++q) {
            pos += 16 * q;
            for (int i : {0, 2, 5, 9}) packed[pos + i] = 0.5 + std::fabs(packed[pos + i]) * 6;
            pos += 10;
          }
          for (i64 r = 4 * g; r < order; ++r) {
            pos += r;
            packed[pos] = 0.5 + std::fabs(packed[pos]) * 6;
            ++pos;
          }
        }
        const i64 rows = k.left ? order : count, cols = k.left ? count : order, ldb = rows + 3;
        std::vector<double> b = values(ldb * cols, 7, -1.0, 1.0), want = b;
        std::vector<double> scratch(static_cast<std::size_t>(order * 8), zmt_test::kNaN);
        const zmt_int o = order, c = count, l = ldb;
        k.f(&o, &c, packed.data(), scratch.data(), b.data(), &l);
        model_a4(k, order, count, packed, want, ldb);
        for (std::size_t s = 0; s < b.size(); ++s)
          ASSERT_TRUE(same_bits(b[s], want[s]))
              << k.name << " order " << order << " count " << count << ": B[" << s << "] is "
              << b[s] << ", want " << want[s];
      }
    }
}

// A unit member with all coefficients zero returns B unchanged: no diagonal
// value is read (the packed triangle has none), nothing is scaled.
TEST_F(Avx2TrsmA4, UnitMemberWithZeroCoefficientsLeavesBUnchanged) {
  for (const Member& k : kMembers) {
    if (k.mode != kUnit) continue;
    const i64 order = k.left ? 8 : 7, count = 8, rows = k.left ? order : count,
              cols = k.left ? count : order;
    const std::vector<double> packed(static_cast<std::size_t>(packed_size(order, true)), 0.0);
    std::vector<double> b = values(rows * cols, 5, -1.0, 1.0);
    const std::vector<double> before = b;
    std::vector<double> scratch(static_cast<std::size_t>(order * 8));
    const zmt_int o = order, c = count, l = rows;
    k.f(&o, &c, packed.data(), scratch.data(), b.data(), &l);
    for (std::size_t s = 0; s < b.size(); ++s)
      ASSERT_TRUE(same_bits(b[s], before[s])) << k.name << " changed B[" << s << "]";
  }
}

// ---- panel solvers --------------------------------------------------------

// One level table of two entries with the two buffers in words 3 and 5.
struct Table {
  std::vector<double> packed, scratch;
  std::int64_t words[18] = {};
  explicit Table(i64 order) : packed(static_cast<std::size_t>(order * order + 16)),
                              scratch(static_cast<std::size_t>(order * 8 + 16)) {
    for (int e = 0; e < 2; ++e) {
      words[9 * e + 3] = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(packed.data()));
      words[9 * e + 5] = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(scratch.data()));
    }
  }
};

struct Solve {
  bool left, upper, trans, unit;
  i64 m, n;
  std::string name() const {
    return std::string(left ? "L" : "R") + (upper ? "U" : "L") + (trans ? "T" : "N") +
           (unit ? "U" : "N") + " m " + std::to_string(m) + " n " + std::to_string(n);
  }
};

// Calls the panel solver on B (ld m + 2).
void run_panel(const Solve& s, const std::vector<double>& a, i64 lda, std::vector<double>& b,
               char trans_letter = 'T') {
  const i64 order = s.left ? s.m : s.n;
  Table table(order);
  const unsigned char up = s.upper, nt = !s.trans, tr = s.trans && trans_letter == 'T';
  const char diag[2] = {s.unit ? 'U' : 'N', 0};
  const zmt_int m = s.m, n = s.n, la = lda, lb = s.m + 2, last = 1;
  const double alpha = zmt_test::kNaN;  // not read
  (s.left ? zmt_blas_avx2_dtrsm_left_ker : zmt_blas_avx2_dtrsm_right_ker)(
      &up, &nt, &tr, diag, &m, &n, &alpha, a.data(), &la, b.data(), &lb, 1, &last, table.words,
      nullptr);
}

// op(A) element (i, j) of the stored triangle (zero outside, one on a unit
// diagonal).
double op_a(const Solve& s, const std::vector<double>& a, i64 lda, i64 i, i64 j) {
  if (s.trans) std::swap(i, j);
  if (i == j) return s.unit ? 1.0 : a[i + j * lda];
  const bool inside = s.upper ? i < j : i > j;
  return inside ? a[i + j * lda] : 0.0;
}

// Plain substitution; returns X.
std::vector<double> reference(const Solve& s, const std::vector<double>& a, i64 lda,
                              const std::vector<double>& b) {
  const i64 m = s.m, n = s.n, ldb = m + 2, order = s.left ? m : n;
  std::vector<double> x = b;
  const bool lower_op = s.upper == s.trans;
  const bool fwd = s.left ? lower_op : !lower_op;
  const i64 other = s.left ? n : m;
  for (i64 y = 0; y < other; ++y)
    for (i64 q = 0; q < order; ++q) {
      const i64 i = fwd ? q : order - 1 - q;
      auto X = [&](i64 idx) -> double& { return s.left ? x[idx + y * ldb] : x[y + idx * ldb]; };
      long double v = X(i);
      for (i64 q2 = 0; q2 < q; ++q2) {
        const i64 j = fwd ? q2 : order - 1 - q2;
        v -= static_cast<long double>(s.left ? op_a(s, a, lda, i, j) : op_a(s, a, lda, j, i)) *
             X(j);
      }
      X(i) = static_cast<double>(v / op_a(s, a, lda, i, i));
    }
  return x;
}

// A well-conditioned triangle of order n (lda n + 1): off-diagonal
// elements small, the diagonal in [1, 2); the other half and the padding
// row hold NaN.
std::vector<double> triangle(i64 n, bool upper, unsigned seed) {
  const i64 lda = n + 1;
  std::vector<double> a = values(lda * n, seed, -1.0, 1.0);
  for (i64 j = 0; j < n; ++j)
    for (i64 i = 0; i < lda; ++i) {
      double& v = a[i + j * lda];
      if (i == j)
        v = 1.0 + std::fabs(v);
      else if (i < n && (upper ? i < j : i > j))
        v /= static_cast<double>(n);
      else
        v = zmt_test::kNaN;
    }
  return a;
}

class Avx2TrsmPanel : public Avx2TrsmA4 {};

// All eight side/triangle/transposition cases, unit and non-unit, over
// orders and right-hand-side counts that take every route (kernels of
// width 8 and 4, remainder rows or columns, right-hand sides left over;
// right side n = 6, m = 21: one group, two remaining indices, 8- and 4-wide
// passes and one row for the unpacked solve);
// B's padding rows keep their bits.
TEST_F(Avx2TrsmPanel, EveryCaseAgreesWithSubstitution) {
  const std::vector<i64> sizes = {1, 3, 4, 6, 7, 12, 13, 21, 88};
  for (bool left : {true, false})
    for (bool upper : {false, true})
      for (bool trans : {false, true})
        for (bool unit : {false, true})
          for (i64 m : sizes)
            for (i64 n : sizes) {
              const Solve s{left, upper, trans, unit, m, n};
              const i64 order = left ? m : n, lda = order + 1, ldb = m + 2;
              std::vector<double> a = triangle(order, upper, static_cast<unsigned>(m + 7 * n));
              if (unit)
                for (i64 i = 0; i < order; ++i) a[i + i * lda] = zmt_test::kNaN;  // never read
              std::vector<double> b = values(ldb * n, static_cast<unsigned>(m * n), -1.0, 1.0);
              for (i64 j = 0; j < n; ++j) b[m + j * ldb] = b[m + 1 + j * ldb] = -0.0;
              const std::vector<double> want = reference(s, a, lda, b);
              run_panel(s, a, lda, b);
              double worst = 0.0;
              for (i64 j = 0; j < n; ++j) {
                for (i64 i = 0; i < m; ++i) {
                  const double d = std::fabs(b[i + j * ldb] - want[i + j * ldb]);
                  worst = std::isnan(d) ? 1e300 : std::max(worst, d);
                }
                ASSERT_TRUE(same_bits(b[m + j * ldb], -0.0) && same_bits(b[m + 1 + j * ldb], -0.0))
                    << s.name() << ": padding row changed";
              }
              ASSERT_LT(worst, 1e-12 * static_cast<double>(order)) << s.name();
            }
}

// transa "C" (both flags clear) is solved as "T".
TEST_F(Avx2TrsmPanel, ConjugateTransposeSolvesAsTranspose) {
  for (bool left : {true, false}) {
    const Solve s{left, true, true, false, 13, 21};
    const i64 order = left ? 13 : 21, lda = order + 1;
    const std::vector<double> a = triangle(order, true, 4);
    const std::vector<double> b0 = values((s.m + 2) * s.n, 9, -1.0, 1.0);
    std::vector<double> t = b0, c = b0;
    run_panel(s, a, lda, t, 'T');
    run_panel(s, a, lda, c, 'C');
    EXPECT_EQ(0, std::memcmp(t.data(), c.data(), t.size() * sizeof(double))) << s.name();
  }
}

// RAII for the flush-to-zero and denormals-are-zero modes.
struct ScopedDaz {
  unsigned saved = _mm_getcsr();
  explicit ScopedDaz(bool on) { _mm_setcsr(on ? saved | 0x8040u : saved & ~0x8040u); }
  ~ScopedDaz() { _mm_setcsr(saved); }
};

// A subnormal diagonal element, last in solve order (also in a remainder
// row), switches the whole call to the dividing form: the row solved first
// is B divided by its diagonal, not multiplied by a reciprocal, with the
// denormals-are-zero mode on or off. Values are chosen so that the two
// differ.
TEST_F(Avx2TrsmPanel, SubnormalDiagonalSwitchesToDivision) {
  for (bool daz : {false, true})
    for (i64 m : {8, 7}) {
      const i64 n = 12, lda = m + 1, ldb = m + 2;
      std::vector<double> a = triangle(m, false, 11);
      a[(m - 1) + (m - 1) * lda] = std::ldexp(1.0, -1060);
      std::vector<double> b = values(ldb * n, 12, -1.0, 1.0);
      const double d0 = a[0] = 3.0;
      const std::vector<double> b0 = b;
      {
        ScopedDaz mode(daz);
        run_panel({true, false, false, false, m, n}, a, lda, b);
      }
      bool differs = false;
      for (i64 j = 0; j < n; ++j) {
        const double x = b0[j * ldb];
        ASSERT_TRUE(same_bits(b[j * ldb], x / d0))
            << "m " << m << (daz ? " DAZ" : "") << " column " << j;
        differs |= !same_bits(x / d0, x * (1.0 / d0));
      }
      EXPECT_TRUE(differs) << "values do not tell division from reciprocals";
    }
}

// Dividing keeps a tiny diagonal finite: A(7,7) = 2^-1060 with B's row 7
// scaled to match solves to a finite value (a reciprocal would overflow).
TEST_F(Avx2TrsmPanel, TinyDiagonalStaysFinite) {
  ScopedDaz mode(false);
  const i64 m = 8, n = 8, lda = m + 1, ldb = m + 2;
  std::vector<double> a(static_cast<std::size_t>(lda * m), 0.0);
  for (i64 i = 0; i < m; ++i) a[i + i * lda] = 1.0;
  a[7 + 7 * lda] = std::ldexp(1.0, -1060);
  std::vector<double> b(static_cast<std::size_t>(ldb * n), 1.0);
  for (i64 j = 0; j < n; ++j) b[7 + j * ldb] = 3.0 * std::ldexp(1.0, -1060);
  run_panel({true, false, false, false, m, n}, a, lda, b);
  for (i64 j = 0; j < n; ++j) EXPECT_EQ(b[7 + j * ldb], 3.0) << "column " << j;
}

// The copy routines' packed format, on a lower triangle of order 5 packed
// for the right side backward (stored lower, not transposed): indices 4, 3,
// 2, 1, then 0.
TEST_F(Avx2TrsmPanel, CopyWritesThePackedFormat) {
  const i64 n = 5, lda = 6;
  std::vector<double> a(static_cast<std::size_t>(lda * n), zmt_test::kNaN);
  for (i64 j = 0; j < n; ++j)
    for (i64 i = j; i < n; ++i) a[i + j * lda] = 10.0 * i + j + (i == j ? 0.5 : 0.0);
  std::vector<double> out(32, -1.0), rf(32, -1.0);
  const zmt_int o = n, l = lda;
  zmt_blas_avx2_dtrsm_copya_a4("R", "L", "N", "N", &o, a.data(), &l, out.data());
  zmt_blas_avx2_dtrsm_copya_a4_rf("r", "l", "n", "n", &o, a.data(), &l, rf.data());
  auto T = [](i64 x, i64 y) { return 10.0 * std::max(x, y) + std::min(x, y); };
  const std::vector<double> want_rf = {
      44.5, T(3, 4), 33.5, T(2, 4), T(2, 3), 22.5, T(1, 4), T(1, 3), T(1, 2), 11.5,
      T(0, 4), T(0, 3), T(0, 2), T(0, 1), 0.5};
  for (std::size_t i = 0; i < want_rf.size(); ++i) {
    EXPECT_EQ(rf[i], want_rf[i]) << i;
    const bool is_diag = i == 0 || i == 2 || i == 5 || i == 9 || i == 14;
    EXPECT_EQ(out[i], is_diag ? 1.0 / want_rf[i] : want_rf[i]) << i;
  }
  EXPECT_EQ(rf[want_rf.size()], -1.0);
}

}  // namespace
