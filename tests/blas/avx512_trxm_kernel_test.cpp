// Packed triangular micro-kernels of the avx512 set, bit for bit against a
// scalar model of their order. The model takes the register tile's strip
// height and group width: a solve sums the products in front of its tile in
// k order, adds C, then the tile's own solved rows (columns) in solve order
// and multiplies by the stored diagonal entry, so strip boundaries decide
// the rounding; a product is one fused chain in k order whatever the tile.
// Every panel position a kernel must not use holds a distinctive NaN, and
// it, the guard cells around C and the panel steps outside the solution
// must keep their bits. The 64-bit program runs the 24x8 tile and the
// 32-bit build's 8x6 configuration.
#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/avx512/packed_kernel_tile8x6.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/blas_values.h"
#include "support/guarded_block.h"
#include "support/host_cpu.h"
#include "support/page_end.h"

namespace {

using i64 = long long;
using zmt_test::same_bits;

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
    {"dtrsm ll", true, true, true},    {"dtrsm lu", true, true, false},
    {"dtrsm ru", true, false, true},   {"dtrsm rl", true, false, false},
    {"dtrmm ll", false, true, true},   {"dtrmm lu", false, true, false},
    {"dtrmm ru", false, false, true},  {"dtrmm rl", false, false, false},
};

struct Config {
  const char* name;
  i64 mr, nr;  // strip height, group width
  trx_call kernel[8];
};

#define ZMT_TRX_LIST(INT, PFX)                                                            \
  {call_as<INT, PFX##dtrsm_kernel_ll_0>, call_as<INT, PFX##dtrsm_kernel_lu_0>,            \
   call_as<INT, PFX##dtrsm_kernel_ru_0>, call_as<INT, PFX##dtrsm_kernel_rl_0>,            \
   call_as<INT, PFX##dtrmm_kernel_ll_0>, call_as<INT, PFX##dtrmm_kernel_lu_0>,            \
   call_as<INT, PFX##dtrmm_kernel_ru_0>, call_as<INT, PFX##dtrmm_kernel_rl_0>}

const std::vector<Config>& configs() {
  static const std::vector<Config> list = {
#if ZMT_BITS == 64
      {"24x8", 24, 8, ZMT_TRX_LIST(zmt_int, zmt_blas_avx512_)},
      {"8x6", 8, 6, ZMT_TRX_LIST(std::int32_t, zmt_blas_avx512_tile8x6_)},
#else
      {"8x6", 8, 6, ZMT_TRX_LIST(zmt_int, zmt_blas_avx512_)},
#endif
  };
  return list;
}

// Strips of extent n for a full width: full ones, then one per bit of the
// rest, largest first. Returns (start, size) pairs.
std::vector<std::pair<i64, i64>> strips(i64 n, i64 full) {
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

// Packs a logical e x k block (element (i, t) at v[i + t * e]) into strips
// of `full`: strip of h at start * k, element (i, t) at t * h + (i - start).
std::vector<double> pack(const std::vector<double>& v, i64 e, i64 k, i64 full) {
  std::vector<double> p(static_cast<std::size_t>(e * k));
  for (auto [s, h] : strips(e, full))
    for (i64 t = 0; t < k; ++t)
      for (i64 i = 0; i < h; ++i) p[s * k + t * h + i] = v[(s + i) + t * e];
  return p;
}
std::vector<double> values(i64 count, unsigned seed, int lo_exp, int hi_exp) {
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
  i64 diag(i64 x) const {
    return (kind.solve && !kind.ahead ? k - offset - e() : offset) + x;
  }
  bool tri_used(i64 x, i64 t) const { return kind.ahead ? t <= diag(x) : t >= diag(x); }
  // k steps of V the call reads before writing (solve) or reads (product).
  bool v_read(i64 t) const {
    if (kind.solve) return kind.ahead ? t < offset : t >= k - offset;
    return kind.ahead ? t < offset + e() : t >= offset;
  }
  bool v_written(i64 t) const { return kind.solve && t >= diag(0) && t < diag(0) + e(); }
};

struct Operands {
  std::vector<double> tri, val, c;  // logical T (e x k), V, C (m x n)
};

Operands make(const Call& cl, unsigned seed) {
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

// The model: C and V after the call, for strip height mr and group width nr.
void model(const Call& cl, i64 mr, i64 nr, const Operands& in, std::vector<double>& c,
           std::vector<double>& val) {
  const i64 m = cl.m, n = cl.n, k = cl.k, e = cl.e();
  c = in.c;
  val = in.val;
  auto T = [&](i64 x, i64 t) { return in.tri[x + t * e]; };
  if (!cl.kind.solve) {
    for (i64 i = 0; i < m; ++i)
      for (i64 j = 0; j < n; ++j) {
        const i64 x = cl.kind.left ? i : j;
        double s = 0.0;
        for (i64 t = 0; t < k; ++t) {
          if (!cl.tri_used(x, t)) continue;
          const double v = cl.kind.left ? val[j + t * n] : val[i + t * m];
          s = std::fma(T(x, t), v, s);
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
  const auto parts = strips(e, cl.kind.left ? mr : nr);
  const i64 other = cl.kind.left ? n : m;
  for (std::size_t q = 0; q < parts.size(); ++q) {
    const auto [x0, h] = parts[cl.kind.ahead ? q : parts.size() - 1 - q];
    for (i64 y = 0; y < other; ++y) {
      // Products in front of (behind) the tile, in k order.
      std::vector<double> u(static_cast<std::size_t>(h));
      for (i64 r = 0; r < h; ++r) {
        const i64 x = x0 + r;
        const i64 lo = cl.kind.ahead ? 0 : cl.diag(x0 + h - 1) + 1;
        const i64 hi = cl.kind.ahead ? cl.diag(x0) : k;
        double s = 0.0;
        for (i64 t = lo; t < hi; ++t) {
          const double v = cl.kind.left ? val[y + t * n] : val[y + t * m];
          s = std::fma(T(x, t), v, s);
        }
        const double cv = cl.kind.left ? c[x + y * m] : c[y + x * m];
        u[static_cast<std::size_t>(r)] = s + cv;
      }
      // The tile's own rows (columns) in solve order.
      for (i64 q2 = 0; q2 < h; ++q2) {
        const i64 r = cl.kind.ahead ? q2 : h - 1 - q2;
        const i64 x = x0 + r;
        const double sol = u[static_cast<std::size_t>(r)] * T(x, cl.diag(x));
        X(x, y) = sol;
        (cl.kind.left ? c[x + y * m] : c[y + x * m]) = sol;
        for (i64 r2 = 0; r2 < h; ++r2)
          if (cl.kind.ahead ? r2 > r : r2 < r)
            u[static_cast<std::size_t>(r2)] = std::fma(sol, T(x0 + r2, cl.diag(x)), u[static_cast<std::size_t>(r2)]);
      }
    }
  }
}

struct CBlock : zmt_test::guarded_block {
  CBlock(i64 m_, i64 n_) : guarded_block(m_, n_, kGuard) {}
};

int kind_index(const Kind& kind) {
  for (int i = 0; i < 8; ++i)
    if (kKinds[i].solve == kind.solve && kKinds[i].left == kind.left &&
        kKinds[i].ahead == kind.ahead)
      return i;
  return -1;
}

// Runs one call on packed operands and checks every bit of C with its guard
// cells and of both panels. With room_end, the triangle's panel (tri_at_end)
// or the other one is copied to end right there.
void run_and_check(const Config& cfg, const Call& cl, unsigned seed, double* room_end = nullptr,
                   bool tri_at_end = false) {
  const Operands in = make(cl, seed);
  const i64 m = cl.m, n = cl.n, k = cl.k, e = cl.e(), ext = cl.kind.left ? n : m;
  // Left: packed A = triangle (strips of mr), packed B = V (groups of nr).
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
  CBlock blk(m, n);
  for (i64 j = 0; j < n; ++j)
    for (i64 i = 0; i < m; ++i)
      blk.at(i, j) = cl.kind.solve ? in.c[i + j * m] : kGuard;  // a product never reads C

  cfg.kernel[kind_index(cl.kind)](m, n, k, cl.kind.left ? tri : val, cl.kind.left ? val : tri,
                                  blk.c, blk.ldc, cl.offset);

  std::vector<double> want_c, want_val;
  model(cl, cfg.mr, cfg.nr, in, want_c, want_val);
  const std::string what = std::string(cfg.name) + " " + cl.kind.name + " m " +
                           std::to_string(m) + " n " + std::to_string(n) + " k " +
                           std::to_string(k) + " offset " + std::to_string(cl.offset) +
                           (cl.unit ? " unit" : " non-unit");
  for (std::size_t s = 0; s < blk.store.size(); ++s) {
    const i64 off = (blk.store.data() + s) - blk.c;
    const double want = blk.inside(blk.store.data() + s) ? want_c[(off % blk.ldc) + (off / blk.ldc) * m] : kGuard;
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

class Avx512TrxmKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx512)
      GTEST_SKIP() << "this processor (or emulator) cannot run AVX-512 F/CD/BW/DQ/VL code";
  }
};

// Every kernel over the table of sizes: all strip heights and group widths,
// offsets 0, 24 and odd ones, the region ending with the block (offset +
// extent = k) or not, unit and non-unit diagonals.
TEST_F(Avx512TrxmKernel, EveryKernelMatchesTheModelOverTheTable) {
  for (const Config& cfg : configs())
    for (const Kind& kind : kKinds)
      for (i64 m : {0, 1, 5, 23, 24, 25, 40, 47, 48})
        for (i64 n : {0, 1, 7, 9, 13, 15, 17})
          for (i64 offset : {0, 24, 5, 11})
            for (i64 tail : {0, 3})
              for (bool unit : {false, true}) {
                const i64 ext = kind.left ? m : n;
                const Call cl{kind, m, n, offset + ext + tail, offset, unit};
                run_and_check(cfg, cl, static_cast<unsigned>(m * 7 + n * 131 + offset * 3 + tail));
                if (HasFatalFailure()) return;
              }
}

// Panels that end right at an unreadable page: no kernel reads past the
// last k step it uses.
TEST_F(Avx512TrxmKernel, ReadsNothingPastThePanels) {
  const zmt_test::page_end room(32768);
  ASSERT_NE(room.end(), nullptr);
  for (const Config& cfg : configs())
    for (const Kind& kind : kKinds)
      for (i64 m : {5, 24, 25})
        for (i64 n : {6, 8, 13})
          for (i64 offset : {0, 5})
            for (bool tri_at_end : {true, false}) {
              const Call cl{kind, m, n, offset + (kind.left ? m : n), offset, false};
              run_and_check(cfg, cl, 99, room.end(), tri_at_end);
              if (HasFatalFailure()) return;
            }
}

// Packed operands of one call, with room to run it again.
struct Packed {
  std::vector<double> a, b, c;
};
Packed packed(const Config& cfg, const Call& cl, const Operands& in) {
  const i64 ext = cl.kind.left ? cl.n : cl.m;
  std::vector<double> tri = pack(in.tri, cl.e(), cl.k, cl.kind.left ? cfg.mr : cfg.nr);
  std::vector<double> val = pack(in.val, ext, cl.k, cl.kind.left ? cfg.nr : cfg.mr);
  return cl.kind.left ? Packed{tri, val, in.c} : Packed{val, tri, in.c};
}

bool same(const std::vector<double>& x, const std::vector<double>& y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

// How the drivers cut their calls: a left-lower solve of 48 rows equals two
// 24-row calls at offsets 0 and 24, and a right-upper solve split at a
// multiple of 8 columns equals one call, bit for bit (C and the written
// panel).
TEST_F(Avx512TrxmKernel, SplitCallsAtStripBoundariesGiveTheSameBits) {
  const Config& cfg = configs().front();
  {
    const Call cl{kKinds[0], 48, 13, 48, 0, false};
    const Operands in = make(cl, 5);
    Packed one = packed(cfg, cl, in), two = one;
    cfg.kernel[0](48, 13, 48, one.a.data(), one.b.data(), one.c.data(), 48, 0);
    cfg.kernel[0](24, 13, 48, two.a.data(), two.b.data(), two.c.data(), 48, 0);
    cfg.kernel[0](24, 13, 48, two.a.data() + 24 * 48, two.b.data(), two.c.data() + 24, 48, 24);
    EXPECT_TRUE(same(one.c, two.c) && same(one.b, two.b)) << cfg.name << " ll";
  }
  {
    const i64 m = 25, n = 16, k = 19, w = cfg.nr == 8 ? 8 : 12;
    const Call cl{kKinds[2], m, n, k, 0, false};
    const Operands in = make(cl, 6);
    Packed one = packed(cfg, cl, in), two = one;
    cfg.kernel[2](m, n, k, one.a.data(), one.b.data(), one.c.data(), m, 0);
    cfg.kernel[2](m, w, k, two.a.data(), two.b.data(), two.c.data(), m, 0);
    cfg.kernel[2](m, n - w, k, two.a.data(), two.b.data() + w * k, two.c.data() + w * m, m, w);
    EXPECT_TRUE(same(one.c, two.c) && same(one.a, two.a)) << cfg.name << " ru";
  }
}

// A zero diagonal element reaches a solve as an infinite reciprocal: its
// row (column) and the later ones turn infinite or NaN, nothing traps, and
// what was solved before stays finite.
TEST_F(Avx512TrxmKernel, ZeroDiagonalGivesInfinitiesOrNaNs) {
  for (const Config& cfg : configs())
    for (int idx = 0; idx < 4; ++idx) {
      const Kind& kind = kKinds[idx];
      const Call cl{kind, 13, 11, 2 + (kind.left ? 13 : 11) + 1, 2, false};
      Operands in = make(cl, 8);
      const i64 x = 6, e = cl.e();
      in.tri[x + cl.diag(x) * e] = zmt_test::kInf;
      Packed p = packed(cfg, cl, in);
      cfg.kernel[idx](cl.m, cl.n, cl.k, p.a.data(), p.b.data(), p.c.data(), cl.m, cl.offset);
      const i64 other = kind.left ? cl.n : cl.m;
      for (i64 y = 0; y < other; ++y)
        for (i64 xx = 0; xx < e; ++xx) {
          const double v = kind.left ? p.c[xx + y * cl.m] : p.c[y + xx * cl.m];
          const bool before = kind.ahead ? xx < x : xx > x;
          if (xx == x) {
            EXPECT_FALSE(std::isfinite(v)) << cfg.name << " " << kind.name;
          } else if (before) {
            EXPECT_TRUE(std::isfinite(v)) << cfg.name << " " << kind.name;
          }
        }
    }
}

#if ZMT_BITS == 64
// A product is one chain in k order whatever the tile: the 8x6
// configuration stores the same bits as the 24x8 one.
TEST_F(Avx512TrxmKernel, ProductBitsDoNotDependOnTheTile) {
  const Config& wide = configs()[0];
  const Config& narrow = configs()[1];
  for (int idx = 4; idx < 8; ++idx) {
    const Call cl{kKinds[idx], 29, 15, 40, 7, false};
    const Operands in = make(cl, 9);
    Packed x = packed(wide, cl, in), y = packed(narrow, cl, in);
    wide.kernel[idx](cl.m, cl.n, cl.k, x.a.data(), x.b.data(), x.c.data(), cl.m, cl.offset);
    narrow.kernel[idx](cl.m, cl.n, cl.k, y.a.data(), y.b.data(), y.c.data(), cl.m, cl.offset);
    EXPECT_TRUE(same(x.c, y.c)) << kKinds[idx].name;
  }
}
#endif

}  // namespace
