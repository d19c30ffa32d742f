// The sx set's unpacked GEMM, C := alpha*op(A)*op(B) + beta*C straight on
// the caller's arrays (edge shapes, the blocked driver's fallback, the edge
// blocks of the triangular solves). Columns of C go in pairs, an odd last
// one alone.
//
// A not transposed (NN, NT): per column the beta step (0 stores +0, 1 leaves
// C, anything else multiplies), then C := C + A(i,l)*t_l in increasing l
// with t_l = alpha*op(B)(l,j); every element therefore gets the same bits
// whatever the blocking or alignment.
//
// A transposed (TN, TT): one dot product s per element, C := beta*C +
// alpha*s (alpha*s alone for beta 0). The grouping of s is fixed per form
// and, on the two-lane roads, by the alignment (mod 16) of the column it
// walks; the lane arithmetic is written out here as the roads do it.
#if ZMT_BITS == 64

#include <cstdint>
#include <cstring>

#include "blas/kernel/sx/sx_gemm.h"

namespace {

inline double ld(const double* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void st(double* p, double v) { std::memcpy(p, &v, sizeof v); }

// 0: 16-byte aligned, 1: 8 past, -1: not a multiple of 8.
inline int phase(const double* p) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  if (a & 7) return -1;
  return (a & 15) ? 1 : 0;
}

struct Lanes {
  double lo = 0.0, hi = 0.0;
  void add(double a, double b) { lo = lo + a, hi = hi + b; }
};

void beta_column(zmt_int m, double beta, double* c) {
  if (beta == 0.0) {
    for (zmt_int i = 0; i < m; ++i) st(c + i, +0.0);
  } else if (!(beta == 1.0)) {
    for (zmt_int i = 0; i < m; ++i) st(c + i, ld(c + i) * beta);
  }
}

// Column-update form over columns j0 .. j0 + w - 1 (w = 1 or 2).
void update_columns(zmt_int m, zmt_int k, double alpha, const double* a, zmt_int lda,
                    const double* b, zmt_int ldb, bool bn, double beta, double* c, zmt_int ldc,
                    zmt_int j0, int w) {
  for (int q = 0; q < w; ++q) beta_column(m, beta, c + (j0 + q) * ldc);
  for (zmt_int l0 = 0; l0 < k; l0 += 8) {
    const int depth = k - l0 < 8 ? static_cast<int>(k - l0) : 8;
    double t[2][8];
    for (int q = 0; q < w; ++q)
      for (int l = 0; l < depth; ++l) {
        const zmt_int ll = l0 + l, j = j0 + q;
        t[q][l] = alpha * ld(bn ? b + ll + j * ldb : b + j + ll * ldb);
      }
    for (int q = 0; q < w; ++q) {
      double* cj = c + (j0 + q) * ldc;
      const double* tq = t[q];
      for (zmt_int i = 0; i < m; ++i) {
        double s = ld(cj + i);
        for (int l = 0; l < depth; ++l) s = s + ld(a + i + (l0 + l) * lda) * tq[l];
        st(cj + i, s);
      }
    }
  }
}

// Dot products, A transposed: x(l) = a[l] (row i of op(A)), y(l) = op(B)(l, j).
struct Vec {
  const double* p;
  zmt_int step;
  double operator[](zmt_int l) const { return ld(p + l * step); }
};

double seq_sum(Vec x, Vec y, zmt_int from, zmt_int to, double s) {
  for (zmt_int l = from; l < to; ++l) s = s + x[l] * y[l];
  return s;
}

// TN pair: the two sums of row i for columns j (y0) and j+1 (y1).
void tn_pair(Vec x, Vec y0, Vec y1, zmt_int k, double& s0, double& s1) {
  const int ph = phase(x.p);
  const zmt_int peel = ph == 1 ? 1 : 0;
  if (!(k >= 8 && ph >= 0 && k >= 8 + peel)) {
    s0 = seq_sum(x, y0, 0, k, 0.0);
    s1 = seq_sum(x, y1, 0, k, 0.0);
    return;
  }
  Lanes a1, a2, b1;
  if (peel) {
    a1.lo = x[0] * y0[0];
    b1.lo = x[0] * y1[0];
  }
  zmt_int l = peel;
  for (; l + 8 <= k; l += 8) {
    a1.add(x[l] * y0[l], x[l + 1] * y0[l + 1]);
    a2.add(x[l + 2] * y0[l + 2], x[l + 3] * y0[l + 3]);
    a1.add(x[l + 4] * y0[l + 4], x[l + 5] * y0[l + 5]);
    a2.add(x[l + 6] * y0[l + 6], x[l + 7] * y0[l + 7]);
    b1.add(x[l] * y1[l], x[l + 1] * y1[l + 1]);
    b1.add(x[l + 2] * y1[l + 2], x[l + 3] * y1[l + 3]);
    b1.add(x[l + 4] * y1[l + 4], x[l + 5] * y1[l + 5]);
    b1.add(x[l + 6] * y1[l + 6], x[l + 7] * y1[l + 7]);
  }
  a1.add(a2.lo, a2.hi);
  s0 = seq_sum(x, y0, l, k, a1.lo + a1.hi);
  s1 = seq_sum(x, y1, l, k, b1.lo + b1.hi);
}

// TT pair: groups of four summed from the top down.
double tt_pair_sum(Vec x, Vec y, zmt_int k) {
  const zmt_int k4 = k & ~zmt_int{3};
  double s = 0.0;
  for (zmt_int l = 0; l < k4; l += 4) {
    const double g = ((x[l + 3] * y[l + 3] + x[l + 2] * y[l + 2]) + x[l + 1] * y[l + 1]) +
                     x[l] * y[l];
    s = s + g;
  }
  return seq_sum(x, y, k4, k, s);
}

// TN last column: rows in fours (one accumulator each, pairs in order).
double tn_single_quad(Vec x, Vec y, zmt_int k) {
  const int ph = phase(y.p);
  const zmt_int peel = ph == 1 ? 1 : 0;
  if (!(k >= 2 && ph >= 0 && k >= 2 + peel)) return seq_sum(x, y, 0, k, 0.0);
  Lanes acc;
  if (peel) acc.lo = x[0] * y[0];
  zmt_int l = peel;
  for (; l + 2 <= k; l += 2) acc.add(x[l] * y[l], x[l + 1] * y[l + 1]);
  return seq_sum(x, y, l, k, acc.lo + acc.hi);
}

// TN last column, rows left after the fours: four accumulators per 8.
double tn_single_row(Vec x, Vec y, zmt_int k) {
  const int ph = phase(y.p);
  const zmt_int peel = ph == 1 ? 1 : 0;
  if (!(k >= 8 && ph >= 0 && k >= 8 + peel)) return seq_sum(x, y, 0, k, 0.0);
  Lanes a1, a2, a3, a4;
  if (peel) a1.lo = x[0] * y[0];
  zmt_int l = peel;
  for (; l + 8 <= k; l += 8) {
    a1.add(x[l] * y[l], x[l + 1] * y[l + 1]);
    a2.add(x[l + 2] * y[l + 2], x[l + 3] * y[l + 3]);
    a3.add(x[l + 4] * y[l + 4], x[l + 5] * y[l + 5]);
    a4.add(x[l + 6] * y[l + 6], x[l + 7] * y[l + 7]);
  }
  a1.add(a2.lo, a2.hi);
  a3.add(a4.lo, a4.hi);
  a1.add(a3.lo, a3.hi);
  return seq_sum(x, y, l, k, a1.lo + a1.hi);
}

// TT last column: blocks of 32 in two accumulators, then fours, then ones.
double tt_single(Vec x, Vec y, zmt_int k) {
  const zmt_int k4 = k & ~zmt_int{3};
  double s = 0.0;
  zmt_int l = 0;
  if (k4 >= 32) {
    Lanes acc[2];
    for (; l + 32 <= k4; l += 32)
      for (int chunk = 0; chunk < 4; ++chunk) {
        const zmt_int d = l + 8 * chunk;
        Lanes v;
        v.lo = x[d] * y[d];
        v.hi = x[d + 4] * y[d + 4];
        for (int q = 1; q < 4; ++q) v.add(x[d + q] * y[d + q], x[d + 4 + q] * y[d + 4 + q]);
        acc[chunk & 1].add(v.lo, v.hi);
      }
    acc[0].add(acc[1].lo, acc[1].hi);
    s = acc[0].lo + acc[0].hi;
  }
  for (; l < k4; l += 4) {
    const double g = ((x[l] * y[l] + x[l + 1] * y[l + 1]) + x[l + 2] * y[l + 2]) +
                     x[l + 3] * y[l + 3];
    s = s + g;
  }
  return seq_sum(x, y, k4, k, s);
}

inline void finish(double* cij, double s, double alpha, double beta) {
  if (beta == 0.0)
    st(cij, alpha * s);
  else
    st(cij, beta * ld(cij) + alpha * s);
}

}  // namespace

extern "C" void zmt_blas_sx_dgemm_pst(const char* transa, const char* transb, const zmt_int* pm,
                                      const zmt_int* pn, const zmt_int* pk, const double* palpha,
                                      const double* a, const zmt_int* plda, const double* b,
                                      const zmt_int* pldb, const double* pbeta, double* c,
                                      const zmt_int* pldc) {
  const zmt_int m = *pm, n = *pn, lda = *plda, ldb = *pldb, ldc = *pldc;
  if (m <= 0 || n <= 0) return;
  const zmt_int k = *pk > 0 ? *pk : 0;
  const double alpha = *palpha, beta = *pbeta;
  const bool an = (*transa & 0xDF) == 'N', bn = (*transb & 0xDF) == 'N';
  const zmt_int npairs = n / 2 * 2;

  if (an) {
    for (zmt_int j = 0; j < npairs; j += 2)
      update_columns(m, k, alpha, a, lda, b, ldb, bn, beta, c, ldc, j, 2);
    if (n & 1) update_columns(m, k, alpha, a, lda, b, ldb, bn, beta, c, ldc, n - 1, 1);
    return;
  }

  // op(B) column j: contiguous over l for TN, strided by ldb for TT.
  const auto bcol = [&](zmt_int j) { return bn ? Vec{b + j * ldb, 1} : Vec{b + j, ldb}; };
  for (zmt_int j = 0; j < npairs; j += 2) {
    const Vec y0 = bcol(j), y1 = bcol(j + 1);
    for (zmt_int i = 0; i < m; ++i) {
      const Vec x{a + i * lda, 1};
      double s0, s1;
      if (bn) {
        tn_pair(x, y0, y1, k, s0, s1);
      } else {
        s0 = tt_pair_sum(x, y0, k);
        s1 = tt_pair_sum(x, y1, k);
      }
      finish(c + i + j * ldc, s0, alpha, beta);
      finish(c + i + (j + 1) * ldc, s1, alpha, beta);
    }
  }
  if (n & 1) {
    const zmt_int j = n - 1;
    const Vec y = bcol(j);
    const zmt_int m4 = m / 4 * 4;
    for (zmt_int i = 0; i < m; ++i) {
      const Vec x{a + i * lda, 1};
      double s;
      if (bn)
        s = i < m4 ? tn_single_quad(x, y, k) : tn_single_row(x, y, k);
      else
        s = tt_single(x, y, k);
      finish(c + i + j * ldc, s, alpha, beta);
    }
  }
}

#endif  // ZMT_BITS == 64
