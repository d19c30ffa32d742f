// The avx512_hc set's update loop on its 8 x 28 register tile, shared by
// the packed GEMM micro-kernels (packed_kernel.cpp) and the packed
// triangular kernels (the AVX-512 triangular template at this tile, through
// tile_shape<8, 28>): count k steps of a packed A strip of H rows (8, 4, 2,
// 1: A repeated across the lanes, load_a) times a packed B block of W
// columns (28, 16, 8, 4, 2, 1), added into W accumulators in ascending k,
// one fused multiply-add per step and column with B as a broadcast memory
// operand. 28 accumulators and the A values of four k steps in rotation
// take all 32 vector registers, so nothing goes to the stack.
//
// Groups of 8 steps, A loaded four steps ahead (the last group's look-ahead
// stays inside the run: no read past it), then up to 7 single steps. The
// groups are cut, counted from the end, into a closing part (10 - X
// groups), a part that also prefetches C ahead of the write-back (X groups)
// and a main part; X is 7, 4, 2, 1, 0, 0 by column form. Each group
// prefetches B 3328 bytes on (per column form), A 896 bytes on (28
// columns), and two lines of the caller's second-level stream `next`, which
// advances 128 bytes a group (28 and 16 columns); each single step B 3328
// bytes on and A 896.
//
// Internal linkage in the set's namespace.
#pragma once

#include <cstdint>
#include <utility>

#include "blas/kernel/common/gemm/packed_tile.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace {

constexpr int c_groups(int w) { return w == 28 ? 7 : w == 16 ? 4 : w == 8 ? 2 : w == 4 ? 1 : 0; }

[[gnu::always_inline]] inline void pf0(const void* p, long off) {
  _mm_prefetch(static_cast<const char*>(p) + off, _MM_HINT_T0);
}
[[gnu::always_inline]] inline void pf2(std::uintptr_t p) {
  _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T2);
}

// Where step j of a group would start in a 28-column block, 3328 bytes on:
// the narrower blocks prefetch B at these places, thinned out.
constexpr long b_ahead(int j) { return 3328 + (224 * j + 63) / 64 * 64; }

template <int W>
[[gnu::always_inline]] inline void prefetch_b_group(const double* b) {
  if constexpr (W == 28) {
#pragma GCC unroll 28
    for (int t = 0; t < 28; ++t) pf0(b, 3328 + 64 * t);
  } else if constexpr (W == 16) {
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      pf0(b, b_ahead(j));
      pf0(b, b_ahead(j) + 64);
    }
  } else if constexpr (W == 8) {
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) pf0(b, b_ahead(j));
  } else {
    pf0(b, b_ahead(2));
    pf0(b, b_ahead(4));
    pf0(b, b_ahead(6));
  }
}

// f(0) ... f(N - 1) with compile-time indices: the accumulators and A
// vectors are indexed by constants from the start, so they stay registers
// (loops unrolled by pragma are unrolled too late for that).
template <class F, int... I>
[[gnu::always_inline]] inline void each_of(F&& f, std::integer_sequence<int, I...>) {
  (f(std::integral_constant<int, I>{}), ...);
}
template <int N, class F>
[[gnu::always_inline]] inline void each(F&& f) {
  each_of(f, std::make_integer_sequence<int, N>{});
}

// acc + va * (b broadcast), the accumulator its own destination. Written
// as one instruction because g++ 12, free to pick the 132 or 213 form,
// writes a step's last product into the A register it frees; the
// accumulators then wander round the register file from group to group and
// the loop closes the rotation through the stack.
[[gnu::always_inline]] inline void fma_bcst(__m512d& acc, __m512d va, const double* b) {
  asm("vfmadd231pd %[b]%{1to8%}, %[va], %[acc]" : [acc] "+v"(acc) : [va] "v"(va), [b] "m"(*b));
}

// One k step: column by column, the step's A vector times the broadcast B
// value (an embedded-broadcast operand).
template <int W>
[[gnu::always_inline]] inline void fma_columns(__m512d (&acc)[W][1], __m512d va, const double* b) {
  each<W>([&](auto j) __attribute__((always_inline)) { fma_bcst(acc[j][0], va, b + j); });
}

// One group of 8 steps from a and b: A of step s (in slot s % 4), reloaded
// with step s + 4 right after use; steps 8-11 come from an, which is a + 8·H
// except in the last group of the run, where it points back into the group
// (values nobody uses): no read leaves the strip, and the last group is the
// same code as the others.
template <int H, int W>
[[gnu::always_inline]] inline void group8(__m512d (&acc)[W][1], __m512d (&va)[4], const double* a,
                                          const double* an, const double* b) {
  each<8>([&](auto s) __attribute__((always_inline)) {
    fma_columns<W>(acc, va[s % 4], b + s * W);
    __m512d v[1];
    load_a<H>(v, s < 4 ? a + (s + 4) * H : an + (s - 4) * H);
    va[s % 4] = v[0];
  });
}

// The prefetches at the head of a group: B ahead, A ahead (28 columns), the
// following strip (28 and 16 columns).
template <int H, int W>
[[gnu::always_inline]] inline void update_prefetch(const double* a, const double* b,
                                                  std::uintptr_t next) {
  prefetch_b_group<W>(b);
  if constexpr (W == 28) {
#pragma GCC unroll 8
    for (int t = 0; t < H; ++t) pf0(a, 896 + 64 * t);
  }
  if constexpr (W >= 16) {
    pf2(next + 896);
    pf2(next + 960);
  }
}

// C ahead of the write-back, in the groups of the C-prefetch part: four
// columns a group in the 28-column form, three (of two) in the 16-column
// one. The pointer walks column by column, so only the column stride takes
// a register.
template <int W>
[[gnu::always_inline]] inline const double* update_prefetch_c(const double* cp, zmt_int ldc) {
  if constexpr (W == 28) {
    pf0(cp, 56);
    cp += ldc;
    pf0(cp, 56);
    cp += ldc;
    pf0(cp, 56);
    cp += ldc;
    pf0(cp, 56);
    return cp + ldc;
  } else if constexpr (W == 16) {
    pf0(cp, 56);
    cp += 2 * ldc;
    pf0(cp, 56);
    pf0(cp + ldc, 56);
    return cp;
  } else {
    return cp;
  }
}

// The h values of a column of C as an 8-lane vector (4, 2, 1 rows
// repeated across the lanes, as load_a leaves A), and the h lanes stored
// back. AVX-512F forms on the full vector, which take any of the 32
// registers: the 256- and 128-bit forms without AVX-512VL reach only the
// first 16, and pulling 28 accumulators into those spills.
template <int H>
[[gnu::always_inline]] inline __m512d load_c(const double* cj) {
  if constexpr (H == 8) {
    return _mm512_loadu_pd(cj);
  } else if constexpr (H == 4) {
    return _mm512_broadcast_f64x4(_mm256_loadu_pd(cj));
  } else if constexpr (H == 2) {
    return _mm512_castps_pd(_mm512_broadcast_f32x4(_mm_castpd_ps(_mm_loadu_pd(cj))));
  } else {
    return _mm512_broadcastsd_pd(_mm_load_sd(cj));
  }
}
template <int H>
[[gnu::always_inline]] inline void store_part(__m512d v, double* cj) {
  if constexpr (H == 8) {
    _mm512_storeu_pd(cj, v);
  } else if constexpr (H == 4) {
    asm("vextractf64x4 $0, %1, %0" : "=m"(*reinterpret_cast<double(*)[4]>(cj)) : "v"(v));
  } else if constexpr (H == 2) {
    asm("vextractf32x4 $0, %1, %0" : "=m"(*reinterpret_cast<double(*)[2]>(cj)) : "v"(v));
  } else {
    asm("vmovsd %x1, %0" : "=m"(*cj) : "v"(v));
  }
}

// Write-back, column by column: h values of C loaded, the accumulator
// added, h values stored (beta zero: the accumulator stored).
template <int H, int W, bool Beta0>
[[gnu::always_inline]] inline void store_tile(const __m512d (&acc)[W][1], double* c, zmt_int ldc) {
  each<W>([&](auto j) __attribute__((always_inline)) {
    double* cj = c + j * ldc;
    __m512d v = acc[j][0];
    if constexpr (!Beta0) v = _mm512_add_pd(load_c<H>(cj), v);
    store_part<H>(v, cj);
  });
}

// count k steps of the strip at a and the block at b added into acc as it
// stands; c is the tile's C block (prefetched in the C part), next the
// second-level stream. Plain loops over straight-line groups: the 28
// accumulators and 4 A vectors take all 32 registers, and any join the
// compiler cannot see through (a conditional load inside a group, a lambda
// shared by loops with different prefetches) costs spills.
template <int H, int W>
[[gnu::always_inline]] inline void update_steps(__m512d (&acc)[W][1], zmt_int k, const double* a,
                                          const double* b, const double* c, zmt_int ldc,
                                          std::uintptr_t& next) {
  constexpr int X = c_groups(W);
  const zmt_int q = k / 8, rem = k - 8 * q;
  if (q > 0) {
    const zmt_int closing = q < 10 - X ? q : 10 - X;
    const zmt_int pfc = q - closing < X ? q - closing : X;
    const zmt_int plain = q - closing - pfc;
    __m512d va[4];
    each<4>([&](auto t) __attribute__((always_inline)) {
      __m512d v[1];
      load_a<H>(v, a + t * H);
      va[t] = v[0];
    });
    // All groups in one loop, the C prefetches a branch on the group index
    // and the last group's look-ahead a pointer choice: parts of their own,
    // as separate loops or a peeled last group, meet in joins that g++ 12
    // answers with register shuffles and spills.
    const double* cp = c;
    for (zmt_int g = 0; g < q; ++g) {
      update_prefetch<H, W>(a, b, next);
      if (static_cast<std::uint64_t>(g - plain) < static_cast<std::uint64_t>(pfc))
        cp = update_prefetch_c<W>(cp, ldc);
      const double* an = g + 1 < q ? a + 8 * H : a;
      group8<H, W>(acc, va, a, an, b);
      a += 8 * H;
      b += 8 * W;
      next += 128;
    }
  }

  // Single steps, each loading its own A.
  for (zmt_int u = rem; u > 0; --u) {
    pf0(b, 3328);
    if constexpr (W >= 16) pf0(b, 3392);
    if constexpr (W == 28) {
      pf0(b, 3456);
      pf0(b, 3520);
    }
    pf0(a, 896);
    __m512d v[1];
    load_a<H>(v, a);
    fma_columns<W>(acc, v[0], b);
    a += H;
    b += W;
  }
}

// The update of one triangular tile in a function of its own, the
// accumulators through memory on the way in (unless FromZero) and out
// (unless Store, which adds nothing and stores them over C): inlined into
// a tile that goes on to a solve, the register allocator lets the
// accumulators wander round the register file from group to group and
// closes the rotation through the stack; on its own, the loop is the GEMM
// tile's.
template <int H, int W, bool FromZero, bool Store>
__attribute__((noinline)) void update_tile(__m512d (&acc)[W][1], zmt_int count, const double* a,
                                           const double* b, double* c, zmt_int ldc,
                                           std::uintptr_t& next) {
  __m512d r[W][1];
  each<W>([&](auto j) __attribute__((always_inline)) {
    if constexpr (FromZero)
      asm volatile("vpxord %0, %0, %0" : "=v"(r[j][0]));
    else
      r[j][0] = acc[j][0];
  });
  update_steps<H, W>(r, count, a, b, c, ldc, next);
  if constexpr (Store)
    store_tile<H, W, true>(r, c, ldc);
  else
    each<W>([&](auto j) __attribute__((always_inline)) { acc[j][0] = r[j][0]; });
}

// The head of a packed B panel (56 lines), at the start of a row strip.
[[gnu::always_inline]] inline void prefetch_b_head(const double* b) {
#pragma GCC unroll 56
  for (int t = 0; t < 56; ++t) pf0(b, 64 * t);
}

}  // namespace
}  // namespace ZMT_KSET_NS
