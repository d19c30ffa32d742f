// Micro-kernels of the qtw descriptor: 4x4 tiles of C from a packed A block
// and a B panel that holds every value once. The crossing of a column pair
// is made by swapping the lanes of the B pair, so each accumulator holds a
// diagonal of a 2x2 block (lane 0 row i column j, lane 1 row i+1 column
// j+1, and so on); one lane select per tile puts the columns back together.
// Each element of C is one running sum from +0.0 over the kpad steps in
// increasing order, then added to C once (or stored, beta-zero forms).
#if ZMT_BITS == 64

#include <emmintrin.h>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/sx/sx_gemm.h"
#include "blas/kernel/sx/tile_io.h"

namespace ZMT_KSET_NS {
namespace {

using sx::meet_c;

inline __m128d swap(__m128d v) { return _mm_shuffle_pd(v, v, 1); }
// (x lane 0, y lane 1)
inline __m128d select(__m128d x, __m128d y) { return _mm_move_sd(y, x); }

// Packs op(B) for one group of W columns into the work buffer, Wp values a
// step (4, or 2 for a tail of 1 or 2 columns), the spare slots and the steps
// from k to kpad 0.0. op(B)(s, j) is at b + s*rs + j*cs; every element is
// read with one 8-byte load.
template <int W>
void pack_stored(double* work, const double* b, zmt_int rs, zmt_int cs, zmt_int k, zmt_int kpad) {
  constexpr int Wp = W >= 3 ? 4 : 2;
  const __m128d zero = _mm_setzero_pd();
  zmt_int s = 0;
  for (; s < k; ++s, b += rs, work += Wp) {
    // B as stored: the next group's columns a line at a time, one group ahead.
    if (rs == 1 && (s & 7) == 0)
      for (int j = 4; j < 8; ++j) _mm_prefetch(reinterpret_cast<const char*>(b + j * cs), _MM_HINT_T0);
#pragma GCC unroll 2
    for (int j = 0; j < Wp; j += 2) {
      __m128d v = j < W ? _mm_load_sd(b + j * cs) : zero;
      if (j + 1 < W) v = _mm_loadh_pd(v, b + (j + 1) * cs);
      _mm_store_pd(work + j, v);
    }
  }
  for (; s < kpad; ++s, work += Wp)
    for (int j = 0; j < Wp; j += 2) _mm_store_pd(work + j, zero);
}

// The write-back of a 4-row tile over a 4-wide panel: column 0 takes rows
// 0-1 from (c1, c2) and rows 2-3 from (c3, c4), column 1 the same pairs the
// other way round; columns 2 and 3 likewise from (c5, c6) and (c7, c8).
template <int Cols, bool Aligned, bool Zero>
inline void write_tile4(double* c, zmt_int ldc, __m128d c1, __m128d c2, __m128d c3, __m128d c4,
                        __m128d c5, __m128d c6, __m128d c7, __m128d c8) {
  meet_c<Aligned, Zero>(c, select(c1, c2));
  meet_c<Aligned, Zero>(c + 2, select(c3, c4));
  meet_c<Aligned, Zero>(c + ldc, select(c2, c1));
  meet_c<Aligned, Zero>(c + ldc + 2, select(c4, c3));
  meet_c<Aligned, Zero>(c + 2 * ldc, select(c5, c6));
  meet_c<Aligned, Zero>(c + 2 * ldc + 2, select(c7, c8));
  if constexpr (Cols == 4) {
    meet_c<Aligned, Zero>(c + 3 * ldc, select(c6, c5));
    meet_c<Aligned, Zero>(c + 3 * ldc + 2, select(c8, c7));
  }
}

// A 4-row tile over the columns of a 4-wide panel; Cols of them written.
template <int Cols, bool Aligned, bool Zero>
inline void tile4(const double* a, const double* b, zmt_int kpad, double* c, zmt_int ldc) {
  for (int j = 0; j < Cols; ++j)
    _mm_prefetch(reinterpret_cast<const char*>(c + j * ldc) + 32, _MM_HINT_NTA);
  __m128d c1 = _mm_setzero_pd(), c2 = c1, c3 = c1, c4 = c1, c5 = c1, c6 = c1, c7 = c1, c8 = c1;
  __m128d a01, a23, b10, b32, t, u, v, x;
  zmt_int iters = kpad / 4;
  // Four steps a pass. Per step: the two A pairs and the two lane-swapped B
  // pairs (pshufd from memory); the plain B pairs met straight from memory
  // by register copies of A01 and A23; the swapped pairs met by A01 through
  // a copy and by A23 in place, except that the last product of the step
  // consumes A01 itself (dead after it). One product and one addition per
  // accumulator, 24 instructions and 8 loads a step.
#define ZMT_SX_QTW_STEP(o, o16)                                                     \
  "movapd " #o "(%[a]), %[a01]\n\t"                                                \
  "movapd " #o16 "(%[a]), %[a23]\n\t"                                              \
  "pshufd $0x4e, " #o "(%[b]), %[b10]\n\t"                                         \
  "pshufd $0x4e, " #o16 "(%[b]), %[b32]\n\t"                                       \
  "movapd %[a01], %[t]\n\tmulpd " #o "(%[b]), %[t]\n\taddpd %[t], %[c1]\n\t"       \
  "movapd %[a23], %[u]\n\tmulpd " #o "(%[b]), %[u]\n\taddpd %[u], %[c3]\n\t"       \
  "movapd %[a01], %[v]\n\tmulpd " #o16 "(%[b]), %[v]\n\taddpd %[v], %[c5]\n\t"     \
  "movapd %[a23], %[x]\n\tmulpd " #o16 "(%[b]), %[x]\n\taddpd %[x], %[c7]\n\t"     \
  "movapd %[b10], %[t]\n\tmulpd %[a01], %[t]\n\taddpd %[t], %[c2]\n\t"             \
  "mulpd %[a23], %[b10]\n\taddpd %[b10], %[c4]\n\t"                                \
  "mulpd %[b32], %[a01]\n\taddpd %[a01], %[c6]\n\t"                                \
  "mulpd %[a23], %[b32]\n\taddpd %[b32], %[c8]\n\t"
  const double* ap = a;
  const double* bp = b;
  __asm__ volatile(
      ".p2align 5\n\t"
      "1:\n\t"
      "prefetcht0 1536(%[a])\n\t"
      "prefetcht0 1600(%[a])\n\t"
      ZMT_SX_QTW_STEP(0, 16) ZMT_SX_QTW_STEP(32, 48) ZMT_SX_QTW_STEP(64, 80)
      ZMT_SX_QTW_STEP(96, 112)
      "add $128, %[a]\n\t"
      "add $128, %[b]\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n\t"
      : [a] "+r"(ap), [b] "+r"(bp), [n] "+r"(iters), [c1] "+x"(c1), [c2] "+x"(c2),
        [c3] "+x"(c3), [c4] "+x"(c4), [c5] "+x"(c5), [c6] "+x"(c6), [c7] "+x"(c7),
        [c8] "+x"(c8), [a01] "=&x"(a01), [a23] "=&x"(a23), [b10] "=&x"(b10),
        [b32] "=&x"(b32), [t] "=&x"(t), [u] "=&x"(u), [v] "=&x"(v), [x] "=&x"(x)
      :
      : "memory", "cc");
#undef ZMT_SX_QTW_STEP
  write_tile4<Cols, Aligned, Zero>(c, ldc, c1, c2, c3, c4, c5, c6, c7, c8);
}

// The 4-wide panel copied with each step's two lane-swapped pairs beside
// its own: step s at 8s holds B01, B23, B10, B32.
inline void swap_copy(double* sw, const double* b, zmt_int kpad) {
  for (zmt_int s = 0; s < kpad; ++s, b += 4, sw += 8) {
    const __m128d b01 = _mm_load_pd(b), b23 = _mm_load_pd(b + 2);
    _mm_store_pd(sw, b01);
    _mm_store_pd(sw + 2, b23);
    _mm_store_pd(sw + 4, swap(b01));
    _mm_store_pd(sw + 6, swap(b23));
  }
}

// Packs op(B) for one group of W (3 or 4) columns straight into the layout
// of swap_copy: step s at 8s holds B01, B23, B10, B32, the missing fourth
// column of a 3-wide group and the steps from k to kpad 0.0. op(B)(s, j) is
// at b + s*rs + j*cs. B as stored (rs 1) goes two steps at a time: one pair
// of each column, crossed with its partner's both ways.
template <int W>
void pack_stored_swapped(double* sw, const double* b, zmt_int rs, zmt_int cs, zmt_int k,
                         zmt_int kpad) {
  static_assert(W >= 3);
  const __m128d zero = _mm_setzero_pd();
  zmt_int s = 0;
  if (rs == 1) {
    for (; s + 2 <= k; s += 2, b += 2, sw += 16) {
      // The next group's columns a line at a time, one group ahead.
      if ((s & 7) == 0)
        for (int j = 4; j < 8; ++j) _mm_prefetch(reinterpret_cast<const char*>(b + j * cs), _MM_HINT_T0);
      const __m128d x0 = _mm_loadu_pd(b), x1 = _mm_loadu_pd(b + cs);
      const __m128d x2 = _mm_loadu_pd(b + 2 * cs);
      const __m128d x3 = W == 4 ? _mm_loadu_pd(b + 3 * cs) : zero;
      _mm_store_pd(sw, _mm_unpacklo_pd(x0, x1));
      _mm_store_pd(sw + 2, _mm_unpacklo_pd(x2, x3));
      _mm_store_pd(sw + 4, _mm_unpacklo_pd(x1, x0));
      _mm_store_pd(sw + 6, _mm_unpacklo_pd(x3, x2));
      _mm_store_pd(sw + 8, _mm_unpackhi_pd(x0, x1));
      _mm_store_pd(sw + 10, _mm_unpackhi_pd(x2, x3));
      _mm_store_pd(sw + 12, _mm_unpackhi_pd(x1, x0));
      _mm_store_pd(sw + 14, _mm_unpackhi_pd(x3, x2));
    }
  }
  for (; s < k; ++s, b += rs, sw += 8) {
    const __m128d b01 = _mm_loadh_pd(_mm_load_sd(b), b + cs);
    __m128d b23 = _mm_load_sd(b + 2 * cs);
    if constexpr (W == 4) b23 = _mm_loadh_pd(b23, b + 3 * cs);
    _mm_store_pd(sw, b01);
    _mm_store_pd(sw + 2, b23);
    _mm_store_pd(sw + 4, swap(b01));
    _mm_store_pd(sw + 6, swap(b23));
  }
  for (; s < kpad; ++s, sw += 8)
    for (int e = 0; e < 8; e += 2) _mm_store_pd(sw + e, zero);
}

// tile4 over a swapped copy: no shuffles in the k loop. Per step the two A
// pairs, then each of the four B pairs loaded once and met by A01 through a
// register copy and by A23 in place; the last pair met in place by both A
// pairs. 24 instructions and 7 loads a step.
template <int Cols, bool Aligned, bool Zero>
inline void tile4_swapped(const double* a, const double* sw, zmt_int kpad, double* c,
                          zmt_int ldc) {
#pragma GCC unroll 4
  for (int j = 0; j < Cols; ++j)
    _mm_prefetch(reinterpret_cast<const char*>(c + j * ldc) + 32, _MM_HINT_NTA);
  // Pairs B01, B23, B10, B32 feed accumulators (c1, c3), (c5, c7), (c2, c4),
  // (c6, c8), as in tile4.
  __m128d lo[4], hi[4];
  sx::k_loop_4x4(a, sw, kpad, lo, hi);
  const __m128d c1 = lo[0], c5 = lo[1], c2 = lo[2], c6 = lo[3];
  const __m128d c3 = hi[0], c7 = hi[1], c4 = hi[2], c8 = hi[3];
  write_tile4<Cols, Aligned, Zero>(c, ldc, c1, c2, c3, c4, c5, c6, c7, c8);
}

// A 4-row tile over a 2-wide panel; Cols (1 or 2) columns written.
template <int Cols, bool Aligned, bool Zero>
inline void tile2(const double* a, const double* b, zmt_int kpad, double* c, zmt_int ldc) {
  for (int j = 0; j < Cols; ++j)
    _mm_prefetch(reinterpret_cast<const char*>(c + j * ldc) + 32, _MM_HINT_NTA);
  __m128d c1 = _mm_setzero_pd(), c2 = c1, c3 = c1, c4 = c1;
  for (zmt_int s = 0; s < kpad; s += 4) {
    _mm_prefetch(reinterpret_cast<const char*>(a + 4 * s) + 1536, _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(a + 4 * s) + 1600, _MM_HINT_T0);
#pragma GCC unroll 4
    for (int u = 0; u < 4; ++u) {
      const double* as = a + 4 * (s + u);
      const __m128d a01 = _mm_load_pd(as), a23 = _mm_load_pd(as + 2);
      const __m128d b01 = _mm_load_pd(b + 2 * (s + u)), b10 = swap(b01);
      c1 = _mm_add_pd(c1, _mm_mul_pd(a01, b01));
      c2 = _mm_add_pd(c2, _mm_mul_pd(a01, b10));
      c3 = _mm_add_pd(c3, _mm_mul_pd(a23, b01));
      c4 = _mm_add_pd(c4, _mm_mul_pd(a23, b10));
    }
  }
  meet_c<Aligned, Zero>(c, select(c1, c2));
  meet_c<Aligned, Zero>(c + 2, select(c3, c4));
  if constexpr (Cols == 2) {
    meet_c<Aligned, Zero>(c + ldc, select(c2, c1));
    meet_c<Aligned, Zero>(c + ldc + 2, select(c4, c3));
  }
}

// Deepest panel copied with its swapped pairs (16 KiB on the stack). A
// group of two or more full tiles meets the copy, which takes the lane
// swaps out of the k loop (their shuffles would share the arithmetic's
// issue ports); a deeper panel, or a single tile, swaps in the loop.
constexpr zmt_int kSwappedSteps = 256;

inline bool meets_swapped_copy(zmt_int w, zmt_int m, zmt_int kpad) {
  return w >= 3 && m >= 8 && kpad <= kSwappedSteps;
}

// Look-ahead touch of the page after the packed A block's and the B panel's
// starts (inside the buffers' slack).
inline void touch_ahead(const double* a, const double* b) {
  _mm_prefetch(reinterpret_cast<const char*>(a) + 4096, _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(b) + 4096, _MM_HINT_T0);
}

template <int Cols, bool Aligned, bool Zero>
void swapped_panels(zmt_int m, const double* a, zmt_int astride, const double* sw, zmt_int kpad,
                    double* c, zmt_int ldc) {
  for (zmt_int i = 0; i + 4 <= m; i += 4)
    tile4_swapped<Cols, Aligned, Zero>(a + i / 4 * astride, sw, kpad, c + i, ldc);
}

template <int Cols, bool Aligned, bool Zero>
void panels(zmt_int m, const double* a, zmt_int astride, const double* b, zmt_int kpad,
            double* c, zmt_int ldc) {
  if (m >= 4) touch_ahead(a, b);
  if constexpr (Cols >= 3) {
    if (meets_swapped_copy(Cols, m, kpad)) {
      alignas(64) double sw[8 * kSwappedSteps];
      swap_copy(sw, b, kpad);
      swapped_panels<Cols, Aligned, Zero>(m, a, astride, sw, kpad, c, ldc);
      return;
    }
  }
  for (zmt_int i = 0; i + 4 <= m; i += 4) {
    if constexpr (Cols >= 3)
      tile4<Cols, Aligned, Zero>(a + i / 4 * astride, b, kpad, c + i, ldc);
    else
      tile2<Cols, Aligned, Zero>(a + i / 4 * astride, b, kpad, c + i, ldc);
  }
}

template <bool Aligned, bool Zero>
void group(zmt_int w, zmt_int m, const double* a, zmt_int astride, const double* b, zmt_int kpad,
           double* c, zmt_int ldc) {
  sx::by_width(w, [&](auto W) { panels<W(), Aligned, Zero>(m, a, astride, b, kpad, c, ldc); });
}

template <bool Packed, bool Aligned, bool Zero>
void micro(const char* transb, const zmt_int* m, const zmt_int* n, const zmt_int* k,
           const double* a, const zmt_int* astride, const double* b, const zmt_int* ldb, double* c,
           const zmt_int* ldc, double* work) {
  const zmt_int mm = *m, nn = *n, kk = *k, ld = *ldb, lc = *ldc, as = *astride;
  const zmt_int kpad = sx::round_up4(kk);
  const bool notrans = Packed || sx::b_not_transposed(transb);
  // The rows in passes whose packed A stays in the second-level cache while
  // every column group meets it (B as stored is packed again each pass).
  const zmt_int rows = sx::rows_per_pass(kpad);
  alignas(64) double sw[Packed ? 1 : 8 * kSwappedSteps];
  for (zmt_int i = 0; i < mm; i += rows) {
    const zmt_int mr = mm - i < rows ? mm - i : rows;
    for (zmt_int j = 0; j < nn; j += 4) {
      const zmt_int w = nn - j < 4 ? nn - j : 4;
      const double* panel;
      if constexpr (Packed) {
        panel = b + j / 4 * ld;
      } else {
        const sx::stored_b bj = sx::stored_b_at(b, ld, j, notrans);
        if (meets_swapped_copy(w, mr, kpad)) {
          // B as stored goes straight into the swapped copy.
          const double* ai = a + i / 4 * as;
          touch_ahead(ai, sw);
          double* cij = c + i + j * lc;
          if (w == 4) {
            pack_stored_swapped<4>(sw, bj.p, bj.rs, bj.cs, kk, kpad);
            swapped_panels<4, Aligned, Zero>(mr, ai, as, sw, kpad, cij, lc);
          } else {
            pack_stored_swapped<3>(sw, bj.p, bj.rs, bj.cs, kk, kpad);
            swapped_panels<3, Aligned, Zero>(mr, ai, as, sw, kpad, cij, lc);
          }
          continue;
        }
        sx::by_width(w, [&](auto W) { pack_stored<W()>(work, bj.p, bj.rs, bj.cs, kk, kpad); });
        panel = work;
      }
      group<Aligned, Zero>(w, mr, a + i / 4 * as, as, panel, kpad, c + i + j * lc, lc);
    }
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS;

#define ZMT_SX_QTW(name, packed, aligned, zero)                                                \
  void name(const char*, const char* transb, const zmt_int* m, const zmt_int* n,              \
            const zmt_int* k, const double*, const double* a, const zmt_int* astride,         \
            const double* b, const zmt_int* ldb, const double*, double* c, const zmt_int* ldc, \
            double* work) {                                                                   \
    micro<packed, aligned, zero>(transb, m, n, k, a, astride, b, ldb, c, ldc, work);          \
  }

extern "C" {
ZMT_SX_QTW(zmt_blas_sx_dgemm_qtw_ker0_0_0, true, true, false)
ZMT_SX_QTW(zmt_blas_sx_dgemm_qtw_ker0_0_0_b0, true, true, true)
ZMT_SX_QTW(zmt_blas_sx_dgemm_qtw_ker0_0_1, true, false, false)
ZMT_SX_QTW(zmt_blas_sx_dgemm_qtw_ker0_0_1_b0, true, false, true)
ZMT_SX_QTW(zmt_blas_sx_dgemm_qtw_ker0_1_0, false, true, false)
ZMT_SX_QTW(zmt_blas_sx_dgemm_qtw_ker0_1_0_b0, false, true, true)
ZMT_SX_QTW(zmt_blas_sx_dgemm_qtw_ker0_1_1, false, false, false)
ZMT_SX_QTW(zmt_blas_sx_dgemm_qtw_ker0_1_1_b0, false, false, true)
}

#endif  // ZMT_BITS == 64
