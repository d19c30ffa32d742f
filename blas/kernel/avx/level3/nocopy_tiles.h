// The avx set's no-copy GEMM kernels: C := beta C + alpha op(A) op(B), or
// alpha op(A) op(B) without reading C, straight from the caller's arrays,
// 256-bit AVX without fused multiply-add (every product and every sum
// rounded on its own, so the order of the sums below fixes each result).
//
// Two tile forms serve the twelve kernels.
//
// Broadcast tiles (A as stored or both transposed). A tile is R x W of a
// product P = X Y: X's column segment (R consecutive doubles: 8 as two
// 4-double vectors, 4, 2 as a pair, 1 as a scalar) times W broadcast
// elements of Y, one multiply and one add per element and step; every sum
// walks the whole k range before the tile is stored.
//  - A as stored (NN, NT): P = C, X = A, Y = op(B); column blocks of 4, then
//    2, then 1 outermost, row tiles of 8, 4, 2, 1 inside.
//  - Both transposed (TT): P = C**T, X = B (n x k as stored), Y = A (k x m
//    as stored); blocks of 8, 4, 2, 1 columns of C outermost, tiles of 4, 2,
//    1 rows of C inside; the tile is transposed in registers before C is
//    updated column by column.
// A sum runs sequentially (one chain from +0 in ascending k) or even and
// odd (two chains from +0: even and odd steps below 2 floor(k/2), added,
// then the odd last step), as the kernel's order policy names per tile.
//
// Dot tiles (TN): C(i, j) is the dot product of column i of A and column j
// of B; four-lane sums (lane q takes the steps l = q mod 4), the steps after
// the last block of four as one masked step that reads nothing past row
// k - 1, folded as (lane 0 + lane 1) + (lane 2 + lane 3). Column pairs
// (then the last column alone), row tiles of 4, 2, 1 inside. For depths up
// to kShortTnMax the rows of C in groups of 4 take the same sums with C's
// rows as the vector lanes (tn_short); TT's last n mod 4 columns likewise
// (tt_last_cols).
//
// No kernel copies anything or allocates; they read only the m x k, k x n
// and (general form) m x n blocks and write only the m x n block of C.
//
// Fused policy: a source that defines ZMT_NOCOPY_AVX_FUSED to 1 before
// including this header (the earlier avx2 set, built with FMA) gets the
// same tiles, orders and folds with every product fused into its sum
// (acc := fma(x, y, acc)) and the update C := fma(alpha, S, beta C). The
// code sits in an unnamed namespace, so each source has its own copy.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

namespace ZMT_KSET_NS {
namespace nocopy_avx {
namespace {

using bytes = std::ptrdiff_t;

#ifndef ZMT_NOCOPY_AVX_FUSED
#define ZMT_NOCOPY_AVX_FUSED 0
#endif

template <int N, class F>
[[gnu::always_inline]] inline void unroll(F&& f) {
  [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) {
    (f(std::integral_constant<int, I>{}), ...);
  }(std::make_integer_sequence<int, N>{});
}

[[gnu::always_inline]] inline const double* dp(const char* p) {
  return reinterpret_cast<const double*>(p);
}
[[gnu::always_inline]] inline double* dp(char* p) { return reinterpret_cast<double*>(p); }

// Vectors of V doubles: 4 (256-bit), 2 (128-bit) and 1 (scalar).
template <int V>
struct vop;
template <>
struct vop<4> {
  using t = __m256d;
  static t zero() { return _mm256_setzero_pd(); }
  static t load(const char* p) { return _mm256_loadu_pd(dp(p)); }
  static void store(char* p, t x) { _mm256_storeu_pd(dp(p), x); }
  static t bcast(const char* p) { return _mm256_broadcast_sd(dp(p)); }
  static t set1(double x) { return _mm256_set1_pd(x); }
  static t mul(t x, t y) { return _mm256_mul_pd(x, y); }
  static t add(t x, t y) { return _mm256_add_pd(x, y); }
#if ZMT_NOCOPY_AVX_FUSED
  static t madd(t x, t y, t acc) { return _mm256_fmadd_pd(x, y, acc); }
#else
  static t madd(t x, t y, t acc) { return add(acc, mul(x, y)); }
#endif
};
template <>
struct vop<2> {
  using t = __m128d;
  static t zero() { return _mm_setzero_pd(); }
  static t load(const char* p) { return _mm_loadu_pd(dp(p)); }
  static void store(char* p, t x) { _mm_storeu_pd(dp(p), x); }
  static t bcast(const char* p) { return _mm_loaddup_pd(dp(p)); }
  static t set1(double x) { return _mm_set1_pd(x); }
  static t mul(t x, t y) { return _mm_mul_pd(x, y); }
  static t add(t x, t y) { return _mm_add_pd(x, y); }
#if ZMT_NOCOPY_AVX_FUSED
  static t madd(t x, t y, t acc) { return _mm_fmadd_pd(x, y, acc); }
#else
  static t madd(t x, t y, t acc) { return add(acc, mul(x, y)); }
#endif
};
template <>
struct vop<1> {
  using t = double;
  static t zero() { return 0.0; }
  static t load(const char* p) { return *dp(p); }
  static void store(char* p, t x) { *dp(p) = x; }
  static t bcast(const char* p) { return *dp(p); }
  static t set1(double x) { return x; }
  static t mul(t x, t y) { return x * y; }
  static t add(t x, t y) { return x + y; }
#if ZMT_NOCOPY_AVX_FUSED
  static t madd(t x, t y, t acc) {
    return _mm_cvtsd_f64(_mm_fmadd_sd(_mm_set_sd(x), _mm_set_sd(y), _mm_set_sd(acc)));
  }
#else
  static t madd(t x, t y, t acc) { return add(acc, mul(x, y)); }
#endif
};

// The store of one finished run of V consecutive elements of a column
// of C: C := beta C + alpha S (each product rounded, then added; fused:
// fma(alpha, S, beta C)), or alpha S without reading C.
struct scalars {
  double alpha, beta;
};
template <bool B0, int V>
[[gnu::always_inline]] inline void put(char* c, typename vop<V>::t s, const scalars& sc) {
  using O = vop<V>;
  typename O::t u;
  if constexpr (B0)
    u = O::mul(s, O::set1(sc.alpha));
  else if constexpr (ZMT_NOCOPY_AVX_FUSED)
    u = O::madd(s, O::set1(sc.alpha), O::mul(O::load(c), O::set1(sc.beta)));
  else
    u = O::add(O::mul(O::load(c), O::set1(sc.beta)), O::mul(s, O::set1(sc.alpha)));
  O::store(c, u);
}

// How Y's element (step l, column w) is addressed from the step's position:
// columns ld apart and steps 8 bytes apart (Y as stored), or columns 8
// bytes apart and steps ld apart (Y read transposed).
struct y_cols {
  bytes ld;
  bytes step() const { return 8; }
  bytes col(bytes w) const { return w * ld; }
};
struct y_rows {
  bytes ld;
  bytes step() const { return ld; }
  bytes col(bytes w) const { return 8 * w; }
};

// One broadcast tile: R rows of P (X's column segment) by W columns.
// Fills s[g][w], the sums of the tile's row groups of V = min(R, 4).
template <int R, int W, bool EO, class Y>
struct btile {
  static constexpr int V = R >= 4 ? 4 : R;
  static constexpr int G = R / V;
  static constexpr int H = EO ? 2 : 1;
  using O = vop<V>;
  using vt = typename O::t;

  [[gnu::always_inline]] static void step(vt (&acc)[G][W], const char*& xp, bytes ldx,
                                          const char*& yp, const Y& y) {
    vt xv[G];
    unroll<G>([&](auto g) __attribute__((always_inline)) { xv[g] = O::load(xp + 32 * g); });
    unroll<W>([&](auto w) __attribute__((always_inline)) {
      const vt bv = O::bcast(yp + y.col(w));
      unroll<G>([&](auto g) __attribute__((always_inline)) {
        acc[g][w] = O::madd(xv[g], bv, acc[g][w]);
      });
    });
    xp += ldx;
    yp += y.step();
  }

  // k is a constant in the fixed-size kernels (the loops then unroll).
  template <class K>
  [[gnu::always_inline]] static void sums(vt (&s)[G][W], const char* xp, bytes ldx,
                                          const char* yp, const Y& y, K k) {
    vt acc[H][G][W];
    unroll<H>([&](auto h) __attribute__((always_inline)) {
      unroll<G>([&](auto g) __attribute__((always_inline)) {
        unroll<W>([&](auto w) __attribute__((always_inline)) { acc[h][g][w] = O::zero(); });
      });
    });
    // One step (sequential) or one pair of steps (even and odd) per trip:
    // with more, the compiler loads the broadcasts of every step first and
    // runs out of registers.
    if constexpr (EO) {
      for (bytes i = k >> 1; i > 0; --i) {
        step(acc[0], xp, ldx, yp, y);
        step(acc[1], xp, ldx, yp, y);
      }
    } else {
      for (bytes i = k & ~bytes{1}; i > 0; --i) step(acc[0], xp, ldx, yp, y);
    }
    if constexpr (EO) {
      unroll<G>([&](auto g) __attribute__((always_inline)) {
        unroll<W>([&](auto w) __attribute__((always_inline)) {
          acc[0][g][w] = O::add(acc[0][g][w], acc[1][g][w]);
        });
      });
    }
    if (k & 1) step(acc[0], xp, ldx, yp, y);
    unroll<G>([&](auto g) __attribute__((always_inline)) {
      unroll<W>([&](auto w) __attribute__((always_inline)) { s[g][w] = acc[0][g][w]; });
    });
  }

  // P = C: group g of column w at c + 32 g + w ldc.
  template <bool B0>
  [[gnu::always_inline]] static void store_direct(const vt (&s)[G][W], char* c, bytes ldc,
                                                  const scalars& sc) {
    unroll<W>([&](auto w) __attribute__((always_inline)) {
      unroll<G>([&](auto g) __attribute__((always_inline)) {
        put<B0, V>(c + 32 * g + w * ldc, s[g][w], sc);
      });
    });
  }

  // P = C**T: s[g][w] holds C(w, 4g ..) across columns; transposed in
  // registers into runs of W rows of one column of C.
  template <bool B0>
  [[gnu::always_inline]] static void store_transposed(const vt (&s)[G][W], char* c, bytes ldc,
                                                      const scalars& sc) {
    if constexpr (V == 4 && W == 4) {
      unroll<G>([&](auto g) __attribute__((always_inline)) {
        const __m256d l01 = _mm256_unpacklo_pd(s[g][0], s[g][1]);
        const __m256d h01 = _mm256_unpackhi_pd(s[g][0], s[g][1]);
        const __m256d l23 = _mm256_unpacklo_pd(s[g][2], s[g][3]);
        const __m256d h23 = _mm256_unpackhi_pd(s[g][2], s[g][3]);
        char* cg = c + 4 * g * ldc;
        put<B0, 4>(cg, _mm256_permute2f128_pd(l01, l23, 0x20), sc);
        put<B0, 4>(cg + ldc, _mm256_permute2f128_pd(h01, h23, 0x20), sc);
        put<B0, 4>(cg + 2 * ldc, _mm256_permute2f128_pd(l01, l23, 0x31), sc);
        put<B0, 4>(cg + 3 * ldc, _mm256_permute2f128_pd(h01, h23, 0x31), sc);
      });
    } else if constexpr (V == 4 && W == 2) {
      unroll<G>([&](auto g) __attribute__((always_inline)) {
        const __m256d lo = _mm256_unpacklo_pd(s[g][0], s[g][1]);
        const __m256d hi = _mm256_unpackhi_pd(s[g][0], s[g][1]);
        char* cg = c + 4 * g * ldc;
        put<B0, 2>(cg, _mm256_castpd256_pd128(lo), sc);
        put<B0, 2>(cg + ldc, _mm256_castpd256_pd128(hi), sc);
        put<B0, 2>(cg + 2 * ldc, _mm256_extractf128_pd(lo, 1), sc);
        put<B0, 2>(cg + 3 * ldc, _mm256_extractf128_pd(hi, 1), sc);
      });
    } else if constexpr (V == 2 && W == 4) {
      put<B0, 2>(c, _mm_unpacklo_pd(s[0][0], s[0][1]), sc);
      put<B0, 2>(c + 16, _mm_unpacklo_pd(s[0][2], s[0][3]), sc);
      put<B0, 2>(c + ldc, _mm_unpackhi_pd(s[0][0], s[0][1]), sc);
      put<B0, 2>(c + ldc + 16, _mm_unpackhi_pd(s[0][2], s[0][3]), sc);
    } else if constexpr (V == 2 && W == 2) {
      put<B0, 2>(c, _mm_unpacklo_pd(s[0][0], s[0][1]), sc);
      put<B0, 2>(c + ldc, _mm_unpackhi_pd(s[0][0], s[0][1]), sc);
    } else if constexpr (V == 1) {
      unroll<W>([&](auto w) __attribute__((always_inline)) { put<B0, 1>(c + 8 * w, s[0][w], sc); });
    } else {
      // One row of C (W = 1): its elements singly, one column apart.
      static_assert(W == 1);
      unroll<G>([&](auto g) __attribute__((always_inline)) {
        double e[V];
        if constexpr (V == 4) {
          const __m128d lo = _mm256_castpd256_pd128(s[g][0]);
          const __m128d hi = _mm256_extractf128_pd(s[g][0], 1);
          e[0] = _mm_cvtsd_f64(lo);
          e[1] = _mm_cvtsd_f64(_mm_unpackhi_pd(lo, lo));
          e[2] = _mm_cvtsd_f64(hi);
          e[3] = _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi));
        } else {
          e[0] = _mm_cvtsd_f64(s[g][0]);
          e[1] = _mm_cvtsd_f64(_mm_unpackhi_pd(s[g][0], s[g][0]));
        }
        unroll<V>([&](auto r) __attribute__((always_inline)) {
          put<B0, 1>(c + (V * g + r) * ldc, e[r], sc);
        });
      });
    }
  }
};

// Summation order of the NN and NT kernels: tiles of 4-column blocks and the
// one-row tile of a 2-column block sequential, every other tile even/odd.
struct order_stored {
  template <int R, int W>
  static constexpr bool eo() {
    return W == 1 || (W == 2 && R > 1);
  }
};
// TT: the tiles of 8-column blocks of C (P's 8-row tiles) sequential, the
// rest even/odd.
struct order_tt {
  template <int R, int W>
  static constexpr bool eo() {
    return R != 8;
  }
};

struct operands {
  const char* x;
  bytes ldx;
  const char* y;
  char* c;
  bytes ldc;
};

// P's rows from the offset of one of its tiles: X at x + 8 r, C at c + 8 r
// (direct) or c + r ldc (transposed); P's columns: Y at y + col(w), C at
// c + w ldc (direct) or c + 8 w (transposed).
template <int R, int W, class Ord, class Y, bool T, bool B0, class K>
[[gnu::always_inline]] inline void tile_at(const operands& o, const Y& y, bytes r, bytes w, K k,
                                           const scalars& sc) {
  using tl = btile<R, W, Ord::template eo<R, W>(), Y>;
  typename tl::vt s[tl::G][W];
  tl::sums(s, o.x + 8 * r, o.ldx, o.y + y.col(w), y, k);
  if constexpr (T)
    tl::template store_transposed<B0>(s, o.c + r * o.ldc + 8 * w, o.ldc, sc);
  else
    tl::template store_direct<B0>(s, o.c + 8 * r + w * o.ldc, o.ldc, sc);
}

// All row tiles (8, 4, 2, 1) of P for one block of W columns at w.
template <int W, class Ord, class Y, bool T, bool B0, class Mn, class K>
[[gnu::always_inline]] inline void row_tiles(const operands& o, const Y& y, Mn mrows, bytes w,
                                             K k, const scalars& sc) {
  const bytes m8 = mrows & ~bytes{7};
  for (bytes r = 0; r < m8; r += 8) tile_at<8, W, Ord, Y, T, B0>(o, y, r, w, k, sc);
  bytes r = m8;
  if (mrows & 4) tile_at<4, W, Ord, Y, T, B0>(o, y, r, w, k, sc), r += 4;
  if (mrows & 2) tile_at<2, W, Ord, Y, T, B0>(o, y, r, w, k, sc), r += 2;
  if (mrows & 1) tile_at<1, W, Ord, Y, T, B0>(o, y, r, w, k, sc);
}

// `count` column blocks of W columns from column w0, each with all its row
// tiles (one function per block width: one call per width and kernel).
template <int W, class Y, bool B0, class Mn, class K>
[[gnu::noinline]] void col_blocks(const operands& o, const Y& y, Mn m, bytes w0, bytes count, K k,
                                  const scalars& sc) {
  for (bytes w = w0; count > 0; --count, w += W)
    row_tiles<W, order_stored, Y, false, B0>(o, y, m, w, k, sc);
}

// NN and NT: column blocks of 4, 2, 1 outermost, row tiles inside. M and
// K are std::integral_constant in the fixed-size kernels, else bytes.
template <class Y, bool B0, class Mn, class K>
[[gnu::always_inline]] inline void run_stored(const operands& o, const Y& y, Mn m, bytes n, K k,
                                              const scalars& sc) {
  const bytes n4 = n & ~bytes{3};
  if (n4 > 0) col_blocks<4, Y, B0>(o, y, m, 0, n4 / 4, k, sc);
  bytes w = n4;
  if (n & 2) col_blocks<2, Y, B0>(o, y, m, w, 1, k, sc), w += 2;
  if (n & 1) col_blocks<1, Y, B0>(o, y, m, w, 1, k, sc);
}

// TT: P = C**T, P's row tiles (columns of C: 8, 4, 2, 1) outermost, its
// column blocks (rows of C: 4, 2, 1) inside.
template <int R, bool B0>
[[gnu::always_inline]] inline void tt_block(const operands& o, const y_cols& y, bytes m, bytes r,
                                            bytes k, const scalars& sc) {
  const bytes m4 = m & ~bytes{3};
  for (bytes w = 0; w < m4; w += 4) tile_at<R, 4, order_tt, y_cols, true, B0>(o, y, r, w, k, sc);
  bytes w = m4;
  if (m & 2) tile_at<R, 2, order_tt, y_cols, true, B0>(o, y, r, w, k, sc), w += 2;
  if (m & 1) tile_at<R, 1, order_tt, y_cols, true, B0>(o, y, r, w, k, sc);
}
template <int R, bool B0>
[[gnu::noinline]] void tt_blocks(const operands& o, const y_cols& y, bytes m, bytes r0,
                                 bytes count, bytes k, const scalars& sc) {
  for (bytes r = r0; count > 0; --count, r += R) tt_block<R, B0>(o, y, m, r, k, sc);
}
// Lanes 0 .. kr-1 enabled (sign bit set), kr = 1, 2, 3.
alignas(32) inline constexpr std::int64_t kTailMasks[4][4] = {
    {0, 0, 0, 0}, {-1, 0, 0, 0}, {-1, -1, 0, 0}, {-1, -1, -1, 0}};

// TT, the last one to three columns of C (n mod 4) in row groups of 4:
// C's rows as the vector lanes, so no transposition of the sums and no
// half-empty vectors. Four columns of A (rows of C) are loaded four steps
// at a time and transposed in registers into A(l, i..i+3), each times a
// broadcast B(j, l); the sums keep the even/odd order of the tiles they
// stand for. The last k mod 4 steps are loaded masked (nothing past row
// k - 1 of A is read).
template <int J, bool B0>
[[gnu::noinline]] void tt_last_cols(const char* a, bytes lda, const char* b, bytes ldb, char* c,
                                    bytes ldc, bytes m4, bytes k, const scalars& sc) {
  const bytes k4 = k & ~bytes{3};
  const int kr = static_cast<int>(k & 3);
  const __m256i mask =
      _mm256_load_si256(reinterpret_cast<const __m256i*>(kTailMasks[kr]));
  for (bytes i = 0; i < m4; i += 4, a += 4 * lda, c += 32) {
    __m256d e[J], o[J];
    unroll<J>([&](auto j) __attribute__((always_inline)) {
      e[j] = _mm256_setzero_pd();
      o[j] = _mm256_setzero_pd();
    });
    // v[q] = A(l + q, i..i+3) from four columns' A(l..l+3, i + c).
    const auto transposed = [&](__m256d (&v)[4], __m256d r0, __m256d r1, __m256d r2,
                                __m256d r3) __attribute__((always_inline)) {
      const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
      const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
      v[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
      v[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
      v[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
      v[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
    };
    // acc + v B(j, l), fused or not as the policy says.
    const auto madd = [&](__m256d acc, __m256d v, bytes l, int j) __attribute__((always_inline)) {
      return vop<4>::madd(v, _mm256_broadcast_sd(dp(b + 8 * j + l * ldb)), acc);
    };
    bytes l = 0;
    for (; l < k4; l += 4) {
      __m256d v[4];
      const char* al = a + 8 * l;
      transposed(v, _mm256_loadu_pd(dp(al)), _mm256_loadu_pd(dp(al + lda)),
                 _mm256_loadu_pd(dp(al + 2 * lda)), _mm256_loadu_pd(dp(al + 3 * lda)));
      unroll<J>([&](auto j) __attribute__((always_inline)) {
        e[j] = madd(e[j], v[0], l, j);
        o[j] = madd(o[j], v[1], l + 1, j);
        e[j] = madd(e[j], v[2], l + 2, j);
        o[j] = madd(o[j], v[3], l + 3, j);
      });
    }
    __m256d v[4]{};
    if (kr != 0) {
      const char* al = a + 8 * l;
      transposed(v, _mm256_maskload_pd(dp(al), mask), _mm256_maskload_pd(dp(al + lda), mask),
                 _mm256_maskload_pd(dp(al + 2 * lda), mask),
                 _mm256_maskload_pd(dp(al + 3 * lda), mask));
    }
    unroll<J>([&](auto j) __attribute__((always_inline)) {
      if (kr >= 2) {
        e[j] = madd(e[j], v[0], l, j);
        o[j] = madd(o[j], v[1], l + 1, j);
      }
      __m256d s = _mm256_add_pd(e[j], o[j]);
      if (kr == 1) s = madd(s, v[0], l, j);
      if (kr == 3) s = madd(s, v[2], l + 2, j);
      put<B0, 4>(c + j * ldc, s, sc);
    });
  }
}

// The rows below m4 of TT's last n mod 4 columns: tiles of 2 and 1 rows.
template <int R, bool B0>
[[gnu::noinline]] void tt_last_rows(const operands& o, const y_cols& y, bytes m, bytes r,
                                    bytes k, const scalars& sc) {
  bytes w = m & ~bytes{3};
  if (m & 2) tile_at<R, 2, order_tt, y_cols, true, B0>(o, y, r, w, k, sc), w += 2;
  if (m & 1) tile_at<R, 1, order_tt, y_cols, true, B0>(o, y, r, w, k, sc);
}

template <bool B0>
inline void run_tt(const operands& o, const y_cols& y, bytes m, bytes n, bytes k,
                   const scalars& sc) {
  const bytes n8 = n & ~bytes{7};
  if (n8 > 0) tt_blocks<8, B0>(o, y, m, 0, n8 / 8, k, sc);
  bytes r = n8;
  if (n & 4) tt_blocks<4, B0>(o, y, m, r, 1, k, sc), r += 4;
  if ((n & 3) == 0) return;
  // Here X = B and Y = A: A at o.y (lda = y.ld), B at o.x (ldb = o.ldx).
  const bytes m4 = m & ~bytes{3};
  if (m4 > 0) {
    const char* b = o.x + 8 * r;
    char* c = o.c + r * o.ldc;
    switch (n & 3) {
      case 1: tt_last_cols<1, B0>(o.y, y.ld, b, o.ldx, c, o.ldc, m4, k, sc); break;
      case 2: tt_last_cols<2, B0>(o.y, y.ld, b, o.ldx, c, o.ldc, m4, k, sc); break;
      default: tt_last_cols<3, B0>(o.y, y.ld, b, o.ldx, c, o.ldc, m4, k, sc); break;
    }
  }
  if (m & 3) {
    if (n & 2) tt_last_rows<2, B0>(o, y, m, r, k, sc), r += 2;
    if (n & 1) tt_last_rows<1, B0>(o, y, m, r, k, sc);
  }
}

// ---- dot tiles (TN) ----

// Lane by lane: (x0 + x1, y0 + y1, x2 + x3, y2 + y3).
[[gnu::always_inline]] inline __m256d pair_sums(__m256d x, __m256d y) {
  return _mm256_add_pd(_mm256_unpacklo_pd(x, y), _mm256_unpackhi_pd(x, y));
}

template <int R, int W>
struct dtile {
  template <bool Masked>
  [[gnu::always_inline]] static void step(__m256d (&acc)[R][W], const char* a, bytes lda,
                                          const char* b, bytes ldb, bytes off, __m256i mask) {
    __m256d av[R];
    unroll<R>([&](auto r) __attribute__((always_inline)) {
      const double* p = dp(a + r * lda + off);
      av[r] = Masked ? _mm256_maskload_pd(p, mask) : _mm256_loadu_pd(p);
    });
    unroll<W>([&](auto w) __attribute__((always_inline)) {
      const double* p = dp(b + w * ldb + off);
      const __m256d bv = Masked ? _mm256_maskload_pd(p, mask) : _mm256_loadu_pd(p);
      unroll<R>([&](auto r) __attribute__((always_inline)) {
        acc[r][w] = vop<4>::madd(av[r], bv, acc[r][w]);
      });
    });
  }

  template <bool B0>
  [[gnu::always_inline]] static void run(const char* a, bytes lda, const char* b, bytes ldb,
                                         char* c, bytes ldc, bytes k, const double* tail,
                                         const scalars& sc) {
    __m256d acc[R][W];
    unroll<R>([&](auto r) __attribute__((always_inline)) {
      unroll<W>([&](auto w) __attribute__((always_inline)) { acc[r][w] = _mm256_setzero_pd(); });
    });
    const __m256i none = _mm256_setzero_si256();
    bytes off = 0;
    for (bytes i = k >> 2; i > 0; --i, off += 32) step<false>(acc, a, lda, b, ldb, off, none);
    if (tail != nullptr)
      step<true>(acc, a, lda, b, ldb, off,
                 _mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
    // (lane 0 + lane 1) + (lane 2 + lane 3), per element. The pair sums
    // come from two unpacks and one add (as a horizontal add would give
    // them, but far cheaper on this core).
    unroll<W>([&](auto w) __attribute__((always_inline)) {
      char* cw = c + w * ldc;
      if constexpr (R == 4) {
        const __m256d h01 = pair_sums(acc[0][w], acc[1][w]);
        const __m256d h23 = pair_sums(acc[2][w], acc[3][w]);
        put<B0, 4>(cw,
                   _mm256_add_pd(_mm256_permute2f128_pd(h01, h23, 0x20),
                                 _mm256_permute2f128_pd(h01, h23, 0x31)),
                   sc);
      } else if constexpr (R == 2) {
        const __m256d h = pair_sums(acc[0][w], acc[1][w]);
        put<B0, 2>(cw, _mm_add_pd(_mm256_castpd256_pd128(h), _mm256_extractf128_pd(h, 1)), sc);
      } else {
        const __m128d lo = _mm256_castpd256_pd128(acc[0][w]);
        const __m128d hi = _mm256_extractf128_pd(acc[0][w], 1);
        put<B0, 1>(cw, _mm_cvtsd_f64(_mm_add_sd(_mm_add_sd(lo, _mm_unpackhi_pd(lo, lo)),
                                                _mm_add_sd(hi, _mm_unpackhi_pd(hi, hi)))),
                   sc);
      }
    });
  }
};

template <int W, bool B0>
[[gnu::always_inline]] inline void tn_rows(const char* a, bytes lda, const char* b, bytes ldb,
                                           char* c, bytes ldc, bytes m, bytes k,
                                           const double* tail, const scalars& sc) {
  const bytes m4 = m & ~bytes{3};
  bytes i = 0;
  for (; i < m4; i += 4)
    dtile<4, W>::template run<B0>(a + i * lda, lda, b, ldb, c + 8 * i, ldc, k, tail, sc);
  if (m & 2) dtile<2, W>::template run<B0>(a + i * lda, lda, b, ldb, c + 8 * i, ldc, k, tail, sc), i += 2;
  if (m & 1) dtile<1, W>::template run<B0>(a + i * lda, lda, b, ldb, c + 8 * i, ldc, k, tail, sc);
}

// `count` blocks of W columns from b and c on.
template <int W, bool B0>
[[gnu::noinline]] void tn_cols(const char* a, bytes lda, const char* b, bytes ldb, char* c,
                               bytes ldc, bytes m, bytes count, bytes k, const double* tail,
                               const scalars& sc) {
  for (; count > 0; --count, b += W * ldb, c += W * ldc)
    tn_rows<W, B0>(a, lda, b, ldb, c, ldc, m, k, tail, sc);
}

// TN with a short depth (k = K, 1 to kShortTnMax): rows of C in groups of 4
// as the vector lanes. A(0..K-1, i..i+3) is loaded (the last K mod 4 rows
// masked, nothing past row K - 1 read) and transposed in registers once per
// group, then every column of B is taken against it; an element's lane
// sums are formed one after the other (lane q: +0, then the products with
// l = q, q + 4, ... in increasing l; an empty lane stays +0) and folded as
// (lane 0 + lane 1) + (lane 2 + lane 3), the dot tiles' order. The rows
// below the last group of 4 take the dot tiles.
inline constexpr int kShortTnMax = 10;
template <int N>
using ic = std::integral_constant<int, N>;

template <int K, bool B0>
[[gnu::noinline]] void tn_short(const char* a, bytes lda, const char* b, bytes ldb, char* c,
                                bytes ldc, bytes m4, bytes n, const scalars& sc) {
  constexpr int chunks = (K + 3) / 4;
  for (bytes i = 0; i < m4; i += 4, a += 4 * lda, c += 32) {
    __m256d v[4 * chunks];
    unroll<chunks>([&](auto h) __attribute__((always_inline)) {
      constexpr int rest = K - 4 * h;
      const char* al = a + 32 * h;
      __m256d r[4];
      unroll<4>([&](auto x) __attribute__((always_inline)) {
        if constexpr (rest >= 4)
          r[x] = _mm256_loadu_pd(dp(al + x * lda));
        else
          r[x] = _mm256_maskload_pd(
              dp(al + x * lda), _mm256_load_si256(reinterpret_cast<const __m256i*>(kTailMasks[rest])));
      });
      const __m256d t0 = _mm256_unpacklo_pd(r[0], r[1]), t1 = _mm256_unpackhi_pd(r[0], r[1]);
      const __m256d t2 = _mm256_unpacklo_pd(r[2], r[3]), t3 = _mm256_unpackhi_pd(r[2], r[3]);
      v[4 * h] = _mm256_permute2f128_pd(t0, t2, 0x20);
      v[4 * h + 1] = _mm256_permute2f128_pd(t1, t3, 0x20);
      v[4 * h + 2] = _mm256_permute2f128_pd(t0, t2, 0x31);
      v[4 * h + 3] = _mm256_permute2f128_pd(t1, t3, 0x31);
    });
    const char* bj = b;
    char* cj = c;
    for (bytes j = 0; j < n; ++j, bj += ldb, cj += ldc) {
      const auto lane = [&](auto q) __attribute__((always_inline)) {
        __m256d acc = _mm256_setzero_pd();
        unroll<chunks>([&](auto h) __attribute__((always_inline)) {
          constexpr int l = 4 * h + q;
          if constexpr (l < K) {
            acc = vop<4>::madd(v[l], _mm256_broadcast_sd(dp(bj + 8 * l)), acc);
            // One lane after the other: interleaving all of them would need
            // more registers than there are.
            __asm__("" : "+x"(acc));
          }
        });
        return acc;
      };
      const __m256d s01 = _mm256_add_pd(lane(ic<0>{}), lane(ic<1>{}));
      const __m256d s23 = _mm256_add_pd(lane(ic<2>{}), lane(ic<3>{}));
      put<B0, 4>(cj, _mm256_add_pd(s01, s23),
                 sc);
    }
  }
}

template <bool B0>
inline void run_tn(const char* a, bytes lda, const char* b, bytes ldb, char* c, bytes ldc,
                   bytes m, bytes n, bytes k, const scalars& sc) {
  const double* tail =
      (k & 3) != 0 ? reinterpret_cast<const double*>(kTailMasks[k & 3]) : nullptr;
  if (k >= 1 && k <= kShortTnMax && m >= 4) {
    const bytes m4 = m & ~bytes{3};
    [&]<int... K>(std::integer_sequence<int, K...>) {
      ((k == K + 1 ? tn_short<K + 1, B0>(a, lda, b, ldb, c, ldc, m4, n, sc) : void()), ...);
    }(std::make_integer_sequence<int, kShortTnMax>{});
    if ((m & 3) == 0) return;
    a += m4 * lda;
    c += 8 * m4;
    m &= 3;
  }
  const bytes n2 = n & ~bytes{1};
  if (n2 > 0) tn_cols<2, B0>(a, lda, b, ldb, c, ldc, m, n2 / 2, k, tail, sc);
  if (n & 1) tn_cols<1, B0>(a, lda, b + n2 * ldb, ldb, c + n2 * ldc, ldc, m, 1, k, tail, sc);
}

// The thirteen arguments of a kernel, read as its case needs them (the
// beta-zero forms never read beta).
template <bool B0>
[[gnu::always_inline]] inline scalars scalars_of(const double* alpha, const double* beta) {
  return scalars{*alpha, B0 ? 0.0 : *beta};
}
[[gnu::always_inline]] inline const char* cp(const double* p) {
  return reinterpret_cast<const char*>(p);
}
[[gnu::always_inline]] inline char* cp(double* p) { return reinterpret_cast<char*>(p); }

// A not transposed, B as stored (y_cols) or transposed (y_rows); m and k
// fixed when Mn and K are integral constants.
template <class Y, bool B0, class Mn, class K>
[[gnu::always_inline]] inline void stored_kernel(Mn m, const zmt_int* n, K k, const double* alpha,
                                                 const double* a, const zmt_int* lda,
                                                 const double* b, const zmt_int* ldb,
                                                 const double* beta, double* c,
                                                 const zmt_int* ldc) {
  const operands o{cp(a), bytes{*lda} * 8, cp(b), cp(c), bytes{*ldc} * 8};
  run_stored<Y, B0>(o, Y{bytes{*ldb} * 8}, m, bytes{*n}, k, scalars_of<B0>(alpha, beta));
}

}  // namespace
}  // namespace nocopy_avx
}  // namespace ZMT_KSET_NS
