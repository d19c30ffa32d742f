// Diagonal-block kernels of the two-wide SSE triangular solve with one
// vector, shared by the SSSE3- and SSE4.2-level sets (the blocked driver is
// blas/kernel/common/level12/trsv_blocked.h).
//
// Column-sweep kernels (no transposition): every element receives one
// rounded product per solved column, in column order, so the result does
// not depend on the vector stride or on the addresses.
//
// Dot-product kernels (transposed): each unknown is its right-hand side
// minus a sum of rounded products, formed in one of two fixed schemes:
//  - eight lanes: term 8k + t (after the single first term, if any) goes to
//    lane t, lane 0 starting from the right-hand side; the lanes combine as
//    ((g0 + g2) + (g4 + g6)) + ((g1 + g3) + (g5 + g7)) and the last terms
//    are subtracted one at a time;
//  - pairs (unit stride): two unknowns share their terms; the first one's
//    lanes take terms 0/4, 1/5, 2/6, 3/7 and combine as (h0 + h2) +
//    (h1 + h3), the second's take even and odd terms.
// Blocks of eight need at least eight terms. With Peel set, they also need
// a deciding address that is a multiple of 8, and when it lies 8 bytes past
// a 16-byte boundary the first term is subtracted alone before them (the
// results then depend on that address modulo 16); without Peel there is
// never a single first term.
// The earlier programs' sx kernels (with Peel) take the paired terms of the
// lower-transposed unit-stride solve from the last row upwards, never
// peeled; the sx3 kernels (without Peel) keep the ascending pairs in both
// releases.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

namespace ZMT_KSET_NS {
namespace sse_trsv {
namespace {

using idx = std::ptrdiff_t;

inline double rd(const double* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void wr(double* p, double v) { std::memcpy(p, &v, sizeof v); }
// One element into the low lane (the high one cleared), and back.
inline __m128d ld1(const double* p) { return _mm_set_sd(rd(p)); }
inline void st1(double* p, __m128d v) { wr(p, _mm_cvtsd_f64(v)); }
inline double lane_sum(__m128d v) { return _mm_cvtsd_f64(v) + _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
// Elements p[0] and p[step] as one pair.
inline __m128d pair(const double* p, idx step) {
  return step == 1 ? _mm_loadu_pd(p) : _mm_loadh_pd(ld1(p), p + step);
}

// How c terms are summed: p single first terms, then q blocks of eight.
struct plan {
  idx p, q;
};

template <bool Peel>
plan plan_for(idx c, const double* deciding, bool peelable = true) {
  if (c < 8) return {0, 0};
  if (!Peel || !peelable) return {0, c / 8};
  const std::uintptr_t d = reinterpret_cast<std::uintptr_t>(deciding);
  if (d % 8 != 0) return {0, 0};
  const idx p = d % 16 == 8 ? 1 : 0;
  if (c < p + 8) return {0, 0};
  return {p, (c - p) / 8};
}

// s minus the c terms ac[t·as]·xc[t·xs] in eight lanes.
double eight_lane(double s, idx c, plan pl, const double* ac, idx as, const double* xc, idx xs) {
  idx t = 0;
  for (; t < pl.p; ++t) s -= rd(ac + t * as) * rd(xc + t * xs);
  if (pl.q > 0) {
    __m128d g[4] = {_mm_set_sd(s), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
    for (idx k = 0; k < pl.q; ++k, t += 8) {
      _Pragma("GCC unroll 4")
      for (int r = 0; r < 4; ++r) {
        const idx u = t + 2 * r;
        g[r] = _mm_sub_pd(g[r], _mm_mul_pd(pair(ac + u * as, as), pair(xc + u * xs, xs)));
      }
    }
    s = lane_sum(_mm_add_pd(_mm_add_pd(g[0], g[1]), _mm_add_pd(g[2], g[3])));
  }
  for (; t < c; ++t) s -= rd(ac + t * as) * rd(xc + t * xs);
  return s;
}

// s1 and s2 minus the c terms a1[t·st]·x[t·st] and a2[t·st]·x[t·st]
// (st 1, or -1 from the last row upwards).
void paired(double& s1, double& s2, idx c, plan pl, const double* a1, const double* a2,
            const double* x, idx st = 1) {
  idx t = 0;
  for (; t < pl.p; ++t) {
    const double xt = rd(x + t * st);
    s1 -= rd(a1 + t * st) * xt;
    s2 -= rd(a2 + t * st) * xt;
  }
  if (pl.q > 0) {
    __m128d h01 = _mm_set_sd(s1), h23 = _mm_setzero_pd(), e = _mm_set_sd(s2);
    for (idx k = 0; k < pl.q; ++k, t += 8) {
      _Pragma("GCC unroll 4")
      for (int r = 0; r < 4; ++r) {
        const idx u = (t + 2 * r) * st;
        const __m128d xv = pair(x + u, st);
        __m128d& h = r % 2 == 0 ? h01 : h23;
        h = _mm_sub_pd(h, _mm_mul_pd(pair(a1 + u, st), xv));
        e = _mm_sub_pd(e, _mm_mul_pd(pair(a2 + u, st), xv));
      }
    }
    s1 = lane_sum(_mm_add_pd(h01, h23));
    s2 = lane_sum(e);
  }
  for (; t < c; ++t) {
    const double xt = rd(x + t * st);
    s1 -= rd(a1 + t * st) * xt;
    s2 -= rd(a2 + t * st) * xt;
  }
}

// x(i) -= col(i)·v for i < len, unit stride or not.
void axpy_down(idx len, const double* col, double v, double* x, idx inc) {
  idx i = 0;
  if (inc == 1) {
    const __m128d vv = _mm_set1_pd(v);
    for (; i + 2 <= len; i += 2)
      _mm_storeu_pd(x + i, _mm_sub_pd(_mm_loadu_pd(x + i), _mm_mul_pd(_mm_loadu_pd(col + i), vv)));
  }
  for (; i < len; ++i) wr(x + i * inc, rd(x + i * inc) - rd(col + i) * v);
}

// Column sweeps; x is the block's element 0, element k at x + k·inc.
template <bool Unit>
void lower_plain(idx n, const double* a, idx ld, double* x, idx inc) {
  for (idx j = 0; j < n; ++j) {
    double v = rd(x + j * inc);
    if (!Unit) {
      v = v / rd(a + j + j * ld);
      wr(x + j * inc, v);
    }
    axpy_down(n - j - 1, a + j + 1 + j * ld, v, x + (j + 1) * inc, inc);
  }
}

template <bool Unit>
void upper_plain(idx n, const double* a, idx ld, double* x, idx inc) {
  for (idx j = n - 1; j >= 0; --j) {
    double v = rd(x + j * inc);
    if (!Unit) {
      v = v / rd(a + j + j * ld);
      wr(x + j * inc, v);
    }
    axpy_down(j, a + j * ld, v, x, inc);
  }
}

template <bool Unit>
double finish(double s, const double* diag) {
  return Unit ? s : s / rd(diag);
}

// Aᵀ·x = b, A upper, forward; x is the lowest address of the block.
template <bool Peel, bool Unit>
void upper_transposed(idx n, const double* a, idx ld, double* x, idx inc) {
  double* const x0 = x + (inc >= 0 ? 0 : (1 - n) * inc);
  auto A = [&](idx i, idx j) { return a + i + j * ld; };
  if (inc != 1) {
    for (idx j = 0; j < n; ++j) {
      const double s = eight_lane(rd(x0 + j * inc), j, plan_for<Peel>(j, A(0, j)), A(0, j), 1, x0, inc);
      wr(x0 + j * inc, finish<Unit>(s, A(j, j)));
    }
    return;
  }
  idx j = 0;
  for (; j + 2 <= n; j += 2) {
    double s1 = rd(x0 + j), s2 = rd(x0 + j + 1);
    paired(s1, s2, j, plan_for<Peel>(j, A(0, j + 1)), A(0, j), A(0, j + 1), x0);
    s1 = finish<Unit>(s1, A(j, j));
    wr(x0 + j, s1);
    s2 -= rd(A(j, j + 1)) * s1;
    wr(x0 + j + 1, finish<Unit>(s2, A(j + 1, j + 1)));
  }
  if (j < n) {
    const double s = eight_lane(rd(x0 + j), j, plan_for<Peel>(j, x0), A(0, j), 1, x0, 1);
    wr(x0 + j, finish<Unit>(s, A(j, j)));
  }
}

// Aᵀ·x = b, A lower, backward; x is the block's element 0.
template <bool Peel, bool Unit>
void lower_transposed(idx n, const double* a, idx ld, double* x, idx inc) {
  auto A = [&](idx i, idx j) { return a + i + j * ld; };
  if (inc != 1) {
    // Terms from the last row upwards; never a single first term.
    for (idx j = n - 1; j >= 0; --j) {
      const idx c = n - 1 - j;
      const double s = eight_lane(rd(x + j * inc), c, plan_for<Peel>(c, nullptr, false),
                                  A(n - 1, j), -1, x + (n - 1) * inc, -inc);
      wr(x + j * inc, finish<Unit>(s, A(j, j)));
    }
    return;
  }
  idx j = n - 1;
  for (; j >= 1; j -= 2) {
    const idx c = n - 1 - j;
    double s1 = rd(x + j), s2 = rd(x + j - 1);
    if (ZMT_PREV_RELEASE && Peel)
      paired(s1, s2, c, plan_for<false>(c, nullptr), A(n - 1, j), A(n - 1, j - 1), x + n - 1, -1);
    else
      paired(s1, s2, c, plan_for<Peel>(c, A(j + 1, j - 1)), A(j + 1, j), A(j + 1, j - 1),
             x + j + 1);
    s1 = finish<Unit>(s1, A(j, j));
    wr(x + j, s1);
    s2 -= rd(A(j, j - 1)) * s1;
    wr(x + j - 1, finish<Unit>(s2, A(j - 1, j - 1)));
  }
  if (j == 0) {
    const double s = eight_lane(rd(x), n - 1, plan_for<Peel>(n - 1, x + 1), A(1, 0), 1, x + 1, 1);
    wr(x, finish<Unit>(s, A(0, 0)));
  }
}

}  // namespace
}  // namespace sse_trsv
}  // namespace ZMT_KSET_NS

#define ZMT_SSE_TRSV_KERNEL_(name, body)                                                 \
  void ZMT_BLAS_KSET(name)(const zmt_int* n, const double* a, const zmt_int* lda, double* x, \
                           const zmt_int* incx) {                                        \
    body(*n, a, *lda, x, *incx);                                                         \
  }

// The set's eight diagonal-block kernels (inside an extern "C" block).
#define ZMT_SSE_TRSV_KERNELS(peel)                                                            \
  ZMT_SSE_TRSV_KERNEL_(dtrsv_lnn, ZMT_KSET_NS::sse_trsv::lower_plain<false>)                  \
  ZMT_SSE_TRSV_KERNEL_(dtrsv_lnu, ZMT_KSET_NS::sse_trsv::lower_plain<true>)                   \
  ZMT_SSE_TRSV_KERNEL_(dtrsv_unn, ZMT_KSET_NS::sse_trsv::upper_plain<false>)                  \
  ZMT_SSE_TRSV_KERNEL_(dtrsv_unu, ZMT_KSET_NS::sse_trsv::upper_plain<true>)                   \
  ZMT_SSE_TRSV_KERNEL_(dtrsv_utn, (ZMT_KSET_NS::sse_trsv::upper_transposed<peel, false>))     \
  ZMT_SSE_TRSV_KERNEL_(dtrsv_utu, (ZMT_KSET_NS::sse_trsv::upper_transposed<peel, true>))      \
  ZMT_SSE_TRSV_KERNEL_(dtrsv_ltn, (ZMT_KSET_NS::sse_trsv::lower_transposed<peel, false>))     \
  ZMT_SSE_TRSV_KERNEL_(dtrsv_ltu, (ZMT_KSET_NS::sse_trsv::lower_transposed<peel, true>))
