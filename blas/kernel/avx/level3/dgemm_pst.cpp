// The avx set's unpacked GEMM, C := alpha*op(A)*op(B) + beta*C straight on
// the caller's arrays, for edge shapes and the blocked driver's fallback.
// Each element follows a fixed order of separately rounded operations:
//   A not transposed: beta step first (0 stores +0, 1 leaves C, otherwise
//     beta*C), then per group of four inner indices
//     C := (((C + t0*A0) + t1*A1) + t2*A2) + t3*A3 with t = alpha*b, then a
//     pair, then a last single index;
//   A transposed: one dot product s per element, summed as the loops below
//     say, then C := alpha*s (beta 0) or beta*C + alpha*s.

#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace {

// Reads op(X) by logical row and column, so the loops are written once for either storage. ld
// counts doubles, not bytes: with ld = 10, element (2, 3) is p[32] as stored and p[23] when
// transposed.
struct View {
  const double* p;
  zmt_int ld;
  bool n;  // not transposed
  // Element (row, col) of op(X).
  double operator()(zmt_int r, zmt_int c) const { return n ? p[r + c * ld] : p[c + r * ld]; }
};

// Updates C one column at a time; k of 0 or below leaves only the beta step. Alpha 0 has no
// shortcut: the products are still formed, so a NaN in A or B reaches C. k = 7 takes one group of
// four (l = 0 to 3), one pair (4, 5) and one single (6).
void pst_a_plain(zmt_int m, zmt_int n, zmt_int k, double alpha, View A, View B, double beta,
                 double* c, zmt_int ldc) {
  const zmt_int k4 = k & ~zmt_int{3};
  const auto column = [&](zmt_int j) {
    double* cj = c + j * ldc;
    if (m > 0) {
      if (beta == 0.0) {
        // C is overwritten without being read, so a NaN or infinity already there does not
        // survive, as it would through 0 * C.
        for (zmt_int i = 0; i < m; ++i) cj[i] = +0.0;
      } else if (beta != 1.0) {
        for (zmt_int i = 0; i < m; ++i) cj[i] = beta * cj[i];
      }
    }
    zmt_int l = 0;
    for (; l < k4; l += 4) {
      const double t0 = alpha * B(l, j), t1 = alpha * B(l + 1, j);
      const double t2 = alpha * B(l + 2, j), t3 = alpha * B(l + 3, j);
      for (zmt_int i = 0; i < m; ++i)
        cj[i] = (((cj[i] + t0 * A(i, l)) + t1 * A(i, l + 1)) + t2 * A(i, l + 2)) + t3 * A(i, l + 3);
    }
    for (; l + 1 < k; l += 2) {
      const double t0 = alpha * B(l, j), t1 = alpha * B(l + 1, j);
      for (zmt_int i = 0; i < m; ++i) cj[i] = (cj[i] + t0 * A(i, l)) + t1 * A(i, l + 1);
    }
    if (l < k) {
      const double t0 = alpha * B(l, j);
      for (zmt_int i = 0; i < m; ++i) cj[i] = cj[i] + t0 * A(i, l);
    }
  };
  for (zmt_int j = 0; j < n; ++j) column(j);
}

// Dot products of the transposed-A cases; x(l) = A(l, i)*b(l, j).
template <class X>
double dot_tn_pair_first(zmt_int k, X x) {  // P/Q accumulators
  // Of each 16 steps, 0-3 and 8-11 go to P, 4-7 and 12-15 to Q. At k = 20 the last four products
  // join s one by one, after the lanes are folded.
  double P[4] = {}, Q[4] = {};
  zmt_int l = 0;
  for (; l + 16 <= k; l += 16)
    for (int q = 0; q < 4; ++q) {
      P[q] = P[q] + x(l + q);
      Q[q] = Q[q] + x(l + 4 + q);
      P[q] = P[q] + x(l + 8 + q);
      Q[q] = Q[q] + x(l + 12 + q);
    }
  double v[4];
  for (int q = 0; q < 4; ++q) v[q] = P[q] + Q[q];
  double s = (v[0] + v[2]) + (v[1] + v[3]);
  for (; l < k; ++l) s = s + x(l);
  return s;
}

// Steps with equal l mod 4 share one chain here, unlike in dot_tn_pair_first, so the two columns
// of a pair can round differently even on equal data.
template <class X>
double dot_tn_pair_second(zmt_int k, X x) {  // one accumulator R
  double R[4] = {};
  zmt_int l = 0;
  for (; l + 16 <= k; l += 16)
    for (int b = 0; b < 4; ++b)
      for (int q = 0; q < 4; ++q) R[q] = R[q] + x(l + 4 * b + q);
  double s = (R[0] + R[2]) + (R[1] + R[3]);
  for (; l < k; ++l) s = s + x(l);
  return s;
}

// Blocks are four long, so at most three products miss the lanes: at k = 20 each lane takes five,
// where dot_tn_lone_single_row puts 16 in lanes and adds the last four to s.
template <class X>
double dot_tn_lone_group_row(zmt_int k, X x) {
  double acc[4] = {};
  zmt_int l = 0;
  for (; l + 4 <= k; l += 4)
    for (int q = 0; q < 4; ++q) acc[q] = acc[q] + x(l + q);
  double s = (acc[0] + acc[2]) + (acc[1] + acc[3]);
  for (; l < k; ++l) s = s + x(l);
  return s;
}

// Each quarter of a 16-step block has its own accumulator, joined as (0 + 1) + (2 + 3) before the
// lanes are folded. Up to 15 products are left for the tail.
template <class X>
double dot_tn_lone_single_row(zmt_int k, X x) {
  double acc[4][4] = {};
  zmt_int l = 0;
  for (; l + 16 <= k; l += 16)
    for (int b = 0; b < 4; ++b)
      for (int q = 0; q < 4; ++q) acc[b][q] = acc[b][q] + x(l + 4 * b + q);
  double v[4];
  for (int q = 0; q < 4; ++q) v[q] = (acc[0][q] + acc[1][q]) + (acc[2][q] + acc[3][q]);
  double s = (v[0] + v[2]) + (v[1] + v[3]);
  for (; l < k; ++l) s = s + x(l);
  return s;
}

// Each group of four is summed from its highest index down and only then added to s: k = 6 gives
// ((x3 + x2) + x1) + x0, then x4, then x5.
template <class X>
double dot_tt_pair(zmt_int k, X x) {
  const zmt_int k4 = k & ~zmt_int{3};
  double s = 0.0;
  zmt_int l = 0;
  for (; l < k4; l += 4) s = s + (((x(l + 3) + x(l + 2)) + x(l + 1)) + x(l));
  for (; l < k; ++l) s = s + x(l);
  return s;
}

// Accumulates group sums P(q), not single products. k = 47 has 11 groups: 0-7 go round X0, X1, Y0,
// Y1 twice, 8 and 9 go to Z0 and Z1, 10 goes straight to s, and products 44-46 follow singly.
template <class X>
double dot_tt_lone(zmt_int k, X x) {
  const zmt_int groups = k / 4;
  const auto P = [&](zmt_int q) { return ((x(4 * q) + x(4 * q + 1)) + x(4 * q + 2)) + x(4 * q + 3); };
  double s = 0.0;
  zmt_int q = 0;
  double X0 = 0.0, X1 = 0.0, Y0 = 0.0, Y1 = 0.0;
  for (; q + 8 <= groups; q += 8) {
    X0 = X0 + P(q), X1 = X1 + P(q + 1);
    Y0 = Y0 + P(q + 2), Y1 = Y1 + P(q + 3);
    X0 = X0 + P(q + 4), X1 = X1 + P(q + 5);
    Y0 = Y0 + P(q + 6), Y1 = Y1 + P(q + 7);
  }
  s = (X0 + Y0) + (X1 + Y1);
  if (q + 2 <= groups) {
    // Z0 carries on from the sum so far and Z1 starts at zero, so the earlier total is counted
    // once.
    double Z0 = s, Z1 = 0.0;
    for (; q + 2 <= groups; q += 2) Z0 = Z0 + P(q), Z1 = Z1 + P(q + 1);
    s = Z0 + Z1;
  }
  if (q < groups) s = s + P(q), ++q;
  for (zmt_int l = 4 * groups; l < k; ++l) s = s + x(l);
  return s;
}

void pst_a_trans(zmt_int m, zmt_int n, zmt_int k, double alpha, View A, View B, double beta,
                 double* c, zmt_int ldc) {
  const bool tn = B.n;
  const auto put = [&](zmt_int i, zmt_int j, double s) {
    double& cij = c[i + j * ldc];
    // With beta 0 the old element is not read. When k is 0 or below, s is 0 and beta is still
    // applied here.
    cij = beta == 0.0 ? alpha * s : beta * cij + alpha * s;
  };
  const zmt_int ne = n & ~zmt_int{1};
  for (zmt_int j = 0; j < ne; j += 2)
    for (zmt_int i = 0; i < m; ++i) {
      const auto x0 = [&](zmt_int l) { return A(i, l) * B(l, j); };
      const auto x1 = [&](zmt_int l) { return A(i, l) * B(l, j + 1); };
      if (tn) {
        put(i, j, dot_tn_pair_first(k, x0));
        put(i, j + 1, dot_tn_pair_second(k, x1));
      } else {
        put(i, j, dot_tt_pair(k, x0));
        put(i, j + 1, dot_tt_pair(k, x1));
      }
    }
  if (n & 1) {
    const zmt_int j = n - 1, m4 = m & ~zmt_int{3};
    // With m = 6 and B as stored, rows 0-3 take the group-row order and rows 4 and 5 the
    // single-row order.
    for (zmt_int i = 0; i < m; ++i) {
      const auto x = [&](zmt_int l) { return A(i, l) * B(l, j); };
      if (!tn)
        put(i, j, dot_tt_lone(k, x));
      else
        put(i, j, i < m4 ? dot_tn_lone_group_row(k, x) : dot_tn_lone_single_row(k, x));
    }
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS;

// Any letter but N or n counts as transposed. Only m and n cause an early return: with k of 0 or
// below C must still get its beta step.
extern "C" void zmt_blas_avx_dgemm_pst(ZMT_KSET_GEMM_PARAMS) {
  const zmt_int mm = *m, nn = *n, kk = *k;
  if (mm <= 0 || nn <= 0) return;
  const bool an = *transa == 'N' || *transa == 'n', bn = *transb == 'N' || *transb == 'n';
  const View A{a, *lda, an}, B{b, *ldb, bn};
  if (an)
    pst_a_plain(mm, nn, kk, *alpha, A, B, *beta, c, *ldc);
  else
    pst_a_trans(mm, nn, kk, *alpha, A, B, *beta, c, *ldc);
}
