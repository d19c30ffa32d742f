// Scalar models and a harness for the packed triangular micro-kernels of the
// level-3 framework sets (TRSM and TRMM on packed panels), shared by the
// sets' tests.
//
// A scheme describes one set's register tile and order of operations: the
// strip height and block width, the number of partial sums (chains) each
// tile kind keeps in its 4-step loop, and the TRMM rules.
//   TRSM: per tile, U = the products in front of (behind) the tile's
//   diagonal block with the tile kind's chains, from +0; Y = U + C; then
//   the tile's own rows (columns) in solve order, y_i *= D(i, i),
//   y_r = fma(D(r, i), y_i, y_r). Strip and block boundaries therefore
//   decide the rounding.
//   TRMM: ll, ru take the product part R (chains) from +0, then their
//   diagonal steps by fma in depth order; lu, rl take the diagonal steps
//   first (the element's own a plain product when plain_diagonal, else fma
//   onto +0), then R with that value as the start of its first chain.
// Every panel position a kernel must not use holds a distinctive NaN; it,
// the guard cells around C and the panel steps outside the solution must
// keep their bits.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/blas_values.h"
#include "support/guarded_block.h"

namespace zmt_test {
namespace trxm_model {

using i64 = long long;

constexpr double kGuard = std::bit_cast<double>(0x7ff4dead0000beefULL);

using trx_call = void (*)(i64 m, i64 n, i64 k, double* a, double* b, double* c, i64 ldc,
                          i64 offset);

template <class Int, void (*F)(const Int*, const Int*, const Int*, const double*, double*,
                               double*, double*, Int, Int)>
void call_as(i64 m, i64 n, i64 k, double* a, double* b, double* c, i64 ldc, i64 offset) {
  const Int mm = static_cast<Int>(m), nn = static_cast<Int>(n), kk = static_cast<Int>(k);
  const double nan_alpha = kGuard;  // never read
  F(&mm, &nn, &kk, &nan_alpha, a, b, c, static_cast<Int>(ldc), static_cast<Int>(offset));
}

// The eight kernels: TRSM or TRMM, triangle in packed A (left) or packed B
// (right), product part in front of the diagonal block (ll, ru) or behind
// it (lu, rl).
struct Kind {
  const char* name;
  bool solve, left, ahead;
};
constexpr Kind kKinds[8] = {
    {"dtrsm ll", true, true, true},   {"dtrsm lu", true, true, false},
    {"dtrsm ru", true, false, true},  {"dtrsm rl", true, false, false},
    {"dtrmm ll", false, true, true},  {"dtrmm lu", false, true, false},
    {"dtrmm ru", false, false, true}, {"dtrmm rl", false, false, false},
};

struct Config {
  const char* name;
  i64 mr, nr;                  // strip height, block width
  int (*chains)(i64 h, i64 w);  // partial sums of the tile kind's 4-step loop
  bool trmm_chains;            // TRMM's R part uses the chains (else one chain)
  bool plain_diagonal;         // lu, rl TRMM: the diagonal step a plain product
  trx_call kernel[8];
};
inline int one_chain(i64, i64) { return 1; }

#define ZMT_TRX_LIST(INT, PFX)                                                            \
  {zmt_test::trxm_model::call_as<INT, PFX##dtrsm_kernel_ll_0>,                            \
   zmt_test::trxm_model::call_as<INT, PFX##dtrsm_kernel_lu_0>,                            \
   zmt_test::trxm_model::call_as<INT, PFX##dtrsm_kernel_ru_0>,                            \
   zmt_test::trxm_model::call_as<INT, PFX##dtrsm_kernel_rl_0>,                            \
   zmt_test::trxm_model::call_as<INT, PFX##dtrmm_kernel_ll_0>,                            \
   zmt_test::trxm_model::call_as<INT, PFX##dtrmm_kernel_lu_0>,                            \
   zmt_test::trxm_model::call_as<INT, PFX##dtrmm_kernel_ru_0>,                            \
   zmt_test::trxm_model::call_as<INT, PFX##dtrmm_kernel_rl_0>}

// Strips of extent n for a full width: full ones, then one per bit of the
// rest, largest first. Returns (start, size) pairs.
inline std::vector<std::pair<i64, i64>> strips(i64 n, i64 full) {
  std::vector<std::pair<i64, i64>> s;
  i64 start = 0;
  for (; n - start >= full; start += full) s.push_back({start, full});
  i64 bit = 1;
  while (bit * 2 < full) bit *= 2;
  for (; bit > 0; bit /= 2)
    if ((n - start) & bit) {
      s.push_back({start, bit});
      start += bit;
    }
  return s;
}
// The strip holding index x.
inline std::pair<i64, i64> strip_of(i64 x, i64 n, i64 full) {
  for (auto p : strips(n, full))
    if (x >= p.first && x < p.first + p.second) return p;
  return {0, 0};
}

// Packs a logical e x k block (element (i, t) at v[i + t * e]) into strips
// of `full`: strip of h at start * k, element (i, t) at t * h + (i - start).
inline std::vector<double> pack(const std::vector<double>& v, i64 e, i64 k, i64 full) {
  std::vector<double> p(static_cast<std::size_t>(e * k));
  for (auto [s, h] : strips(e, full))
    for (i64 t = 0; t < k; ++t)
      for (i64 i = 0; i < h; ++i) p[s * k + t * h + i] = v[(s + i) + t * e];
  return p;
}
inline std::vector<double> values(i64 count, unsigned seed, int lo_exp, int hi_exp) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  std::uniform_int_distribution<int> expo(lo_exp, hi_exp);
  std::vector<double> v(static_cast<std::size_t>(count));
  for (auto& x : v) x = std::ldexp(mant(gen), expo(gen));
  return v;
}

// One call's operands in logical form. The triangle T is e x k (e = m on the
// left, n on the right; element (e, t) is row e's (column e's) entry at k
// step t); the other operand V is the general one, ext x k (left: V(t, c) =
// packed B's k step t, column c, stored as V[c + t * n]; right: V(i, t) =
// packed A's row i at k step t, V[i + t * m]).
struct Call {
  Kind kind;
  i64 m, n, k, offset;
  bool unit;
  i64 e() const { return kind.left ? m : n; }
  // Diagonal k step of triangle index x.
  i64 diag(i64 x) const { return (kind.solve && !kind.ahead ? k - offset - e() : offset) + x; }
  bool tri_used(i64 x, i64 t) const { return kind.ahead ? t <= diag(x) : t >= diag(x); }
  // k steps of V the call reads before writing (solve) or reads (product).
  bool v_read(i64 t) const {
    if (kind.solve) return kind.ahead ? t < offset : t >= k - offset;
    return kind.ahead ? t < offset + e() : t >= offset;
  }
};

struct Operands {
  std::vector<double> tri, val, c;  // logical T (e x k), V, C (m x n)
};

inline Operands make(const Call& cl, unsigned seed) {
  const i64 e = cl.e(), k = cl.k, ext = cl.kind.left ? cl.n : cl.m;
  Operands o;
  o.tri = values(e * k, seed, -6, 0);
  for (i64 x = 0; x < e; ++x)
    for (i64 t = 0; t < k; ++t) {
      double& v = o.tri[x + t * e];
      if (!cl.tri_used(x, t))
        v = kGuard;
      else if (t == cl.diag(x))
        v = cl.unit ? 1.0 : std::ldexp(1.0 + std::fabs(v), -1 + int(seed + x) % 2);
    }
  o.val = values(ext * k, seed + 1, -8, 2);
  for (i64 t = 0; t < k; ++t)
    if (!cl.v_read(t))
      for (i64 x = 0; x < ext; ++x) o.val[x + t * ext] = kGuard;
  o.c = values(cl.m * cl.n, seed + 2, -4, 4);
  return o;
}

// fma chain over depths lo .. hi - 1 of f(t) = x(t)·y(t) with `chains`
// partial sums over the first 4·⌊len/4⌋ steps, the first starting at s.
template <class F>
double chain_sum(double s, i64 lo, i64 hi, int chains, F&& f) {
  const i64 len = hi > lo ? hi - lo : 0, q = 4 * (len / 4);
  if (chains == 1 || q == 0) {
    for (i64 t = lo; t < hi; ++t) s = f(t, s);
    return s;
  }
  double p[4] = {s, 0.0, 0.0, 0.0};
  for (i64 u = 0; u < q; ++u) p[u % chains] = f(lo + u, p[u % chains]);
  s = chains == 2 ? p[0] + p[1] : (p[0] + p[1]) + (p[2] + p[3]);
  for (i64 t = lo + q; t < hi; ++t) s = f(t, s);
  return s;
}

// The model: C and V after the call.
inline void model(const Call& cl, const Config& cfg, const Operands& in, std::vector<double>& c,
                  std::vector<double>& val) {
  const i64 m = cl.m, n = cl.n, k = cl.k, e = cl.e();
  c = in.c;
  val = in.val;
  auto T = [&](i64 x, i64 t) { return in.tri[x + t * e]; };
  auto V = [&](i64 t, i64 i, i64 j) { return cl.kind.left ? val[j + t * n] : val[i + t * m]; };
  if (!cl.kind.solve) {
    for (i64 i = 0; i < m; ++i)
      for (i64 j = 0; j < n; ++j) {
        const auto [i0, h] = strip_of(i, m, cfg.mr);
        const auto [j0, w] = strip_of(j, n, cfg.nr);
        const int ch = cfg.trmm_chains ? cfg.chains(h, w) : 1;
        const i64 x = cl.kind.left ? i : j, x0 = cl.kind.left ? i0 : j0,
                  len = cl.kind.left ? h : w;
        const i64 d0 = cl.offset + x0, dx = cl.offset + x;
        auto step = [&](i64 t, double s) { return std::fma(T(x, t), V(t, i, j), s); };
        double s;
        if (cl.kind.ahead) {
          s = chain_sum(0.0, 0, d0, ch, step);
          for (i64 t = d0; t <= dx; ++t) s = step(t, s);
        } else {
          s = cfg.plain_diagonal ? T(x, dx) * V(dx, i, j) : step(dx, 0.0);
          for (i64 t = dx + 1; t < d0 + len; ++t) s = step(t, s);
          s = chain_sum(s, d0 + len, k, ch, step);
        }
        c[i + j * m] = s;
      }
    return;
  }
  // Solve: X(x, y) is the solution of triangle index x for the other index
  // y, kept in V at k step diag(x).
  auto X = [&](i64 x, i64 y) -> double& {
    const i64 t = cl.diag(x);
    return cl.kind.left ? val[y + t * n] : val[y + t * m];
  };
  const auto parts = strips(e, cl.kind.left ? cfg.mr : cfg.nr);
  const i64 other = cl.kind.left ? n : m;
  const auto others = strips(other, cl.kind.left ? cfg.nr : cfg.mr);
  for (std::size_t q = 0; q < parts.size(); ++q) {
    const auto [x0, h] = parts[cl.kind.ahead ? q : parts.size() - 1 - q];
    for (auto [y0, yw] : others)
      for (i64 y = y0; y < y0 + yw; ++y) {
        const int ch = cl.kind.left ? cfg.chains(h, yw) : cfg.chains(yw, h);
        std::vector<double> u(static_cast<std::size_t>(h));
        for (i64 r = 0; r < h; ++r) {
          const i64 x = x0 + r;
          const i64 lo = cl.kind.ahead ? 0 : cl.diag(x0 + h - 1) + 1;
          const i64 hi = cl.kind.ahead ? cl.diag(x0) : k;
          auto step = [&](i64 t, double s) {
            const double v = cl.kind.left ? val[y + t * n] : val[y + t * m];
            return std::fma(T(x, t), v, s);
          };
          const double cv = cl.kind.left ? c[x + y * m] : c[y + x * m];
          u[static_cast<std::size_t>(r)] = chain_sum(0.0, lo, hi, ch, step) + cv;
        }
        for (i64 q2 = 0; q2 < h; ++q2) {
          const i64 r = cl.kind.ahead ? q2 : h - 1 - q2;
          const i64 x = x0 + r;
          const double sol = u[static_cast<std::size_t>(r)] * T(x, cl.diag(x));
          X(x, y) = sol;
          (cl.kind.left ? c[x + y * m] : c[y + x * m]) = sol;
          for (i64 r2 = 0; r2 < h; ++r2)
            if (cl.kind.ahead ? r2 > r : r2 < r)
              u[static_cast<std::size_t>(r2)] =
                  std::fma(sol, T(x0 + r2, cl.diag(x)), u[static_cast<std::size_t>(r2)]);
        }
      }
  }
}

inline int kind_index(const Kind& kind) {
  for (int i = 0; i < 8; ++i)
    if (kKinds[i].solve == kind.solve && kKinds[i].left == kind.left &&
        kKinds[i].ahead == kind.ahead)
      return i;
  return -1;
}

// Runs one call on packed operands and checks every bit of C with its guard
// cells and of both panels. With room_end, the triangle's panel (tri_at_end)
// or the other one is copied to end right there. With ops, those operands
// are used instead of random ones.
inline void run_and_check(const Config& cfg, const Call& cl, unsigned seed,
                          double* room_end = nullptr, bool tri_at_end = false,
                          const Operands* ops = nullptr) {
  const Operands in = ops ? *ops : make(cl, seed);
  const i64 m = cl.m, n = cl.n, k = cl.k, e = cl.e(), ext = cl.kind.left ? n : m;
  // Left: packed A = triangle (strips of mr), packed B = V (blocks of nr).
  // Right: packed A = V, packed B = triangle.
  const i64 tri_full = cl.kind.left ? cfg.mr : cfg.nr, val_full = cl.kind.left ? cfg.nr : cfg.mr;
  const std::vector<double> ptri = pack(in.tri, e, k, tri_full);
  const std::vector<double> pval = pack(in.val, ext, k, val_full);
  std::vector<double> tri_buf(ptri), val_buf(pval);
  double* tri = tri_buf.data();
  double* val = val_buf.data();
  if (room_end) {
    const std::vector<double>& moved = tri_at_end ? ptri : pval;
    double* place = room_end - moved.size();
    std::memcpy(place, moved.data(), moved.size() * sizeof(double));
    (tri_at_end ? tri : val) = place;
  }
  guarded_block blk(m, n, kGuard);
  for (i64 j = 0; j < n; ++j)
    for (i64 i = 0; i < m; ++i)
      blk.at(i, j) = cl.kind.solve ? in.c[i + j * m] : kGuard;  // a product never reads C

  cfg.kernel[kind_index(cl.kind)](m, n, k, cl.kind.left ? tri : val, cl.kind.left ? val : tri,
                                  blk.c, blk.ldc, cl.offset);

  std::vector<double> want_c, want_val;
  model(cl, cfg, in, want_c, want_val);
  const std::string what = std::string(cfg.name) + " " + cl.kind.name + " m " +
                           std::to_string(m) + " n " + std::to_string(n) + " k " +
                           std::to_string(k) + " offset " + std::to_string(cl.offset) +
                           (cl.unit ? " unit" : " non-unit");
  for (std::size_t s = 0; s < blk.store.size(); ++s) {
    const i64 off = (blk.store.data() + s) - blk.c;
    const double want = blk.inside(blk.store.data() + s)
                            ? want_c[(off % blk.ldc) + (off / blk.ldc) * m]
                            : kGuard;
    ASSERT_TRUE(same_bits(blk.store[s], want))
        << what << ": C cell " << off << " is " << blk.store[s] << ", want " << want;
  }
  // The triangle's panel is only read; the other one changes exactly at the
  // solution's k steps, to the solution.
  for (std::size_t s = 0; s < ptri.size(); ++s)
    ASSERT_TRUE(same_bits(tri[s], ptri[s])) << what << ": triangle panel changed at " << s;
  const std::vector<double> want_pval = pack(want_val, ext, k, val_full);
  for (std::size_t s = 0; s < want_pval.size(); ++s)
    ASSERT_TRUE(same_bits(val[s], want_pval[s]))
        << what << ": other panel at " << s << " is " << val[s] << ", want " << want_pval[s];
}

// Packed operands of one call, with room to run it again.
struct Packed {
  std::vector<double> a, b, c;
};
inline Packed packed(const Config& cfg, const Call& cl, const Operands& in) {
  const i64 ext = cl.kind.left ? cl.n : cl.m;
  std::vector<double> tri = pack(in.tri, cl.e(), cl.k, cl.kind.left ? cfg.mr : cfg.nr);
  std::vector<double> val = pack(in.val, ext, cl.k, cl.kind.left ? cfg.nr : cfg.mr);
  return cl.kind.left ? Packed{tri, val, in.c} : Packed{val, tri, in.c};
}

inline bool same(const std::vector<double>& x, const std::vector<double>& y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

}  // namespace trxm_model
}  // namespace zmt_test
