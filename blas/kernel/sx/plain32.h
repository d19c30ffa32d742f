// The plain descriptor's packed GEMM of the 32-bit program: its packers, its
// 2x2 micro-kernels, the one-row edge kernel and the kernel entry, written
// over the integer type so the 64-bit tests can run the same code with
// 32-bit integers.
//
// Packed A block: 2-row panels, panel p at p*S doubles; step pair t of it is
// a 2x2 block stored row by row, (a(0,2t), a(0,2t+1), a(1,2t), a(1,2t+1)),
// alpha folded in. Packed B panel: 2-column groups, group q at q*S doubles;
// step pair t of it is a 2x2 block stored column by column, (b(2t,j),
// b(2t+1,j), b(2t,j+1), b(2t+1,j+1)); an odd last column follows alone, one
// double a step. kpad2 = k rounded up to even; missing rows and steps hold
// 0.0 (stored, never computed as alpha*0).
//
// The micro-kernels pair the k steps into the two lanes of each accumulator:
// lane 0 sums the even steps, lane 1 the odd ones, each from +0.0 in
// increasing s, and C(i,j) := fl(C(i,j) + fl(even + odd)). They always add
// to C: the set's entry has scaled C by beta beforehand.
#pragma once

#include <emmintrin.h>
#include <pmmintrin.h>
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace sx_plain32 {

template <class I>
inline I even_up(I k) { return (k + 1) & ~I{1}; }

inline bool untransposed(const char* t) { return (*t & 0x4E) == 0x4E; }

// ---- packing -------------------------------------------------------------

// at(i, s) = op(A)(i, s).
template <class I, class At>
inline void pack_a(I m, I k, double* buf, I S, double alpha, At at) {
  if (m < 1 || k < 1) return;
  const I pairs = even_up(k) / 2;
  for (I p = 0; p < (m + 1) / 2; ++p) {
    double* d = buf + static_cast<std::ptrdiff_t>(p) * S;
    for (I r = 0; r < 2; ++r) {
      const I i = 2 * p + r;
      for (I t = 0; t < pairs; ++t)
        for (I h = 0; h < 2; ++h) {
          const I s = 2 * t + h;
          d[4 * t + 2 * r + h] = (i < m && s < k) ? alpha * at(i, s) : 0.0;
        }
    }
  }
}

// at(s, j) = op(B)(s, j). Values are moved, never computed.
template <class I, class At>
inline void pack_b(I k, I n, double* buf, I S, At at) {
  if (k < 1 || n < 1) return;
  const I kpad2 = even_up(k);
  for (I q = 0; q < n / 2; ++q) {
    double* d = buf + static_cast<std::ptrdiff_t>(q) * S;
    for (I s = 0; s < kpad2; ++s)
      for (I c = 0; c < 2; ++c) d[4 * (s / 2) + 2 * c + (s & 1)] = s < k ? at(s, 2 * q + c) : 0.0;
  }
  if (n & 1) {
    double* d = buf + static_cast<std::ptrdiff_t>(n / 2) * S;
    for (I s = 0; s < kpad2; ++s) d[s] = s < k ? at(s, n - 1) : 0.0;
  }
}

// ---- micro-kernels ---------------------------------------------------------

// Two rows of one column of C: aligned 16-byte access or two halves.
template <bool Aligned>
inline __m128d load_pair(const double* c) {
  if constexpr (Aligned) return _mm_load_pd(c);
  return _mm_loadh_pd(_mm_load_sd(c), c + 1);
}
template <bool Aligned>
inline void store_pair(double* c, __m128d v) {
  if constexpr (Aligned) {
    _mm_store_pd(c, v);
  } else {
    _mm_storel_pd(c, v);
    _mm_storeh_pd(c + 1, v);
  }
}

// Rows (0, 1) of one column: C += (fl(r0.even + r0.odd), fl(r1.even + r1.odd)).
template <bool Aligned>
inline void add_column(double* c, __m128d row0, __m128d row1) {
  store_pair<Aligned>(c, _mm_add_pd(load_pair<Aligned>(c), _mm_hadd_pd(row0, row1)));
}

// One 2x2 tile over `pairs` step pairs: a the panel (32 bytes a pair), w the
// sub-group in the work buffer (32 bytes a pair).
template <bool Aligned, class I>
inline void tile_2x2(const double* a, const double* w, I pairs, double* c, I ldc) {
  _mm_prefetch(reinterpret_cast<const char*>(c + 4), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(c + ldc + 4), _MM_HINT_T0);
  __m128d c00 = _mm_setzero_pd(), c10 = _mm_setzero_pd();
  __m128d c01 = _mm_setzero_pd(), c11 = _mm_setzero_pd();
  for (I t = 0; t < pairs; ++t) {
    const __m128d a0 = _mm_load_pd(a + 4 * t), a1 = _mm_load_pd(a + 4 * t + 2);
    const __m128d b0 = _mm_load_pd(w + 4 * t), b1 = _mm_load_pd(w + 4 * t + 2);
    c00 = _mm_add_pd(c00, _mm_mul_pd(a0, b0));
    c10 = _mm_add_pd(c10, _mm_mul_pd(a1, b0));
    c01 = _mm_add_pd(c01, _mm_mul_pd(a0, b1));
    c11 = _mm_add_pd(c11, _mm_mul_pd(a1, b1));
  }
  add_column<Aligned>(c, c00, c10);
  add_column<Aligned>(c + ldc, c01, c11);
}

// One 2x1 tile: w holds (b(s,j), b(s+1,j)) a pair.
template <bool Aligned, class I>
inline void tile_2x1(const double* a, const double* w, I pairs, double* c) {
  _mm_prefetch(reinterpret_cast<const char*>(c + 4), _MM_HINT_T0);
  __m128d c0 = _mm_setzero_pd(), c1 = _mm_setzero_pd();
  for (I t = 0; t < pairs; ++t) {
    const __m128d b = _mm_load_pd(w + 2 * t);
    c0 = _mm_add_pd(c0, _mm_mul_pd(_mm_load_pd(a + 4 * t), b));
    c1 = _mm_add_pd(c1, _mm_mul_pd(_mm_load_pd(a + 4 * t + 2), b));
  }
  add_column<Aligned>(c, c0, c1);
}

// Columns of one group: 8, 6, 4 or 2 in sub-groups of two, or a single one.
template <class I>
inline I group_width(I left) {
  if (left >= 8) return 8;
  if (left >= 6) return 6;
  if (left >= 4) return 4;
  if (left >= 2) return 2;
  return 1;
}

// B source of the micro-kernels: fills the work buffer with `width` columns
// from column j0 on (sub-groups of two at 2*kpad2 doubles, a single column
// kpad2 doubles).
template <class I>
struct stored_b {  // the caller's B
  const double* b;
  I ldb, k;
  bool trans;
  double at(I s, I j) const {
    if (s >= k) return 0.0;
    return trans ? b[j + static_cast<std::ptrdiff_t>(s) * ldb]
                 : b[s + static_cast<std::ptrdiff_t>(j) * ldb];
  }
  void fill(double* w, I j0, I width, I kpad2) const {
    const I subs = width / 2;
    for (I g = 0; g < subs; ++g) {
      double* d = w + static_cast<std::ptrdiff_t>(g) * 2 * kpad2;
      for (I t = 0; t < kpad2 / 2; ++t)
        for (I c = 0; c < 2; ++c) {
          d[4 * t + 2 * c] = at(2 * t, j0 + 2 * g + c);
          d[4 * t + 2 * c + 1] = at(2 * t + 1, j0 + 2 * g + c);
        }
    }
    if (width & 1)
      for (I s = 0; s < kpad2; ++s) w[s] = at(s, j0);
  }
};

template <class I>
struct packed_b {  // the packed B panel, already in the pair layout
  const double* b;
  I S;
  void fill(double* w, I j0, I width, I kpad2) const {
    const I subs = width / 2;
    for (I g = 0; g < subs; ++g) {
      const double* src = b + static_cast<std::ptrdiff_t>(j0 / 2 + g) * S;
      double* d = w + static_cast<std::ptrdiff_t>(g) * 2 * kpad2;
      for (I e = 0; e < 2 * kpad2; e += 2) {
        _mm_prefetch(reinterpret_cast<const char*>(src + e + 64), _MM_HINT_NTA);
        _mm_prefetch(reinterpret_cast<const char*>(d + e + 64), _MM_HINT_T0);
        _mm_store_pd(d + e, _mm_load_pd(src + e));
      }
    }
    if (width & 1) {
      const double* src = b + static_cast<std::ptrdiff_t>(j0 / 2) * S;
      for (I e = 0; e < kpad2; e += 2) _mm_store_pd(w + e, _mm_load_pd(src + e));
    }
  }
};

// C += A*B over m (even) rows and n columns: column group, then 2-row panel,
// then 2-column sub-group, then the step pairs.
template <bool Aligned, class I, class Source>
void micro_walk(I m, I n, I kpad2, const double* a, I astride, const Source& src, double* c,
                I ldc, double* work) {
  const I pairs = kpad2 / 2;
  for (I j0 = 0; j0 < n;) {
    const I width = group_width(n - j0);
    src.fill(work, j0, width, kpad2);
    for (I p = 0; p < m / 2; ++p) {
      const double* ap = a + static_cast<std::ptrdiff_t>(p) * astride;
      double* cp = c + 2 * p + static_cast<std::ptrdiff_t>(j0) * ldc;
      for (I g = 0; g < width / 2; ++g)
        tile_2x2<Aligned>(ap, work + static_cast<std::ptrdiff_t>(g) * 2 * kpad2, pairs,
                          cp + static_cast<std::ptrdiff_t>(2 * g) * ldc, ldc);
      if (width & 1) tile_2x1<Aligned>(ap, work, pairs, cp);
    }
    j0 += width;
  }
}

template <class I, class Source>
void micro(I m, I n, I kpad2, const double* a, I astride, const Source& src, double* c, I ldc,
           double* work) {
  if (m < 2 || n < 1 || kpad2 < 1) return;
  const bool aligned = (reinterpret_cast<std::uintptr_t>(c) & 15) == 0 && (ldc & 1) == 0;
  if (aligned)
    micro_walk<true>(m, n, kpad2, a, astride, src, c, ldc, work);
  else
    micro_walk<false>(m, n, kpad2, a, astride, src, c, ldc, work);
}

// ---- edge kernel: one row ---------------------------------------------------

// Sum of one element of a column pair over U units, u -> (p_2u, p_2u+1).
// Two units at a time into the lanes (s mod 4 in {0,1} and {2,3}), an odd
// unit left over one product at a time.
template <class I, class Prod>
inline double pair_column_sum(I U, Prod prod) {
  double s = 0.0;
  I u = 0;
  if (U >= 2) {
    double l0 = 0.0, l1 = 0.0;
    for (; u + 2 <= U; u += 2) {
      const auto p = prod(u), q = prod(u + 1);
      l0 = l0 + p.first;
      l0 = l0 + p.second;
      l1 = l1 + q.first;
      l1 = l1 + q.second;
    }
    s = l0 + l1;
  }
  for (; u < U; ++u) {
    const auto p = prod(u);
    s = s + p.first;
    s = s + p.second;
  }
  return s;
}

// Sum of the last single column over U units: blocks of 8 units, quarter r
// the pair vector (fl(p0 + p1), fl(p2 + p3)) of its two units; four partial
// sums (packed B) or two (the caller's B); then the units left one by one.
template <bool FourSums, class I, class Prod>
inline double single_column_sum(I U, Prod prod) {
  double s = 0.0;
  I u = 0;
  if (U >= 8) {
    double v[4][2] = {};
    for (; u + 8 <= U; u += 8)
      for (I r = 0; r < 4; ++r) {
        const auto p = prod(u + 2 * r), q = prod(u + 2 * r + 1);
        const double x0 = p.first + p.second, x1 = q.first + q.second;
        const int slot = FourSums ? static_cast<int>(r) : static_cast<int>(r & 1);
        v[slot][0] = v[slot][0] + x0;
        v[slot][1] = v[slot][1] + x1;
      }
    double l0, l1;
    if (FourSums) {
      l0 = (v[0][0] + v[1][0]) + (v[2][0] + v[3][0]);
      l1 = (v[0][1] + v[1][1]) + (v[2][1] + v[3][1]);
    } else {
      l0 = v[0][0] + v[1][0];
      l1 = v[0][1] + v[1][1];
    }
    s = l0 + l1;
  }
  for (; u < U; ++u) {
    const auto p = prod(u);
    s = s + (p.first + p.second);
  }
  return s;
}

struct two {
  double first, second;
};

inline void update(double* c, double s, bool overwrite) { *c = overwrite ? s : s + *c; }

// The one edge row: a the row's units (32 bytes each, the row's pair first).
template <class I>
void edge_row(const char* transb, I n, I k, const double* a, const double* b, I ldb,
              double beta, double* c, I ldc, std::int32_t code) {
  if (n < 1) return;
  const bool overwrite = beta == 0.0;
  const auto ap = [a](I u) { return two{a[4 * u], a[4 * u + 1]}; };
  if (code == 2) {
    const I U = (k + 1) / 2, S = ldb;
    for (I g = 0; g < n / 2; ++g) {
      const double* bp = b + static_cast<std::ptrdiff_t>(g) * S;
      for (I c2 = 0; c2 < 2; ++c2) {
        const double s = pair_column_sum(U, [&](I u) {
          const two x = ap(u);
          return two{x.first * bp[4 * u + 2 * c2], x.second * bp[4 * u + 2 * c2 + 1]};
        });
        update(c + static_cast<std::ptrdiff_t>(2 * g + c2) * ldc, s, overwrite);
      }
    }
    if (n & 1) {
      const double* bp = b + static_cast<std::ptrdiff_t>(n / 2) * S;
      const double s = single_column_sum<true>(U, [&](I u) {
        const two x = ap(u);
        return two{x.first * bp[2 * u], x.second * bp[2 * u + 1]};
      });
      update(c + static_cast<std::ptrdiff_t>(n - 1) * ldc, s, overwrite);
    }
    return;
  }
  const bool trans = (*transb & ~0x20) != 'N';
  const I U = k / 2;
  const auto bv = [&](I s, I j) {
    return trans ? b[j + static_cast<std::ptrdiff_t>(s) * ldb]
                 : b[s + static_cast<std::ptrdiff_t>(j) * ldb];
  };
  const auto column = [&](I j, double s) {
    if (k & 1) s = s + a[4 * (k / 2)] * bv(k - 1, j);
    update(c + static_cast<std::ptrdiff_t>(j) * ldc, s, overwrite);
  };
  for (I j = 0; j < n / 2 * 2; ++j)
    column(j, pair_column_sum(U, [&](I u) {
             const two x = ap(u);
             return two{x.first * bv(2 * u, j), x.second * bv(2 * u + 1, j)};
           }));
  if (n & 1)
    column(n - 1, single_column_sum<false>(U, [&](I u) {
             const two x = ap(u);
             return two{x.first * bv(2 * u, n - 1), x.second * bv(2 * u + 1, n - 1)};
           }));
}

}  // namespace sx_plain32
}  // namespace ZMT_KSET_NS

// The C entries under names made by NAME(x): the packers, ker0_1, ker0_0,
// ker0_pst and the kernel entry ker0, integers of type I.
#define ZMT_SX_PLAIN32_DEFINE(I, NAME)                                                          \
  extern "C" {                                                                                  \
  void NAME(copyan)(const I* m, const I* k, const double* a, const I* lda, double* buf,         \
                    const I* S, const double* alpha) {                                          \
    const I ld = *lda;                                                                          \
    ZMT_KSET_NS::sx_plain32::pack_a<I>(*m, *k, buf, *S, *alpha, [=](I i, I s) {                 \
      return a[i + static_cast<std::ptrdiff_t>(s) * ld];                                        \
    });                                                                                         \
  }                                                                                             \
  void NAME(copyat)(const I* m, const I* k, const double* a, const I* lda, double* buf,         \
                    const I* S, const double* alpha) {                                          \
    const I ld = *lda;                                                                          \
    ZMT_KSET_NS::sx_plain32::pack_a<I>(*m, *k, buf, *S, *alpha, [=](I i, I s) {                 \
      return a[s + static_cast<std::ptrdiff_t>(i) * ld];                                        \
    });                                                                                         \
  }                                                                                             \
  void NAME(copybn)(const I* k, const I* n, const double* b, const I* ldb, double* buf,         \
                    const I* S, const double*) {                                                \
    const I ld = *ldb;                                                                          \
    ZMT_KSET_NS::sx_plain32::pack_b<I>(*k, *n, buf, *S, [=](I s, I j) {                         \
      return b[s + static_cast<std::ptrdiff_t>(j) * ld];                                        \
    });                                                                                         \
  }                                                                                             \
  void NAME(copybt)(const I* k, const I* n, const double* b, const I* ldb, double* buf,         \
                    const I* S, const double*) {                                                \
    const I ld = *ldb;                                                                          \
    ZMT_KSET_NS::sx_plain32::pack_b<I>(*k, *n, buf, *S, [=](I s, I j) {                         \
      return b[j + static_cast<std::ptrdiff_t>(s) * ld];                                        \
    });                                                                                         \
  }                                                                                             \
  void NAME(ker0_1)(const char*, const char* transb, const I* m, const I* n, const I* k,        \
                    const double*, const double* a, const I* astride, const double* b,          \
                    const I* ldb, const double*, double* c, const I* ldc, double* work) {       \
    namespace sp = ZMT_KSET_NS::sx_plain32;                                                     \
    const sp::stored_b<I> src{b, *ldb, *k, !sp::untransposed(transb)};                          \
    sp::micro<I>(*m, *n, sp::even_up(*k), a, *astride, src, c, *ldc, work);                     \
  }                                                                                             \
  void NAME(ker0_0)(const char*, const char*, const I* m, const I* n, const I* k,               \
                    const double*, const double* a, const I* astride, const double* b,          \
                    const I* S, const double*, double* c, const I* ldc, double* work) {         \
    namespace sp = ZMT_KSET_NS::sx_plain32;                                                     \
    sp::micro<I>(*m, *n, *k, a, *astride, sp::packed_b<I>{b, *S}, c, *ldc, work);               \
  }                                                                                             \
  void NAME(ker0_pst)(const char*, const char* transb, const I* m, const I* n, const I* k,      \
                      const double*, const double* a, const I*, const double* b, const I* ldb,  \
                      const double* beta, double* c, const I* ldc, std::int32_t code) {         \
    if (*m < 1) return;                                                                         \
    ZMT_KSET_NS::sx_plain32::edge_row<I>(transb, *n, *k, a, b, *ldb, *beta, c, *ldc, code);     \
  }                                                                                             \
  void NAME(ker0)(const char* transa, const char* transb, const I* m, const I* n, const I* k,   \
                  const double* alpha, const double* a, const I* astride, const double* b,      \
                  const I* ldb, const double* beta, double* c, const I* ldc, double* work,      \
                  std::int32_t code) {                                                          \
    const I m2 = *m / 2 * 2, one = 1;                                                           \
    if (m2 != 0) {                                                                              \
      if (code == 2)                                                                            \
        NAME(ker0_0)(transa, transb, &m2, n, k, alpha, a, astride, b, ldb, beta, c, ldc, work); \
      else                                                                                      \
        NAME(ker0_1)(transa, transb, &m2, n, k, alpha, a, astride, b, ldb, beta, c, ldc, work); \
    }                                                                                           \
    if (*m & 1)                                                                                 \
      NAME(ker0_pst)(transa, transb, &one, n, k, alpha,                                         \
                     a + static_cast<std::ptrdiff_t>(m2 / 2) * *astride, astride, b, ldb, beta, \
                     c + m2, ldc, code);                                                        \
  }                                                                                             \
  }
