// Row-sweep helpers of the avx512 set's routines that work on the caller's
// matrices in place (the unpacked GEMM and C scaling): lane masks for row and
// depth remainders, the halving reduction of an 8-lane sum, and the scaling
// and clearing of a few columns of C.
//
// Everything here lives in the per-set namespace: only code compiled with
// the set's flags includes this header.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace unpacked {

using idx = std::ptrdiff_t;

// Lanes 0 .. r-1 of an 8-lane vector (all of them for r >= 8): the lane
// numbers compared with r, 32 bits per lane in either build.
inline __mmask8 lane_mask(idx r) {
  const int rr = r >= 8 ? 8 : (r <= 0 ? 0 : static_cast<int>(r));
#ifdef __AVX512VL__
  return _mm256_cmpgt_epi32_mask(_mm256_set1_epi32(rr), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
#else
  // AVX-512F only (the many-core set): 64 bits per lane.
  return _mm512_cmplt_epi64_mask(_mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7), _mm512_set1_epi64(rr));
#endif
}

// Lanes 0-3 and 4-7 of a vector. (The zero-masked extract with a full mask
// compiles to a plain extract; the unmasked intrinsics and the cast go
// through an "undefined" vector that g++ 12 warns about.)
inline __m256d low_half(__m512d v) { return _mm512_maskz_extractf64x4_pd(0xF, v, 0); }
inline __m256d high_half(__m512d v) { return _mm512_maskz_extractf64x4_pd(0xF, v, 1); }

// Sum of the eight lanes: lanes l and l+4, then l and l+2, then l and l+1.
inline double reduce_halves(__m512d v) {
  const __m256d s4 = _mm256_add_pd(low_half(v), high_half(v));
  const __m128d s2 = _mm_add_pd(_mm256_castpd256_pd128(s4), _mm256_extractf128_pd(s4, 1));
  return _mm_cvtsd_f64(_mm_add_sd(s2, _mm_unpackhi_pd(s2, s2)));
}

// Sum of the eight lanes in the many-core set's order: s_k = v_k + v_(k+4),
// then (s1 + s2) + (s0 + s3).
inline double reduce_middle_first(__m512d v) {
  alignas(32) double s[4];
  _mm256_store_pd(s, _mm256_add_pd(low_half(v), high_half(v)));
  return (s[1] + s[2]) + (s[0] + s[3]);
}

// Walks rows 0 .. m-1 of an operation: W rows (8 or 16) per unmasked step
// while W remain; a remainder of r rows then takes masked 8-lane steps when
// r >= thr, otherwise one row at a time. Op provides full(i) (8 rows from
// row i), part(i, mask) and one(i).
template <int W, class Op>
inline void sweep_rows(idx m, idx thr, Op& op) {
  static_assert(W == 8 || W == 16, "row steps are one or two vectors");
  idx i = 0;
  for (; m - i >= W; i += W) {
    op.full(i);
    if (W == 16) op.full(i + 8);
  }
  if (m - i >= thr) {
    for (; i < m; i += 8) op.part(i, lane_mask(m - i));
  } else {
    for (; i < m; ++i) op.one(i);
  }
}

// C := f*C on NC columns: one rounded product per element.
template <int NC>
struct scale_op {
  double* c;
  idx ldc;
  __m512d f;
  void full(idx i) {
#pragma GCC unroll 4
    for (int j = 0; j < NC; ++j) {
      double* p = c + i + j * ldc;
      _mm512_storeu_pd(p, _mm512_mul_pd(_mm512_loadu_pd(p), f));
    }
  }
  void part(idx i, __mmask8 k) {
#pragma GCC unroll 4
    for (int j = 0; j < NC; ++j) {
      double* p = c + i + j * ldc;
      _mm512_mask_storeu_pd(p, k, _mm512_mul_pd(_mm512_maskz_loadu_pd(k, p), f));
    }
  }
  void one(idx i) {
    for (int j = 0; j < NC; ++j) c[i + j * ldc] *= _mm512_cvtsd_f64(f);
  }
};

// C := +0.0 on NC columns, C never read.
template <int NC>
struct clear_op {
  double* c;
  idx ldc;
  void full(idx i) {
#pragma GCC unroll 4
    for (int j = 0; j < NC; ++j) _mm512_storeu_pd(c + i + j * ldc, _mm512_setzero_pd());
  }
  void part(idx i, __mmask8 k) {
#pragma GCC unroll 4
    for (int j = 0; j < NC; ++j) _mm512_mask_storeu_pd(c + i + j * ldc, k, _mm512_setzero_pd());
  }
  void one(idx i) {
    for (int j = 0; j < NC; ++j) c[i + j * ldc] = 0.0;
  }
};

// NC columns scaled (factor not 0) in steps of 16 rows, then masked steps.
template <int NC>
inline void scale_columns(idx m, double f, double* c, idx ldc) {
  scale_op<NC> op{c, ldc, _mm512_set1_pd(f)};
  sweep_rows<16>(m, 1, op);
}

// NC columns cleared in steps of 16 rows, then masked steps.
template <int NC>
inline void clear_columns(idx m, double* c, idx ldc) {
  clear_op<NC> op{c, ldc};
  sweep_rows<16>(m, 1, op);
}

// One column cleared: a byte fill above 12 rows; otherwise one vector store
// for rows 0-7 when there are eight, then element by element.
inline void clear_column(idx m, double* c) {
  if (m > 12) {
    std::memset(c, 0, sizeof(double) * static_cast<std::size_t>(m));
    return;
  }
  idx i = 0;
  if (m >= 8) {
    _mm512_storeu_pd(c, _mm512_setzero_pd());
    i = 8;
  }
  for (; i < m; ++i) c[i] = 0.0;
}

}  // namespace unpacked
}  // namespace ZMT_KSET_NS
