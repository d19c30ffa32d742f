// The product loop of the avx2 set's packed triangular kernels: the k loop
// of the packed GEMM tile, acc(i, j) += A(i, p)·B(p, j) over a run of depth
// steps of one packed A strip (H rows) and one packed B block (W columns),
// with the tile kind's accumulation scheme:
//   one chain:   every step fused into the element in increasing order;
//   two chains:  over the 4-step iterations the even and the odd steps go
//                into two sums, added (even + odd) after them;
//   four chains: one sum per step residue mod 4, (s0 + s1) + (s2 + s3);
// then the last count mod 4 steps one by one. The first chain starts at
// the value passed in (+0 or a diagonal part computed before), the others
// at +0; with no 4-step iteration no sums are added.
//
// Registers: strips of 2 rows or more keep every tile column as H/4 vectors
// of 4 rows (one 2-lane vector for H = 2); a 1-row strip keeps the tile's
// row as one vector over the block's W columns (a scalar for W = 1).
//
// Nothing is read outside the run: loads never run ahead of the step that
// uses them; only prefetches reach further.
//
// Internal linkage in the set's namespace.
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace trxm {
namespace {

using idx = std::ptrdiff_t;

// Lambdas of the unrolled loops must be inlined too, or the registers they
// work on go through memory.
#define ZMT_INLINE __attribute__((always_inline))

template <class F, int... I>
[[gnu::always_inline]] inline void unroll_seq(F&& f, std::integer_sequence<int, I...>) {
  (f(std::integral_constant<int, I>{}), ...);
}
// f(0) ... f(N - 1) with compile-time indices, so register arrays stay in
// registers.
template <int N, class F>
[[gnu::always_inline]] inline void unroll(F&& f) {
  unroll_seq(f, std::make_integer_sequence<int, N>{});
}

// Vectors of L doubles: 4 (ymm), 2 (xmm) or 1 (a scalar).
template <int L>
struct vec;
template <>
struct vec<4> {
  using t = __m256d;
  [[gnu::always_inline]] static t load(const double* p) { return _mm256_loadu_pd(p); }
  [[gnu::always_inline]] static void store(double* p, t v) { _mm256_storeu_pd(p, v); }
  [[gnu::always_inline]] static t bcast(const double* p) { return _mm256_broadcast_sd(p); }
  [[gnu::always_inline]] static t zero() { return _mm256_setzero_pd(); }
  [[gnu::always_inline]] static t add(t a, t b) { return _mm256_add_pd(a, b); }
  [[gnu::always_inline]] static t mul(t a, t b) { return _mm256_mul_pd(a, b); }
  [[gnu::always_inline]] static t fma(t a, t b, t c) { return _mm256_fmadd_pd(a, b, c); }
};
template <>
struct vec<2> {
  using t = __m128d;
  [[gnu::always_inline]] static t load(const double* p) { return _mm_loadu_pd(p); }
  [[gnu::always_inline]] static void store(double* p, t v) { _mm_storeu_pd(p, v); }
  [[gnu::always_inline]] static t bcast(const double* p) { return _mm_loaddup_pd(p); }
  [[gnu::always_inline]] static t zero() { return _mm_setzero_pd(); }
  [[gnu::always_inline]] static t add(t a, t b) { return _mm_add_pd(a, b); }
  [[gnu::always_inline]] static t mul(t a, t b) { return _mm_mul_pd(a, b); }
  [[gnu::always_inline]] static t fma(t a, t b, t c) { return _mm_fmadd_pd(a, b, c); }
};
template <>
struct vec<1> {
  using t = double;
  [[gnu::always_inline]] static t load(const double* p) { return *p; }
  [[gnu::always_inline]] static void store(double* p, t v) { *p = v; }
  [[gnu::always_inline]] static t bcast(const double* p) { return *p; }
  [[gnu::always_inline]] static t zero() { return 0.0; }
  [[gnu::always_inline]] static t add(t a, t b) { return a + b; }
  [[gnu::always_inline]] static t mul(t a, t b) { return a * b; }
  [[gnu::always_inline]] static t fma(t a, t b, t c) { return std::fma(a, b, c); }
};

// Register layout of an H x W tile: J lines (tile columns, or the single
// row) of S vectors of L lanes. Element (r, c) is lane (r % 4) of vector
// r / 4 of line c, or lane c of the one line of a 1-row tile.
template <int H, int W>
struct layout {
  static constexpr bool row = H == 1;
  static constexpr int L = row ? W : (H >= 4 ? 4 : H);
  static constexpr int S = row ? 1 : (H >= 4 ? H / 4 : 1);
  static constexpr int J = row ? 1 : W;
  using V = vec<L>;
  using t = typename V::t;
};

template <int H, int W>
using tile_regs = typename layout<H, W>::t[layout<H, W>::J][layout<H, W>::S];

// The tile through memory: column-major, element (r, c) at m[r + c * H].
template <int H, int W>
[[gnu::always_inline]] inline void to_mem(const tile_regs<H, W>& acc, double* m) {
  using Lay = layout<H, W>;
  unroll<Lay::J>([&](auto j) ZMT_INLINE {
    unroll<Lay::S>([&](auto s) ZMT_INLINE { Lay::V::store(m + j * H + 4 * s, acc[j][s]); });
  });
}
template <int H, int W>
[[gnu::always_inline]] inline void from_mem(tile_regs<H, W>& acc, const double* m) {
  using Lay = layout<H, W>;
  unroll<Lay::J>([&](auto j) ZMT_INLINE {
    unroll<Lay::S>([&](auto s) ZMT_INLINE { acc[j][s] = Lay::V::load(m + j * H + 4 * s); });
  });
}
template <int H, int W>
[[gnu::always_inline]] inline void set_zero(tile_regs<H, W>& acc) {
  using Lay = layout<H, W>;
  unroll<Lay::J>([&](auto j) ZMT_INLINE { unroll<Lay::S>([&](auto s) ZMT_INLINE { acc[j][s] = Lay::V::zero(); }); });
}

// One depth step: a at the strip's H values, b at the block's W values.
template <int H, int W>
[[gnu::always_inline]] inline void fma_step(tile_regs<H, W>& acc, const double* a,
                                            const double* b) {
  using Lay = layout<H, W>;
  using V = typename Lay::V;
  if constexpr (Lay::row) {
    acc[0][0] = V::fma(V::bcast(a), V::load(b), acc[0][0]);
  } else {
    typename V::t va[Lay::S];
    unroll<Lay::S>([&](auto s) ZMT_INLINE { va[s] = V::load(a + 4 * s); });
    unroll<W>([&](auto j) ZMT_INLINE {
      const typename V::t bj = V::bcast(b + j);
      unroll<Lay::S>([&](auto s) ZMT_INLINE { acc[j][s] = V::fma(va[s], bj, acc[j][s]); });
    });
  }
}

template <int H, int W>
[[gnu::always_inline]] inline void add_into(tile_regs<H, W>& x, const tile_regs<H, W>& y) {
  using Lay = layout<H, W>;
  unroll<Lay::J>([&](auto j) ZMT_INLINE {
    unroll<Lay::S>([&](auto s) ZMT_INLINE { x[j][s] = Lay::V::add(x[j][s], y[j][s]); });
  });
}

// Prefetches of one 4-step iteration (a, b at its first step): the A strip
// 704 bytes on, one line per 64 bytes the iteration uses, for the tall
// tiles; the B block 640 (and 704) bytes on.
template <int H, int W>
[[gnu::always_inline]] inline void prefetch_iteration(const double* a, const double* b) {
  const char* pa = reinterpret_cast<const char*>(a);
  const char* pb = reinterpret_cast<const char*>(b);
  if constexpr (H >= 2 && (W == 4 || (H == 12 && W == 2) || (H == 2 && W == 2))) {
    constexpr int lines = (4 * H * 8 + 63) / 64;
    unroll<lines>([&](auto l) ZMT_INLINE { _mm_prefetch(pa + 704 + 64 * l, _MM_HINT_T0); });
  }
  _mm_prefetch(pb + 640, _MM_HINT_T0);
  if constexpr (W == 4) _mm_prefetch(pb + 704, _MM_HINT_T0);
}

// count steps from a (strip) and b (block) into acc with C chains.
template <int H, int W, int C>
[[gnu::always_inline]] inline void product(tile_regs<H, W>& acc, const double* a,
                                           const double* b, idx count) {
  static_assert(C == 1 || C == 2 || C == 4, "one, two or four chains");
  const idx q = count / 4;
  if constexpr (C == 1) {
    for (idx i = 0; i < q; ++i) {
      prefetch_iteration<H, W>(a, b);
      unroll<4>([&](auto u) ZMT_INLINE { fma_step<H, W>(acc, a + u * H, b + u * W); });
      a += 4 * H;
      b += 4 * W;
    }
  } else {
    if (q > 0) {
      tile_regs<H, W> ch[C - 1];
      unroll<C - 1>([&](auto x) ZMT_INLINE { set_zero<H, W>(ch[x]); });
      for (idx i = 0; i < q; ++i) {
        prefetch_iteration<H, W>(a, b);
        unroll<4>([&](auto u) ZMT_INLINE {
          constexpr int r = u % C;
          if constexpr (r == 0)
            fma_step<H, W>(acc, a + u * H, b + u * W);
          else
            fma_step<H, W>(ch[r - 1], a + u * H, b + u * W);
        });
        a += 4 * H;
        b += 4 * W;
      }
      if constexpr (C == 2) {
        add_into<H, W>(acc, ch[0]);
      } else {
        add_into<H, W>(acc, ch[0]);
        add_into<H, W>(ch[1], ch[2]);
        add_into<H, W>(acc, ch[1]);
      }
    }
  }
  for (idx r = count - 4 * q; r > 0; --r) {
    fma_step<H, W>(acc, a, b);
    a += H;
    b += W;
  }
}

}  // namespace
}  // namespace trxm
}  // namespace ZMT_KSET_NS
