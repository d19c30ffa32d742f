// The many-core set's 512-bit groups: lanes loaded from (or stored to)
// elements a fixed distance apart by gathers and scatters, and lane masks
// for the parts of a line shorter than a group. The set's flags give
// AVX-512 F and CD only, so nothing here uses a 128/256-bit masked form or
// a DQ operation (no 8-bit mask moves, no floating-point logic on zmm).
//
// Lanes address their elements by part indices (a complex element is two
// parts) from the group's first element. While the group's farthest lane
// fits a 32-bit index the gathers take 32-bit indices; beyond, 64-bit ones
// (vgatherqpd, vgatherqps), so leading dimensions and strides of any size
// are addressed exactly.
#pragma once

#include "trans/kernel/trans_kset.h"

#if ZMT_TRANS_GATHER

#include <immintrin.h>

#include <cstdint>
#include <type_traits>

namespace ZMT_KSET_NS {
namespace trans {

enum class index_kind { i32 = 32, i64 = 64 };

template <class P> struct vec_of;
template <> struct vec_of<float> { using type = __m512; };
template <> struct vec_of<double> { using type = __m512d; };

template <class T> struct group_of {
  using part = typename elem<T>::part;
  using vec = typename vec_of<part>::type;
  static constexpr u64 q = is_complex<T> ? 2 : 1;   // parts per element
  static constexpr u64 parts = 64 / sizeof(part);   // lanes of a vector
  static constexpr u64 elems = parts / q;           // elements of a group
};

// Whether element offsets up to `far` (lanes of one group) fit 32-bit part
// indices.
template <class T> inline bool fits32(u64 far) {
  constexpr u64 q = group_of<T>::q, limit = (INT32_MAX - (q - 1)) / q;
  return far <= limit;
}

// Index width of a group of elements `stride` apart along a line.
template <class T> inline index_kind line_index_kind(u64 stride) {
  constexpr u64 span = group_of<T>::elems - 1;
  return stride <= UINT64_MAX / span && fits32<T>(stride * span) ? index_kind::i32 : index_kind::i64;
}

// Part indices of the lanes of one group, from element offsets.
template <class T> struct lanes {
  index_kind kind = index_kind::i32;
  __m512i lo = _mm512_setzero_si512(), hi = _mm512_setzero_si512();
  __m256i lo8 = _mm256_setzero_si256();  // 32-bit indices of an 8-lane group

  lanes() = default;
  lanes(const u64 (&off)[group_of<T>::elems], index_kind k) : kind(k) {
    constexpr u64 q = group_of<T>::q, n = group_of<T>::parts;
    if (k == index_kind::i32) {
      alignas(64) std::int32_t x[16] = {};
      for (u64 l = 0; l < n; ++l) x[l] = static_cast<std::int32_t>(off[l / q] * q + l % q);
      lo = _mm512_load_si512(x);
      lo8 = _mm256_load_si256(reinterpret_cast<const __m256i*>(x));
    } else {
      alignas(64) std::int64_t x[16] = {};
      for (u64 l = 0; l < n; ++l) x[l] = static_cast<std::int64_t>(off[l / q] * q + l % q);
      lo = _mm512_load_si512(x);
      hi = _mm512_load_si512(x + 8);
    }
  }
};

// Elements `stride` apart along a line.
template <class T> inline lanes<T> line_lanes(u64 stride) {
  u64 off[group_of<T>::elems];
  for (u64 k = 0; k < group_of<T>::elems; ++k) off[k] = k * stride;
  return lanes<T>(off, line_index_kind<T>(stride));
}

// Mask of the first `parts` lanes.
inline __mmask16 first_lanes(u64 parts) {
  return static_cast<__mmask16>(parts >= 16 ? 0xFFFFu : (1u << parts) - 1);
}

// Halves of a float vector (the intrinsics' masked forms with a defined
// merge source: the unmasked ones leave the compiler an undefined value).
inline __m512 join(__m256 lo, __m256 hi) {
  const __m512d z = _mm512_setzero_pd();
  const __m512d l = _mm512_mask_insertf64x4(z, 0xFF, z, _mm256_castps_pd(lo), 0);
  return _mm512_castpd_ps(_mm512_mask_insertf64x4(l, 0xFF, l, _mm256_castps_pd(hi), 1));
}
template <int Half> inline __m256 half(__m512 v) {
  return _mm256_castpd_ps(_mm512_mask_extractf64x4_pd(_mm256_setzero_pd(), 0xF, _mm512_castps_pd(v), Half));
}

// Real and imaginary parts exchanged.
inline __m512 swap_parts(__m512 x) { return _mm512_mask_permute_ps(x, 0xFFFF, x, 0xB1); }
inline __m512d swap_parts(__m512d x) { return _mm512_mask_permute_pd(x, 0xFF, x, 0x55); }

template <class T> using part_t = typename elem<T>::part;

// The lanes of a group from base + their indices (masked lanes are not read).
template <class T> inline typename group_of<T>::vec gather(const part_t<T>* base, const lanes<T>& x, __mmask16 m) {
  if constexpr (std::is_same_v<part_t<T>, float>) {
    if (x.kind == index_kind::i32) return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), m, x.lo, base, 4);
    const __m256 lo = _mm512_mask_i64gather_ps(_mm256_setzero_ps(), static_cast<__mmask8>(m), x.lo, base, 4);
    const __m256 hi = _mm512_mask_i64gather_ps(_mm256_setzero_ps(), static_cast<__mmask8>(m >> 8), x.hi, base, 4);
    return join(lo, hi);
  } else {
    const __mmask8 k = static_cast<__mmask8>(m);
    if (x.kind == index_kind::i32)
      return _mm512_mask_i32gather_pd(_mm512_setzero_pd(), k, x.lo8, base, 8);
    return _mm512_mask_i64gather_pd(_mm512_setzero_pd(), k, x.lo, base, 8);
  }
}

// The lanes of v to base + their indices, lowest lane first.
template <class T> inline void scatter(part_t<T>* base, const lanes<T>& x, __mmask16 m, typename group_of<T>::vec v) {
  if constexpr (std::is_same_v<part_t<T>, float>) {
    if (x.kind == index_kind::i32) return _mm512_mask_i32scatter_ps(base, m, x.lo, v, 4);
    _mm512_mask_i64scatter_ps(base, static_cast<__mmask8>(m), x.lo, half<0>(v), 4);
    _mm512_mask_i64scatter_ps(base, static_cast<__mmask8>(m >> 8), x.hi, half<1>(v), 4);
  } else {
    const __mmask8 k = static_cast<__mmask8>(m);
    if (x.kind == index_kind::i32) return _mm512_mask_i32scatter_pd(base, k, x.lo8, v, 8);
    _mm512_mask_i64scatter_pd(base, k, x.lo, v, 8);
  }
}

inline __m512 load(const float* p, __mmask16 m) { return _mm512_maskz_loadu_ps(m, p); }
inline __m512d load(const double* p, __mmask16 m) { return _mm512_maskz_loadu_pd(static_cast<__mmask8>(m), p); }
inline void store(float* p, __mmask16 m, __m512 v) { _mm512_mask_storeu_ps(p, m, v); }
inline void store(double* p, __mmask16 m, __m512d v) { _mm512_mask_storeu_pd(p, static_cast<__mmask8>(m), v); }

// A scale factor in every lane, and its product with a group: for complex
// data (ar*xr - ai*xi, ar*xi + ai*xr) with ai*xi and ai*xr rounded first,
// the roundings of mul().
template <class T> struct vscale {
  using vec = typename group_of<T>::vec;
  vec re, im;
  explicit vscale(T a) {
    if constexpr (is_complex<T>) re = splat(a.re), im = splat(a.im);
    else re = splat(a), im = re;
  }
  static __m512 splat(float x) { return _mm512_set1_ps(x); }
  static __m512d splat(double x) { return _mm512_set1_pd(x); }

  __m512 mul(__m512 x) const {
    if constexpr (is_complex<T>) return _mm512_fmaddsub_ps(re, x, _mm512_mul_ps(im, swap_parts(x)));
    else return _mm512_mul_ps(re, x);
  }
  __m512d mul(__m512d x) const {
    if constexpr (is_complex<T>) return _mm512_fmaddsub_pd(re, x, _mm512_mul_pd(im, swap_parts(x)));
    else return _mm512_mul_pd(re, x);
  }

  // this*x1 + s2*x2 with the roundings of sum2().
  __m512 sum2(__m512 x1, const vscale& s2, __m512 x2) const {
    if constexpr (is_complex<T>) return _mm512_add_ps(mul(x1), s2.mul(x2));
    else return _mm512_fmadd_ps(re, x1, _mm512_mul_ps(s2.re, x2));
  }
  __m512d sum2(__m512d x1, const vscale& s2, __m512d x2) const {
    if constexpr (is_complex<T>) return _mm512_add_pd(mul(x1), s2.mul(x2));
    else return _mm512_fmadd_pd(re, x1, _mm512_mul_pd(s2.re, x2));
  }
};

// Imaginary parts negated (integer logic: F has no zmm floating-point xor).
inline __m512 conj_lanes(__m512 x) {
  return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(x), _mm512_set1_epi64(INT64_MIN)));
}
inline __m512d conj_lanes(__m512d x) {
  const __m512i odd = _mm512_set_epi64(INT64_MIN, 0, INT64_MIN, 0, INT64_MIN, 0, INT64_MIN, 0);
  return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(x), odd));
}

template <class T> inline auto parts_of(T* p) {
  using part = typename elem<std::remove_const_t<T>>::part;
  if constexpr (std::is_const_v<T>) return reinterpret_cast<const part*>(p);
  else return reinterpret_cast<part*>(p);
}

// One line of elements `stride` apart: contiguous loads and stores for a
// unit stride, gathers and scatters otherwise.
template <class T> struct line_access {
  using vec = typename group_of<T>::vec;
  u64 stride;
  lanes<T> idx;
  explicit line_access(u64 s) : stride(s) {
    if (s != 1) idx = line_lanes<T>(s);
  }
  // The group whose first element is x (k elements: mask m).
  vec get(const T* x, __mmask16 m) const {
    return stride == 1 ? load(parts_of(x), m) : gather<T>(parts_of(x), idx, m);
  }
  void put(T* x, __mmask16 m, vec v) const {
    if (stride == 1) store(parts_of(x), m, v);
    else scatter<T>(parts_of(x), idx, m, v);
  }
};

// Mask of the lanes of k elements (k <= elems).
template <class T> inline __mmask16 element_lanes(u64 k) { return first_lanes(k * group_of<T>::q); }

// Lane mask of a group from its element mask (each element's parts).
template <class T> inline __mmask16 spread(std::uint32_t e) {
  if constexpr (!is_complex<T>) {
    return static_cast<__mmask16>(e);
  } else {
    e = (e | e << 4) & 0x0F0Fu;
    e = (e | e << 2) & 0x3333u;
    e = (e | e << 1) & 0x5555u;
    return static_cast<__mmask16>(e | e << 1);
  }
}

// The groups of a transposing copy's leaf of up to 4 x 4 elements, rows
// first: element (i, j) read at i*lda + j*sa, written at j*ldb + i*sb.
// One group for s, two for d and c; double complex leaves, strides of 0
// and offsets past 32-bit indices go element by element (`on` false).
template <class T> struct leaf_lanes {
  static constexpr u64 groups = 16 / group_of<T>::elems;
  bool on = false;
  lanes<T> src[groups], dst[groups];

  leaf_lanes(u64 lda, u64 sa, u64 ldb, u64 sb) {
    auto fits = [](u64 x, u64 y) { return x <= INT32_MAX && y <= INT32_MAX && fits32<T>(3 * x + 3 * y); };
    if (groups > 2 || !lda || !sa || !ldb || !sb || !fits(lda, sa) || !fits(ldb, sb)) return;
    constexpr u64 E = group_of<T>::elems;
    for (u64 g = 0; g < groups; ++g) {
      u64 from[E], to[E];
      for (u64 k = 0; k < E; ++k) {
        const u64 i = (g * E + k) / 4, j = (g * E + k) % 4;
        from[k] = i * lda + j * sa;
        to[k] = j * ldb + i * sb;
      }
      src[g] = lanes<T>(from, index_kind::i32);
      dst[g] = lanes<T>(to, index_kind::i32);
    }
    on = true;
  }

  // B(j, i) := alpha*op(A(i, j)) for i < rows, j < cols (at most 4 each).
  template <bool Conj, bool One>
  void copy(u64 rows, u64 cols, T alpha, const T* a, T* b) const {
    constexpr u64 E = group_of<T>::elems;
    std::uint32_t shape = 0;
    for (u64 i = 0; i < rows; ++i) shape |= ((1u << cols) - 1) << (4 * i);
    for (u64 g = 0; g < groups; ++g) {
      const std::uint32_t e = (shape >> (g * E)) & ((1u << E) - 1);
      if (e == 0) continue;
      const __mmask16 m = spread<T>(e);
      auto v = gather<T>(parts_of(a), src[g], m);
      if constexpr (Conj) v = conj_lanes(v);
      if constexpr (!One) v = vscale<T>(alpha).mul(v);
      scatter<T>(parts_of(b), dst[g], m, v);
    }
  }
};

}  // namespace trans
}  // namespace ZMT_KSET_NS

#endif
