// Shared pieces of the transposition kernels, compiled once per kernel set.
//
// ZMT_TRANS_KSET(name) gives the set's C name zmt_trans_<set>_<name>; all
// inline code lives in the per-set namespace, so no set shares an
// instantiation compiled for another set's instructions.
//
// The avx2 and avx512_hc sets fuse a product into the addition it meets
// (complex products, the sums' alpha*a + beta*b); the other sets round every
// product first. The avx512_hc set also runs its lines as 512-bit groups,
// gathered and scattered at strides, with lane masks for the rest of a line
// (ZMT_TRANS_GATHER, trans/kernel/gather_lines.h).
#pragma once

#include <cmath>
#include <cstdint>

#include "blas/kernel/common/kset.h"
#include "trans/trans.h"

#define ZMT_TRANS_KSET(name) ZMT_KSET_CAT3(zmt_trans_, ZMT_KSET, _##name)

#if defined(ZMT_KSET_IS_avx2) || defined(ZMT_KSET_IS_avx512_hc)
#define ZMT_TRANS_FUSED 1
#else
#define ZMT_TRANS_FUSED 0
#endif

#if defined(ZMT_KSET_IS_avx512_hc)
#define ZMT_TRANS_GATHER 1
#else
#define ZMT_TRANS_GATHER 0
#endif

namespace ZMT_KSET_NS {
namespace trans {

using u64 = std::uint64_t;

template <class T> struct elem;
template <> struct elem<float> { static constexpr bool complex = false; using part = float; };
template <> struct elem<double> { static constexpr bool complex = false; using part = double; };
template <> struct elem<zmt_trans_c8> { static constexpr bool complex = true; using part = float; };
template <> struct elem<zmt_trans_z16> { static constexpr bool complex = true; using part = double; };

template <class T> inline constexpr bool is_complex = elem<T>::complex;

// Kinds of op: none, transpose, conjugate, conjugate transpose.
enum class op { n, t, r, c };

// The op letter, either case (for real data "R" is "N" and "C" is "T");
// false for any other letter.
template <class T>
inline bool classify(int letter, op& k) {
  switch (letter & 0xDF) {
    case 'N': k = op::n; break;
    case 'T': k = op::t; break;
    case 'R': k = is_complex<T> ? op::r : op::n; break;
    case 'C': k = is_complex<T> ? op::c : op::t; break;
    default: return false;
  }
  return true;
}

inline constexpr bool transposes(op k) { return k == op::t || k == op::c; }
inline constexpr bool conjugates(op k) { return k == op::r || k == op::c; }

template <class P> inline P fmul_add(P a, P b, P c) {
#if ZMT_TRANS_FUSED
  return std::fma(a, b, c);
#else
  return a * b + c;
#endif
}

template <class T> inline T conj(T x) {
  if constexpr (is_complex<T>) x.im = -x.im;
  return x;
}

// alpha*x; complex: (ar*xr - ai*xi, ar*xi + ai*xr), fused in the fused sets.
template <class T> inline T mul(T a, T x) {
  if constexpr (is_complex<T>) {
    T r;
    r.re = fmul_add(a.re, x.re, -(a.im * x.im));
    r.im = fmul_add(a.re, x.im, a.im * x.re);
    return r;
  } else {
    return a * x;
  }
}

template <class T> inline T add(T x, T y) {
  if constexpr (is_complex<T>) return T{x.re + y.re, x.im + y.im};
  else return x + y;
}

// s1*x1 + s2*x2: for real data s2*x2 is rounded first and s1*x1 is added
// to it (one rounding in the fused sets); complex terms are formed apart.
template <class T> inline T sum2(T s1, T x1, T s2, T x2) {
  if constexpr (is_complex<T>) return add(mul(s1, x1), mul(s2, x2));
  else return fmul_add(s1, x1, s2 * x2);
}

template <class T> inline bool is_one(T a) {
  if constexpr (is_complex<T>) return a.re == 1 && a.im == 0;
  else return a == 1;
}

// Tile side of the square transposes: one tile row is 64 bytes.
template <class T> inline constexpr u64 tile = 64 / sizeof(T);

}  // namespace trans
}  // namespace ZMT_KSET_NS
