// The recursive transposing copy shared by the sets' `_t` and `_c`
// kernels: halves the longer side down to leaves of at most 4 x 4, first
// part first. Included by one source per kernel (each keeps its own copy).
#pragma once

#include <cstdint>
#include <type_traits>

#include "trans/kernel/gather_lines.h"
#include "trans/kernel/simd_tiles.h"

#include <emmintrin.h>

namespace ZMT_KSET_NS {
namespace trans {
namespace {

// What a leaf needs beside its strides: the many-core set's lane indices,
// made once per copy; nothing in the other sets.
#if ZMT_TRANS_GATHER
template <class T> using leaf_aid = leaf_lanes<T>;
#else
template <class T> struct leaf_aid {
  leaf_aid(u64, u64, u64, u64) {}
};
#endif

// B(j, i) := alpha*op(A(i, j)) on a leaf of at most 4 x 4: whole 4 x 4
// tiles at unit strides in registers, the many-core set's other leaves as
// masked groups, the rest element by element.
template <class T, bool Conj, bool One, bool Stream = false>
void copy_leaf_t(u64 rows, u64 cols, T alpha, const T* a, u64 lda, u64 sa, T* b, u64 ldb,
                 u64 sb, [[maybe_unused]] const leaf_aid<T>& aid) {
#if ZMT_TRANS_HAS_TILE4
  if (rows == 4 && cols == 4 && sa == 1 && sb == 1) {
    if constexpr (std::is_same_v<T, double>) {
      const tile4 t = transpose4(load4(a, lda));
      store4(b, ldb, One ? t : scale4(alpha, t));
      return;
    } else if constexpr (std::is_same_v<T, float>) {
      __m128 r0 = _mm_loadu_ps(a), r1 = _mm_loadu_ps(a + lda), r2 = _mm_loadu_ps(a + 2 * lda),
             r3 = _mm_loadu_ps(a + 3 * lda);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      if constexpr (!One) {
        const __m128 s = _mm_set1_ps(alpha);
        r0 = _mm_mul_ps(s, r0), r1 = _mm_mul_ps(s, r1), r2 = _mm_mul_ps(s, r2), r3 = _mm_mul_ps(s, r3);
      }
      _mm_storeu_ps(b, r0), _mm_storeu_ps(b + ldb, r1), _mm_storeu_ps(b + 2 * ldb, r2),
          _mm_storeu_ps(b + 3 * ldb, r3);
      return;
    } else if constexpr (One && !Conj && sizeof(T) == 8) {
      // A single complex element moves as one 64-bit pattern.
      const auto* x = reinterpret_cast<const double*>(a);
      store4(reinterpret_cast<double*>(b), ldb, transpose4(load4(x, lda)));
      return;
    }
  }
#else
  // Sets below AVX2: the 4 x 4 double (or single complex) leaf as four
  // 2 x 2 transposes in 128-bit registers.
  constexpr bool pairs = std::is_same_v<T, double> || (One && !Conj && sizeof(T) == 8 && is_complex<T>);
  if constexpr (pairs) {
    if (rows == 4 && cols == 4 && sa == 1 && sb == 1) {
      const auto* x = reinterpret_cast<const double*>(a);
      auto* y = reinterpret_cast<double*>(b);
      if constexpr (Stream && One) {
        // Each line of B as two 16-byte streaming stores, once its four
        // values are in registers.
        if (reinterpret_cast<std::uintptr_t>(y) % 16 == 0) {
          const __m128d a00 = _mm_loadu_pd(x), a01 = _mm_loadu_pd(x + 2);
          const __m128d a10 = _mm_loadu_pd(x + lda), a11 = _mm_loadu_pd(x + lda + 2);
          const __m128d a20 = _mm_loadu_pd(x + 2 * lda), a21 = _mm_loadu_pd(x + 2 * lda + 2);
          const __m128d a30 = _mm_loadu_pd(x + 3 * lda), a31 = _mm_loadu_pd(x + 3 * lda + 2);
          _mm_stream_pd(y, _mm_unpacklo_pd(a00, a10));
          _mm_stream_pd(y + 2, _mm_unpacklo_pd(a20, a30));
          _mm_stream_pd(y + ldb, _mm_unpackhi_pd(a00, a10));
          _mm_stream_pd(y + ldb + 2, _mm_unpackhi_pd(a20, a30));
          _mm_stream_pd(y + 2 * ldb, _mm_unpacklo_pd(a01, a11));
          _mm_stream_pd(y + 2 * ldb + 2, _mm_unpacklo_pd(a21, a31));
          _mm_stream_pd(y + 3 * ldb, _mm_unpackhi_pd(a01, a11));
          _mm_stream_pd(y + 3 * ldb + 2, _mm_unpackhi_pd(a21, a31));
          return;
        }
      }
      for (u64 i = 0; i < 4; i += 2)
        for (u64 j = 0; j < 4; j += 2) {
          __m128d r0 = _mm_loadu_pd(x + i * lda + j), r1 = _mm_loadu_pd(x + (i + 1) * lda + j);
          if constexpr (!One && std::is_same_v<T, double>) {
            const __m128d s = _mm_set1_pd(alpha);
            r0 = _mm_mul_pd(s, r0), r1 = _mm_mul_pd(s, r1);
          }
          _mm_storeu_pd(y + j * ldb + i, _mm_unpacklo_pd(r0, r1));
          _mm_storeu_pd(y + (j + 1) * ldb + i, _mm_unpackhi_pd(r0, r1));
        }
      return;
    }
  }
#endif
#if ZMT_TRANS_GATHER
  if (aid.on) return aid.template copy<Conj, One>(rows, cols, alpha, a, b);
#endif
  for (u64 i = 0; i < rows; ++i)
    for (u64 j = 0; j < cols; ++j) {
      T x = a[i * lda + j * sa];
      if (Conj) x = conj(x);
      b[j * ldb + i * sb] = One ? x : mul(alpha, x);
    }
}

#if defined(ZMT_KSET_IS_avx2)
#define ZMT_TRANS_SQUARE_RUNS 1
#else
#define ZMT_TRANS_SQUARE_RUNS 0
#endif

#if ZMT_TRANS_SQUARE_RUNS
// A double square at unit strides whose side is 8 times a power of two:
// the halving cuts it into quadrants taken top-left, bottom-left,
// top-right, bottom-right, down to 8 x 8 blocks of four leaves. Block m of
// that order has its row in the even bits of m and its column in the odd
// ones, so a loop over m runs the same leaves in the same order. The two
// leaves of a block half fill whole 64-byte lines of B one after the other
// when B and ldb are line-aligned: a large square then streams its stores
// past the caches (a power-of-two ldb puts all lines of a block column of
// B into one cache set, and their reads for ownership would double the
// traffic).
inline u64 even_bits(u64 x) {
  x &= 0x5555555555555555u;
  x = (x | x >> 1) & 0x3333333333333333u;
  x = (x | x >> 2) & 0x0F0F0F0F0F0F0F0Fu;
  x = (x | x >> 4) & 0x00FF00FF00FF00FFu;
  x = (x | x >> 8) & 0x0000FFFF0000FFFFu;
  return (x | x >> 16) & 0xFFFFFFFFu;
}

inline bool square_run(u64 rows, u64 cols) {
  const u64 q = rows / 8;
  return rows == cols && rows >= 16 && rows % 8 == 0 && (q & (q - 1)) == 0;
}

// Squares of at least this side (8 MiB of B) stream.
inline constexpr u64 stream_side = 1024;

inline void stream4(double* x, u64 ld, const tile4& t) {
  _mm256_stream_pd(x, t.r[0]);
  _mm256_stream_pd(x + ld, t.r[1]);
  _mm256_stream_pd(x + 2 * ld, t.r[2]);
  _mm256_stream_pd(x + 3 * ld, t.r[3]);
}

template <bool One, bool Stream>
inline void leaf4(double alpha, const double* x, u64 lda, double* y, u64 ldb) {
  tile4 t = transpose4(load4(x, lda));
  if constexpr (!One) t = scale4(alpha, t);
  if constexpr (Stream) stream4(y, ldb, t);
  else store4(y, ldb, t);
}

template <bool One, bool Stream>
void square_blocks(u64 side, double alpha, const double* a, u64 lda, double* b, u64 ldb) {
  const u64 blocks = (side / 8) * (side / 8);
  for (u64 m = 0; m < blocks; ++m) {
    const u64 r = 8 * even_bits(m), c = 8 * even_bits(m >> 1);
    const double* x = a + r * lda + c;
    double* y = b + c * ldb + r;
    leaf4<One, Stream>(alpha, x, lda, y, ldb);
    leaf4<One, Stream>(alpha, x + 4 * lda, lda, y + 4, ldb);
    leaf4<One, Stream>(alpha, x + 4, lda, y + 4 * ldb, ldb);
    leaf4<One, Stream>(alpha, x + 4 * lda + 4, lda, y + 4 * ldb + 4, ldb);
  }
}

template <bool One>
void copy_square_run(u64 side, double alpha, const double* a, u64 lda, double* b, u64 ldb) {
  if (side >= stream_side && reinterpret_cast<std::uintptr_t>(b) % 64 == 0 && ldb % 8 == 0) {
    square_blocks<One, true>(side, alpha, a, lda, b, ldb);
    _mm_sfence();
  } else {
    square_blocks<One, false>(side, alpha, a, lda, b, ldb);
  }
}
#endif

// Copies of more elements than this (1 MiB of double) stream B.
constexpr u64 kStreamElems = u64(1) << 17;

// Halves the longer side (rows only when rows > cols) down to 4 x 4 leaves,
// first part first, so each leaf's reads and writes stay close together.
// The cut falls at the floor of half the side, never rounded to a tile.
inline u64 first_half(u64 n) { return n / 2; }

template <class T, bool Conj, bool One, bool Stream = false>
void copy_rec_t(u64 rows, u64 cols, T alpha, const T* a, u64 lda, u64 sa, T* b, u64 ldb,
                u64 sb, const leaf_aid<T>& aid) {
  while (rows > 4 || cols > 4) {
#if ZMT_TRANS_SQUARE_RUNS
    if constexpr (std::is_same_v<T, double>) {
      if (sa == 1 && sb == 1 && square_run(rows, cols))
        return copy_square_run<One>(rows, alpha, a, lda, b, ldb);
    }
#endif
    if (rows > cols) {
      const u64 h = first_half(rows);
      copy_rec_t<T, Conj, One, Stream>(h, cols, alpha, a, lda, sa, b, ldb, sb, aid);
      a += h * lda;
      b += h * sb;
      rows -= h;
    } else {
      const u64 h = first_half(cols);
      copy_rec_t<T, Conj, One, Stream>(rows, h, alpha, a, lda, sa, b, ldb, sb, aid);
      a += h * sa;
      b += h * ldb;
      cols -= h;
    }
  }
  copy_leaf_t<T, Conj, One, Stream>(rows, cols, alpha, a, lda, sa, b, ldb, sb, aid);
}

template <class T, bool Conj>
void copy_t(u64 rows, u64 cols, T alpha, const T* a, u64 lda, u64 sa, T* b, u64 ldb, u64 sb) {
  if (rows == 0 || cols == 0) return;
  const leaf_aid<T> aid(lda, sa, ldb, sb);
#if !ZMT_TRANS_HAS_TILE4
  // A large copy of double at unit strides writes B with streaming stores
  // (its 16-byte aligned 4 x 4 leaves), so B's lines neither compete with
  // A's for the cache sets nor are read before they are written (at a
  // power-of-two pitch all of them fall into the same few sets); a fence
  // orders the stores before the call returns.
  if constexpr (std::is_same_v<T, double>) {
    if (is_one(alpha) && sa == 1 && sb == 1 && ldb % 2 == 0 && rows * cols > kStreamElems) {
      copy_rec_t<T, Conj, true, true>(rows, cols, alpha, a, lda, sa, b, ldb, sb, aid);
      _mm_sfence();
      return;
    }
  }
#endif
  if (is_one(alpha)) copy_rec_t<T, Conj, true>(rows, cols, alpha, a, lda, sa, b, ldb, sb, aid);
  else copy_rec_t<T, Conj, false>(rows, cols, alpha, a, lda, sa, b, ldb, sb, aid);
}

}  // namespace
}  // namespace trans
}  // namespace ZMT_KSET_NS

// The `_t` kernel of one element type: B(j, i) := alpha*A(i, j).
#define ZMT_TRANS_COPY_T_KERNEL_(p, T)                                                       \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##omatcopy2_t)(                                       \
      std::uint64_t rows, std::uint64_t cols, T alpha, const T* a, std::uint64_t lda,        \
      std::uint64_t sa, T* b, std::uint64_t ldb, std::uint64_t sb) {                         \
    ZMT_KSET_NS::trans::copy_t<T, false>(rows, cols, alpha, a, lda, sa, b, ldb, sb);          \
  }
