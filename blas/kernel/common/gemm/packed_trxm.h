// Packed triangular micro-kernels of the AVX-512 sets: the part of a
// blocked DTRSM or DTRMM that touches a diagonal block, on the set's packed
// panels (strips of MR rows, blocks of NR columns). One walk and one tile
// template over the register tile (avx512: 24x8 in the 64-bit build, 8x6 in
// the 32-bit one; avx512_hc: 8x28) serve all eight kernels; what differs is
// data (trx_kind), checked outside the k loop, or fixed at compile time.
//
// The triangle sits in packed A (left kernels, rows of C) or in packed B
// (right kernels, columns of C); its diagonal entry for row (column) e of the
// region is at k step d(e) = base + e. A tile of h rows by w columns has its
// diagonal block at k steps d .. d + len - 1 (len = h on the left, w on the
// right) and its product part either in front of it (k steps 0 .. d - 1:
// ll, ru, "ahead") or behind it (d + len .. k - 1: lu, rl). The product part
// is the GEMM kernel's k loop (packed_tile.h), or the tile shape's own
// update loop where it brings one (tile_shape<8, 28>: the avx512_hc set's,
// with its prefetch plan and its C forms).
//
// TRSM (the triangle packed negated, reciprocal or 1.0 on the diagonal):
// acc = +0, fused over the product part in ascending k, + C, then the
// tile's own solved rows (columns) in solve order, times the diagonal
// entry; the solution goes to C and to the other panel at the block's k
// steps. Strip (group) boundaries therefore decide the rounding.
// TRMM: one fused chain from +0 in ascending k over the triangle's side;
// C is only written.
//
// Compiled by each including set with its own flags; internal linkage in
// the set's namespace.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "blas/kernel/common/gemm/packed_tile.h"

namespace ZMT_KSET_NS {
namespace {

struct trx_kind {
  bool solve;  // TRSM, else TRMM
  bool left;   // triangle in packed A, else in packed B
  bool ahead;  // product part in front of the diagonal block (ll, ru)
};

// A tile shape may bring its own update loop and C forms (own_loop: zero,
// update (into zeroed accumulators), update_store, add_c, store, store_rows
// and strip_start as static members), which then replace the generic ones
// below.
template <class Shape>
concept own_update_loop = requires { requires Shape::own_loop; };

template <int MR_, int NR_, class Idx_>
struct trx_config {
  static constexpr int MR = MR_, NR = NR_;
  using Idx = Idx_;
  using Shape = tile_shape<MR_, NR_>;
};

template <class F, int... I>
[[gnu::always_inline]] inline void unroll_seq(F&& f, std::integer_sequence<int, I...>) {
  (f(std::integral_constant<int, I>{}), ...);
}
// f(0) ... f(N - 1) with compile-time indices, so register arrays stay
// registers. Everything is inlined (the bodies are lambdas marked
// ZMT_INLINE_STEP): a body left out of line takes the accumulators through
// memory.
#define ZMT_INLINE_STEP __attribute__((always_inline))
template <int N, class F>
[[gnu::always_inline]] inline void unroll(F&& f) {
  unroll_seq(f, std::make_integer_sequence<int, N>{});
}

// Lanes lo .. hi - 1 of an 8-lane mask (clamped).
constexpr unsigned lane_range(int lo, int hi) {
  lo = lo < 0 ? 0 : lo;
  hi = hi > 8 ? 8 : hi;
  return lo >= hi ? 0u : ((1u << hi) - 1u) & ~((1u << lo) - 1u);
}
// Lanes of slice s of an H-row column vector holding rows lo .. hi - 1
// (rows of strips below 8 sit in lanes 0 .. H - 1).
template <int H>
constexpr unsigned row_lanes(int s, int lo, int hi) {
  const int base = H >= 8 ? 8 * s : 0, valid = H >= 8 ? 8 : H;
  return lane_range(lo - base, (hi < base + valid ? hi : base + valid) - base);
}

// The h values of one k step, lanes as load_a leaves them.
template <int H>
[[gnu::always_inline]] inline void store_rows(const __m512d (&v)[slices<H>], double* dst) {
  if constexpr (H >= 8) {
#pragma GCC unroll 3
    for (int s = 0; s < slices<H>; ++s) _mm512_storeu_pd(dst + 8 * s, v[s]);
  } else if constexpr (H == 4) {
    _mm256_storeu_pd(dst, _mm512_castpd512_pd256(v[0]));
  } else if constexpr (H == 2) {
    _mm_storeu_pd(dst, _mm512_castpd512_pd128(v[0]));
  } else {
    _mm_store_sd(dst, _mm512_castpd512_pd128(v[0]));
  }
}

// acc := acc + C, one addition per element.
template <int H, int W, class Idx>
[[gnu::always_inline]] inline void add_c(__m512d (&acc)[W][slices<H>], const double* c, Idx ldc) {
#pragma GCC unroll 8
  for (int j = 0; j < W; ++j) {
    const double* cj = c + j * ldc;
    if constexpr (H >= 8) {
#pragma GCC unroll 3
      for (int s = 0; s < slices<H>; ++s)
        acc[j][s] = _mm512_add_pd(acc[j][s], _mm512_loadu_pd(cj + 8 * s));
    } else if constexpr (H == 4) {
      acc[j][0] = _mm512_add_pd(acc[j][0], _mm512_zextpd256_pd512(_mm256_loadu_pd(cj)));
    } else if constexpr (H == 2) {
      acc[j][0] = _mm512_add_pd(acc[j][0], _mm512_zextpd128_pd512(_mm_loadu_pd(cj)));
    } else {
      acc[j][0] = _mm512_add_pd(acc[j][0], _mm512_zextpd128_pd512(_mm_load_sd(cj)));
    }
  }
}

// In-register transpose of an 8x8 block of doubles.
[[gnu::always_inline]] inline void transpose8(__m512d (&r)[8]) {
  __m512d t[8], u[8];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = _mm512_unpacklo_pd(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = _mm512_unpackhi_pd(r[2 * i], r[2 * i + 1]);
  }
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    u[4 * h + 0] = _mm512_shuffle_f64x2(t[4 * h + 0], t[4 * h + 2], 0x88);
    u[4 * h + 1] = _mm512_shuffle_f64x2(t[4 * h + 0], t[4 * h + 2], 0xdd);
    u[4 * h + 2] = _mm512_shuffle_f64x2(t[4 * h + 1], t[4 * h + 3], 0x88);
    u[4 * h + 3] = _mm512_shuffle_f64x2(t[4 * h + 1], t[4 * h + 3], 0xdd);
  }
  r[0] = _mm512_shuffle_f64x2(u[0], u[4], 0x88);
  r[4] = _mm512_shuffle_f64x2(u[0], u[4], 0xdd);
  r[2] = _mm512_shuffle_f64x2(u[1], u[5], 0x88);
  r[6] = _mm512_shuffle_f64x2(u[1], u[5], 0xdd);
  r[1] = _mm512_shuffle_f64x2(u[2], u[6], 0x88);
  r[5] = _mm512_shuffle_f64x2(u[2], u[6], 0xdd);
  r[3] = _mm512_shuffle_f64x2(u[3], u[7], 0x88);
  r[7] = _mm512_shuffle_f64x2(u[3], u[7], 0xdd);
}

// Left solve on rows: the 8-column tile transposed so that each row is one
// vector, the coefficients broadcast from the strip's diagonal block, each
// solved row stored into packed B at its k step; transposed back.
template <int H, bool Fwd>
[[gnu::always_inline]] inline void solve_left_rows(__m512d (&acc)[8][slices<H>], const double* a, double* b) {
  constexpr int S = slices<H>;
  __m512d row[H];
  unroll<S>([&](auto s) ZMT_INLINE_STEP {
    __m512d blk[8];
    unroll<8>([&](auto j) ZMT_INLINE_STEP { blk[j] = acc[j][s]; });
    transpose8(blk);
    unroll<8>([&](auto r) ZMT_INLINE_STEP { row[8 * s + r] = blk[r]; });
  });
  unroll<H>([&](auto J) ZMT_INLINE_STEP {
    constexpr int j = Fwd ? J : H - 1 - J;
    const double* col = a + j * H;  // k step d + j of the strip
    row[j] = _mm512_mul_pd(row[j], _mm512_set1_pd(col[j]));
    unroll<H>([&](auto e) ZMT_INLINE_STEP {
      if constexpr (Fwd ? e > j : e < j)
        row[e] = _mm512_fmadd_pd(row[j], _mm512_set1_pd(col[e]), row[e]);
    });
    _mm512_storeu_pd(b + j * 8, row[j]);
  });
  unroll<S>([&](auto s) ZMT_INLINE_STEP {
    __m512d blk[8];
    unroll<8>([&](auto r) ZMT_INLINE_STEP { blk[r] = row[8 * s + r]; });
    transpose8(blk);
    unroll<8>([&](auto j) ZMT_INLINE_STEP { acc[j][s] = blk[j]; });
  });
}

// Left solve on the column accumulators: row j of every column scaled by the
// diagonal under a one-lane mask, then broadcast and fused into the rows
// still to solve under a second mask. The caller copies the solved rows
// into packed B.
template <int H, int W, bool Fwd>
[[gnu::always_inline]] inline void solve_left_cols(__m512d (&acc)[W][slices<H>], const double* a) {
  constexpr int S = slices<H>;
  unroll<H>([&](auto J) ZMT_INLINE_STEP {
    constexpr int j = Fwd ? J : H - 1 - J;
    constexpr int sj = H >= 8 ? j / 8 : 0, lj = H >= 8 ? j % 8 : j;
    __m512d va[S];
    load_a<H>(va, a + j * H);
    const __m512i lane = _mm512_set1_epi64(lj);
    unroll<W>([&](auto c) ZMT_INLINE_STEP {
      acc[c][sj] = _mm512_mask_mul_pd(acc[c][sj], __mmask8(1u << lj), acc[c][sj], va[sj]);
      const __m512d x = _mm512_permutexvar_pd(lane, acc[c][sj]);
      unroll<S>([&](auto s) ZMT_INLINE_STEP {
        constexpr unsigned m = Fwd ? row_lanes<H>(s, j + 1, H) : row_lanes<H>(s, 0, j);
        if constexpr (m != 0)
          acc[c][s] = _mm512_mask3_fmadd_pd(x, va[s], acc[c][s], __mmask8(m));
      });
    });
  });
}

// Right solve: every accumulator is one column; the coefficients are the
// group's diagonal block in packed B (g at its first k step).
template <int H, int W, bool Fwd>
[[gnu::always_inline]] inline void solve_right(__m512d (&acc)[W][slices<H>], const double* g) {
  constexpr int S = slices<H>;
  unroll<W>([&](auto J) ZMT_INLINE_STEP {
    constexpr int j = Fwd ? J : W - 1 - J;
    const double* step = g + j * W;  // k step d + j of the group
    const __m512d dg = _mm512_set1_pd(step[j]);
    unroll<S>([&](auto s) ZMT_INLINE_STEP { acc[j][s] = _mm512_mul_pd(acc[j][s], dg); });
    unroll<W>([&](auto e) ZMT_INLINE_STEP {
      if constexpr (Fwd ? e > j : e < j) {
        const __m512d ce = _mm512_set1_pd(step[e]);
        unroll<S>([&](auto s) ZMT_INLINE_STEP { acc[e][s] = _mm512_fmadd_pd(acc[j][s], ce, acc[e][s]); });
      }
    });
  });
}

// Product over the diagonal block (TRMM): at block step t the rows (left) or
// columns (right) on the triangle's side of t take A(., d + t) * B(d + t, .).
// Ahead (ll, ru): those at or after t; otherwise (lu, rl): at or before t.
// Unrolled: the left form's steps straight-line (short strips).
template <int H, int W, bool Ahead, bool Unrolled = false>
[[gnu::always_inline]] inline void diag_product(__m512d (&acc)[W][slices<H>], bool left, const double* a, const double* b) {
  constexpr int S = slices<H>;
  if constexpr (Unrolled) {
    if (left) {
      unroll<H>([&](auto t) ZMT_INLINE_STEP {
        __m512d va[S];
        load_a<H>(va, a + t * H);
        unroll<W>([&](auto c) ZMT_INLINE_STEP {
          const __m512d bc = _mm512_set1_pd(b[t * W + c]);
          unroll<S>([&](auto s) ZMT_INLINE_STEP {
            constexpr unsigned m = Ahead ? row_lanes<H>(s, t, H) : row_lanes<H>(s, 0, t + 1);
            if constexpr (m == 0xffu)
              acc[c][s] = _mm512_fmadd_pd(va[s], bc, acc[c][s]);
            else if constexpr (m != 0)
              acc[c][s] = _mm512_mask3_fmadd_pd(va[s], bc, acc[c][s], __mmask8(m));
          });
        });
      });
      return;
    }
  }
  if (left) {
    for (int t = 0; t < H; ++t) {
      __m512d va[S];
      load_a<H>(va, a + t * H);
      __mmask8 m[S];
      unroll<S>([&](auto s) ZMT_INLINE_STEP {
        m[s] = __mmask8(Ahead ? row_lanes<H>(s, t, H) : row_lanes<H>(s, 0, t + 1));
      });
      unroll<W>([&](auto c) ZMT_INLINE_STEP {
        const __m512d bc = _mm512_set1_pd(b[t * W + c]);
        unroll<S>([&](auto s) ZMT_INLINE_STEP { acc[c][s] = _mm512_mask3_fmadd_pd(va[s], bc, acc[c][s], m[s]); });
      });
    }
  } else {
    unroll<W>([&](auto t) ZMT_INLINE_STEP {
      __m512d va[S];
      load_a<H>(va, a + t * H);
      unroll<W>([&](auto c) ZMT_INLINE_STEP {
        if constexpr (Ahead ? c >= t : c <= t) {
          const __m512d bc = _mm512_set1_pd(b[t * W + c]);
          unroll<S>([&](auto s) ZMT_INLINE_STEP { acc[c][s] = _mm512_fmadd_pd(va[s], bc, acc[c][s]); });
        }
      });
    });
  }
}

// Write prefetch of the tile's C columns: the line of the last tile row, and
// 512 and 1024 bytes further for taller tiles.
template <int H, class Idx>
inline void prefetch_c_tile(const double* c, Idx ldc, int w) {
  for (int j = 0; j < w; ++j) {
    prefetch_write(c + j * ldc, 8 * (H - 1));
    if constexpr (H >= 16) prefetch_write(c + j * ldc, 8 * (H - 1) + 512);
    if constexpr (H >= 24) prefetch_write(c + j * ldc, 8 * (H - 1) + 1024);
  }
}

// Zeroed accumulators; the tile's C columns prefetched for writing.
template <class Cfg, int H, int W>
[[gnu::always_inline]] inline void start_tile(__m512d (&acc)[W][slices<H>], const double* c,
                                              typename Cfg::Idx ldc) {
  if constexpr (own_update_loop<typename Cfg::Shape>) {
    Cfg::Shape::template zero<H, W>(acc);
    return;
  }
#pragma GCC unroll 8
  for (int j = 0; j < W; ++j)
#pragma GCC unroll 3
    for (int s = 0; s < slices<H>; ++s) acc[j][s] = _mm512_setzero_pd();
  if constexpr (Cfg::Shape::wide) prefetch_c_tile<H>(c, ldc, W);
}

// The tile stored over C.
template <class Cfg, int H, int W>
[[gnu::always_inline]] inline void store_c(const __m512d (&acc)[W][slices<H>], double* c,
                                           typename Cfg::Idx ldc) {
  if constexpr (own_update_loop<typename Cfg::Shape>)
    Cfg::Shape::template store<H, W>(acc, c, ldc);
  else
    write_back<H, W, true>(acc, c, ldc);
}

// The product part of a tile: the GEMM kernel's k loop over count steps
// from step lo into zeroed accumulators. The full tile runs the assembly
// loop (the generic loop spills at 24x8).
template <class Cfg, int H, int W>
[[gnu::always_inline]] inline void product_part(__m512d (&acc)[W][slices<H>], typename Cfg::Idx lo,
                         typename Cfg::Idx count, const double* a, const double* b,
                         const double* c, typename Cfg::Idx ldc, std::uintptr_t& next) {
  using Shape = typename Cfg::Shape;
  if constexpr (own_update_loop<Shape>) {
    Shape::template update<H, W>(acc, count, a + lo * H, b + lo * W, c, ldc, next);
    return;
  }
#if ZMT_BITS == 64
  if constexpr (Shape::wide && H == 24 && W == 8) {
    k_steps_24x8(acc, count, a + lo * H, b + lo * W, next);
    return;
  }
#endif
  k_steps<Shape, Cfg::MR, H, W, !Shape::wide>(acc, count, a + lo * H, b + lo * W, c, ldc, next);
}

// The product part added into acc as it stands, then the tile stored over
// C. The full tile runs both in the assembly loop, so its accumulators stay
// in registers from the diagonal block to C.
template <class Cfg, int H, int W>
[[gnu::always_inline]] inline void product_part_store(__m512d (&acc)[W][slices<H>],
                                                      typename Cfg::Idx lo,
                                                      typename Cfg::Idx count, const double* a,
                                                      const double* b, double* c,
                                                      typename Cfg::Idx ldc,
                                                      std::uintptr_t& next) {
  using Shape = typename Cfg::Shape;
  if constexpr (own_update_loop<Shape>) {
    Shape::template update_store<H, W>(acc, count, a + lo * H, b + lo * W, c, ldc, next);
    return;
  }
#if ZMT_BITS == 64
  if constexpr (Shape::wide && H == 24 && W == 8) {
    k_steps_24x8_store(acc, count, a + lo * H, b + lo * W, c, ldc, next);
    return;
  }
#endif
  k_steps<Shape, Cfg::MR, H, W, !Shape::wide>(acc, count, a + lo * H, b + lo * W, c, ldc, next);
  write_back<H, W, true>(acc, c, ldc);
}

// A solve tile: strip a (H rows, k steps of H doubles), group strip b (W
// columns), C block c, diagonal block at k step d. Left: the triangle in a,
// the solution into b; right: the other way round. Fwd: ll and ru.
template <class Cfg, int H, int W, bool Left, bool Fwd>
__attribute__((noinline)) void trsm_tile(typename Cfg::Idx k, typename Cfg::Idx d, double* a,
                                         double* b, double* c, typename Cfg::Idx ldc,
                                         std::uintptr_t& next) {
  using Idx = typename Cfg::Idx;
  using Shape = typename Cfg::Shape;
  constexpr int S = slices<H>;
  constexpr Idx len = Left ? H : W;
  __m512d acc[W][S];
  start_tile<Cfg, H, W>(acc, c, ldc);
  const Idx lo = Fwd ? 0 : d + len;
  product_part<Cfg, H, W>(acc, lo, Fwd ? d : k - lo, a, b, c, ldc, next);
  if constexpr (own_update_loop<Shape>)
    Shape::template add_c<H, W>(acc, c, ldc);
  else
    add_c<H, W>(acc, c, ldc);
  double* const da = a + d * H;
  double* const db = b + d * W;
  if constexpr (Left) {
    constexpr bool rows = Shape::wide && W == 8 && H >= 8;
    if constexpr (rows)
      solve_left_rows<H, Fwd>(acc, da, db);
    else
      solve_left_cols<H, W, Fwd>(acc, da);
    store_c<Cfg, H, W>(acc, c, ldc);
    if constexpr (!rows)
      for (int r = 0; r < H; ++r)
#pragma GCC unroll 8
        for (int j = 0; j < W; ++j) db[r * W + j] = c[r + j * ldc];
  } else {
    solve_right<H, W, Fwd>(acc, db);
    store_c<Cfg, H, W>(acc, c, ldc);
    unroll<W>([&](auto j) ZMT_INLINE_STEP {
      if constexpr (own_update_loop<Shape>)
        Shape::template store_rows<H>(acc[j][0], da + j * H);
      else
        store_rows<H>(acc[j], da + j * H);
    });
  }
}

// A product tile: the diagonal block and the product part in k order
// (ll, ru: product part first), stored over C.
// Fixed: the kind at compile time (only its own branches compiled).
template <class Cfg, int H, int W, class Fixed = void>
__attribute__((noinline)) void trmm_tile(const trx_kind kd_in, typename Cfg::Idx k,
                                         typename Cfg::Idx d, const double* a, const double* b,
                                         double* c, typename Cfg::Idx ldc,
                                         std::uintptr_t& next) {
  using Idx = typename Cfg::Idx;
  constexpr int S = slices<H>;
  constexpr bool own = own_update_loop<typename Cfg::Shape>;
  trx_kind kd = kd_in;
  if constexpr (!std::is_void_v<Fixed>) kd = Fixed::kind;
  const Idx len = kd.left ? H : W;
  __m512d acc[W][S];
  start_tile<Cfg, H, W>(acc, c, ldc);
  const double* const da = a + d * H;
  const double* const db = b + d * W;
  if (kd.ahead) {
    product_part<Cfg, H, W>(acc, 0, d, a, b, c, ldc, next);
    diag_product<H, W, true, own>(acc, kd.left, da, db);
    store_c<Cfg, H, W>(acc, c, ldc);
  } else {
    diag_product<H, W, false, own>(acc, kd.left, da, db);
    product_part_store<Cfg, H, W>(acc, d + len, k - d - len, a, b, c, ldc, next);
  }
}

// A kind fixed at compile time: only its own tiles are instantiated (a
// source that exports one kind on a wide tile compiles a fraction of the
// code).
template <bool Solve, bool Left, bool Ahead>
struct trx_fixed {
  static constexpr trx_kind kind{Solve, Left, Ahead};
};

template <class Cfg, int H, int W, class Fixed = void>
inline void trx_tile(const trx_kind kd, typename Cfg::Idx k, typename Cfg::Idx d, double* a,
                     double* b, double* c, typename Cfg::Idx ldc, std::uintptr_t& next) {
  if constexpr (!std::is_void_v<Fixed>) {
    constexpr trx_kind fk = Fixed::kind;
    if constexpr (!fk.solve)
      trmm_tile<Cfg, H, W, Fixed>(fk, k, d, a, b, c, ldc, next);
    else
      trsm_tile<Cfg, H, W, fk.left, fk.ahead>(k, d, a, b, c, ldc, next);
  } else if (!kd.solve)
    trmm_tile<Cfg, H, W>(kd, k, d, a, b, c, ldc, next);
  else if (kd.left)
    (kd.ahead ? trsm_tile<Cfg, H, W, true, true> : trsm_tile<Cfg, H, W, true, false>)(
        k, d, a, b, c, ldc, next);
  else
    (kd.ahead ? trsm_tile<Cfg, H, W, false, true> : trsm_tile<Cfg, H, W, false, false>)(
        k, d, a, b, c, ldc, next);
}

template <class Cfg, int H, class Fixed = void>
void trx_tile_w(typename Cfg::Idx w, const trx_kind kd, typename Cfg::Idx k,
                typename Cfg::Idx d, double* a, double* b, double* c, typename Cfg::Idx ldc,
                std::uintptr_t& next) {
  switch (w) {
    case Cfg::NR: trx_tile<Cfg, H, Cfg::NR, Fixed>(kd, k, d, a, b, c, ldc, next); break;
    // Blocks of 16 and 8 columns exist only behind wider ones.
    case (Cfg::NR > 16 ? 16 : -16):
      trx_tile<Cfg, H, (Cfg::NR > 16 ? 16 : 1), Fixed>(kd, k, d, a, b, c, ldc, next);
      break;
    case (Cfg::NR > 8 ? 8 : -8):
      trx_tile<Cfg, H, (Cfg::NR > 8 ? 8 : 1), Fixed>(kd, k, d, a, b, c, ldc, next);
      break;
    case 4: trx_tile<Cfg, H, 4, Fixed>(kd, k, d, a, b, c, ldc, next); break;
    case 2: trx_tile<Cfg, H, 2, Fixed>(kd, k, d, a, b, c, ldc, next); break;
    default: trx_tile<Cfg, H, 1, Fixed>(kd, k, d, a, b, c, ldc, next); break;
  }
}

template <class Cfg, class Fixed = void>
void trx_tile_hw(typename Cfg::Idx h, typename Cfg::Idx w, const trx_kind kd,
                 typename Cfg::Idx k, typename Cfg::Idx d, double* a, double* b, double* c,
                 typename Cfg::Idx ldc, std::uintptr_t& next) {
  if (h == Cfg::MR)
    trx_tile_w<Cfg, Cfg::MR, Fixed>(w, kd, k, d, a, b, c, ldc, next);
  else if (Cfg::MR > 16 && h == 16)
    trx_tile_w<Cfg, (Cfg::MR > 16 ? 16 : 1), Fixed>(w, kd, k, d, a, b, c, ldc, next);
  else if (Cfg::MR > 8 && h == 8)
    trx_tile_w<Cfg, (Cfg::MR > 8 ? 8 : 1), Fixed>(w, kd, k, d, a, b, c, ldc, next);
  else if (h == 4)
    trx_tile_w<Cfg, 4, Fixed>(w, kd, k, d, a, b, c, ldc, next);
  else if (h == 2)
    trx_tile_w<Cfg, 2, Fixed>(w, kd, k, d, a, b, c, ldc, next);
  else
    trx_tile_w<Cfg, 1, Fixed>(w, kd, k, d, a, b, c, ldc, next);
}

// Strips of a panel: full ones, then one for every bit of the rest, largest
// first.
template <class Idx>
struct strips {
  Idx ext, full, q, rem, count;
  strips(Idx e, Idx f) : ext(e), full(f), q(e / f), rem(e % f), count(q) {
    for (Idx b = 1; b < full; b <<= 1) count += (rem & b) ? 1 : 0;
  }
  // First index and height of strip p.
  std::pair<Idx, Idx> at(Idx p) const {
    if (p < q) return {p * full, full};
    Idx start = q * full, bit = 1;
    while (bit * 2 < full) bit <<= 1;
    for (p -= q; bit > 0; bit >>= 1)
      if (rem & bit) {
        if (p == 0) return {start, bit};
        --p;
        start += bit;
      }
    return {start, 0};
  }
};

template <class Cfg, class Fixed = void>
void trx_kernel(const trx_kind kd, const typename Cfg::Idx* pm, const typename Cfg::Idx* pn,
                const typename Cfg::Idx* pk, double* a, double* b, double* c,
                typename Cfg::Idx ldc, typename Cfg::Idx offset) {
  using Idx = typename Cfg::Idx;
  const Idx m = *pm, n = *pn, k = *pk;
  if (m <= 0 || n <= 0) return;
  const strips<Idx> rows(m, Cfg::MR), cols(n, Cfg::NR);
  // A solve needs its solved rows (columns) first: lu bottom-up, rl from
  // the right.
  const bool back = kd.solve && !kd.ahead;
  const bool rows_back = back && kd.left, cols_back = back && !kd.left;
  const Idx base = back ? k - offset - (kd.left ? m : n) : offset;
  for (Idx p = 0; p < rows.count; ++p) {
    const auto [r0, h] = rows.at(rows_back ? rows.count - 1 - p : p);
    double* const sa = a + r0 * k;
    std::uintptr_t next = reinterpret_cast<std::uintptr_t>(sa + h * k);
    if constexpr (requires { Cfg::Shape::strip_start(b); }) {
      // The head of packed B where the strip's first block reads it.
      const Idx first = cols_back ? cols.at(cols.count - 1).first : 0;
      Cfg::Shape::strip_start(b + first * k);
    }
    for (Idx g = 0; g < cols.count; ++g) {
      const auto [c0, w] = cols.at(cols_back ? cols.count - 1 - g : g);
      const Idx d = base + (kd.left ? r0 : c0);
      trx_tile_hw<Cfg, Fixed>(h, w, kd, k, d, sa, b + c0 * k, c + r0 + c0 * ldc, ldc, next);
    }
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

#undef ZMT_INLINE_STEP

// The eight kernels.
#include "blas/kernel/common/trsm/trxm_kinds.h"
