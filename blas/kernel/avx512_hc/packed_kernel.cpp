// Packed GEMM micro-kernels of the avx512_hc set: C (+)= A*B on packed
// blocks (layout of pack_panels.cpp) on an 8 x 28 register tile: 28
// accumulators (one tile column each), the A values of four k steps in
// rotation, B only as broadcast memory operands, so the tile takes all 32
// vector registers and nothing goes to the stack. Every element of C is the
// fused chain acc = +0, acc = fma(A(i,l), B(l,j), acc) for l = 0..k-1, then
// one addition into C (kernel_0) or a plain store (kernel_0_b0).
//
// Row forms (8, 4, 2, 1 rows: A repeated across the lanes) and the
// write-back are the avx512 set's (packed_tile.h); the column forms (28,
// 16, 8, 4, 2, 1) are instantiations of one k loop; the walk over strips
// and blocks is shared with the other sets (packed_gemm_walk.h).
//
// k loop: groups of 8 steps, A loaded four steps ahead (the last group
// loads only the steps that exist), then up to 7 single steps. The groups
// are cut, counted from the end, into a closing part (10 - X groups), a part
// that also prefetches C ahead of the write-back (X groups) and a main part;
// X is 7, 4, 2, 1, 0, 0 by column form.
#include <cstdint>
#include <type_traits>
#include <utility>

#include "blas/kernel/avx512_hc/avx512_hc_kernels.h"
#include "blas/kernel/avx512_hc/tile_shape.h"
#include "blas/kernel/common/gemm/packed_gemm_walk.h"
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

// One k step: column by column, the step's A vector times the broadcast B
// value.
template <int W>
[[gnu::always_inline]] inline void fma_columns(__m512d (&acc)[W][1], __m512d va, const double* b) {
  each<W>([&](auto j) __attribute__((always_inline)) {
    acc[j][0] = _mm512_fmadd_pd(va, _mm512_set1_pd(b[j]), acc[j][0]);
  });
}

// One tile of H rows and W columns over the depth k. next: the walk's
// cursor over the following strip (prefetched to L2 from 896 bytes on).
template <int H, int W, bool Beta0>
void tile(zmt_int k, const double* a, const double* b, double* c, zmt_int ldc,
          std::uintptr_t& next) {
  __m512d acc[W][1];
  each<W>([&](auto j) __attribute__((always_inline)) { acc[j][0] = _mm512_setzero_pd(); });
  __m512d va[4][1] = {};
  each<4>([&](auto t) __attribute__((always_inline)) {
    if (t < k) load_a<H>(va[t], a + t * H);
  });

  constexpr int X = c_groups(W);
  const zmt_int q = k / 8, rem = k - 8 * q;
  const zmt_int closing = q < 10 - X ? q : 10 - X;
  const zmt_int pfc = q - closing < X ? q - closing : X;
  const zmt_int plain = q - closing - pfc;
  const double* cp = c;

  // kind 0: plain; 1: also prefetches C; 2: the last group, whose A
  // look-ahead stops at step k - 1.
  auto group = [&](auto kind) __attribute__((always_inline)) {
    constexpr int K = decltype(kind)::value;
    prefetch_b_group<W>(b);
    if constexpr (W == 28) {
#pragma GCC unroll 8
      for (int t = 0; t < H; ++t) pf0(a, 896 + 64 * t);
    }
    if constexpr (W >= 16) {
      pf2(next + 896);
      pf2(next + 960);
    }
    if constexpr (K == 1 && W == 28) {
      pf0(cp, 56);
      pf0(cp + ldc, 56);
      pf0(cp + 2 * ldc, 56);
      pf0(cp + 3 * ldc, 56);
      cp += 4 * ldc;
    } else if constexpr (K == 1 && W == 16) {
      pf0(cp, 56);
      pf0(cp + 2 * ldc, 56);
      pf0(cp + 3 * ldc, 56);
      cp += 2 * ldc;
    }
    each<8>([&](auto s) __attribute__((always_inline)) {
      fma_columns<W>(acc, va[s % 4][0], b + s * W);
      if (K != 2 || s + 4 < 8 + rem) load_a<H>(va[s % 4], a + (s + 4) * H);
    });
    a += 8 * H;
    b += 8 * W;
    next += 128;
  };
  using plain_t = std::integral_constant<int, 0>;
  using pfc_t = std::integral_constant<int, 1>;
  using last_t = std::integral_constant<int, 2>;
  for (zmt_int g = plain; g > 0; --g) group(plain_t{});
  for (zmt_int g = pfc; g > 0; --g) group(pfc_t{});
  if (closing > 0) {
    for (zmt_int g = closing - 1; g > 0; --g) group(plain_t{});
    group(last_t{});
  }

  // Single steps on slot 0, reloaded one step ahead.
  for (zmt_int u = 0; u < rem; ++u) {
    pf0(b, 3328);
    if constexpr (W >= 16) pf0(b, 3392);
    if constexpr (W == 28) {
      pf0(b, 3456);
      pf0(b, 3520);
    }
    pf0(a, 896);
    fma_columns<W>(acc, va[0][0], b);
    if (u + 1 < rem) load_a<H>(va[0], a + H);
    a += H;
    b += W;
  }
  write_back<H, W, Beta0>(acc, c, ldc);
}

struct hc_tiles {
  // The head of packed B at the start of every strip.
  [[gnu::always_inline]] static void strip_start(const double* b) {
#pragma GCC unroll 56
    for (int t = 0; t < 56; ++t) pf0(b, 64 * t);
  }
  template <int H, int W, bool Beta0, class Idx>
  [[gnu::always_inline]] static void tile(Idx k, const double* pa, const double* pb, double* c,
                                          Idx ldc, std::uintptr_t& next) {
    ZMT_KSET_NS::tile<H, W, Beta0>(k, pa, pb, c, ldc, next);
  }
};

template <bool Beta0>
void packed_gemm(const zmt_int* m, const zmt_int* n, const zmt_int* k, const double* a,
                 const double* b, double* c, zmt_int ldc) {
#pragma GCC unroll 28
  for (int t = 0; t < 28; ++t) pf0(b, 64 * t);
  packed_gemm_walk<hc_tiles, 8, 28, Beta0>(m, n, k, a, b, c, ldc);
  _mm256_zeroupper();
}

}  // namespace
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS;

extern "C" void ZMT_BLAS_KSET(dgemm_kernel_0)(const zmt_int* m, const zmt_int* n,
                                              const zmt_int* k, const double* /*alpha*/,
                                              const double* a, const double* b, double* c,
                                              zmt_int ldc) {
  packed_gemm<false>(m, n, k, a, b, c, ldc);
}

extern "C" void ZMT_BLAS_KSET(dgemm_kernel_0_b0)(const zmt_int* m, const zmt_int* n,
                                                 const zmt_int* k, const double* /*alpha*/,
                                                 const double* a, const double* b, double* c,
                                                 zmt_int ldc) {
  packed_gemm<true>(m, n, k, a, b, c, ldc);
}
