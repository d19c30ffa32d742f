// Tiled in-place transposition of a square matrix (no scaling): the team
// routine of the threaded driver, its tile-strip exchange, and the
// sequential tiled transpose. Tiles are b x b with one 64-byte row.
// Every set also exports a team form of the sequential transpose
// (?sqtrans_team) that does no work: it only reports the decline status 6
// through its sixth argument; nothing calls it.
#if ZMT_PREV_RELEASE && ZMT_BITS == 64

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "trans/kernel/imatcopy.h"
#include "trans/kernel/simd_tiles.h"

// The many-core set moves every element of its tiled transposes through a
// register of the element's size (a general register for s, d and c, a
// 128-bit one for z), each tile exchange as straight-line code; the wide
// order interleaves a pair and its reflection by quadrants (s, d, c).
#if defined(ZMT_KSET_IS_avx512_hc)
#define ZMT_TRANS_SQ_ELEMENT_MOVES 1
#define ZMT_TRANS_SQ_UNROLL_ _Pragma("GCC unroll 16")
#else
#define ZMT_TRANS_SQ_ELEMENT_MOVES 0
#define ZMT_TRANS_SQ_UNROLL_
#endif

namespace ZMT_KSET_NS {
namespace trans {
namespace {

// Exchanges two elements, bit for bit.
template <class T>
inline void swap_elem(T& p, T& q) {
#if ZMT_TRANS_SQ_ELEMENT_MOVES
  if constexpr (sizeof(T) == 16) {
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&p));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&q));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&p), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&q), u);
  } else {
    // Integer moves; the empty asm keeps neighbouring ones from merging
    // into vector moves. A 4-byte element is loaded by the asm itself (the
    // compiler would take a float through a vector register).
    using W [[gnu::may_alias]] = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
    W* x = reinterpret_cast<W*>(&p);
    W* y = reinterpret_cast<W*>(&q);
    W u, v;
    if constexpr (sizeof(T) == 8) {
      u = *x, v = *y;
      asm("" : "+r"(u), "+r"(v));
    } else {
      asm("mov %1, %0" : "=r"(u) : "m"(*x));
      asm("mov %1, %0" : "=r"(v) : "m"(*y));
    }
    *x = v;
    *y = u;
  }
#else
  std::swap(p, q);
#endif
}

// Exchanges element k of the run at p with the element k*lda past q, for
// k < count. The many-core set steps q one leading dimension at a time
// through an opaque register, so the unrolled tile code keeps a few
// running addresses instead of every multiple of lda (which would not fit
// the general registers).
template <class T>
inline void swap_run(T* p, T* q, u64 lda, u64 count) {
  ZMT_TRANS_SQ_UNROLL_
  for (u64 k = 0; k < count; ++k) {
    swap_elem(p[k], *q);
    q += lda;
#if ZMT_TRANS_SQ_ELEMENT_MOVES
    asm("" : "+r"(q));
#endif
  }
}

// Block operations on b x b tiles (b = tile<T>): `diag` transposes the
// tile at d in place, `pair` exchanges the tile at x with the transpose of
// the tile at y. Sets whose flags give AVX2 work on 4 x 4 sub-tiles in
// registers (d, s), except the many-core set; the others move one element
// at a time.
template <class T>
inline void diag_elems(T* d, u64 lda) {
  constexpr u64 b = tile<T>;
  ZMT_TRANS_SQ_UNROLL_
  for (u64 r = 1; r < b; ++r) swap_run(d + r * lda, d + r, lda, r);
}

template <class T>
inline void pair_elems(T* x, T* y, u64 lda) {
  constexpr u64 b = tile<T>;
  ZMT_TRANS_SQ_UNROLL_
  for (u64 r = 0; r < b; ++r) swap_run(x + r * lda, y + r, lda, b);
}

// Quadrant (Qr, Qc) of the lower tile x (rows Qr*h.., columns Qc*h.., with
// h = b/2) with the transposed quadrant (Qc, Qr) of its partner y.
template <class T, u64 Qr, u64 Qc>
inline void quadrant_swap(T* x, T* y, u64 lda) {
  constexpr u64 h = tile<T> / 2;
  T* p = x + Qr * h + Qc * h * lda;
  T* q = y + Qc * h + Qr * h * lda;
  ZMT_TRANS_SQ_UNROLL_
  for (u64 c = 0; c < h; ++c) swap_run(p + c * lda, q + c, lda, h);
}

// The pair (x1, y1) and its reflection (x2, y2) a quadrant of each in
// turn: top-left, bottom-right, bottom-left, top-right of the lower tiles.
template <class T>
inline void pairs_by_quadrants(T* x1, T* y1, T* x2, T* y2, u64 lda) {
  quadrant_swap<T, 0, 0>(x1, y1, lda);
  quadrant_swap<T, 0, 0>(x2, y2, lda);
  quadrant_swap<T, 1, 1>(x1, y1, lda);
  quadrant_swap<T, 1, 1>(x2, y2, lda);
  quadrant_swap<T, 1, 0>(x1, y1, lda);
  quadrant_swap<T, 1, 0>(x2, y2, lda);
  quadrant_swap<T, 0, 1>(x1, y1, lda);
  quadrant_swap<T, 0, 1>(x2, y2, lda);
}

#if ZMT_TRANS_HAS_TILE4 && !ZMT_TRANS_SQ_ELEMENT_MOVES
// 4 x 4 float sub-tiles: the one at p goes transposed to q (whole in
// registers, loads before stores, so p and q may be the same sub-tile).
inline void fswap4(float* p, float* q, u64 ld) {
  __m128 u0 = _mm_loadu_ps(p), u1 = _mm_loadu_ps(p + ld), u2 = _mm_loadu_ps(p + 2 * ld),
         u3 = _mm_loadu_ps(p + 3 * ld);
  if (p == q) {
    _MM_TRANSPOSE4_PS(u0, u1, u2, u3);
  } else {
    __m128 v0 = _mm_loadu_ps(q), v1 = _mm_loadu_ps(q + ld), v2 = _mm_loadu_ps(q + 2 * ld),
           v3 = _mm_loadu_ps(q + 3 * ld);
    _MM_TRANSPOSE4_PS(u0, u1, u2, u3);
    _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
    _mm_storeu_ps(p, v0), _mm_storeu_ps(p + ld, v1), _mm_storeu_ps(p + 2 * ld, v2),
        _mm_storeu_ps(p + 3 * ld, v3);
  }
  _mm_storeu_ps(q, u0), _mm_storeu_ps(q + ld, u1), _mm_storeu_ps(q + 2 * ld, u2),
      _mm_storeu_ps(q + 3 * ld, u3);
}

// Sub-tile (i, j) of the tile at x trades with the transpose of sub-tile
// (j, i) of the tile at y; for x = y the diagonal sub-tiles go in place.
template <class T>
inline void tile_swap4(T* x, T* y, u64 lda) {
  constexpr u64 s = tile<T> / 4;
  for (u64 i = 0; i < s; ++i)
    for (u64 j = (x == y ? i : 0); j < s; ++j) {
      T* p = x + 4 * (i * lda + j);
      T* q = y + 4 * (j * lda + i);
      if constexpr (std::is_same_v<T, double>) {
        const tile4 u = load4(p, lda), v = load4(q, lda);
        store4(q, lda, transpose4(u));
        if (p != q) store4(p, lda, transpose4(v));
      } else {
        fswap4(p, q, lda);
      }
    }
}
#endif

template <class T>
inline void diag_tile(T* d, u64 lda) {
#if ZMT_TRANS_HAS_TILE4 && !ZMT_TRANS_SQ_ELEMENT_MOVES
  if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) return tile_swap4(d, d, lda);
#endif
  diag_elems(d, lda);
}

template <class T>
inline void pair_tile(T* x, T* y, u64 lda) {
#if ZMT_TRANS_HAS_TILE4 && !ZMT_TRANS_SQ_ELEMENT_MOVES
  if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) return tile_swap4(x, y, lda);
#endif
  pair_elems(x, y, lda);
}

// Two single real tile pairs at once: x1 with the transpose of y1, x2 with
// the transpose of y2 (the wide order's two streams): by quadrants in the
// many-core set, else one block column of each pair after the other.
inline void sswap_2blocks_16x16(float* x1, float* y1, float* x2, float* y2, u64 lda) {
#if ZMT_TRANS_SQ_ELEMENT_MOVES
  pairs_by_quadrants(x1, y1, x2, y2, lda);
#elif ZMT_TRANS_HAS_TILE4
  for (u64 i = 0; i < 4; ++i)
    for (u64 j = 0; j < 4; ++j) {
      fswap4(x1 + 4 * (i * lda + j), y1 + 4 * (j * lda + i), lda);
      fswap4(x2 + 4 * (i * lda + j), y2 + 4 * (j * lda + i), lda);
    }
#else
  pair_elems(x1, y1, lda);
  pair_elems(x2, y2, lda);
#endif
}

// 0 when transposed, 6 (untouched) when neither n nor lda fits the tile.
// Diagonal tiles first; then, for a matrix of at most 256 KiB, the tile
// pairs down each block column (compact order); above that the
// anti-diagonal pairs and two streams from opposite corners (wide order).
// The border past the last whole tile goes one element at a time.
template <class T>
int sqtrans(T* ab, u64 n, u64 lda) {
  constexpr u64 b = tile<T>;
  if (n % b != 0 && lda % b != 0) return 6;
  const u64 nb = n / b, nbb = nb * b;
  auto at = [&](u64 r, u64 c) { return ab + r * b + c * b * lda; };
  for (u64 k = 0; k < nb; ++k) diag_tile(at(k, k), lda);
  if (n * n * sizeof(T) <= 262144) {
    for (u64 c = 0; c < nb; ++c)
      for (u64 r = c + 1; r < nb; ++r) pair_tile(at(r, c), at(c, r), lda);
  } else {
    for (u64 k = 0; k < nb / 2; ++k) pair_tile(at(nb - 1 - k, k), at(k, nb - 1 - k), lda);
    for (u64 t = 0; t < nb / 2; ++t)
      for (u64 s = 0; s + 3 + 2 * t <= nb; ++s) {
        T* x1 = at(t + 1 + s, t);
        T* y1 = at(t, t + 1 + s);
        T* x2 = at(nb - 1 - t, nb - 2 - t - s);
        T* y2 = at(nb - 2 - t - s, nb - 1 - t);
        if constexpr (std::is_same_v<T, float>) {
          sswap_2blocks_16x16(x1, y1, x2, y2, lda);
        } else if constexpr (ZMT_TRANS_SQ_ELEMENT_MOVES && sizeof(T) == 8) {
          pairs_by_quadrants(x1, y1, x2, y2, lda);
        } else {
          pair_tile(x1, y1, lda);
          pair_tile(x2, y2, lda);
        }
      }
  }
  if (nbb < n) {
    for (u64 c = 0; c < nbb; ++c)
      for (u64 k = nbb; k < n; ++k) std::swap(ab[k + c * lda], ab[c + k * lda]);
    for (u64 c = nbb; c + 1 < n; ++c)
      for (u64 k = c + 1; k < n; ++k) std::swap(ab[k + c * lda], ab[c + k * lda]);
  }
  return 0;
}

// With P = Q and count > 0 transposes the tile at P, then exchanges tile w
// of the strip down from P with the transpose of tile w along from Q.
template <class T>
void strip_64x64n(T* p, T* q, u64 lda, u64 count) {
  constexpr u64 b = tile<T>;
  u64 w = 0;
  if (p == q && count > 0) {
    diag_elems(p, lda);
    w = 1;
  }
  for (; w < count; ++w)
    for (u64 r = 0; r < b; ++r)
      for (u64 c = 0; c < b; ++c) std::swap(p[(w * b + r) * lda + c], q[c * lda + w * b + r]);
}

// Thread t of p: block columns t, t + p, ... each carry about half of the
// tile exchanges, so the work is even; no two threads touch one tile.
template <class T>
void team(u64 n, T* ab, u64 lda, int thread, int count) {
  constexpr u64 b = tile<T>;
  const u64 nb = n / b, half = n / (2 * b);
  const u64 p = static_cast<u64>(count);
  u64 i = static_cast<u64>(thread);
  for (; i < half; i += p) {
    T* d = ab + b * i * (lda + 1);
    strip_64x64n(d, d, lda, half + 1);
  }
  for (; i < nb; i += p) {
    T* d = ab + b * i * (lda + 1);
    strip_64x64n(d, d, lda, nb - i);
    strip_64x64n(ab + b * i, ab + b * i * lda, lda, i - half);
  }
}

}  // namespace
}  // namespace trans
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::trans;

#define ZMT_TRANS_SQ_(p, T)                                                                    \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##imatcopy_square_t_64x64n)(T * pp, T * qq, u64 lda,   \
                                                                   u64 count) {              \
    strip_64x64n(pp, qq, lda, count);                                                          \
  }                                                                                            \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##imatcopy_square_t_team)(u64 n, void* ab, u64 lda,  \
                                                                 int thread, int count) {    \
    team(n, static_cast<T*>(ab), lda, thread, count);                                          \
  }                                                                                            \
  extern "C" int ZMT_TRANS_KSET(p##sqtrans)(T * ab, u64 n, u64 lda) { return sqtrans(ab, n, lda); } \
  extern "C" void ZMT_TRANS_KSET(p##sqtrans_team)(void*, void*, void*, void*, void*,            \
                                                  std::int32_t* status) {                      \
    *status = 6;                                                                               \
  }

ZMT_TRANS_SQ_(s, float)
ZMT_TRANS_SQ_(d, double)
ZMT_TRANS_SQ_(c, zmt_trans_c8)
ZMT_TRANS_SQ_(z, zmt_trans_z16)

#endif
