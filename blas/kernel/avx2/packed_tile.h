// The register tiles of the avx2 set's packed GEMM kernels: one H x W tile
// of C (H = 12, 8, 4, 2, 1 rows of a packed A strip, W = 4, 2, 1 columns of
// a packed B block) summed over the whole depth k in registers, then added
// into C (or stored, Beta0).
//
// Vectors: rows in 4-double vectors (H >= 4) or one 2-double vector (H = 2)
// times each B value broadcast; the one-row tiles turn round and keep the W
// columns in the lanes of one vector times the broadcast A value.
//
// Each element's sum is fixed by its tile kind's scheme, Build::chains(H, W):
// the k / 4 unrolled iterations of four steps feed one chain, or two (even
// and odd steps) or four (step mod 4) partial sums, each from +0 in
// ascending depth with fused multiply-adds, combined as even + odd or
// (s0 + s1) + (s2 + s3); the last k mod 4 steps go on into that sum. Then
// one rounded addition to C, or a plain store.
//
// Nothing is read outside the two panels' k steps of the tile; only
// prefetches reach further (Build: the prefetch plan).
//
// Internal linkage in the set's namespace: every source that includes this
// gets its own copies.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "blas/kernel/avx2/packed_tile_loops.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace packed {
namespace {

// Accumulation schemes by tile kind: rows h = 12, 8, 4, 2, 1, columns
// w = 4, 2, 1; 1, 2 or 4 partial sums over the unrolled steps (0 where a
// build has no such tile).
struct chain_table {
  int by_kind[5][3];
  constexpr int operator()(int h, int w) const {
    return by_kind[h == 12 ? 0 : h == 8 ? 1 : h == 4 ? 2 : h == 2 ? 3 : 4]
                  [w == 4 ? 0 : w == 2 ? 1 : 2];
  }
};

// 4-double or 2-double vectors (chosen without passing the vector types
// as template arguments, which would drop their attributes).
template <bool Wide>
struct vec_of {
  using type = __m256d;
};
template <>
struct vec_of<false> {
  using type = __m128d;
};

template <int H, int W>
struct kind {
  static constexpr bool turned = H == 1;         // columns in the lanes
  static constexpr int groups = turned ? 1 : W;  // vector groups (tile columns)
  static constexpr int vecs = H >= 4 ? H / 4 : 1;
  using vec = typename vec_of<H >= 4 || (turned && W == 4)>::type;
};

[[gnu::always_inline]] inline __m256d vzero(__m256d) { return _mm256_setzero_pd(); }
[[gnu::always_inline]] inline __m128d vzero(__m128d) { return _mm_setzero_pd(); }
[[gnu::always_inline]] inline __m256d vadd(__m256d x, __m256d y) { return _mm256_add_pd(x, y); }
[[gnu::always_inline]] inline __m128d vadd(__m128d x, __m128d y) { return _mm_add_pd(x, y); }

[[gnu::always_inline]] inline void prefetch_t0(const void* p, int off) {
  _mm_prefetch(static_cast<const char*>(p) + off, _MM_HINT_T0);
}

// One k step: a holds the step's H values of A, b its W values of B.
template <int H, int W>
[[gnu::always_inline]] inline void fma_step(
    typename kind<H, W>::vec (&acc)[kind<H, W>::groups][kind<H, W>::vecs], const double* a,
    const double* b) {
  using K = kind<H, W>;
  if constexpr (H >= 4) {
    __m256d va[K::vecs];
#pragma GCC unroll 3
    for (int s = 0; s < K::vecs; ++s) va[s] = _mm256_loadu_pd(a + 4 * s);
#pragma GCC unroll 4
    for (int j = 0; j < W; ++j) {
      const __m256d bj = _mm256_broadcast_sd(b + j);
#pragma GCC unroll 3
      for (int s = 0; s < K::vecs; ++s) acc[j][s] = _mm256_fmadd_pd(va[s], bj, acc[j][s]);
    }
  } else if constexpr (H == 2) {
    const __m128d va = _mm_loadu_pd(a);
#pragma GCC unroll 4
    for (int j = 0; j < W; ++j) acc[j][0] = _mm_fmadd_pd(va, _mm_loaddup_pd(b + j), acc[j][0]);
  } else if constexpr (W == 4) {
    acc[0][0] = _mm256_fmadd_pd(_mm256_broadcast_sd(a), _mm256_loadu_pd(b), acc[0][0]);
  } else if constexpr (W == 2) {
    acc[0][0] = _mm_fmadd_pd(_mm_loaddup_pd(a), _mm_loadu_pd(b), acc[0][0]);
  } else {
    acc[0][0] = _mm_fmadd_sd(_mm_load_sd(a), _mm_load_sd(b), acc[0][0]);
  }
}

// C update, column by column: the H elements of a column together, or in
// the one-row tiles each element by itself.
template <int H, int W, bool Beta0, class Idx>
[[gnu::always_inline]] inline void write_back(
    const typename kind<H, W>::vec (&acc)[kind<H, W>::groups][kind<H, W>::vecs], double* c,
    Idx ldc) {
  using K = kind<H, W>;
  if constexpr (H >= 4) {
#pragma GCC unroll 4
    for (int j = 0; j < W; ++j)
#pragma GCC unroll 3
      for (int s = 0; s < K::vecs; ++s) {
        double* p = c + j * ldc + 4 * s;
        __m256d v = acc[j][s];
        if constexpr (!Beta0) v = _mm256_add_pd(_mm256_loadu_pd(p), v);
        _mm256_storeu_pd(p, v);
      }
  } else if constexpr (H == 2) {
#pragma GCC unroll 4
    for (int j = 0; j < W; ++j) {
      double* p = c + j * ldc;
      __m128d v = acc[j][0];
      if constexpr (!Beta0) v = _mm_add_pd(_mm_loadu_pd(p), v);
      _mm_storeu_pd(p, v);
    }
  } else {
    __m128d lane[4];
    if constexpr (W == 4) {
      lane[0] = _mm256_castpd256_pd128(acc[0][0]);
      lane[2] = _mm256_extractf128_pd(acc[0][0], 1);
      lane[1] = _mm_unpackhi_pd(lane[0], lane[0]);
      lane[3] = _mm_unpackhi_pd(lane[2], lane[2]);
    } else {
      lane[0] = acc[0][0];
      lane[1] = _mm_unpackhi_pd(lane[0], lane[0]);
    }
#pragma GCC unroll 4
    for (int j = 0; j < W; ++j) {
      double* p = c + j * ldc;
      __m128d v = lane[j];
      if constexpr (!Beta0) v = _mm_add_sd(_mm_load_sd(p), v);
      _mm_store_sd(p, v);
    }
  }
}

// Lines of C prefetched per tile column at the tile's start (byte offsets
// from the column's first element of the tile).
struct c_lines {
  int count, off[2];
};
constexpr c_lines c_start_lines(int h, int w) {
  if (h == 12) return w == 4 ? c_lines{1, {24, 0}} : c_lines{2, {24, 88}};
  if (h == 8 || (h == 4 && w == 1)) return {1, {56, 0}};
  if (h == 4) return {1, {24, 0}};
  if (w == 4) return {1, {h == 2 ? 8 : 0, 0}};
  return {0, {0, 0}};
}

template <int H, int W, class Idx>
[[gnu::always_inline]] inline void prefetch_c(const double* c, Idx ldc, c_lines lines) {
#pragma GCC unroll 4
  for (int j = 0; j < W; ++j)
#pragma GCC unroll 2
    for (int l = 0; l < 2; ++l)
      if (l < lines.count) prefetch_t0(c + j * ldc, lines.off[l]);
}

// The prefetch walk over the following strip (12-row strips on the 12x4
// tile, 8-row strips on the 8x4 tile): lines of 64 bytes into the outer
// cache levels.
[[gnu::always_inline]] inline void prefetch_next(std::uintptr_t& next, int lines) {
  for (int l = 0; l < lines; ++l) {
    _mm_prefetch(reinterpret_cast<const char*>(next), _MM_HINT_T2);
    next += 64;
  }
}

// One unrolled iteration: four steps, step u into partial sum u mod C,
// after the prefetches of A and B ahead of it.
template <class Build, int H, int W, int C>
[[gnu::always_inline]] inline void iteration(
    typename kind<H, W>::vec (&acc)[C][kind<H, W>::groups][kind<H, W>::vecs], const double* a,
    const double* b) {
  if constexpr (Build::prefetch_a(H, W)) {
#pragma GCC unroll 6
    for (int l = 0; l < H / 2; ++l) prefetch_t0(a, Build::a_ahead + 64 * l);
  }
  if constexpr (Build::b_nta) {
    _mm_prefetch(reinterpret_cast<const char*>(b) + Build::b_ahead, _MM_HINT_NTA);
    if constexpr (W == 4 && Build::b_ahead4 > 0)
      _mm_prefetch(reinterpret_cast<const char*>(b) + Build::b_ahead4, _MM_HINT_NTA);
  } else {
    prefetch_t0(b, Build::b_ahead);
    if constexpr (W == 4 && Build::b_ahead4 > 0) prefetch_t0(b, Build::b_ahead4);
  }
#pragma GCC unroll 4
  for (int u = 0; u < 4; ++u) fma_step<H, W>(acc[u % C], a + u * H, b + u * W);
}

// count unrolled iterations from a and b, moving both on: the full tile
// of a one-chain scheme in assembly, everything else here.
template <class Build, int H, int W, int C, class Idx>
[[gnu::always_inline]] inline void iterations(
    typename kind<H, W>::vec (&acc)[C][kind<H, W>::groups][kind<H, W>::vecs], Idx count,
    const double*& a, const double*& b) {
  if constexpr (H == Build::mr && W == Build::nr && C == 1) {
    full_iterations<Build>(acc[0], count, a, b);
  } else {
    for (; count > 0; --count, a += 4 * H, b += 4 * W) iteration<Build, H, W, C>(acc, a, b);
  }
}

// One H x W tile over the depth k. next: the strip's walk over the
// following strip, advanced here.
template <class Build, int H, int W, bool Beta0, class Idx>
void gemm_tile(Idx k, const double* a, const double* b, double* c, Idx ldc,
               std::uintptr_t& next) {
  using K = kind<H, W>;
  using vec = typename K::vec;
  constexpr int C = Build::chains(H, W);
  static_assert(C == 1 || C == 2 || C == 4, "a tile kind sums in 1, 2 or 4 chains");
  constexpr bool walk12 = H == 12 && W == 4, walk8 = H == 8 && W == 4;
  // The C prefetch split: that many iterations before the end.
  constexpr bool split = Build::split_all ? W == Build::nr : H == Build::mr && W == Build::nr;

  vec acc[C][K::groups][K::vecs];
#pragma GCC unroll 4
  for (int h = 0; h < C; ++h)
#pragma GCC unroll 4
    for (int j = 0; j < K::groups; ++j)
#pragma GCC unroll 3
      for (int s = 0; s < K::vecs; ++s) acc[h][j][s] = vzero(vec{});

  prefetch_c<H, W>(c, ldc, c_start_lines(H, W));
  if constexpr (walk12 || walk8) prefetch_next(next, 1);

  const Idx iters = k / 4;
  Idx rest = iters;
  if constexpr (split) {
    const Idx before = iters > Build::split ? iters - Build::split : 0;
    iterations<Build, H, W, C>(acc, before, a, b);
    rest -= before;
    prefetch_c<H, W>(c, ldc, H == 12 ? c_lines{2, {24, 88}} : c_start_lines(H, W));
    if constexpr (walk12) prefetch_next(next, 2);
  }
  iterations<Build, H, W, C>(acc, rest, a, b);
  if constexpr (walk8) prefetch_next(next, 1);

  if constexpr (C >= 2) {
#pragma GCC unroll 4
    for (int j = 0; j < K::groups; ++j)
#pragma GCC unroll 3
      for (int s = 0; s < K::vecs; ++s) {
        vec sum = vadd(acc[0][j][s], acc[1][j][s]);
        if constexpr (C == 4) sum = vadd(sum, vadd(acc[2][j][s], acc[3][j][s]));
        acc[0][j][s] = sum;
      }
  }
  for (Idx r = k - 4 * iters; r > 0; --r, a += H, b += W) fma_step<H, W>(acc[0], a, b);

  write_back<H, W, Beta0>(acc[0], c, ldc);
  if constexpr (walk12) prefetch_next(next, 3);
  if constexpr (walk8) prefetch_next(next, 2);
}

}  // namespace
}  // namespace packed
}  // namespace ZMT_KSET_NS
