// Packed triangles and the two-wide TRSM panel kernels of the SSE2-level
// sets with a recursive blocked solve.
//
// A packed triangle turns every shape of a triangular diagonal block (side,
// triangle, transposition) into one lower-triangular system in solve order:
// block rows of four positions, each a rectangle of the earlier positions'
// coefficients (four pairs per earlier position) followed by a ten-pair
// diagonal block, column by column, diagonal first. Every value is stored
// twice in a 16-byte pair and the diagonal as its reciprocal, so the kernels
// load ready two-wide operands and multiply instead of dividing.
//
// The kernels solve a panel of B four positions at a time in a 4x4 tile of
// eight two-wide accumulators. Every solved value is also written to a scratch
// sliver, contiguous and aligned, from which the update of the later block
// rows reads it back. For every position the sum of the products with the
// earlier positions starts at +0.0 and runs in solve order; the solved value
// is (p - sum), times the stored reciprocal for a non-unit diagonal.
//
// Right side: a row block of four rows is the tile's two row pairs, the
// positions are columns. Left side: a column block of four columns is the
// tile's two column pairs, the positions are rows. Both walk B forward or
// backward; the update and the triangle step are one code.
//
// The per-set policy gives the depth of the update (in stages of four
// earlier positions) on each side and whether the right kernels use aligned
// pair accesses to B when its start and leading dimension allow. The update
// is a loop over earlier positions, two per step: the eight accumulators, two
// solved pairs and a coefficient fit the sixteen registers, where a fully
// unrolled stage makes the compiler load all eight solved pairs first and
// spill accumulators.
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

namespace ZMT_KSET_NS {
namespace trsm_panel {

using idx = zmt_int;

// ---------------------------------------------------------------------------
// Packing.

struct triangle_shape {
  bool left, upper, notrans, unit;
};

inline bool letter_is(const char* c, char upper) {
  return *c == upper || *c == upper + ('a' - 'A');
}

// Forward solve order (position s is index s) or backward (m-1-s).
inline bool forward_order(const triangle_shape& t) {
  const bool lower_like = t.upper != t.notrans;  // lower and A, or upper and transposed
  return t.left ? lower_like : !lower_like;
}

inline void put_pair(double* p, double v) {
  p[0] = v;
  p[1] = v;
}

// Writes the packed triangle of order m at dst (pairs of doubles).
inline void pack_triangle(const triangle_shape& sh, idx m, const double* a, idx lda, double* dst) {
  if (m <= 0) return;
  const bool fwd = forward_order(sh);
  auto index = [&](idx s) { return fwd ? s : m - 1 - s; };
  // Coefficient of the value solved at position t in the equation of s.
  auto coeff = [&](idx s, idx t) {
    idx i = index(s), j = index(t);
    if (!sh.left) {
      const idx x = i;
      i = j;
      j = x;
    }
    if (!sh.notrans) {
      const idx x = i;
      i = j;
      j = x;
    }
    return a[i + j * lda];
  };
  const idx groups = (m + 3) / 4;
  double* p = dst;
  for (idx g = 0; g < groups; ++g) {
    const idx q = 4 * g;
    for (idx t = 0; t < q; ++t) {
      for (idx i = 0; i < 4; ++i) {
        put_pair(p, q + i < m ? coeff(q + i, t) : 0.0);
        p += 2;
      }
    }
    for (idx c = 0; c < 4; ++c) {
      const idx t = q + c;
      double d = 0.0;
      if (t < m) d = sh.unit ? 1.0 : 1.0 / coeff(t, t);
      put_pair(p, d);
      p += 2;
      for (idx r = c + 1; r < 4; ++r) {
        put_pair(p, (q + r < m && t < m) ? coeff(q + r, t) : 0.0);
        p += 2;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Kernels.

// One row block of a right-side panel: position s is a column of B, the two
// pairs are the block's row pairs. `first` points at the first pair in the
// first column solved; the second pair lies `pair_step` elements on.
template <bool Aligned>
struct row_block {
  double* first;
  idx col_step;   // +ldb or -ldb
  idx pair_step;  // +2 or -2
  idx prefetch_off;

  double* pair(idx s, int h) const { return first + s * col_step + h * pair_step; }
  __m128d load(idx s, int h) const {
    const double* p = pair(s, h);
    if (Aligned) return _mm_load_pd(p);
    return _mm_loadh_pd(_mm_load_sd(p), p + 1);
  }
  void store(idx s, int h, __m128d v) const {
    double* p = pair(s, h);
    if (Aligned) {
      _mm_store_pd(p, v);
    } else {
      _mm_storel_pd(p, v);
      _mm_storeh_pd(p + 1, v);
    }
  }
  void prefetch(idx s) const {
    _mm_prefetch(reinterpret_cast<const char*>(first + s * col_step + prefetch_off), _MM_HINT_T1);
  }
};

// One column block of a left-side panel: position s is a row of B, pair h
// holds columns 2h and 2h+1 of the block, read and written element by element.
struct col_block {
  double* first;
  idx row_step;  // +1 or -1
  idx ldb;

  double* elem(idx s, int h) const { return first + s * row_step + 2 * h * ldb; }
  __m128d load(idx s, int h) const {
    const double* p = elem(s, h);
    return _mm_loadh_pd(_mm_load_sd(p), p + ldb);
  }
  void store(idx s, int h, __m128d v) const {
    double* p = elem(s, h);
    _mm_storel_pd(p, v);
    _mm_storeh_pd(p + ldb, v);
  }
  void prefetch(idx) const {}
};

// Offsets (in pairs) of the columns of a diagonal block: the diagonal of
// column c is pair kTriCol[c], the coefficient of row r > c pair kTriCol[c] + r - c.
constexpr int kTriCol[4] = {0, 4, 7, 9};

// The triangle step of one block row with w real positions: solves them in
// order, writes B and the sliver, and feeds the later positions' accumulators.
template <int W, bool Nonunit, class Access>
[[gnu::always_inline]] inline void triangle_step(__m128d (&acc)[4][2], const double* tri,
                                                 double* sliver, idx k, const Access b) {
#pragma GCC unroll 4
  for (int i = 0; i < W; ++i) {
    __m128d x0 = _mm_sub_pd(b.load(k + i, 0), acc[i][0]);
    __m128d x1 = _mm_sub_pd(b.load(k + i, 1), acc[i][1]);
    if (Nonunit) {
      const __m128d d = _mm_load_pd(tri + 2 * kTriCol[i]);
      x0 = _mm_mul_pd(x0, d);
      x1 = _mm_mul_pd(x1, d);
    }
    _mm_store_pd(sliver + 4 * (k + i), x0);
    _mm_store_pd(sliver + 4 * (k + i) + 2, x1);
    b.store(k + i, 0, x0);
    b.store(k + i, 1, x1);
#pragma GCC unroll 4
    for (int r = i + 1; r < W; ++r) {
      const __m128d e = _mm_load_pd(tri + 2 * (kTriCol[i] + r - i));
      acc[r][0] = _mm_add_pd(acc[r][0], _mm_mul_pd(x0, e));
      acc[r][1] = _mm_add_pd(acc[r][1], _mm_mul_pd(x1, e));
    }
  }
}

// One block row at solved count k with w = W real positions: the update
// with the k earlier positions (rectangle at pk), then the triangle step
// (diagonal block right after the rectangle). The update applies at most
// 4·Stages earlier positions.
template <int W, int Stages, bool Nonunit, bool PrefetchAlways, class Access>
[[gnu::always_inline]] inline void block_row(idx k, const double* pk, double* sliver,
                                             const Access b) {
  __m128d acc[4][2];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) acc[i][0] = acc[i][1] = _mm_setzero_pd();
  if (k > 0 || (PrefetchAlways && W == 4)) {  // the non-unit right nest: full rows at k = 0 too
#pragma GCC unroll 4
    for (int i = 0; i < W; ++i) b.prefetch(k + i);
  }
  // At most 4·Stages earlier positions (k is a multiple of four).
  const idx earlier = k < 4 * Stages ? k : 4 * Stages;
#pragma GCC unroll 2
  for (idx t = 0; t < earlier; ++t) {
    const __m128d x0 = _mm_load_pd(sliver + 4 * t);
    const __m128d x1 = _mm_load_pd(sliver + 4 * t + 2);
    const double* e = pk + 8 * t;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      const __m128d c = _mm_load_pd(e + 2 * i);
      acc[i][0] = _mm_add_pd(acc[i][0], _mm_mul_pd(x0, c));
      acc[i][1] = _mm_add_pd(acc[i][1], _mm_mul_pd(x1, c));
    }
  }
  triangle_step<W, Nonunit>(acc, pk + 8 * k, sliver, k, b);
}

// Solves `count` positions of one strip (a row block on the right, a column
// block on the left) against the packed triangle.
template <int Stages, bool Nonunit, bool PrefetchAlways, class Access>
inline void solve_strip(idx count, const double* packed, double* sliver, const Access b) {
  const double* pk = packed;
  idx k = 0;
  for (; k + 4 <= count; k += 4) {
    block_row<4, Stages, Nonunit, PrefetchAlways>(k, pk, sliver, b);
    pk += 8 * k + 20;
  }
  switch (count - k) {
    case 3:
      block_row<3, Stages, Nonunit, PrefetchAlways>(k, pk, sliver, b);
      break;
    case 2:
      block_row<2, Stages, Nonunit, PrefetchAlways>(k, pk, sliver, b);
      break;
    case 1:
      block_row<1, Stages, Nonunit, PrefetchAlways>(k, pk, sliver, b);
      break;
    default:
      break;
  }
}

// Right side: solves X·T = P for the m (a multiple of four) rows of an m x n
// panel; `backward` walks columns n-1 … 0 and row blocks from the bottom, with
// `start` at row m-2 of column n-1.
template <int Stages, bool Nonunit, bool Aligned>
inline void right_rows(idx m, idx n, const double* packed, double* scratch, idx stride,
                       double* start, idx ldb, bool backward) {
  const idx dir = backward ? -1 : 1;
  for (idx r = 0; r + 4 <= m; r += 4) {
    const row_block<Aligned> b{start + dir * r, dir * ldb, 2 * dir, backward ? -2 : 0};
    solve_strip<Stages, Nonunit, Nonunit>(n, packed, scratch + (r / 4) * stride, b);
  }
}

template <class Policy>
inline void right_kernel(const idx* m, const idx* n, const double* packed, double* scratch,
                         const idx* stride, double* start, const idx* ldb, const idx* diag,
                         bool backward) {
  const idx mm = *m, nn = *n, st = *stride, ld = *ldb;
  const bool nonunit = *diag == 1;
  if (mm < 4 || nn <= 0) return;
  constexpr int S = Policy::right_stages;
  const bool aligned = Policy::aligned_right_pairs &&
                       reinterpret_cast<std::uintptr_t>(start) % 16 == 0 && ld % 2 == 0;
  if (aligned) {
    if (nonunit)
      right_rows<S, true, true>(mm, nn, packed, scratch, st, start, ld, backward);
    else
      right_rows<S, false, true>(mm, nn, packed, scratch, st, start, ld, backward);
  } else {
    if (nonunit)
      right_rows<S, true, false>(mm, nn, packed, scratch, st, start, ld, backward);
    else
      right_rows<S, false, false>(mm, nn, packed, scratch, st, start, ld, backward);
  }
}

// Left side: solves T·X = P for the first 4·⌊n/4⌋ columns of an m x n panel
// (m a multiple of four); `backward` walks rows m-1 … 0 from `start` at row
// m-1.
template <int Stages, bool Nonunit>
inline void left_cols(idx m, idx n, const double* packed, double* scratch, idx stride,
                      double* start, idx ldb, bool backward) {
  for (idx c = 0; c + 4 <= n; c += 4) {
    const col_block b{start + c * ldb, backward ? -1 : 1, ldb};
    solve_strip<Stages, Nonunit, false>(m, packed, scratch + (c / 4) * stride, b);
  }
}

template <class Policy>
inline void left_kernel(const idx* m, const idx* n, const double* packed, double* scratch,
                        const idx* stride, double* start, const idx* ldb, const idx* diag,
                        bool backward) {
  const idx mm = *m, nn = *n, st = *stride, ld = *ldb;
  const bool nonunit = *diag == 1;
  if (nn < 4 || mm < 4) return;
  constexpr int S = Policy::left_stages;
  if (nonunit)
    left_cols<S, true>(mm / 4 * 4, nn, packed, scratch, st, start, ld, backward);
  else
    left_cols<S, false>(mm / 4 * 4, nn, packed, scratch, st, start, ld, backward);
}

}  // namespace trsm_panel
}  // namespace ZMT_KSET_NS

// The exported packing routine and panel kernels of one set.
#define ZMT_TRSM_PANEL_KERNEL_ARGS                                           \
  const zmt_int *m, const zmt_int *n, const double *packed, double *scratch, \
      const zmt_int *stride, double *start, const zmt_int *ldb, const zmt_int *diag
#define ZMT_TRSM_PANEL_COPYA_ARGS                                                            \
  const char *side, const char *uplo, const char *trans, const char *diag, const zmt_int *m, \
      const double *a, const zmt_int *lda, double *packed

// Definitions of the packing routine and the four panel kernels of the set
// being compiled, over its policy (a type in ZMT_KSET_NS::trsm_panel).
#define ZMT_TRSM_PANEL_DEFINE(Policy)                                                          \
  extern "C" {                                                                                 \
  void ZMT_BLAS_KSET(dtrsm_copya)(ZMT_TRSM_PANEL_COPYA_ARGS) {                                 \
    using namespace ZMT_KSET_NS::trsm_panel;                                                   \
    const triangle_shape sh{letter_is(side, 'L'), letter_is(uplo, 'U'), letter_is(trans, 'N'), \
                            letter_is(diag, 'U')};                                             \
    pack_triangle(sh, *m, a, *lda, packed);                                                    \
  }                                                                                            \
  void ZMT_BLAS_KSET(dtrsm_rl)(ZMT_TRSM_PANEL_KERNEL_ARGS) {                                   \
    ZMT_KSET_NS::trsm_panel::right_kernel<ZMT_KSET_NS::trsm_panel::Policy>(                    \
        m, n, packed, scratch, stride, start, ldb, diag, false);                               \
  }                                                                                            \
  void ZMT_BLAS_KSET(dtrsm_ru)(ZMT_TRSM_PANEL_KERNEL_ARGS) {                                   \
    ZMT_KSET_NS::trsm_panel::right_kernel<ZMT_KSET_NS::trsm_panel::Policy>(                    \
        m, n, packed, scratch, stride, start, ldb, diag, true);                                \
  }                                                                                            \
  void ZMT_BLAS_KSET(dtrsm_ll)(ZMT_TRSM_PANEL_KERNEL_ARGS) {                                   \
    ZMT_KSET_NS::trsm_panel::left_kernel<ZMT_KSET_NS::trsm_panel::Policy>(                     \
        m, n, packed, scratch, stride, start, ldb, diag, false);                               \
  }                                                                                            \
  void ZMT_BLAS_KSET(dtrsm_lu)(ZMT_TRSM_PANEL_KERNEL_ARGS) {                                   \
    ZMT_KSET_NS::trsm_panel::left_kernel<ZMT_KSET_NS::trsm_panel::Policy>(                     \
        m, n, packed, scratch, stride, start, ldb, diag, true);                                \
  }                                                                                            \
  }
