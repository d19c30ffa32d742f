// The tx set's left-side triangular block solvers: op(A)*X = B in place for
// one diagonal block (at most 16 rows for lun and lln, 32 for lut and llt),
// B already scaled.
//
// An even m goes in row pairs: each group of four columns together, then
// the remaining columns one by one; an odd m column by column, one row at a
// time. The transposed solvers (lut, llt) form each element from the
// products with the rows already solved, taken in increasing row order;
// how those products are grouped into two-lane partial sums depends on the
// loop (four-column group, single-column pair, single row) and on where the
// first element of the solved segment lies (16-byte boundary, 8 past one,
// or not 8-byte aligned), so the grouping is written out here lane by lane.
// The update solvers (lun, lln) subtract each solved value from the rows
// still to solve element by element, so their grouping is fixed.
#if ZMT_BITS == 64

#include <cstdint>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/tx/tx_trsm.h"

namespace ZMT_KSET_NS {
namespace tx {
namespace {

// 0: 16-byte aligned, 1: 8 past, -1: not a multiple of 8.
inline int phase(const double* p) {
  const auto u = reinterpret_cast<std::uintptr_t>(p);
  if (u & 7) return -1;
  return (u & 15) ? 1 : 0;
}

struct lanes {
  double lo = 0.0, hi = 0.0;
  void sub(double a, double b) { lo = lo - a, hi = hi - b; }
};

// s - sum a[l]*x[l] over l < len, products subtracted one at a time.
inline double sub_seq(double s, const double* a, const double* x, zmt_int from, zmt_int len) {
  for (zmt_int l = from; l < len; ++l) s = s - a[l] * x[l];
  return s;
}

// The four-column group form: one two-lane sum per result, steps of two.
inline double sub_group(double s, const double* a, const double* x, zmt_int len, int ph) {
  if (ph < 0 || len < ph + 2) return sub_seq(s, a, x, 0, len);
  zmt_int l = 0;
  if (ph == 1) s = s - a[0] * x[0], l = 1;
  lanes v;
  v.lo = s;
  for (; l + 2 <= len; l += 2) v.sub(a[l] * x[l], a[l + 1] * x[l + 1]);
  return sub_seq(v.lo + v.hi, a, x, l, len);
}

// The single-row form: steps of eight, one two-lane sum per pair of the
// step, combined as (first + second) + (third + fourth).
inline double sub_row(double s, const double* a, const double* x, zmt_int len, int ph) {
  if (ph < 0 || len < ph + 8) return sub_seq(s, a, x, 0, len);
  zmt_int l = 0;
  if (ph == 1) s = s - a[0] * x[0], l = 1;
  lanes v[4];
  v[0].lo = s;
  for (; l + 8 <= len; l += 8)
    for (int q = 0; q < 4; ++q) v[q].sub(a[l + 2 * q] * x[l + 2 * q], a[l + 2 * q + 1] * x[l + 2 * q + 1]);
  const double lo = (v[0].lo + v[1].lo) + (v[2].lo + v[3].lo);
  const double hi = (v[0].hi + v[1].hi) + (v[2].hi + v[3].hi);
  return sub_seq(lo + hi, a, x, l, len);
}

// The single-column pair form: the row solved first keeps one two-lane sum
// that takes all four pairs of a step; the row solved second two, one for
// the first and third pairs, one for the second and fourth.
inline void sub_pair(double& s_first, const double* a_first, double& s_second,
                     const double* a_second, const double* x, zmt_int len, int ph) {
  if (ph < 0 || len < ph + 8) {
    s_first = sub_seq(s_first, a_first, x, 0, len);
    s_second = sub_seq(s_second, a_second, x, 0, len);
    return;
  }
  zmt_int l = 0;
  if (ph == 1) {
    s_first = s_first - a_first[0] * x[0];
    s_second = s_second - a_second[0] * x[0];
    l = 1;
  }
  lanes f, g0, g1;
  f.lo = s_first;
  g0.lo = s_second;
  for (; l + 8 <= len; l += 8)
    for (int q = 0; q < 4; ++q) {
      const zmt_int i = l + 2 * q;
      f.sub(a_first[i] * x[i], a_first[i + 1] * x[i + 1]);
      (q % 2 == 0 ? g0 : g1).sub(a_second[i] * x[i], a_second[i + 1] * x[i + 1]);
    }
  s_first = sub_seq(f.lo + f.hi, a_first, x, l, len);
  s_second = sub_seq((g0.lo + g1.lo) + (g0.hi + g1.hi), a_second, x, l, len);
}

struct block {
  bool unit;
  zmt_int m, n, lda, ldb;
  const double* a;
  double* b;
  const double& A(zmt_int i, zmt_int j) const { return a[i + j * lda]; }
  double& B(zmt_int i, zmt_int j) const { return b[i + j * ldb]; }
  double div(double x, zmt_int r) const { return unit ? x : x / A(r, r); }
};

block make_block(const char* diag, const zmt_int* m, const zmt_int* n, const double* a,
                 const zmt_int* lda, double* b, const zmt_int* ldb) {
  return block{*diag == 'U' || *diag == 'u', *m, *n, *lda, *ldb, a, b};
}

// Transposed solvers. Forward (lut): the solved rows of a pair are [0, r),
// the first row solved is r. Backward (llt): the solved rows are [r + 2, m),
// the first row solved is r + 1.
template <bool Forward>
void solve_transposed(const block& k) {
  const zmt_int m = k.m, n = k.n;
  if (m <= 0 || n <= 0) return;
  if (m % 2 != 0) {
    for (zmt_int c = 0; c < n; ++c)
      for (zmt_int t = 0; t < m; ++t) {
        const zmt_int r = Forward ? t : m - 1 - t;
        const zmt_int s0 = Forward ? 0 : r + 1, len = Forward ? r : m - r - 1;
        const double* x = &k.B(s0, c);
        k.B(r, c) = k.div(sub_row(k.B(r, c), &k.A(s0, r), x, len, phase(x)), r);
      }
    return;
  }
  // One pair for one column with the given form of the sums.
  const auto pair = [&](zmt_int r, zmt_int c, auto&& sums) {
    const zmt_int s0 = Forward ? 0 : r + 2, len = Forward ? r : m - r - 2;
    double u = k.B(r, c), v = k.B(r + 1, c);
    sums(u, v, &k.A(s0, r), &k.A(s0, r + 1), &k.B(s0, c), len);
    if (Forward) {
      const double x0 = k.div(u, r);
      k.B(r, c) = x0;
      k.B(r + 1, c) = k.div(v - x0 * k.A(r, r + 1), r + 1);
    } else {
      const double x1 = k.div(v, r + 1);
      k.B(r + 1, c) = x1;
      k.B(r, c) = k.div(u - x1 * k.A(r + 1, r), r);
    }
  };
  const zmt_int n4 = n / 4 * 4;
  for (zmt_int c0 = 0; c0 < n4; c0 += 4)
    for (zmt_int t = 0; t < m; t += 2) {
      const zmt_int r = Forward ? t : m - 2 - t;
      const zmt_int s0 = Forward ? 0 : r + 2;
      // The group's fourth column decides the peel for all four.
      const int ph = phase(&k.B(s0, c0 + 3));
      for (int q = 0; q < 4; ++q)
        pair(r, c0 + q, [&](double& u, double& v, const double* ar, const double* ar1,
                            const double* x, zmt_int len) {
          u = sub_group(u, ar, x, len, ph);
          v = sub_group(v, ar1, x, len, ph);
        });
    }
  for (zmt_int c = n4; c < n; ++c)
    for (zmt_int t = 0; t < m; t += 2) {
      const zmt_int r = Forward ? t : m - 2 - t;
      pair(r, c, [&](double& u, double& v, const double* ar, const double* ar1, const double* x,
                     zmt_int len) {
        if (Forward) sub_pair(u, ar, v, ar1, x, len, phase(x));
        else sub_pair(v, ar1, u, ar, x, len, phase(x));
      });
    }
}

// Update solvers. Forward (lln): rows still to solve below; backward (lun):
// above. Pairs for an even m, single rows for an odd one; both give the
// same results (each element loses its products in the solve order).
template <bool Forward>
void solve_update(const block& k) {
  const zmt_int m = k.m, n = k.n;
  if (m <= 0 || n <= 0) return;
  for (zmt_int c = 0; c < n; ++c) {
    if (m % 2 == 0) {
      for (zmt_int t = 0; t < m; t += 2) {
        const zmt_int r = Forward ? t : m - 2 - t;
        const zmt_int first = Forward ? r : r + 1, second = Forward ? r + 1 : r;
        const double x0 = k.div(k.B(first, c), first);
        const double x1 = k.div(k.B(second, c) - x0 * k.A(second, first), second);
        k.B(first, c) = x0;
        k.B(second, c) = x1;
        const zmt_int lo = Forward ? r + 2 : 0, hi = Forward ? m : r;
        for (zmt_int l = lo; l < hi; ++l)
          k.B(l, c) = (k.B(l, c) - x0 * k.A(l, first)) - x1 * k.A(l, second);
      }
    } else {
      for (zmt_int t = 0; t < m; ++t) {
        const zmt_int r = Forward ? t : m - 1 - t;
        const double x = k.div(k.B(r, c), r);
        k.B(r, c) = x;
        const zmt_int lo = Forward ? r + 1 : 0, hi = Forward ? m : r;
        for (zmt_int l = lo; l < hi; ++l) k.B(l, c) = k.B(l, c) - x * k.A(l, r);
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
