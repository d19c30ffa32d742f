// Sweeps down one column of the caller's matrices in 4-wide vectors, shared
// by the unpacked and unbuffered level-3 routines of the kernel-API-2 sets:
// 4-wide vectors, blocks of 16 elements (four vectors) while 16 remain, then
// blocks of 4, then single elements, unless a sweep says otherwise. Updates
// are one fused operation per element, so their results do not depend on
// the blocking. Quads false leaves out the blocks of 4 (16 a step, then
// single elements). Internal linkage in the set's namespace.
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace sweeps {
namespace {

using idx = std::ptrdiff_t;

// y := f*y, one rounded product per element.
template <bool Quads = true>
inline void scale(idx len, double f, double* y) {
  const __m256d fv = _mm256_set1_pd(f);
  idx i = 0;
  for (; i + 16 <= len; i += 16)
    for (int q = 0; q < 16; q += 4)
      _mm256_storeu_pd(y + i + q, _mm256_mul_pd(_mm256_loadu_pd(y + i + q), fv));
  if constexpr (Quads)
    for (; i + 4 <= len; i += 4)
      _mm256_storeu_pd(y + i, _mm256_mul_pd(_mm256_loadu_pd(y + i), fv));
  for (; i < len; ++i) y[i] *= f;
}

// y := +0.0 without reading it: a byte fill above 12 elements.
inline void clear(idx len, double* y) {
  if (len > 12) {
    std::memset(y, 0, sizeof(double) * static_cast<std::size_t>(len));
    return;
  }
  idx i = 0;
  for (; i + 4 <= len; i += 4) _mm256_storeu_pd(y + i, _mm256_setzero_pd());
  for (; i < len; ++i) y[i] = 0.0;
}

// y := y - s*x, rounded once per element.
template <bool Quads = true>
inline void sub_scaled(idx len, double s, const double* x, double* y) {
  const __m256d sv = _mm256_set1_pd(s);
  idx i = 0;
  for (; i + 16 <= len; i += 16)
    for (int q = 0; q < 16; q += 4)
      _mm256_storeu_pd(y + i + q, _mm256_fnmadd_pd(sv, _mm256_loadu_pd(x + i + q),
                                                   _mm256_loadu_pd(y + i + q)));
  if constexpr (Quads)
    for (; i + 4 <= len; i += 4)
      _mm256_storeu_pd(y + i,
                       _mm256_fnmadd_pd(sv, _mm256_loadu_pd(x + i), _mm256_loadu_pd(y + i)));
  for (; i < len; ++i) y[i] = std::fma(-s, x[i], y[i]);
}

// y0 := y0 - s0*x and y1 := y1 - s1*x, each element of x loaded once.
template <bool Quads = true>
inline void sub_scaled2(idx len, double s0, double s1, const double* x, double* y0, double* y1) {
  const __m256d v0 = _mm256_set1_pd(s0), v1 = _mm256_set1_pd(s1);
  idx i = 0;
  for (; i + 16 <= len; i += 16)
    for (int q = 0; q < 16; q += 4) {
      const __m256d xv = _mm256_loadu_pd(x + i + q);
      _mm256_storeu_pd(y0 + i + q, _mm256_fnmadd_pd(v0, xv, _mm256_loadu_pd(y0 + i + q)));
      _mm256_storeu_pd(y1 + i + q, _mm256_fnmadd_pd(v1, xv, _mm256_loadu_pd(y1 + i + q)));
    }
  if constexpr (Quads)
    for (; i + 4 <= len; i += 4) {
      const __m256d xv = _mm256_loadu_pd(x + i);
      _mm256_storeu_pd(y0 + i, _mm256_fnmadd_pd(v0, xv, _mm256_loadu_pd(y0 + i)));
      _mm256_storeu_pd(y1 + i, _mm256_fnmadd_pd(v1, xv, _mm256_loadu_pd(y1 + i)));
    }
  for (; i < len; ++i) {
    y0[i] = std::fma(-s0, x[i], y0[i]);
    y1[i] = std::fma(-s1, x[i], y1[i]);
  }
}

// y := fma(x1, s1, fma(x0, s0, y)) per element.
inline void add_scaled2(idx len, double s0, const double* x0, double s1, const double* x1,
                        double* y) {
  const __m256d v0 = _mm256_set1_pd(s0), v1 = _mm256_set1_pd(s1);
  idx i = 0;
  for (; i + 4 <= len; i += 4) {
    const __m256d t = _mm256_fmadd_pd(_mm256_loadu_pd(x0 + i), v0, _mm256_loadu_pd(y + i));
    _mm256_storeu_pd(y + i, _mm256_fmadd_pd(_mm256_loadu_pd(x1 + i), v1, t));
  }
  for (; i < len; ++i) y[i] = std::fma(x1[i], s1, std::fma(x0[i], s0, y[i]));
}

// y := y + s*x, rounded once per element; blocks of 4, then single ones.
inline void add_scaled(idx len, double s, const double* x, double* y) {
  const __m256d sv = _mm256_set1_pd(s);
  idx i = 0;
  for (; i + 4 <= len; i += 4)
    _mm256_storeu_pd(y + i, _mm256_fmadd_pd(sv, _mm256_loadu_pd(x + i), _mm256_loadu_pd(y + i)));
  for (; i < len; ++i) y[i] = std::fma(s, x[i], y[i]);
}

// Lanes of v added: the upper pair onto the lower pair, then lane 0 and 1.
inline double reduce(__m256d v) {
  const __m128d h = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
  return _mm_cvtsd_f64(_mm_add_sd(h, _mm_unpackhi_pd(h, h)));
}

// t -/+ sum x(i)*y(i) (Sub selects the sign): four 4-lane partial sums over
// blocks of 16, the first seeded with (t, 0, 0, 0), every term fused;
// combined as (p0 + p1) + (p2 + p3) and reduced. Then, with 4 or more terms
// left, one partial sum seeded with (t, 0, 0, 0) over blocks of 4 with a
// separate multiply and add, reduced the same way; then single terms, again
// a separate multiply and add. Fused false: the blocks of 16 too take a
// separate multiply and add (the earlier programs' unpacked solve).
template <bool Sub, bool Fused = true, bool Quads = true>
inline double dot(idx len, double t, const double* x, const double* y) {
  idx i = 0;
  if (len >= 16) {
    __m256d p0 = _mm256_set_pd(0.0, 0.0, 0.0, t), p1 = _mm256_setzero_pd();
    __m256d p2 = _mm256_setzero_pd(), p3 = _mm256_setzero_pd();
    for (; i + 16 <= len; i += 16) {
      const double* xa = x + i;
      const double* ya = y + i;
      if constexpr (!Fused) {
        const auto term = [&](int o, __m256d p) {
          const __m256d prod = _mm256_mul_pd(_mm256_loadu_pd(xa + o), _mm256_loadu_pd(ya + o));
          return Sub ? _mm256_sub_pd(p, prod) : _mm256_add_pd(p, prod);
        };
        p0 = term(0, p0), p1 = term(4, p1), p2 = term(8, p2), p3 = term(12, p3);
      } else if constexpr (Sub) {
        p0 = _mm256_fnmadd_pd(_mm256_loadu_pd(xa), _mm256_loadu_pd(ya), p0);
        p1 = _mm256_fnmadd_pd(_mm256_loadu_pd(xa + 4), _mm256_loadu_pd(ya + 4), p1);
        p2 = _mm256_fnmadd_pd(_mm256_loadu_pd(xa + 8), _mm256_loadu_pd(ya + 8), p2);
        p3 = _mm256_fnmadd_pd(_mm256_loadu_pd(xa + 12), _mm256_loadu_pd(ya + 12), p3);
      } else {
        p0 = _mm256_fmadd_pd(_mm256_loadu_pd(xa), _mm256_loadu_pd(ya), p0);
        p1 = _mm256_fmadd_pd(_mm256_loadu_pd(xa + 4), _mm256_loadu_pd(ya + 4), p1);
        p2 = _mm256_fmadd_pd(_mm256_loadu_pd(xa + 8), _mm256_loadu_pd(ya + 8), p2);
        p3 = _mm256_fmadd_pd(_mm256_loadu_pd(xa + 12), _mm256_loadu_pd(ya + 12), p3);
      }
    }
    t = reduce(_mm256_add_pd(_mm256_add_pd(p0, p1), _mm256_add_pd(p2, p3)));
  }
  if (Quads && len - i >= 4) {
    __m256d p = _mm256_set_pd(0.0, 0.0, 0.0, t);
    for (; i + 4 <= len; i += 4) {
      const __m256d prod = _mm256_mul_pd(_mm256_loadu_pd(x + i), _mm256_loadu_pd(y + i));
      p = Sub ? _mm256_sub_pd(p, prod) : _mm256_add_pd(p, prod);
    }
    t = reduce(p);
  }
  for (; i < len; ++i) {
    const double prod = x[i] * y[i];
    t = Sub ? t - prod : t + prod;
  }
  return t;
}

}  // namespace
}  // namespace sweeps
}  // namespace ZMT_KSET_NS
