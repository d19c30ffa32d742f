// The orders in which the unbuffered level-3 routines sum their dot
// products (rank-k dot forms, DSYMM's left side, the left transposed forms
// of the unbuffered TRSM and TRMM): one policy per order, named by each set
// (unbuffered_dot and trxm_unbuffered_dot in its panel configuration). The
// order fixes the bits of every result.
//
//   four_lane          4-lane partial sums (avx2, and avx512's rank-k and
//                      DSYMM routines); orders told at each routine
//   eight_lane_quads   four 8-lane accumulators over blocks of 32, combined
//                      as (a0 + a1) + (a2 + a3), masked 8-lane steps for the
//                      rest, lanes reduced by halves (avx512's TRSM/TRMM)
//   two_accumulators   two 8-lane accumulators P and Q: each step of 16
//                      positions adds 0..7 into P and 8..15 into Q, one
//                      fused multiply-add a lane; the last len mod 16
//                      positions in masked chunks of 8, all into P; then
//                      t_k = P_k + Q_k, u_k = t_k + t_(k+4) (k < 4), result
//                      (u_1 + u_2) + (u_0 + u_3) (avx512_hc)
//
// Neg: products taken off (accumulator - x·y, one fused negative multiply-
// add), the result then being minus the sum. add_sum(t, ...) gives sum + t;
// the two-accumulator order adds nothing to t for an empty sum (so a -0.0
// stays -0.0), the others add the empty sum's +0.0.
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstddef>

#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace dots {
namespace {

using idx = std::ptrdiff_t;

// Lanes of v added: the upper pair onto the lower pair, then lane 0 and 1.
inline double reduce4(__m256d v) {
  const __m128d h = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
  return _mm_cvtsd_f64(_mm_add_sd(h, _mm_unpackhi_pd(h, h)));
}

struct four_lane {
  // sum x(l)·y(l·sy), l < k: 4-lane partial sums over blocks of 16 and 4,
  // reduced, then single terms.
  static double sum_strided(idx k, const double* x, const double* y, idx sy) {
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
    __m256d s2 = _mm256_setzero_pd(), s3 = _mm256_setzero_pd();
    auto yv = [&](idx l) {
      if (sy == 1) return _mm256_loadu_pd(y + l);
      const double* q = y + l * sy;
      return _mm256_setr_pd(q[0], q[sy], q[2 * sy], q[3 * sy]);
    };
    idx l = 0;
    for (; l + 16 <= k; l += 16) {
      s0 = _mm256_fmadd_pd(_mm256_loadu_pd(x + l), yv(l), s0);
      s1 = _mm256_fmadd_pd(_mm256_loadu_pd(x + l + 4), yv(l + 4), s1);
      s2 = _mm256_fmadd_pd(_mm256_loadu_pd(x + l + 8), yv(l + 8), s2);
      s3 = _mm256_fmadd_pd(_mm256_loadu_pd(x + l + 12), yv(l + 12), s3);
    }
    s0 = _mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3));
    for (; l + 4 <= k; l += 4) s0 = _mm256_fmadd_pd(_mm256_loadu_pd(x + l), yv(l), s0);
    double s = reduce4(s0);
    for (; l < k; ++l) s = std::fma(x[l], y[l * sy], s);
    return s;
  }

  // c(k) := fma(a(k), t1, c(k)) for k < len, returning sum b(k)·a(k): two
  // 4-lane sums over blocks of 16 (lanes 0..3 and 4..7 of each 8), added,
  // then blocks of 4, reduced, then single terms.
  static double update_and_sum(idx len, const double* a, double t1, const double* b,
                               double* c) {
    const __m256d tv = _mm256_set1_pd(t1);
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
    idx k = 0;
    for (; k + 16 <= len; k += 16)
      for (int q = 0; q < 16; q += 8) {
        const __m256d a0 = _mm256_loadu_pd(a + k + q), a1 = _mm256_loadu_pd(a + k + q + 4);
        _mm256_storeu_pd(c + k + q, _mm256_fmadd_pd(a0, tv, _mm256_loadu_pd(c + k + q)));
        _mm256_storeu_pd(c + k + q + 4, _mm256_fmadd_pd(a1, tv, _mm256_loadu_pd(c + k + q + 4)));
        s0 = _mm256_fmadd_pd(_mm256_loadu_pd(b + k + q), a0, s0);
        s1 = _mm256_fmadd_pd(_mm256_loadu_pd(b + k + q + 4), a1, s1);
      }
    s0 = _mm256_add_pd(s0, s1);
    for (; k + 4 <= len; k += 4) {
      const __m256d a0 = _mm256_loadu_pd(a + k);
      _mm256_storeu_pd(c + k, _mm256_fmadd_pd(a0, tv, _mm256_loadu_pd(c + k)));
      s0 = _mm256_fmadd_pd(_mm256_loadu_pd(b + k), a0, s0);
    }
    double t2 = reduce4(s0);
    for (; k < len; ++k) {
      c[k] = std::fma(a[k], t1, c[k]);
      t2 = std::fma(b[k], a[k], t2);
    }
    return t2;
  }
};

#if defined(__AVX512F__)
// Lanes 0 .. r-1 of an 8-lane chunk (all of them for r >= 8).
inline __mmask8 chunk_lanes(idx r) {
  return static_cast<__mmask8>((1u << (r < 8 ? r : 8)) - 1u);
}

template <bool Neg>
inline __m512d fused(__m512d a, __m512d b, __m512d c) {
  return Neg ? _mm512_fnmadd_pd(a, b, c) : _mm512_fmadd_pd(a, b, c);
}

// Sum of the eight lanes: lanes l and l+4, then l and l+2, then l and l+1.
inline double reduce_halves(__m512d v) {
  const __m256d lo = _mm512_maskz_extractf64x4_pd(0xF, v, 0);
  const __m256d hi = _mm512_maskz_extractf64x4_pd(0xF, v, 1);
  const __m256d s4 = _mm256_add_pd(lo, hi);
  const __m128d s2 = _mm_add_pd(_mm256_castpd256_pd128(s4), _mm256_extractf128_pd(s4, 1));
  return _mm_cvtsd_f64(_mm_add_sd(s2, _mm_unpackhi_pd(s2, s2)));
}

struct eight_lane_quads {
  template <bool Neg>
  static double sum(idx len, const double* x, const double* y) {
    idx p = 0;
    __m512d s = _mm512_setzero_pd();
    if (len >= 32) {
      __m512d a0 = s, a1 = s, a2 = s, a3 = s;
      for (; p + 32 <= len; p += 32) {
        a0 = fused<Neg>(_mm512_loadu_pd(x + p), _mm512_loadu_pd(y + p), a0);
        a1 = fused<Neg>(_mm512_loadu_pd(x + p + 8), _mm512_loadu_pd(y + p + 8), a1);
        a2 = fused<Neg>(_mm512_loadu_pd(x + p + 16), _mm512_loadu_pd(y + p + 16), a2);
        a3 = fused<Neg>(_mm512_loadu_pd(x + p + 24), _mm512_loadu_pd(y + p + 24), a3);
      }
      s = _mm512_add_pd(_mm512_add_pd(a0, a1), _mm512_add_pd(a2, a3));
    }
    for (; p < len; p += 8) {
      const __mmask8 k = chunk_lanes(len - p);
      s = fused<Neg>(_mm512_maskz_loadu_pd(k, x + p), _mm512_maskz_loadu_pd(k, y + p), s);
    }
    return reduce_halves(s);
  }
  template <bool Neg>
  static double add_sum(double t, idx len, const double* x, const double* y) {
    return sum<Neg>(len, x, y) + t;
  }
};

struct two_accumulators {
  // t_k = P_k + Q_k, u_k = t_k + t_(k+4), (u_1 + u_2) + (u_0 + u_3).
  static double combine(__m512d p, __m512d q) {
    alignas(64) double t[8];
    _mm512_store_pd(t, _mm512_add_pd(p, q));
    const double u0 = t[0] + t[4], u1 = t[1] + t[5], u2 = t[2] + t[6], u3 = t[3] + t[7];
    return (u1 + u2) + (u0 + u3);
  }

  // Y(l, mask) loads positions l .. l+7 of y under the mask (masked lanes
  // read nothing and give 0).
  template <bool Neg, class Y>
  static double walk(idx len, const double* x, Y load_y) {
    __m512d p = _mm512_setzero_pd(), q = _mm512_setzero_pd();
    idx l = 0;
    for (; l + 16 <= len; l += 16) {
      p = fused<Neg>(_mm512_loadu_pd(x + l), load_y(l, static_cast<__mmask8>(0xFF)), p);
      q = fused<Neg>(_mm512_loadu_pd(x + l + 8), load_y(l + 8, static_cast<__mmask8>(0xFF)), q);
    }
    for (; l < len; l += 8) {
      const __mmask8 k = chunk_lanes(len - l);
      p = _mm512_mask_mov_pd(p, k, fused<Neg>(_mm512_maskz_loadu_pd(k, x + l), load_y(l, k), p));
    }
    return combine(p, q);
  }

  template <bool Neg>
  static double sum(idx len, const double* x, const double* y) {
    return walk<Neg>(len, x, [y](idx l, __mmask8 k) { return _mm512_maskz_loadu_pd(k, y + l); });
  }
  template <bool Neg>
  static double add_sum(double t, idx len, const double* x, const double* y) {
    return len > 0 ? sum<Neg>(len, x, y) + t : t;
  }

  // sum x(l)·y(l·sy): y gathered (64-bit lane offsets) unless sy is 1.
  static double sum_strided(idx len, const double* x, const double* y, idx sy) {
    if (sy == 1) return sum<false>(len, x, y);
    const long long s = static_cast<long long>(sy);
    const __m512i lanes = _mm512_setr_epi64(0, s, 2 * s, 3 * s, 4 * s, 5 * s, 6 * s, 7 * s);
    return walk<false>(len, x, [y, sy, lanes](idx l, __mmask8 k) {
      return _mm512_mask_i64gather_pd(_mm512_setzero_pd(), k, lanes, y + l * sy, 8);
    });
  }

  // c(k) := fma(a(k), t1, c(k)) for k < len, returning the sum of
  // a(k)·b(k) in this order; one sweep of 16 rows a step serves both.
  static double update_and_sum(idx len, const double* a, double t1, const double* b,
                               double* c) {
    const __m512d tv = _mm512_set1_pd(t1);
    __m512d p = _mm512_setzero_pd(), q = _mm512_setzero_pd();
    idx k = 0;
    for (; k + 16 <= len; k += 16) {
      const __m512d a0 = _mm512_loadu_pd(a + k), a1 = _mm512_loadu_pd(a + k + 8);
      _mm512_storeu_pd(c + k, _mm512_fmadd_pd(a0, tv, _mm512_loadu_pd(c + k)));
      _mm512_storeu_pd(c + k + 8, _mm512_fmadd_pd(a1, tv, _mm512_loadu_pd(c + k + 8)));
      p = _mm512_fmadd_pd(a0, _mm512_loadu_pd(b + k), p);
      q = _mm512_fmadd_pd(a1, _mm512_loadu_pd(b + k + 8), q);
    }
    for (; k < len; k += 8) {
      const __mmask8 m = chunk_lanes(len - k);
      const __m512d a0 = _mm512_maskz_loadu_pd(m, a + k);
      _mm512_mask_storeu_pd(c + k, m, _mm512_fmadd_pd(a0, tv, _mm512_maskz_loadu_pd(m, c + k)));
      p = _mm512_mask_mov_pd(p, m, _mm512_fmadd_pd(a0, _mm512_maskz_loadu_pd(m, b + k), p));
    }
    return combine(p, q);
  }
};
#endif  // __AVX512F__

}  // namespace
}  // namespace dots
}  // namespace ZMT_KSET_NS
