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
//
// The tx set compiles this file as its own (two names, one body), with one
// change: TT with beta 0 clears C, adds the products to it in increasing l
// and multiplies by alpha last.

#include "blas/kernel/common/gemm/pst_forms.h"
#include "blas/kernel/sx/sx_gemm.h"

namespace {

using namespace ZMT_KSET_NS::pst_forms;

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

struct SxDots {
  static void tn_pair(Vec x, Vec y0, Vec y1, zmt_int k, double& s0, double& s1) {
    ::tn_pair(x, y0, y1, k, s0, s1);
  }
  static double tt_pair(Vec x, Vec y, zmt_int k) { return tt_pair_sum(x, y, k); }
  static double tn_single(Vec x, Vec y, zmt_int k, bool in_quads) {
    return in_quads ? tn_single_quad(x, y, k) : tn_single_row(x, y, k);
  }
  static double tt_single(Vec x, Vec y, zmt_int k) { return ::tt_single(x, y, k); }
};

#if defined(ZMT_KSET_IS_tx)
inline constexpr bool kTtZeroBetaAccumulates = true;
#else
inline constexpr bool kTtZeroBetaAccumulates = false;
#endif

void unpacked(const char* transa, const char* transb, const zmt_int* m, const zmt_int* n,
              const zmt_int* k, const double* alpha, const double* a, const zmt_int* lda,
              const double* b, const zmt_int* ldb, const double* beta, double* c,
              const zmt_int* ldc) {
  if (kTtZeroBetaAccumulates && *beta == 0.0 && (*transa & 0xDF) != 'N' &&
      (*transb & 0xDF) != 'N') {
    if (*m <= 0 || *n <= 0) return;
    tt_zero_beta_accumulate(*m, *n, *k, *alpha, a, *lda, b, *ldb, c, *ldc);
    return;
  }
  ZMT_KSET_NS::pst_forms::run<SxDots>(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

}  // namespace

extern "C" void ZMT_BLAS_KSET(dgemm_pst)(const char* transa, const char* transb, const zmt_int* m,
                                         const zmt_int* n, const zmt_int* k, const double* alpha,
                                         const double* a, const zmt_int* lda, const double* b,
                                         const zmt_int* ldb, const double* beta, double* c,
                                         const zmt_int* ldc) {
  unpacked(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

#if defined(ZMT_KSET_IS_tx)
// The 64-bit earlier program's second name of it; the 32-bit one's tx GEMM
// calls it dgemmpst.
#if ZMT_BITS == 64
#define ZMT_TX_PST_NAME zmt_blas_tx_dgemm_pst_brc
#else
#define ZMT_TX_PST_NAME zmt_blas_tx_dgemmpst
#endif
extern "C" void ZMT_TX_PST_NAME(const char* transa, const char* transb,
                                               const zmt_int* m, const zmt_int* n,
                                               const zmt_int* k, const double* alpha,
                                               const double* a, const zmt_int* lda,
                                               const double* b, const zmt_int* ldb,
                                               const double* beta, double* c,
                                               const zmt_int* ldc) {
  unpacked(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}
#endif
