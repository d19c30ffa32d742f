// Summation orders of the baseline set's triangular solves.
//
// The dot products of the solves subtract rounded products from a start
// value in a fixed order, part of which depends on where an operand lies in
// memory (a vector loop over 16-byte pairs starts with one term alone when
// the operand is 8 bytes past a 16-byte boundary, and falls back to term by
// term when it is not even 8-byte aligned). The helpers below compute exactly
// those orders; each two-lane partial sum is written out as two doubles.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "blas/kernel/def/address_policy.h"
#include "blas/kernel/def/trsm_internal.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace trsm {

using idx = zmt_def_int;

// Start of a vectorised sum from the address of its designated operand:
// 0 on a 16-byte boundary, 1 when 8 bytes past one, -1 (term by term) when
// not even 8-byte aligned.
// The reproducible set starts every sum at its first term.
inline int align_start(const void* p) {
  const auto u = loop_offset16(p);
  if (u == 0) return 0;
  if (u % 8 == 0) return 1;
  return -1;
}

// A start the baseline set fixes by the layout of its own copies (a row copy
// read from an odd position): the reproducible set starts at 0 there too.
inline int fixed_start(int e) { return kAddressFreeOrder ? 0 : e; }

// A vector of terms: element k at p[k * s].
struct strided {
  const double* p;
  idx s;
  double operator[](idx k) const { return p[k * s]; }
};

// v - u[0]·w[0] - u[1]·w[1] - ... one term at a time, from term `from` on.
template <class U, class W>
inline double sub_terms(double v, const U& u, const W& w, idx from, idx len) {
  for (idx k = from; k < len; ++k) v -= u[k] * w[k];
  return v;
}

// Single eight-term scheme: one sum, start e (-1 for term by term).
template <class U, class W>
inline double single_eight(double v, const U& u, const W& w, idx len, int e) {
  if (len < 8 || e < 0 || len < e + 8) return sub_terms(v, u, w, 0, len);
  idx g = 0;
  if (e == 1) {
    v -= u[0] * w[0];
    g = 1;
  }
  double s00 = v, s01 = 0.0, s10 = 0.0, s11 = 0.0, s20 = 0.0, s21 = 0.0, s30 = 0.0, s31 = 0.0;
  for (; len - g >= 8; g += 8) {
    s00 -= u[g] * w[g];
    s01 -= u[g + 1] * w[g + 1];
    s10 -= u[g + 2] * w[g + 2];
    s11 -= u[g + 3] * w[g + 3];
    s20 -= u[g + 4] * w[g + 4];
    s21 -= u[g + 5] * w[g + 5];
    s30 -= u[g + 6] * w[g + 6];
    s31 -= u[g + 7] * w[g + 7];
  }
  const double t0 = (s00 + s10) + (s20 + s30);
  const double t1 = (s01 + s11) + (s21 + s31);
  v = t0 + t1;
  return sub_terms(v, u, w, g, len);
}

// Pair scheme: one sum, one pair of terms per step, start e.
template <class U, class W>
inline double pair_sum(double v, const U& u, const W& w, idx len, int e) {
  if (len < 2 || e < 0 || len < e + 2) return sub_terms(v, u, w, 0, len);
  idx g = 0;
  if (e == 1) {
    v -= u[0] * w[0];
    g = 1;
  }
  double l0 = v, l1 = 0.0;
  for (; len - g >= 2; g += 2) {
    l0 -= u[g] * w[g];
    l1 -= u[g + 1] * w[g + 1];
  }
  v = l0 + l1;
  return sub_terms(v, u, w, g, len);
}

// Pair scheme for the four sums of a row pair and a column pair: v_rc loses
// the terms r_r[k]·b_c[k]. Generic vectors take one sum at a time; contiguous
// ones run the same lanes in SSE2 registers.
template <class U, class W>
inline void pair_sum4(double& v00, double& v10, double& v01, double& v11, const U& r0, const U& r1,
                      const W& b0, const W& b1, idx len, int e) {
  v00 = pair_sum(v00, r0, b0, len, e);
  v10 = pair_sum(v10, r1, b0, len, e);
  v01 = pair_sum(v01, r0, b1, len, e);
  v11 = pair_sum(v11, r1, b1, len, e);
}

inline void pair_sum4(double& v00, double& v10, double& v01, double& v11, const double* r0,
                      const double* r1, const double* b0, const double* b1, idx len, int e) {
  if (len < 2 || e < 0 || len < e + 2) {
    v00 = sub_terms(v00, r0, b0, 0, len);
    v10 = sub_terms(v10, r1, b0, 0, len);
    v01 = sub_terms(v01, r0, b1, 0, len);
    v11 = sub_terms(v11, r1, b1, 0, len);
    return;
  }
  idx g = 0;
  if (e == 1) {
    v00 -= r0[0] * b0[0];
    v10 -= r1[0] * b0[0];
    v01 -= r0[0] * b1[0];
    v11 -= r1[0] * b1[0];
    g = 1;
  }
  __m128d s00 = _mm_set_sd(v00), s10 = _mm_set_sd(v10);
  __m128d s01 = _mm_set_sd(v01), s11 = _mm_set_sd(v11);
  for (; len - g >= 2; g += 2) {
    const __m128d x0 = _mm_loadu_pd(r0 + g), x1 = _mm_loadu_pd(r1 + g);
    const __m128d y0 = _mm_loadu_pd(b0 + g), y1 = _mm_loadu_pd(b1 + g);
    s00 = _mm_sub_pd(s00, _mm_mul_pd(x0, y0));
    s10 = _mm_sub_pd(s10, _mm_mul_pd(x1, y0));
    s01 = _mm_sub_pd(s01, _mm_mul_pd(x0, y1));
    s11 = _mm_sub_pd(s11, _mm_mul_pd(x1, y1));
  }
  auto lanes = [](__m128d s) { return _mm_cvtsd_f64(s) + _mm_cvtsd_f64(_mm_unpackhi_pd(s, s)); };
  v00 = sub_terms(lanes(s00), r0, b0, g, len);
  v10 = sub_terms(lanes(s10), r1, b0, g, len);
  v01 = sub_terms(lanes(s01), r0, b1, g, len);
  v11 = sub_terms(lanes(s11), r1, b1, g, len);
}

// Pair scheme taken from the last term down: lane 0 loses the higher term of
// each pair (len-1, len-2), (len-3, len-4), ..., lane 1 the lower; no start
// term and no address rule. A lowest term left over is subtracted alone after
// the lanes are joined.
template <class U, class W>
inline double pair_sum_down(double v, const U& u, const W& w, idx len) {
  if (len < 2) return sub_terms(v, u, w, 0, len);
  double l0 = v, l1 = 0.0;
  idx g = len;
  for (; g >= 2; g -= 2) {
    l0 -= u[g - 1] * w[g - 1];
    l1 -= u[g - 2] * w[g - 2];
  }
  v = l0 + l1;
  return sub_terms(v, u, w, 0, g);
}

// The same for the four sums of a row pair and a column pair.
template <class U, class W>
inline void pair_sum4_down(double& v00, double& v10, double& v01, double& v11, const U& r0,
                           const U& r1, const W& b0, const W& b1, idx len) {
  v00 = pair_sum_down(v00, r0, b0, len);
  v10 = pair_sum_down(v10, r1, b0, len);
  v01 = pair_sum_down(v01, r0, b1, len);
  v11 = pair_sum_down(v11, r1, b1, len);
}

// Contiguous vectors: the pair (g-2, g-1) in one SSE2 register, so lane 0 of
// the scheme (the higher term) is the register's high half.
inline void pair_sum4_down(double& v00, double& v10, double& v01, double& v11, const double* r0,
                           const double* r1, const double* b0, const double* b1, idx len) {
  if (len < 2) {
    pair_sum4_down<const double*, const double*>(v00, v10, v01, v11, r0, r1, b0, b1, len);
    return;
  }
  __m128d s00 = _mm_set_pd(v00, 0.0), s10 = _mm_set_pd(v10, 0.0);
  __m128d s01 = _mm_set_pd(v01, 0.0), s11 = _mm_set_pd(v11, 0.0);
  idx g = len;
  for (; g >= 2; g -= 2) {
    const __m128d x0 = _mm_loadu_pd(r0 + g - 2), x1 = _mm_loadu_pd(r1 + g - 2);
    const __m128d y0 = _mm_loadu_pd(b0 + g - 2), y1 = _mm_loadu_pd(b1 + g - 2);
    s00 = _mm_sub_pd(s00, _mm_mul_pd(x0, y0));
    s10 = _mm_sub_pd(s10, _mm_mul_pd(x1, y0));
    s01 = _mm_sub_pd(s01, _mm_mul_pd(x0, y1));
    s11 = _mm_sub_pd(s11, _mm_mul_pd(x1, y1));
  }
  auto lanes = [](__m128d s) { return _mm_cvtsd_f64(_mm_unpackhi_pd(s, s)) + _mm_cvtsd_f64(s); };
  v00 = sub_terms(lanes(s00), r0, b0, 0, g);
  v10 = sub_terms(lanes(s10), r1, b0, 0, g);
  v01 = sub_terms(lanes(s01), r0, b1, 0, g);
  v11 = sub_terms(lanes(s11), r1, b1, 0, g);
}

// Shared eight-term scheme: two sums x (terms ux·wx) and y (terms uy·wy) of
// the same length, eight terms per step; x keeps one two-lane partial sum,
// y two of them.
template <class UX, class WX, class UY, class WY>
inline void shared_eight(double& x, const UX& ux, const WX& wx, double& y, const UY& uy,
                         const WY& wy, idx len, int e) {
  if (len < 8 || e < 0 || len < e + 8) {
    x = sub_terms(x, ux, wx, 0, len);
    y = sub_terms(y, uy, wy, 0, len);
    return;
  }
  idx g = 0;
  if (e == 1) {
    x -= ux[0] * wx[0];
    y -= uy[0] * wy[0];
    g = 1;
  }
  double x0 = x, x1 = 0.0;
  double y10 = y, y11 = 0.0, y20 = 0.0, y21 = 0.0;
  for (; len - g >= 8; g += 8) {
    for (int q = 0; q < 8; q += 2) {
      x0 -= ux[g + q] * wx[g + q];
      x1 -= ux[g + q + 1] * wx[g + q + 1];
    }
    y10 -= uy[g] * wy[g];
    y11 -= uy[g + 1] * wy[g + 1];
    y20 -= uy[g + 2] * wy[g + 2];
    y21 -= uy[g + 3] * wy[g + 3];
    y10 -= uy[g + 4] * wy[g + 4];
    y11 -= uy[g + 5] * wy[g + 5];
    y20 -= uy[g + 6] * wy[g + 6];
    y21 -= uy[g + 7] * wy[g + 7];
  }
  x = x0 + x1;
  y = (y10 + y20) + (y11 + y21);
  x = sub_terms(x, ux, wx, g, len);
  y = sub_terms(y, uy, wy, g, len);
}

// B := +0.0 over the m x n block (NaNs and infinities disappear).
inline void clear_block(idx m, idx n, double* b, idx ldb) {
  for (idx j = 0; j < n; ++j) {
    double* c = b + j * ldb;
    for (idx i = 0; i < m; ++i) c[i] = 0.0;
  }
}

// B := B·alpha over the m x n block, every element multiplied once.
inline void scale_block(idx m, idx n, double alpha, double* b, idx ldb) {
  for (idx j = 0; j < n; ++j) {
    double* c = b + j * ldb;
    for (idx i = 0; i < m; ++i) c[i] = c[i] * alpha;
  }
}

}  // namespace trsm
}  // namespace ZMT_KSET_NS
