// Helpers for the tests of the recursive-solve leaves of the AVX-level sets
// (blas/kernel/common/trsm/trsm_a4.h, trsm_a4_panel.h): the table of the 24 four-row
// micro-kernels, a scalar model of their order of operations (fused updates
// for avx2, a rounded product then a rounded difference for avx), a band
// table around two buffers, and a plain substitution for the panel solvers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "blas/kernel/common/trsm/trsm_a4_entries.h"
#include "support/blas_values.h"

namespace zmt_trsm_a4 {

using i64 = long long;

using a4_kernel = void (*)(const zmt_int*, const zmt_int*, const double*, double*, double*,
                           const zmt_int*);
using band_fn = void (*)(const unsigned char*, const unsigned char*, const unsigned char*,
                         const char*, const zmt_int*, const zmt_int*, const double*,
                         const double*, const zmt_int*, double*, const zmt_int*, zmt_int,
                         const zmt_int*, const std::int64_t*, gemm_kernel_desc*);

enum Mode { kMul, kDiv, kUnit };
struct Member {
  const char* name;
  bool left, fwd;
  Mode mode;
  int width;
  a4_kernel f;
};
// The 24 members of a set: ZMT_TRSM_A4_MEMBERS(avx).
#define ZMT_TRSM_A4_M_(set, name, left, fwd, mode, w) \
  {#name, left, fwd, zmt_trsm_a4::mode, w, zmt_blas_##set##_dtrsm_ker_##name}
#define ZMT_TRSM_A4_MEMBERS(s)                                                                  \
  {ZMT_TRSM_A4_M_(s, lln_a4_b8, true, true, kMul, 8),                                          \
   ZMT_TRSM_A4_M_(s, lln_a4_b4, true, true, kMul, 4),                                          \
   ZMT_TRSM_A4_M_(s, lln_a4_b8_rf, true, true, kDiv, 8),                                       \
   ZMT_TRSM_A4_M_(s, lln_a4_b4_rf, true, true, kDiv, 4),                                       \
   ZMT_TRSM_A4_M_(s, llu_a4_b8, true, true, kUnit, 8),                                         \
   ZMT_TRSM_A4_M_(s, llu_a4_b4, true, true, kUnit, 4),                                         \
   ZMT_TRSM_A4_M_(s, lun_a4_b8, true, false, kMul, 8),                                         \
   ZMT_TRSM_A4_M_(s, lun_a4_b4, true, false, kMul, 4),                                         \
   ZMT_TRSM_A4_M_(s, lun_a4_b8_rf, true, false, kDiv, 8),                                      \
   ZMT_TRSM_A4_M_(s, lun_a4_b4_rf, true, false, kDiv, 4),                                      \
   ZMT_TRSM_A4_M_(s, luu_a4_b8, true, false, kUnit, 8),                                        \
   ZMT_TRSM_A4_M_(s, luu_a4_b4, true, false, kUnit, 4),                                        \
   ZMT_TRSM_A4_M_(s, run_a4_b8, false, true, kMul, 8),                                         \
   ZMT_TRSM_A4_M_(s, run_a4_b4, false, true, kMul, 4),                                         \
   ZMT_TRSM_A4_M_(s, run_a4_b8_rf, false, true, kDiv, 8),                                      \
   ZMT_TRSM_A4_M_(s, run_a4_b4_rf, false, true, kDiv, 4),                                      \
   ZMT_TRSM_A4_M_(s, ruu_a4_b8, false, true, kUnit, 8),                                        \
   ZMT_TRSM_A4_M_(s, ruu_a4_b4, false, true, kUnit, 4),                                        \
   ZMT_TRSM_A4_M_(s, rln_a4_b8, false, false, kMul, 8),                                        \
   ZMT_TRSM_A4_M_(s, rln_a4_b4, false, false, kMul, 4),                                        \
   ZMT_TRSM_A4_M_(s, rln_a4_b8_rf, false, false, kDiv, 8),                                     \
   ZMT_TRSM_A4_M_(s, rln_a4_b4_rf, false, false, kDiv, 4),                                     \
   ZMT_TRSM_A4_M_(s, rlu_a4_b8, false, false, kUnit, 8),                                       \
   ZMT_TRSM_A4_M_(s, rlu_a4_b4, false, false, kUnit, 4)}

inline std::vector<double> values(i64 count, unsigned seed, double lo, double hi) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> d(lo, hi);
  std::vector<double> v(static_cast<std::size_t>(count));
  for (auto& x : v) x = d(gen);
  return v;
}

// Doubles of a packed triangle of order n (groups of four, then the rest).
inline i64 packed_size(i64 n, bool unit) {
  const i64 g = n / 4;
  i64 s = unit ? 8 * g * g - 2 * g : 8 * g * g + 2 * g;
  for (i64 i = 0; i < n % 4; ++i) s += 4 * g + i + (unit ? 0 : 1);
  return s;
}

// A random packed triangle of order n with its diagonal values (reciprocals
// or divisors) in [0.5, 2) and the coefficients in [-0.25, 0.25).
inline std::vector<double> random_packed(i64 order, bool unit, unsigned seed) {
  std::vector<double> packed = values(packed_size(order, unit), seed, -0.25, 0.25);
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
  return packed;
}

// Scalar substitution over the packed values, in the kernels' order: every
// update y - c·x fused (Fused) or as a rounded product then a difference.
template <bool Fused>
void model_a4(const Member& k, i64 order, i64 count, const std::vector<double>& packed,
              std::vector<double>& b, i64 ldb) {
  const auto fnma = [](double c, double x, double y) {
    if constexpr (Fused) return std::fma(-c, x, y);
    const volatile double p = c * x;  // rounded on its own
    return y - p;
  };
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
        for (int i = 0; i < 4; ++i) v[i] = fnma(t[i], x[j], v[i]);
      if (k.mode == kUnit) {
        v[1] = fnma(t[0], v[0], v[1]);
        v[2] = fnma(t[2], v[1], fnma(t[1], v[0], v[2]));
        v[3] = fnma(t[5], v[2], fnma(t[4], v[1], fnma(t[3], v[0], v[3])));
        t += 6;
      } else {
        v[0] = diag(v[0], t);
        v[1] = diag(fnma(t[1], v[0], v[1]), t + 2);
        v[2] = diag(fnma(t[4], v[1], fnma(t[3], v[0], v[2])), t + 5);
        v[3] = diag(fnma(t[8], v[2], fnma(t[7], v[1], fnma(t[6], v[0], v[3]))), t + 9);
        t += 10;
      }
      for (int i = 0; i < 4; ++i) x[4 * g + i] = at(4 * g + i) = v[i];
    }
    for (i64 r = 4 * groups; r < 4 * groups + rest; ++r) {
      double v = at(r);
      for (i64 j = 0; j < r; ++j, ++t) v = fnma(*t, x[j], v);
      if (k.mode != kUnit) v = diag(v, t++);
      x[r] = at(r) = v;
    }
  }
}

// A band table of two nine-word records around the two buffers (words 3
// and 5).
struct Table {
  std::vector<double> packed, scratch;
  std::int64_t words[18] = {};
  explicit Table(i64 order)
      : packed(static_cast<std::size_t>(order * order + 16)),
        scratch(static_cast<std::size_t>(order * 8 + 16)) {
    for (int e = 0; e < 2; ++e) {
      words[9 * e + 3] = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(packed.data()));
      words[9 * e + 5] =
          static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(scratch.data()));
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

// Calls a panel solver pair on B (ld m + 2).
inline void run_panel(band_fn left_ker, band_fn right_ker, const Solve& s,
                      const std::vector<double>& a, i64 lda, std::vector<double>& b,
                      char trans_letter = 'T') {
  const i64 order = s.left ? s.m : s.n;
  Table table(order);
  const unsigned char up = s.upper, nt = !s.trans, tr = s.trans && trans_letter == 'T';
  const char diag[2] = {s.unit ? 'U' : 'N', 0};
  const zmt_int m = s.m, n = s.n, la = lda, lb = s.m + 2, last = 1;
  const double alpha = zmt_test::kNaN;  // not read
  (s.left ? left_ker : right_ker)(&up, &nt, &tr, diag, &m, &n, &alpha, a.data(), &la, b.data(),
                                  &lb, 1, &last, table.words, nullptr);
}

// op(A) element (i, j) of the stored triangle (zero outside, one on a unit
// diagonal).
inline double op_a(const Solve& s, const std::vector<double>& a, i64 lda, i64 i, i64 j) {
  if (s.trans) std::swap(i, j);
  if (i == j) return s.unit ? 1.0 : a[i + j * lda];
  const bool inside = s.upper ? i < j : i > j;
  return inside ? a[i + j * lda] : 0.0;
}

// Plain substitution on B (ld m + 2); returns X.
inline std::vector<double> reference(const Solve& s, const std::vector<double>& a, i64 lda,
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
inline std::vector<double> triangle(i64 n, bool upper, unsigned seed) {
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

}  // namespace zmt_trsm_a4
