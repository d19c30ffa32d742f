// The tx set's left-side triangular block solvers: op(A)*X = B in place for
// one diagonal block (at most 16 rows for lun and lln, 32 for lut and llt),
// B already scaled.
//
// An even m goes in row pairs: each group of four columns together (the
// pair's eight values in registers), then the remaining columns one by one;
// an odd m column by column, one row at a time. The transposed solvers
// (lut, llt) form each element from the products with the rows already
// solved, taken in increasing row order; the update solvers (lun, lln)
// subtract each solved value from the rows still to solve, element by
// element, so their grouping is fixed.
//
// The loops over a column segment run in 16-byte vectors when the segment's
// first element in the reference column (a group's fourth column, or the
// single column itself) is 8-byte aligned and the segment holds at least
// peel + 2 elements (group loops) or peel + 8 (single-column loops): one
// element first when that address is 8 past a 16-byte boundary, then the
// vector steps, then the leftover elements one at a time. The transposed
// solvers' two-lane partial sums, which decide the last bits, are:
//   - group loops: one vector per result, the running value in the low
//     lane, zero in the high one; lanes added after the vector part;
//   - single row (odd m), steps of eight: four vectors, one per pair of the
//     step (the first starts with the running value), combined as
//     (first + second) + (third + fourth), then the lanes added;
//   - single-column pair: one vector for the row solved first, taking every
//     pair of a step; two for the row solved second, one for the first and
//     third pairs and one for the second and fourth, added together, then
//     the lanes added.
// Leftover products are subtracted one at a time.
#if ZMT_BITS == 64

#include <pmmintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/tx/tx_trsm.h"

namespace ZMT_KSET_NS {
namespace tx {
namespace {

using idx = zmt_int;

// Element reads and writes at any address (B need not be 8-byte aligned).
inline double ld(const double* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void st(double* p, double v) { std::memcpy(p, &v, sizeof v); }

inline bool at16(const double* p) { return reinterpret_cast<std::uintptr_t>(p) % 16 == 0; }

// The elements done one at a time before the vector steps over a segment of
// len elements starting at `first` (in the reference column): 0 or 1, or -1
// when the segment stays scalar (not 8-byte aligned, or shorter than
// peel + width).
inline idx vector_peel(const double* first, idx len, idx width) {
  const auto u = reinterpret_cast<std::uintptr_t>(first);
  if (u % 8 != 0) return -1;
  const idx peel = u % 16 == 0 ? 0 : 1;
  return len >= peel + width ? peel : -1;
}

template <bool Aligned>
inline __m128d load(const double* p) {
  if constexpr (Aligned) return _mm_load_pd(p);
  else return _mm_loadu_pd(p);
}
template <bool Aligned>
inline void store(double* p, __m128d v) {
  if constexpr (Aligned) _mm_store_pd(p, v);
  else _mm_storeu_pd(p, v);
}

inline double lane_sum(__m128d v) {
  return _mm_cvtsd_f64(v) + _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
}
// v - a*x, lane by lane.
inline __m128d sub_prod(__m128d v, __m128d a, __m128d x) { return _mm_sub_pd(v, _mm_mul_pd(a, x)); }

// Calls f with two flags as compile-time constants.
template <class F>
inline void with_flags(bool p, bool q, F&& f) {
  using T = std::true_type;
  using U = std::false_type;
  if (p) {
    if (q) f(T{}, T{});
    else f(T{}, U{});
  } else {
    if (q) f(U{}, T{});
    else f(U{}, U{});
  }
}

struct block {
  bool unit;
  idx m, n, lda, ldb;
  const double* a;
  double* b;
  const double* A(idx i, idx j) const { return a + i + j * lda; }
  double* B(idx i, idx j) const { return b + i + j * ldb; }
  // x / A(r, r) with the diagonal element given; unit: x.
  double div(double x, double d) const { return unit ? x : x / d; }
  double diag(idx r) const { return unit ? 1.0 : ld(A(r, r)); }
};

block make_block(const char* diag, const zmt_int* m, const zmt_int* n, const double* a,
                 const zmt_int* lda, double* b, const zmt_int* ldb) {
  return block{*diag == 'U' || *diag == 'u', *m, *n, *lda, *ldb, a, b};
}

// s - sum a[l]*x[l] over l in [from, len), one product at a time.
inline double sub_seq(double s, const double* a, const double* x, idx from, idx len) {
  for (idx l = from; l < len; ++l) s = s - ld(a + l) * ld(x + l);
  return s;
}

// ---- inner products (lut, llt) ------------------------------------------

// Group loop: the pair's eight running values u[q], v[q] (rows r and r + 1
// of column c0 + q) lose the products with the solved segment [s0, s0+len).
// The fourth column is read aligned, the other three when ldb is even.
template <bool EvenLd>
void group_products(const block& k, idx c0, idx r, idx s0, idx len, idx peel, double* u,
                    double* v) {
  const double* ar = k.A(s0, r);
  const double* ar1 = k.A(s0, r + 1);
  const double* x0 = k.B(s0, c0);
  const double* x1 = k.B(s0, c0 + 1);
  const double* x2 = k.B(s0, c0 + 2);
  const double* x3 = k.B(s0, c0 + 3);
  const double* x[4] = {x0, x1, x2, x3};
  idx l = 0;
  if (peel == 1) {
    for (int q = 0; q < 4; ++q) {
      const double xl = ld(x[q]);
      u[q] = u[q] - ld(ar) * xl;
      v[q] = v[q] - ld(ar1) * xl;
    }
    l = 1;
  }
  __m128d su0 = _mm_set_sd(u[0]), su1 = _mm_set_sd(u[1]), su2 = _mm_set_sd(u[2]),
          su3 = _mm_set_sd(u[3]);
  __m128d sv0 = _mm_set_sd(v[0]), sv1 = _mm_set_sd(v[1]), sv2 = _mm_set_sd(v[2]),
          sv3 = _mm_set_sd(v[3]);
  for (; l + 2 <= len; l += 2) {
    const __m128d a0 = _mm_loadu_pd(ar + l), a1 = _mm_loadu_pd(ar1 + l);
    const __m128d b0 = load<EvenLd>(x0 + l), b1 = load<EvenLd>(x1 + l);
    const __m128d b2 = load<EvenLd>(x2 + l), b3 = load<true>(x3 + l);
    su0 = sub_prod(su0, a0, b0), sv0 = sub_prod(sv0, a1, b0);
    su1 = sub_prod(su1, a0, b1), sv1 = sub_prod(sv1, a1, b1);
    su2 = sub_prod(su2, a0, b2), sv2 = sub_prod(sv2, a1, b2);
    su3 = sub_prod(su3, a0, b3), sv3 = sub_prod(sv3, a1, b3);
  }
  u[0] = lane_sum(su0), u[1] = lane_sum(su1), u[2] = lane_sum(su2), u[3] = lane_sum(su3);
  v[0] = lane_sum(sv0), v[1] = lane_sum(sv1), v[2] = lane_sum(sv2), v[3] = lane_sum(sv3);
  for (int q = 0; q < 4; ++q) {
    u[q] = sub_seq(u[q], ar, x[q], l, len);
    v[q] = sub_seq(v[q], ar1, x[q], l, len);
  }
}

// Single-column pair: sf (the row solved first, column af of A) and ss (the
// row solved second, column as) lose the products with x[0, len).
template <bool AlF, bool AlS>
void pair_products(const double* af, const double* as, const double* x, idx len, idx peel,
                   double& sf, double& ss) {
  idx l = 0;
  if (peel == 1) {
    const double x0 = ld(x);
    sf = sf - ld(af) * x0;
    ss = ss - ld(as) * x0;
    l = 1;
  }
  __m128d f = _mm_set_sd(sf), g0 = _mm_set_sd(ss), g1 = _mm_setzero_pd();
  for (; l + 8 <= len; l += 8) {
    const __m128d x0 = _mm_load_pd(x + l), x1 = _mm_load_pd(x + l + 2);
    const __m128d x2 = _mm_load_pd(x + l + 4), x3 = _mm_load_pd(x + l + 6);
    f = sub_prod(f, load<AlF>(af + l), x0);
    f = sub_prod(f, load<AlF>(af + l + 2), x1);
    f = sub_prod(f, load<AlF>(af + l + 4), x2);
    f = sub_prod(f, load<AlF>(af + l + 6), x3);
    g0 = sub_prod(g0, load<AlS>(as + l), x0);
    g1 = sub_prod(g1, load<AlS>(as + l + 2), x1);
    g0 = sub_prod(g0, load<AlS>(as + l + 4), x2);
    g1 = sub_prod(g1, load<AlS>(as + l + 6), x3);
  }
  sf = sub_seq(lane_sum(f), af, x, l, len);
  ss = sub_seq(lane_sum(_mm_add_pd(g0, g1)), as, x, l, len);
}

// Single row: s loses the products a[l]*x[l], l in [0, len).
template <bool AlA>
double row_products(const double* a, const double* x, idx len, idx peel, double s) {
  idx l = 0;
  if (peel == 1) s = s - ld(a) * ld(x), l = 1;
  __m128d t0 = _mm_set_sd(s), t1 = _mm_setzero_pd(), t2 = _mm_setzero_pd(),
          t3 = _mm_setzero_pd();
  for (; l + 8 <= len; l += 8) {
    t0 = sub_prod(t0, load<AlA>(a + l), _mm_load_pd(x + l));
    t1 = sub_prod(t1, load<AlA>(a + l + 2), _mm_load_pd(x + l + 2));
    t2 = sub_prod(t2, load<AlA>(a + l + 4), _mm_load_pd(x + l + 4));
    t3 = sub_prod(t3, load<AlA>(a + l + 6), _mm_load_pd(x + l + 6));
  }
  return sub_seq(lane_sum(_mm_add_pd(_mm_add_pd(t0, t1), _mm_add_pd(t2, t3))), a, x, l, len);
}

double row_sum(double s, const double* a, const double* x, idx len) {
  const idx peel = vector_peel(x, len, 8);
  if (peel < 0) return sub_seq(s, a, x, 0, len);
  return at16(a + peel) ? row_products<true>(a, x, len, peel, s)
                        : row_products<false>(a, x, len, peel, s);
}

// Forward (lut): the solved rows of the pair r are [0, r), row r is solved
// first. Backward (llt): the solved rows are [r + 2, m), row r + 1 first.
template <bool Forward>
void solve_transposed(const block& k) {
  const idx m = k.m, n = k.n;
  if (m <= 0 || n <= 0) return;
  if (m % 2 != 0) {
    for (idx c = 0; c < n; ++c)
      for (idx t = 0; t < m; ++t) {
        const idx r = Forward ? t : m - 1 - t;
        const idx s0 = Forward ? 0 : r + 1, len = Forward ? r : m - r - 1;
        st(k.B(r, c), k.div(row_sum(ld(k.B(r, c)), k.A(s0, r), k.B(s0, c), len), k.diag(r)));
      }
    return;
  }
  // The pair's diagonal and coupling elements, loaded once per pair.
  struct pair_consts {
    double d0, d1, couple;
  };
  const auto consts = [&](idx r) {
    return pair_consts{k.diag(r), k.diag(r + 1),
                       Forward ? ld(k.A(r, r + 1)) : ld(k.A(r + 1, r))};
  };
  // X(r, c) and X(r + 1, c) from the finished sums u and v.
  const auto finish = [&](const pair_consts& p, double u, double v, double* br, double* br1) {
    if (Forward) {
      const double x0 = k.div(u, p.d0);
      st(br, x0);
      st(br1, k.div(v - x0 * p.couple, p.d1));
    } else {
      const double x1 = k.div(v, p.d1);
      st(br1, x1);
      st(br, k.div(u - x1 * p.couple, p.d0));
    }
  };
  const idx n4 = n / 4 * 4;
  const bool even_ld = k.ldb % 2 == 0;
  for (idx c0 = 0; c0 < n4; c0 += 4)
    for (idx t = 0; t < m; t += 2) {
      const idx r = Forward ? t : m - 2 - t;
      const idx s0 = Forward ? 0 : r + 2, len = Forward ? r : m - r - 2;
      double u[4], v[4];
      for (int q = 0; q < 4; ++q) u[q] = ld(k.B(r, c0 + q)), v[q] = ld(k.B(r + 1, c0 + q));
      const idx peel = vector_peel(k.B(s0, c0 + 3), len, 2);
      if (peel < 0) {
        for (int q = 0; q < 4; ++q) {
          u[q] = sub_seq(u[q], k.A(s0, r), k.B(s0, c0 + q), 0, len);
          v[q] = sub_seq(v[q], k.A(s0, r + 1), k.B(s0, c0 + q), 0, len);
        }
      } else if (even_ld) {
        group_products<true>(k, c0, r, s0, len, peel, u, v);
      } else {
        group_products<false>(k, c0, r, s0, len, peel, u, v);
      }
      const pair_consts p = consts(r);
      for (int q = 0; q < 4; ++q) finish(p, u[q], v[q], k.B(r, c0 + q), k.B(r + 1, c0 + q));
    }
  for (idx c = n4; c < n; ++c)
    for (idx t = 0; t < m; t += 2) {
      const idx r = Forward ? t : m - 2 - t;
      const idx s0 = Forward ? 0 : r + 2, len = Forward ? r : m - r - 2;
      const idx first = Forward ? r : r + 1, second = Forward ? r + 1 : r;
      const double* x = k.B(s0, c);
      const double* af = k.A(s0, first);
      const double* as = k.A(s0, second);
      double sf = ld(k.B(first, c)), ss = ld(k.B(second, c));
      const idx peel = vector_peel(x, len, 8);
      if (peel < 0) {
        sf = sub_seq(sf, af, x, 0, len);
        ss = sub_seq(ss, as, x, 0, len);
      } else {
        with_flags(at16(af + peel), at16(as + peel), [&](auto alf, auto als) {
          pair_products<decltype(alf)::value, decltype(als)::value>(af, as, x, len, peel, sf, ss);
        });
      }
      finish(consts(r), Forward ? sf : ss, Forward ? ss : sf, k.B(r, c), k.B(r + 1, c));
    }
}

// ---- updates (lun, lln) -------------------------------------------------

// Rows [lo, hi) of the group's four columns lose the products with the
// pair's solved values: B(l, c) := (B(l, c) - xf*A(l, first)) - xs*A(l, second).
// xf and xs are read back from B with the duplicating load.
template <bool EvenLd>
void group_update(const block& k, idx c0, idx first, idx second, idx lo, idx hi, idx peel) {
  const double* af = k.A(0, first);
  const double* as = k.A(0, second);
  double* b0 = k.B(0, c0);
  double* b1 = k.B(0, c0 + 1);
  double* b2 = k.B(0, c0 + 2);
  double* b3 = k.B(0, c0 + 3);
  double* bq[4] = {b0, b1, b2, b3};
  const __m128d f0 = _mm_loaddup_pd(b0 + first), f1 = _mm_loaddup_pd(b1 + first);
  const __m128d f2 = _mm_loaddup_pd(b2 + first), f3 = _mm_loaddup_pd(b3 + first);
  const __m128d s0 = _mm_loaddup_pd(b0 + second), s1 = _mm_loaddup_pd(b1 + second);
  const __m128d s2 = _mm_loaddup_pd(b2 + second), s3 = _mm_loaddup_pd(b3 + second);
  idx l = lo;
  const auto one_row = [&](idx i) {
    for (int q = 0; q < 4; ++q) {
      const double xf = ld(bq[q] + first), xs = ld(bq[q] + second);
      st(bq[q] + i, (ld(bq[q] + i) - xf * ld(af + i)) - xs * ld(as + i));
    }
  };
  if (peel == 1) one_row(l++);
  for (; l + 2 <= hi; l += 2) {
    const __m128d a0 = _mm_loadu_pd(af + l), a1 = _mm_loadu_pd(as + l);
    store<EvenLd>(b0 + l, sub_prod(sub_prod(load<EvenLd>(b0 + l), f0, a0), s0, a1));
    store<EvenLd>(b1 + l, sub_prod(sub_prod(load<EvenLd>(b1 + l), f1, a0), s1, a1));
    store<EvenLd>(b2 + l, sub_prod(sub_prod(load<EvenLd>(b2 + l), f2, a0), s2, a1));
    store<true>(b3 + l, sub_prod(sub_prod(load<true>(b3 + l), f3, a0), s3, a1));
  }
  for (; l < hi; ++l) one_row(l);
}

// One column, rows [lo, hi): the same update with a pair, steps of eight.
template <bool AlF, bool AlS>
void pair_update(double* x, const double* af, const double* as, double xf, double xs, idx lo,
                 idx hi, idx peel) {
  idx l = lo;
  if (peel == 1) st(x + l, (ld(x + l) - xf * ld(af + l)) - xs * ld(as + l)), ++l;
  const __m128d vf = _mm_set1_pd(xf), vs = _mm_set1_pd(xs);
  for (; l + 8 <= hi; l += 8)
    for (int h = 0; h < 8; h += 2)
      _mm_store_pd(x + l + h, sub_prod(sub_prod(_mm_load_pd(x + l + h), vf, load<AlF>(af + l + h)),
                                       vs, load<AlS>(as + l + h)));
  for (; l < hi; ++l) st(x + l, (ld(x + l) - xf * ld(af + l)) - xs * ld(as + l));
}

// One column, rows [lo, hi): B(l) := B(l) - xr*A(l, r), steps of eight.
template <bool AlA>
void row_update(double* x, const double* a, double xr, idx lo, idx hi, idx peel) {
  idx l = lo;
  if (peel == 1) st(x + l, ld(x + l) - xr * ld(a + l)), ++l;
  const __m128d v = _mm_set1_pd(xr);
  for (; l + 8 <= hi; l += 8)
    for (int h = 0; h < 8; h += 2)
      _mm_store_pd(x + l + h, sub_prod(_mm_load_pd(x + l + h), v, load<AlA>(a + l + h)));
  for (; l < hi; ++l) st(x + l, ld(x + l) - xr * ld(a + l));
}

// Column c one row at a time in solve order.
template <bool Forward>
void update_rows_single(const block& k, idx c) {
  const idx m = k.m;
  double* x = k.B(0, c);
  for (idx t = 0; t < m; ++t) {
    const idx r = Forward ? t : m - 1 - t;
    const double xr = k.div(ld(x + r), k.diag(r));
    st(x + r, xr);
    const idx lo = Forward ? r + 1 : 0, hi = Forward ? m : r;
    const double* a = k.A(0, r);
    const idx peel = vector_peel(x + lo, hi - lo, 8);
    if (peel < 0) {
      for (idx l = lo; l < hi; ++l) st(x + l, ld(x + l) - xr * ld(a + l));
    } else if (at16(a + lo + peel)) {
      row_update<true>(x, a, xr, lo, hi, peel);
    } else {
      row_update<false>(x, a, xr, lo, hi, peel);
    }
  }
}

// Forward (lln): pairs top to bottom, row r solved first, rows below
// updated; backward (lun): bottom to top, row r + 1 first, rows above.
template <bool Forward>
void solve_update(const block& k) {
  const idx m = k.m, n = k.n;
  if (m <= 0 || n <= 0) return;
  if (m % 2 != 0) {
    for (idx c = 0; c < n; ++c) update_rows_single<Forward>(k, c);
    return;
  }
  // Solves the pair's two values in column c (the first, then the second
  // with the coupling element) and stores them.
  const auto solve_pair = [&](idx c, idx first, idx second, double df, double ds, double couple) {
    const double xf = k.div(ld(k.B(first, c)), df);
    st(k.B(first, c), xf);
    const double xs = k.div(ld(k.B(second, c)) - xf * couple, ds);
    st(k.B(second, c), xs);
  };
  const idx n4 = n / 4 * 4;
  const bool even_ld = k.ldb % 2 == 0;
  for (idx c0 = 0; c0 < n4; c0 += 4)
    for (idx t = 0; t < m; t += 2) {
      const idx r = Forward ? t : m - 2 - t;
      const idx first = Forward ? r : r + 1, second = Forward ? r + 1 : r;
      const double df = k.diag(first), ds = k.diag(second), couple = ld(k.A(second, first));
      for (int q = 0; q < 4; ++q) solve_pair(c0 + q, first, second, df, ds, couple);
      const idx lo = Forward ? r + 2 : 0, hi = Forward ? m : r;
      const idx peel = vector_peel(k.B(lo, c0 + 3), hi - lo, 2);
      if (peel < 0) {
        for (int q = 0; q < 4; ++q) {
          double* x = k.B(0, c0 + q);
          const double xf = ld(x + first), xs = ld(x + second);
          for (idx l = lo; l < hi; ++l)
            st(x + l, (ld(x + l) - xf * ld(k.A(l, first))) - xs * ld(k.A(l, second)));
        }
      } else if (even_ld) {
        group_update<true>(k, c0, first, second, lo, hi, peel);
      } else {
        group_update<false>(k, c0, first, second, lo, hi, peel);
      }
    }
  for (idx c = n4; c < n; ++c) {
    if (Forward) {
      // lln takes its remaining columns one row at a time.
      update_rows_single<true>(k, c);
      continue;
    }
    double* x = k.B(0, c);
    for (idx r = m - 2; r >= 0; r -= 2) {
      const idx first = r + 1, second = r;
      solve_pair(c, first, second, k.diag(first), k.diag(second), ld(k.A(second, first)));
      const double xf = ld(x + first), xs = ld(x + second);
      const double* af = k.A(0, first);
      const double* as = k.A(0, second);
      const idx peel = vector_peel(x, r, 8);
      if (peel < 0) {
        for (idx l = 0; l < r; ++l) st(x + l, (ld(x + l) - xf * ld(af + l)) - xs * ld(as + l));
      } else {
        with_flags(at16(af + peel), at16(as + peel), [&](auto alf, auto als) {
          pair_update<decltype(alf)::value, decltype(als)::value>(x, af, as, xf, xs, 0, r, peel);
        });
      }
    }
  }
}

}  // namespace
}  // namespace tx
}  // namespace ZMT_KSET_NS

extern "C" {

void zmt_blas_tx_dtrsm_lut(ZMT_TX_TRSM_BLOCK_ARGS) {
  ZMT_KSET_NS::tx::solve_transposed<true>(ZMT_KSET_NS::tx::make_block(diag, m, n, a, lda, b, ldb));
}
void zmt_blas_tx_dtrsm_llt(ZMT_TX_TRSM_BLOCK_ARGS) {
  ZMT_KSET_NS::tx::solve_transposed<false>(ZMT_KSET_NS::tx::make_block(diag, m, n, a, lda, b, ldb));
}
void zmt_blas_tx_dtrsm_lln(ZMT_TX_TRSM_BLOCK_ARGS) {
  ZMT_KSET_NS::tx::solve_update<true>(ZMT_KSET_NS::tx::make_block(diag, m, n, a, lda, b, ldb));
}
void zmt_blas_tx_dtrsm_lun(ZMT_TX_TRSM_BLOCK_ARGS) {
  ZMT_KSET_NS::tx::solve_update<false>(ZMT_KSET_NS::tx::make_block(diag, m, n, a, lda, b, ldb));
}

}  // extern "C"

#endif  // ZMT_BITS == 64
