// Packed triangular micro-kernels of the avx2 set: the part of a blocked
// DTRSM or DTRMM that touches a diagonal block, on the panels of the packed
// GEMM tile (strips of 12, 8, 4, 2, 1 rows; blocks of NR, then 2, 1
// columns). One walk and one set of tile templates over a tile policy serve
// all eight kernels of both builds.
//
// The triangle sits in packed A (left kernels, rows of C) or in packed B
// (right kernels, columns of C). A tile of h rows by w columns has its
// diagonal block at depths d0 .. d0 + len - 1 (len = h on the left, w on the
// right) and its product part R in front of it (depths 0 .. d0 - 1: ll, ru,
// "ahead") or behind it (d0 + len .. k - 1: lu, rl). R runs the packed GEMM
// tile's k loop with the tile kind's accumulation scheme (trxm_update.h).
//
// TRSM (triangle packed negated, reciprocal or 1.0 on the diagonal):
// Y = U + C with U the product part from +0, then the tile's own rows
// (columns) in solve order: y_i *= D(i, i), y_r = fma(D(r, i), y_i, y_r)
// for the rows still to solve. The solution goes to C and to the other
// panel at the block's depths, where the following tiles read it.
// TRMM: ll, ru take R from +0, then the diagonal part D by fma in depth
// order; lu, rl take D first (the element's diagonal step a plain product
// where the policy says so, else fma onto +0) as the start of R's first
// chain. C is only written.
#pragma once

#include <cstdint>

#include "blas/kernel/avx2/trxm_update.h"

namespace ZMT_KSET_NS {
namespace trxm {
namespace {

// The 64-bit build: 12x4 tile; one, two or four chains per tile kind; the
// TRMM's diagonal step of lu and rl a plain product.
struct tile12x4 {
  static constexpr int MR = 12, NR = 4;
  static constexpr int chains(int h, int w) {
    if ((h == 8 || h == 4) && w == 1) return 4;
    if ((h == 4 && w == 4) || (h == 2 && w == 1) || h == 1) return 2;
    return 1;
  }
  static constexpr bool trmm_chains = true, trmm_plain_diagonal = true;
};
// The 32-bit build: 12x2 tile; two chains for 4x2, 2x2 and 1x2 in TRSM;
// TRMM one fused chain from +0 per element.
struct tile12x2 {
  static constexpr int MR = 12, NR = 2;
  static constexpr int chains(int h, int w) { return w == 2 && h <= 4 ? 2 : 1; }
  static constexpr bool trmm_chains = false, trmm_plain_diagonal = false;
};

// 4x4 transpose of columns c0..c3 (rows of one 4-row vector) into rows:
// pairwise unpacking, then exchange of 128-bit halves. Its own inverse.
[[gnu::always_inline]] inline void transpose4(__m256d& x0, __m256d& x1, __m256d& x2,
                                              __m256d& x3) {
  const __m256d t0 = _mm256_unpacklo_pd(x0, x1), t1 = _mm256_unpackhi_pd(x0, x1);
  const __m256d t2 = _mm256_unpacklo_pd(x2, x3), t3 = _mm256_unpackhi_pd(x2, x3);
  x0 = _mm256_permute2f128_pd(t0, t2, 0x20);
  x1 = _mm256_permute2f128_pd(t1, t3, 0x20);
  x2 = _mm256_permute2f128_pd(t0, t2, 0x31);
  x3 = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Start of a full tile: the first 640 bytes of the B block from the first
// depth step the tile reads, and the lines of the C tile's columns holding
// their 4th and 12th elements.
template <int W>
[[gnu::always_inline]] inline void prefetch_tile(const double* b, const double* c, idx ldc) {
  unroll<10>([&](auto l) ZMT_INLINE {
    _mm_prefetch(reinterpret_cast<const char*>(b) + 64 * l, _MM_HINT_T0);
  });
  unroll<W>([&](auto j) ZMT_INLINE {
    _mm_prefetch(reinterpret_cast<const char*>(c + j * ldc + 3), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(c + j * ldc + 11), _MM_HINT_T0);
  });
}

// The outer-cache prefetch stream over a strip, in the tiles with full
// blocks: 12-row strips take one line at a tile's start and three more
// after its C stores and move on 384 bytes a tile; 8-row strips take four
// lines at the start and move on 256 bytes.
template <class P, int H, int W>
[[gnu::always_inline]] inline void l2_start(std::uintptr_t l2) {
  if constexpr (W == P::NR && H == 12) {
    _mm_prefetch(reinterpret_cast<const char*>(l2), _MM_HINT_T2);
  } else if constexpr (W == P::NR && H == 8) {
    unroll<4>([&](auto l) ZMT_INLINE {
      _mm_prefetch(reinterpret_cast<const char*>(l2) + 64 * l, _MM_HINT_T2);
    });
  }
}
template <class P, int H, int W>
[[gnu::always_inline]] inline void l2_end(std::uintptr_t& l2) {
  if constexpr (W == P::NR && H == 12) {
    unroll<3>([&](auto l) ZMT_INLINE {
      _mm_prefetch(reinterpret_cast<const char*>(l2) + 192 + 64 * l, _MM_HINT_T2);
    });
    l2 += 384;
  } else if constexpr (W == P::NR && H == 8) {
    l2 += 256;
  }
}

// acc := acc + C, one addition per element.
template <int H, int W>
[[gnu::always_inline]] inline void add_c(tile_regs<H, W>& acc, const double* c, idx ldc) {
  using Lay = layout<H, W>;
  if constexpr (Lay::row) {
    alignas(32) double y[W];
    to_mem<H, W>(acc, y);
    unroll<W>([&](auto j) ZMT_INLINE { y[j] = y[j] + c[j * ldc]; });
    from_mem<H, W>(acc, y);
  } else {
    unroll<W>([&](auto j) ZMT_INLINE {
      unroll<Lay::S>([&](auto s) ZMT_INLINE {
        acc[j][s] = Lay::V::add(acc[j][s], Lay::V::load(c + j * ldc + 4 * s));
      });
    });
  }
}

template <int H, int W>
[[gnu::always_inline]] inline void store_c(const tile_regs<H, W>& acc, double* c, idx ldc) {
  using Lay = layout<H, W>;
  if constexpr (Lay::row) {
    alignas(32) double y[W];
    to_mem<H, W>(acc, y);
    unroll<W>([&](auto j) ZMT_INLINE { c[j * ldc] = y[j]; });
  } else {
    unroll<W>([&](auto j) ZMT_INLINE {
      unroll<Lay::S>([&](auto s) ZMT_INLINE { Lay::V::store(c + j * ldc + 4 * s, acc[j][s]); });
    });
  }
}

// Left solve of a tile whose columns are 4-row vectors and W = 4: 4x4
// sub-tiles transposed into row vectors, solved row by row with broadcast
// coefficients of the strip's diagonal block (dg: its first depth step),
// each solved row stored to packed B (bd: the block at depth d0), then
// transposed back.
template <int H, bool Fwd>
[[gnu::always_inline]] inline void solve_left_rows(tile_regs<H, 4>& acc, const double* dg,
                                                   double* bd) {
  constexpr int S = H / 4;
  __m256d row[H];
  unroll<S>([&](auto s) ZMT_INLINE {
    __m256d x0 = acc[0][s], x1 = acc[1][s], x2 = acc[2][s], x3 = acc[3][s];
    transpose4(x0, x1, x2, x3);
    row[4 * s] = x0;
    row[4 * s + 1] = x1;
    row[4 * s + 2] = x2;
    row[4 * s + 3] = x3;
  });
  unroll<H>([&](auto I) ZMT_INLINE {
    constexpr int i = Fwd ? int(I) : H - 1 - int(I);
    const double* col = dg + i * H;  // depth d0 + i of the strip
    row[i] = _mm256_mul_pd(row[i], _mm256_broadcast_sd(col + i));
    unroll<H>([&](auto r) ZMT_INLINE {
      if constexpr (Fwd ? int(r) > i : int(r) < i)
        row[r] = _mm256_fmadd_pd(_mm256_broadcast_sd(col + r), row[i], row[r]);
    });
    _mm256_storeu_pd(bd + 4 * i, row[i]);
  });
  unroll<S>([&](auto s) ZMT_INLINE {
    __m256d x0 = row[4 * s], x1 = row[4 * s + 1], x2 = row[4 * s + 2], x3 = row[4 * s + 3];
    transpose4(x0, x1, x2, x3);
    acc[0][s] = x0;
    acc[1][s] = x1;
    acc[2][s] = x2;
    acc[3][s] = x3;
  });
}

// The same on scalars, for the narrow tiles: y column-major (H x W).
template <int H, int W, bool Fwd>
[[gnu::always_inline]] inline void solve_left_scalar(double* y, const double* dg, double* bd) {
  for (int q = 0; q < H; ++q) {
    const int i = Fwd ? q : H - 1 - q;
    const double* col = dg + i * H;
    for (int j = 0; j < W; ++j) {
      const double x = y[i + j * H] * col[i];
      y[i + j * H] = x;
      bd[i * W + j] = x;
      if (Fwd)
        for (int r = i + 1; r < H; ++r) y[r + j * H] = std::fma(col[r], x, y[r + j * H]);
      else
        for (int r = 0; r < i; ++r) y[r + j * H] = std::fma(col[r], x, y[r + j * H]);
    }
  }
}

// Right solve on the column registers (strips of 2 rows or more): the
// coefficients are the block's diagonal part in packed B (dg: its first
// depth step); each solved column is stored to packed A (ad: the strip at
// depth d0).
template <int H, int W, bool Fwd>
[[gnu::always_inline]] inline void solve_right_cols(tile_regs<H, W>& acc, const double* dg,
                                                    double* ad) {
  using Lay = layout<H, W>;
  using V = typename Lay::V;
  unroll<W>([&](auto J) ZMT_INLINE {
    constexpr int j = Fwd ? int(J) : W - 1 - int(J);
    const double* step = dg + j * W;  // depth d0 + j of the block
    const typename V::t dj = V::bcast(step + j);
    unroll<Lay::S>([&](auto s) ZMT_INLINE { acc[j][s] = V::mul(acc[j][s], dj); });
    unroll<W>([&](auto c) ZMT_INLINE {
      if constexpr (Fwd ? int(c) > j : int(c) < j) {
        const typename V::t cc = V::bcast(step + c);
        unroll<Lay::S>([&](auto s) ZMT_INLINE { acc[c][s] = V::fma(cc, acc[j][s], acc[c][s]); });
      }
    });
    unroll<Lay::S>([&](auto s) ZMT_INLINE { V::store(ad + j * H + 4 * s, acc[j][s]); });
  });
}

// Right solve of a 1-row tile on scalars (y: the row's W values).
template <int W, bool Fwd>
[[gnu::always_inline]] inline void solve_right_scalar(double* y, const double* dg, double* ad) {
  for (int q = 0; q < W; ++q) {
    const int j = Fwd ? q : W - 1 - q;
    const double* step = dg + j * W;
    const double x = y[j] * step[j];
    y[j] = x;
    ad[j] = x;
    if (Fwd)
      for (int c = j + 1; c < W; ++c) y[c] = std::fma(step[c], x, y[c]);
    else
      for (int c = 0; c < j; ++c) y[c] = std::fma(step[c], x, y[c]);
  }
}

// A solve tile: strip a (H rows, k steps), block b (W columns, k steps), C
// tile c, diagonal block at depth d0. Fwd: ll and ru.
template <class P, int H, int W, bool Left, bool Fwd>
__attribute__((noinline)) void trsm_tile(idx k, idx d0, double* a, double* b, double* c,
                                         idx ldc, std::uintptr_t& l2) {
  constexpr idx len = Left ? H : W;
  tile_regs<H, W> acc;
  set_zero<H, W>(acc);
  const idx lo = Fwd ? 0 : d0 + len;
  if constexpr (H == 12 && W == P::NR) prefetch_tile<W>(b + lo * W, c, ldc);
  l2_start<P, H, W>(l2);
  product<H, W, P::chains(H, W)>(acc, a + lo * H, b + lo * W, Fwd ? d0 : k - lo);
  add_c<H, W>(acc, c, ldc);
  double* const da = a + d0 * H;
  double* const db = b + d0 * W;
  if constexpr (Left && W == 4 && H >= 4) {
    solve_left_rows<H, Fwd>(acc, da, db);
    store_c<H, W>(acc, c, ldc);
  } else if constexpr (Left) {
    alignas(32) double y[H * W];
    to_mem<H, W>(acc, y);
    solve_left_scalar<H, W, Fwd>(y, da, db);
    from_mem<H, W>(acc, y);
    store_c<H, W>(acc, c, ldc);
  } else if constexpr (H >= 2) {
    solve_right_cols<H, W, Fwd>(acc, db, da);
    store_c<H, W>(acc, c, ldc);
  } else {
    alignas(32) double y[W];
    to_mem<H, W>(acc, y);
    solve_right_scalar<W, Fwd>(y, db, da);
    from_mem<H, W>(acc, y);
    store_c<H, W>(acc, c, ldc);
  }
  l2_end<P, H, W>(l2);
}

// The diagonal part of a product tile on scalars (y column-major H x W):
// depth step d0 + t taken by the rows (left) or columns (right) on the
// triangle's side of t. Ahead (ll, ru): those at or after t, added by fma;
// otherwise (lu, rl): those at or before t, the element's own diagonal step
// first, as a plain product when Plain, else fma onto +0.
template <int H, int W, bool Left, bool Ahead, bool Plain>
[[gnu::always_inline]] inline void diag_scalar(double* y, const double* da, const double* db) {
  constexpr int len = Left ? H : W;
  if constexpr (!Ahead)
    for (int e = 0; e < H * W; ++e) y[e] = 0.0;
  for (int t = 0; t < len; ++t) {
    const double* at = da + t * H;  // strip values at depth d0 + t
    const double* bt = db + t * W;  // block values at depth d0 + t
    for (int j = 0; j < W; ++j)
      for (int r = 0; r < H; ++r) {
        const int x = Left ? r : j;
        if (Ahead ? x < t : x > t) continue;
        double& e = y[r + j * H];
        e = (!Ahead && Plain && x == t) ? at[r] * bt[j] : std::fma(at[r], bt[j], e);
      }
  }
}

// The diagonal part of a left product tile with 4-column blocks on rows:
// the tile's columns transposed into row vectors (ll: after R; lu: rows
// set up here), depth step d0 + t loaded as one vector of the block's four
// values and multiplied into the rows on the triangle's side of t with the
// broadcast strip value; then transposed into columns.
template <int H, bool Ahead, bool Plain>
[[gnu::always_inline]] inline void diag_left_rows(tile_regs<H, 4>& acc, const double* da,
                                                  const double* db) {
  constexpr int S = H / 4;
  __m256d row[H];
  if constexpr (Ahead) {
    unroll<S>([&](auto s) ZMT_INLINE {
      __m256d x0 = acc[0][s], x1 = acc[1][s], x2 = acc[2][s], x3 = acc[3][s];
      transpose4(x0, x1, x2, x3);
      row[4 * s] = x0;
      row[4 * s + 1] = x1;
      row[4 * s + 2] = x2;
      row[4 * s + 3] = x3;
    });
  }
  unroll<H>([&](auto t) ZMT_INLINE {
    const __m256d bv = _mm256_loadu_pd(db + 4 * t);
    unroll<H>([&](auto r) ZMT_INLINE {
      if constexpr (Ahead ? int(r) >= int(t) : int(r) <= int(t)) {
        const __m256d ar = _mm256_broadcast_sd(da + t * H + r);
        if constexpr (!Ahead && int(r) == int(t))
          row[r] = Plain ? _mm256_mul_pd(ar, bv) : _mm256_fmadd_pd(ar, bv, _mm256_setzero_pd());
        else
          row[r] = _mm256_fmadd_pd(ar, bv, row[r]);
      }
    });
  });
  unroll<S>([&](auto s) ZMT_INLINE {
    __m256d x0 = row[4 * s], x1 = row[4 * s + 1], x2 = row[4 * s + 2], x3 = row[4 * s + 3];
    transpose4(x0, x1, x2, x3);
    acc[0][s] = x0;
    acc[1][s] = x1;
    acc[2][s] = x2;
    acc[3][s] = x3;
  });
}

// The diagonal part of a right product tile on the column registers.
template <int H, int W, bool Ahead, bool Plain>
[[gnu::always_inline]] inline void diag_right_cols(tile_regs<H, W>& acc, const double* da,
                                                   const double* db) {
  using Lay = layout<H, W>;
  using V = typename Lay::V;
  if constexpr (!Ahead) set_zero<H, W>(acc);
  unroll<W>([&](auto t) ZMT_INLINE {
    typename V::t va[Lay::S];
    unroll<Lay::S>([&](auto s) ZMT_INLINE { va[s] = V::load(da + t * H + 4 * s); });
    unroll<W>([&](auto c) ZMT_INLINE {
      if constexpr (Ahead ? int(c) >= int(t) : int(c) <= int(t)) {
        const typename V::t bc = V::bcast(db + t * W + c);
        unroll<Lay::S>([&](auto s) ZMT_INLINE {
          if constexpr (!Ahead && Plain && int(c) == int(t))
            acc[c][s] = V::mul(va[s], bc);
          else
            acc[c][s] = V::fma(va[s], bc, acc[c][s]);
        });
      }
    });
  });
}

// A product tile: the diagonal part and R in depth order, stored over C.
template <class P, int H, int W, bool Left, bool Ahead>
__attribute__((noinline)) void trmm_tile(idx k, idx d0, const double* a, const double* b,
                                         double* c, idx ldc, std::uintptr_t& l2) {
  constexpr idx len = Left ? H : W;
  constexpr int C = P::trmm_chains ? P::chains(H, W) : 1;
  constexpr bool plain = P::trmm_plain_diagonal;
  constexpr bool cols = !Left && H >= 2;
  constexpr bool rows = Left && W == 4 && H >= 4;
  tile_regs<H, W> acc;
  const double* const da = a + d0 * H;
  const double* const db = b + d0 * W;
  alignas(32) double y[H * W];
  if constexpr (H == 12 && W == P::NR) prefetch_tile<W>(Ahead ? b : db, c, ldc);
  l2_start<P, H, W>(l2);
  if constexpr (Ahead) {
    set_zero<H, W>(acc);
    product<H, W, C>(acc, a, b, d0);
    if constexpr (cols) {
      diag_right_cols<H, W, true, plain>(acc, da, db);
    } else if constexpr (rows) {
      diag_left_rows<H, true, plain>(acc, da, db);
    } else {
      to_mem<H, W>(acc, y);
      diag_scalar<H, W, Left, true, plain>(y, da, db);
      from_mem<H, W>(acc, y);
    }
  } else {
    if constexpr (cols) {
      diag_right_cols<H, W, false, plain>(acc, da, db);
    } else if constexpr (rows) {
      diag_left_rows<H, false, plain>(acc, da, db);
    } else {
      diag_scalar<H, W, Left, false, plain>(y, da, db);
      from_mem<H, W>(acc, y);
    }
    const idx lo = d0 + len;
    product<H, W, C>(acc, a + lo * H, b + lo * W, k - lo);
  }
  store_c<H, W>(acc, c, ldc);
  l2_end<P, H, W>(l2);
}

struct trx_kind {
  bool solve;  // TRSM, else TRMM
  bool left;   // triangle in packed A, else in packed B
  bool ahead;  // product part in front of the diagonal block (ll, ru)
};

template <class P, int H, int W>
inline void trx_tile(const trx_kind kd, idx k, idx d0, double* a, double* b, double* c,
                     idx ldc, std::uintptr_t& l2) {
  if (kd.solve) {
    if (kd.left)
      (kd.ahead ? trsm_tile<P, H, W, true, true> : trsm_tile<P, H, W, true, false>)(k, d0, a, b,
                                                                                   c, ldc, l2);
    else
      (kd.ahead ? trsm_tile<P, H, W, false, true> : trsm_tile<P, H, W, false, false>)(k, d0, a,
                                                                                     b, c, ldc, l2);
  } else {
    if (kd.left)
      (kd.ahead ? trmm_tile<P, H, W, true, true> : trmm_tile<P, H, W, true, false>)(k, d0, a, b,
                                                                                   c, ldc, l2);
    else
      (kd.ahead ? trmm_tile<P, H, W, false, true> : trmm_tile<P, H, W, false, false>)(k, d0, a,
                                                                                     b, c, ldc, l2);
  }
}

template <class P, int H>
inline void trx_tile_w(idx w, const trx_kind kd, idx k, idx d0, double* a, double* b, double* c,
                       idx ldc, std::uintptr_t& l2) {
  if (w == P::NR)
    trx_tile<P, H, P::NR>(kd, k, d0, a, b, c, ldc, l2);
  else if (P::NR > 2 && w == 2)
    trx_tile<P, H, 2>(kd, k, d0, a, b, c, ldc, l2);
  else
    trx_tile<P, H, 1>(kd, k, d0, a, b, c, ldc, l2);
}

template <class P>
inline void trx_tile_hw(idx h, idx w, const trx_kind kd, idx k, idx d0, double* a, double* b,
                        double* c, idx ldc, std::uintptr_t& l2) {
  switch (h) {
    case 12: trx_tile_w<P, 12>(w, kd, k, d0, a, b, c, ldc, l2); break;
    case 8: trx_tile_w<P, 8>(w, kd, k, d0, a, b, c, ldc, l2); break;
    case 4: trx_tile_w<P, 4>(w, kd, k, d0, a, b, c, ldc, l2); break;
    case 2: trx_tile_w<P, 2>(w, kd, k, d0, a, b, c, ldc, l2); break;
    default: trx_tile_w<P, 1>(w, kd, k, d0, a, b, c, ldc, l2); break;
  }
}

// Cuts of a panel of extent e in pieces of `full`: whole ones, then one per
// set bit of the rest, largest first.
struct cuts {
  idx e, full, whole, count;
  cuts(idx e_, idx full_) : e(e_), full(full_), whole(e_ / full_), count(whole) {
    for (idx bit = 1; bit < full; bit <<= 1) count += ((e - whole * full) & bit) ? 1 : 0;
  }
  // First index and size of piece p.
  void at(idx p, idx& start, idx& size) const {
    if (p < whole) {
      start = p * full;
      size = full;
      return;
    }
    start = whole * full;
    const idx rest = e - start;
    idx bit = 1;
    while (bit * 2 < full) bit <<= 1;
    for (p -= whole; bit > 0; bit >>= 1)
      if (rest & bit) {
        if (p == 0) {
          size = bit;
          return;
        }
        --p;
        start += bit;
      }
    size = 0;
  }
};

// The walk: lu solves its strips bottom up and rl its blocks from the
// right, so that every tile finds the values it needs solved.
template <class P, class Int>
void trx_kernel(const trx_kind kd, const Int* pm, const Int* pn, const Int* pk, double* a,
                double* b, double* c, Int ldc_, Int offset_) {
  const idx m = *pm, n = *pn, k = *pk, ldc = ldc_, offset = offset_;
  if (m <= 0 || n <= 0) return;
  const cuts rows(m, P::MR), cols(n, P::NR);
  const bool back = kd.solve && !kd.ahead;
  const bool rows_back = back && kd.left, cols_back = back && !kd.left;
  const idx base = back ? k - offset - (kd.left ? m : n) : offset;
  for (idx p = 0; p < rows.count; ++p) {
    idx r0, h;
    rows.at(rows_back ? rows.count - 1 - p : p, r0, h);
    double* const sa = a + r0 * k;
    // The outer-cache prefetch stream: a solve walks its strip from the
    // strip's diagonal block on (lu: the strip it solves next, the one
    // above); a product walks the strip that follows.
    std::uintptr_t l2;
    if (!kd.solve) {
      l2 = reinterpret_cast<std::uintptr_t>(sa + h * k);
    } else if (rows_back && p + 1 < rows.count) {
      idx r1, h1;
      rows.at(rows.count - 2 - p, r1, h1);
      l2 = reinterpret_cast<std::uintptr_t>(a + r1 * k + (base + r1) * h1);
    } else {
      l2 = reinterpret_cast<std::uintptr_t>(sa + (kd.left ? base + r0 : base) * h);
    }
    for (idx g = 0; g < cols.count; ++g) {
      idx c0, w;
      cols.at(cols_back ? cols.count - 1 - g : g, c0, w);
      const idx d0 = base + (kd.left ? r0 : c0);
      trx_tile_hw<P>(h, w, kd, k, d0, sa, b + c0 * k, c + r0 + c0 * ldc, ldc, l2);
    }
  }
}

}  // namespace
}  // namespace trxm
}  // namespace ZMT_KSET_NS

// The eight kernels.
#include "blas/kernel/common/trsm/trxm_kinds.h"
