// Panel packers of the packed micro-kernels, one template for every set and
// width: copy a block of a column-major source into the packed layout,
// times alpha. Both source orientations:
//   down:  op(S)(p, j) = S[j + p*ld]   (a k step is a contiguous run)
//   right: op(S)(p, j) = S[p + j*ld]   (transposed in registers)
// Layout: full panels of W, then one panel of 16, 8, 4, 2, 1 (each below W)
// for every bit of the rest; inside a panel of width w, element (p, j) sits
// at p*w + (j - j0). k steps go in groups of 8, then 4, 2 and 1. Nothing
// outside the k x n block is read or written. By default no alignment is
// assumed; a set may ask for aligned stores (Form::align 4: the block starts
// on 32 bytes, 2: on 16 bytes, so that 4-wide rows are stored as 128-bit
// halves), which every panel of width 2 and more keeps, and for the scaling
// variant whatever alpha is (Form::always_scale).
//
// V is the longest vector: 8 doubles (AVX-512 sets) or 4 (the rest). With
// V = 4 the code needs AVX only: 4-double loads and stores, pair
// interleaves, 128-bit lane permutes, multiplies and sign XORs.
//
// Everything lives in the per-set namespace: each set compiles its own copy.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <type_traits>

#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace {

// How the packers store: Align 0 unaligned, 2 rows of 2 and 4 doubles as
// aligned 128-bit halves, 4 rows of 4 as aligned 256-bit vectors.
template <int Align>
struct panel_stores {
  static void st4(double* d, __m256d v) {
    if constexpr (Align >= 4) {
      _mm256_store_pd(d, v);
    } else if constexpr (Align == 2) {
      _mm_store_pd(d, _mm256_castpd256_pd128(v));
      _mm_store_pd(d + 2, _mm256_extractf128_pd(v, 1));
    } else {
      _mm256_storeu_pd(d, v);
    }
  }
  static void st2(double* d, __m128d v) {
    if constexpr (Align >= 2)
      _mm_store_pd(d, v);
    else
      _mm_storeu_pd(d, v);
  }
};

// The packers' forms: which stores, and whether alpha 1 and -1 are
// multiplied like any other value.
struct default_form {
  static constexpr int align = 0;
  static constexpr bool always_scale = false;
};

// The alpha variants, each a separate instantiation of the whole loop nest.
// Scalars travel in the low lane of an SSE register so that a copy keeps
// signalling NaNs in the 32-bit build too (no x87 load).
template <class S>
struct copy_op : S {
#ifdef __AVX512F__
  __m512d operator()(__m512d x) const { return x; }
#endif
  __m256d operator()(__m256d x) const { return x; }
  __m128d operator()(__m128d x) const { return x; }
};

template <class S>
struct neg_op : S {
#ifdef __AVX512F__
#ifdef __AVX512DQ__
  __m512d operator()(__m512d x) const { return _mm512_xor_pd(x, _mm512_set1_pd(-0.0)); }
#else
  // The integer form: the many-core set has AVX-512F only.
  __m512d operator()(__m512d x) const {
    return _mm512_castsi512_pd(
        _mm512_xor_si512(_mm512_castpd_si512(x), _mm512_castpd_si512(_mm512_set1_pd(-0.0))));
  }
#endif
#endif
  __m256d operator()(__m256d x) const { return _mm256_xor_pd(x, _mm256_set1_pd(-0.0)); }
  __m128d operator()(__m128d x) const { return _mm_xor_pd(x, _mm_set1_pd(-0.0)); }
};

template <class S>
struct scale_op : S {
#ifdef __AVX512F__
  __m512d a8;
#endif
  __m256d a4;
  __m128d a2;
#ifdef __AVX512F__
  explicit scale_op(double a) : a8(_mm512_set1_pd(a)), a4(_mm256_set1_pd(a)), a2(_mm_set1_pd(a)) {}
  __m512d operator()(__m512d x) const { return _mm512_mul_pd(a8, x); }
#else
  // The 4-wide factor from the 2-wide one: a broadcast from a register
  // would need AVX2.
  explicit scale_op(double a) : a2(_mm_set1_pd(a)) { a4 = _mm256_set_m128d(a2, a2); }
#endif
  __m256d operator()(__m256d x) const { return _mm256_mul_pd(a4, x); }
  __m128d operator()(__m128d x) const { return _mm_mul_pd(a2, x); }
};

// 128-bit quarter Q of a vector (the AVX-512F form where DQ is missing).
// Declared for every set: the 8-wide transposes name it in branches that
// only the AVX-512 sets instantiate.
template <int Q>
inline __m128d quarter(__m512d x) {
#ifdef __AVX512DQ__
  return _mm512_extractf64x2_pd(x, Q);
#else
  return _mm_castps_pd(_mm512_extractf32x4_ps(_mm512_castpd_ps(x), Q));
#endif
}

// N contiguous doubles, vectors of at most V elements; Free: d may lie
// anywhere (the run of a one-wide panel), so the stores are unaligned.
template <int N, int V, bool Free = false, class Op>
inline void move_run(const double* s, double* d, const Op& op) {
  using St = std::conditional_t<Free, panel_stores<0>, Op>;
  if constexpr (N >= 8 && V >= 8) {
    _mm512_storeu_pd(d, op(_mm512_loadu_pd(s)));
    move_run<N - 8, V, Free>(s + 8, d + 8, op);
  } else if constexpr (N >= 4) {
    St::st4(d, op(_mm256_loadu_pd(s)));
    move_run<N - 4, V, Free>(s + 4, d + 4, op);
  } else if constexpr (N >= 2) {
    St::st2(d, op(_mm_loadu_pd(s)));
    move_run<N - 2, V, Free>(s + 2, d + 2, op);
  } else if constexpr (N == 1) {
    _mm_store_sd(d, op(_mm_load_sd(s)));
  }
}

// G k steps of 4 extent indices (source columns ld apart, k contiguous) into
// G rows of 4 at stride w.
template <int G, int V, class Idx, class Op>
inline void transpose4(const double* s, Idx ld, double* d, Idx w, const Op& op) {
  if constexpr (G == 8 && V >= 8) {
    const __m512d r0 = op(_mm512_loadu_pd(s)), r1 = op(_mm512_loadu_pd(s + ld));
    const __m512d r2 = op(_mm512_loadu_pd(s + 2 * ld)), r3 = op(_mm512_loadu_pd(s + 3 * ld));
    // Pairs: 128-bit lanes hold steps 0, 2, 4, 6 (lo) and 1, 3, 5, 7 (hi).
    const __m512d lo01 = _mm512_unpacklo_pd(r0, r1), hi01 = _mm512_unpackhi_pd(r0, r1);
    const __m512d lo23 = _mm512_unpacklo_pd(r2, r3), hi23 = _mm512_unpackhi_pd(r2, r3);
    // Lanes {0, 2} and {1, 3} of both pairs, then each half brought together.
    constexpr int even = _MM_SHUFFLE(2, 0, 2, 0), odd = _MM_SHUFFLE(3, 1, 3, 1);
    constexpr int join = _MM_SHUFFLE(3, 1, 2, 0);
    const __m512d s0 = _mm512_shuffle_f64x2(lo01, lo23, even);  // steps 0, 4
    const __m512d s1 = _mm512_shuffle_f64x2(hi01, hi23, even);  // steps 1, 5
    const __m512d s2 = _mm512_shuffle_f64x2(lo01, lo23, odd);   // steps 2, 6
    const __m512d s3 = _mm512_shuffle_f64x2(hi01, hi23, odd);   // steps 3, 7
    const __m512d x[4] = {_mm512_shuffle_f64x2(s0, s0, join), _mm512_shuffle_f64x2(s1, s1, join),
                          _mm512_shuffle_f64x2(s2, s2, join), _mm512_shuffle_f64x2(s3, s3, join)};
    for (int p = 0; p < 4; ++p) {
      _mm256_storeu_pd(d + p * w, _mm512_castpd512_pd256(x[p]));
      _mm256_storeu_pd(d + (p + 4) * w, _mm512_extractf64x4_pd(x[p], 1));
    }
  } else if constexpr (G == 8) {
    transpose4<4, V>(s, ld, d, w, op);
    transpose4<4, V>(s + 4, ld, d + 4 * w, w, op);
  } else if constexpr (G == 4) {
    const __m256d r0 = op(_mm256_loadu_pd(s)), r1 = op(_mm256_loadu_pd(s + ld));
    const __m256d r2 = op(_mm256_loadu_pd(s + 2 * ld)), r3 = op(_mm256_loadu_pd(s + 3 * ld));
    const __m256d lo01 = _mm256_unpacklo_pd(r0, r1), hi01 = _mm256_unpackhi_pd(r0, r1);
    const __m256d lo23 = _mm256_unpacklo_pd(r2, r3), hi23 = _mm256_unpackhi_pd(r2, r3);
    op.st4(d, _mm256_permute2f128_pd(lo01, lo23, 0x20));
    op.st4(d + w, _mm256_permute2f128_pd(hi01, hi23, 0x20));
    op.st4(d + 2 * w, _mm256_permute2f128_pd(lo01, lo23, 0x31));
    op.st4(d + 3 * w, _mm256_permute2f128_pd(hi01, hi23, 0x31));
  } else if constexpr (G == 2) {
    const __m128d r0 = op(_mm_loadu_pd(s)), r1 = op(_mm_loadu_pd(s + ld));
    const __m128d r2 = op(_mm_loadu_pd(s + 2 * ld)), r3 = op(_mm_loadu_pd(s + 3 * ld));
    op.st2(d, _mm_unpacklo_pd(r0, r1));
    op.st2(d + 2, _mm_unpacklo_pd(r2, r3));
    op.st2(d + w, _mm_unpackhi_pd(r0, r1));
    op.st2(d + w + 2, _mm_unpackhi_pd(r2, r3));
  } else {
    op.st2(d, op(_mm_loadh_pd(_mm_load_sd(s), s + ld)));
    op.st2(d + 2, op(_mm_loadh_pd(_mm_load_sd(s + 2 * ld), s + 3 * ld)));
  }
}

// The same for 2 extent indices.
template <int G, int V, class Idx, class Op>
inline void transpose2(const double* s, Idx ld, double* d, Idx w, const Op& op) {
  if constexpr (G == 8 && V >= 8) {
    const __m512d r0 = op(_mm512_loadu_pd(s)), r1 = op(_mm512_loadu_pd(s + ld));
    const __m512d lo = _mm512_unpacklo_pd(r0, r1), hi = _mm512_unpackhi_pd(r0, r1);
    _mm_storeu_pd(d, _mm512_castpd512_pd128(lo));
    _mm_storeu_pd(d + w, _mm512_castpd512_pd128(hi));
    _mm_storeu_pd(d + 2 * w, quarter<1>(lo));
    _mm_storeu_pd(d + 3 * w, quarter<1>(hi));
    _mm_storeu_pd(d + 4 * w, quarter<2>(lo));
    _mm_storeu_pd(d + 5 * w, quarter<2>(hi));
    _mm_storeu_pd(d + 6 * w, quarter<3>(lo));
    _mm_storeu_pd(d + 7 * w, quarter<3>(hi));
  } else if constexpr (G == 8) {
    transpose2<4, V>(s, ld, d, w, op);
    transpose2<4, V>(s + 4, ld, d + 4 * w, w, op);
  } else if constexpr (G == 4) {
    const __m256d r0 = op(_mm256_loadu_pd(s)), r1 = op(_mm256_loadu_pd(s + ld));
    const __m256d lo = _mm256_unpacklo_pd(r0, r1), hi = _mm256_unpackhi_pd(r0, r1);
    op.st2(d, _mm256_castpd256_pd128(lo));
    op.st2(d + w, _mm256_castpd256_pd128(hi));
    op.st2(d + 2 * w, _mm256_extractf128_pd(lo, 1));
    op.st2(d + 3 * w, _mm256_extractf128_pd(hi, 1));
  } else if constexpr (G == 2) {
    const __m128d r0 = op(_mm_loadu_pd(s)), r1 = op(_mm_loadu_pd(s + ld));
    op.st2(d, _mm_unpacklo_pd(r0, r1));
    op.st2(d + w, _mm_unpackhi_pd(r0, r1));
  } else {
    op.st2(d, op(_mm_loadh_pd(_mm_load_sd(s), s + ld)));
  }
}

// G k steps of one panel of width w; s and d point at the group's first step.
template <int G, int w, int V, bool Right, class Idx, class Op>
inline void pack_steps(const double* s, Idx ld, double* d, const Op& op) {
  if constexpr (!Right) {
    for (int g = 0; g < G; ++g) {
      // The same steps of the next panel's rows, into L2 for the call after
      // this one: a strip at a time, every step of a panel is a new stream
      // the hardware prefetcher does not follow. Past the block it only
      // touches (never faults on) memory.
      const char* next = reinterpret_cast<const char*>(s + g * ld + w);
      for (int l = 0; l < w * 8 + 63; l += 64) _mm_prefetch(next + l, _MM_HINT_T1);
      move_run<w, V>(s + g * ld, d + g * w, op);
    }
  } else if constexpr (w == 1) {
    move_run<G, V, true>(s, d, op);  // the k values of one index are contiguous
  } else {
    static_assert(w % 2 == 0, "odd panel widths other than 1 do not occur");
    for (int c = 0; c + 4 <= w; c += 4) transpose4<G, V>(s + c * ld, ld, d + c, Idx(w), op);
    if constexpr (w % 4 == 2) transpose2<G, V>(s + (w - 2) * ld, ld, d + (w - 2), Idx(w), op);
  }
}

// Software prefetch of the group of 8 k steps that follows: its source into
// the first-level cache, its place in the panel into the second-level one.
// Prefetches never fault, so the last group reaches past the block freely.
template <int w, bool Right, class Idx>
inline void prefetch_group(const double* s, Idx ld, const double* d) {
  if constexpr (Right) {
    for (int c = 0; c < w; ++c) _mm_prefetch(reinterpret_cast<const char*>(s + c * ld), _MM_HINT_T0);
  } else {
    for (int g = 0; g < 8; ++g) {
      const char* line = reinterpret_cast<const char*>(s + g * ld);
      for (int l = 0; l < w * 8; l += 64) _mm_prefetch(line + l, _MM_HINT_T0);
    }
  }
  const char* dst = reinterpret_cast<const char*>(d);
  for (int l = 0; l < 8 * w * 8; l += 64) _mm_prefetch(dst + l, _MM_HINT_T1);
}

template <int w, int V, bool Right, bool Prefetch, class Idx, class Op>
void pack_panel(Idx k, const double* s, Idx ld, double* d, const Op& op) {
  const Idx step = Right ? 1 : ld;  // source distance of consecutive k steps
  Idx p = k;
  for (; p >= 8; p -= 8, s += 8 * step, d += 8 * w) {
    if constexpr (Prefetch) prefetch_group<w, Right>(s + 8 * step, ld, d + 8 * w);
    pack_steps<8, w, V, Right>(s, ld, d, op);
  }
  if (p & 4) {
    pack_steps<4, w, V, Right>(s, ld, d, op);
    s += 4 * step;
    d += 4 * w;
  }
  if (p & 2) {
    pack_steps<2, w, V, Right>(s, ld, d, op);
    s += 2 * step;
    d += 2 * w;
  }
  if (p & 1) pack_steps<1, w, V, Right>(s, ld, d, op);
}

// The narrow panels behind the full ones: widths 16, 8, 4, 2, 1 below W.
template <int W, int w, int V, bool Right, bool Prefetch, class Idx, class Op>
inline void pack_rest(Idx k, Idx n, const double* s, Idx ld, double* d, const Op& op) {
  if constexpr (w >= 1) {
    if constexpr (w < W) {
      if (n >= w) {
        pack_panel<w, V, Right, Prefetch>(k, s, ld, d, op);
        s += (Right ? ld : 1) * w;
        d += k * w;
        n -= w;
      }
    }
    pack_rest<W, w / 2, V, Right, Prefetch>(k, n, s, ld, d, op);
  }
}

template <int W, int V, bool Right, bool Prefetch, class Idx, class Op>
void pack_block(Idx k, Idx n, const double* s, Idx ld, double* d, const Op& op) {
  if (k <= 0) return;
  for (; n >= W; n -= W, s += (Right ? ld : 1) * W, d += k * W)
    pack_panel<W, V, Right, Prefetch>(k, s, ld, d, op);
  pack_rest<W, 16, V, Right, Prefetch>(k, n, s, ld, d, op);
}

// Entry: reads the arguments once and picks the alpha variant. A NaN alpha
// takes the scaling variant, so it reaches C as NaN as on every other path.
// V is the longest vector the set moves (8 or 4 doubles); Prefetch adds the
// software prefetch of each next group of k steps.
// Form (default_form) picks the stores and whether alpha 1 and -1 are
// multiplied too.
template <int W, int V, bool Right, bool Prefetch = false, class Form = default_form, class Idx>
void pack(const Idx* k, const Idx* n, const double* src, const Idx* ld, const double* alpha,
          double* dst) {
  using S = panel_stores<Form::align>;
  const double a = *alpha;
  if (!Form::always_scale && a == 1.0)
    pack_block<W, V, Right, Prefetch>(*k, *n, src, *ld, dst, copy_op<S>{});
  else if (!Form::always_scale && a == -1.0)
    pack_block<W, V, Right, Prefetch>(*k, *n, src, *ld, dst, neg_op<S>{});
  else
    pack_block<W, V, Right, Prefetch>(*k, *n, src, *ld, dst, scale_op<S>(a));
}

}  // namespace
}  // namespace ZMT_KSET_NS
