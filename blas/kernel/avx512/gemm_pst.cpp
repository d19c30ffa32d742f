// The avx512 set's unpacked GEMM, C := alpha*op(A)*op(B) + beta*C computed on
// the caller's matrices (no packing, no work memory, no threads). (The
// unbuffered fallback dispatcher is blas/kernel/common/api2/pst_wrapper.cpp.)
//
// Three schemes by the letters ("N"/"n" is untransposed, anything else
// transposed):
//   op(A) = A:            columns of C in pairs (then a last single one);
//                         beta applied in a pass of its own, then rank updates
//                         in depth blocks of 8, one of 4, a leftover pair and
//                         a leftover single, alpha folded into the B scalars.
//   op(A) = A^T, B:       8-lane dot products down stored columns of A and B.
//   op(A) = A^T, B^T:     dot products in scalar and two-lane arithmetic.
// Row and depth remainders use lane masks, so nothing past row m of a column
// of A or C, or past index k of a dot product, is read or written.
#include <cmath>

#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/avx512/unpacked_rows.h"
#include "blas/kernel/common/kset.h"
#include "blas/level3/level3.h"
#include "blas/level3/thread_info.h"

namespace ZMT_KSET_NS {
namespace {

using unpacked::idx;
using unpacked::lane_mask;
using unpacked::reduce_halves;
using unpacked::sweep_rows;

constexpr idx kScalarTail = 1 << 30;  // a remainder threshold no row count reaches

// ---- op(A) = A ----------------------------------------------------------

// C(i, j) := C(i, j) + sum_t A(i, l + t) * b[j][t] over T depth indices for
// NC columns, C read and written once; b already holds alpha*op(B).
template <int T, int NC>
struct rank_op {
  const double* a;  // A(0, l)
  idx lda;
  double* c;
  idx ldc;
  __m512d bv[NC][T];
  double bs[NC][T];

  void full(idx i) {
    __m512d acc[NC];
#pragma GCC unroll 2
    for (int j = 0; j < NC; ++j) acc[j] = _mm512_loadu_pd(c + i + j * ldc);
#pragma GCC unroll 8
    for (int t = 0; t < T; ++t) {
      const __m512d av = _mm512_loadu_pd(a + i + t * lda);
#pragma GCC unroll 2
      for (int j = 0; j < NC; ++j) acc[j] = _mm512_fmadd_pd(av, bv[j][t], acc[j]);
    }
#pragma GCC unroll 2
    for (int j = 0; j < NC; ++j) _mm512_storeu_pd(c + i + j * ldc, acc[j]);
  }
  void part(idx i, __mmask8 k) {
    __m512d acc[NC];
#pragma GCC unroll 2
    for (int j = 0; j < NC; ++j) acc[j] = _mm512_maskz_loadu_pd(k, c + i + j * ldc);
#pragma GCC unroll 8
    for (int t = 0; t < T; ++t) {
      const __m512d av = _mm512_maskz_loadu_pd(k, a + i + t * lda);
#pragma GCC unroll 2
      for (int j = 0; j < NC; ++j) acc[j] = _mm512_fmadd_pd(av, bv[j][t], acc[j]);
    }
#pragma GCC unroll 2
    for (int j = 0; j < NC; ++j) _mm512_mask_storeu_pd(c + i + j * ldc, k, acc[j]);
  }
  void one(idx i) {
#pragma GCC unroll 2
    for (int j = 0; j < NC; ++j) {
      double s = c[i + j * ldc];
#pragma GCC unroll 8
      for (int t = 0; t < T; ++t) s = std::fma(a[i + t * lda], bs[j][t], s);
      c[i + j * ldc] = s;
    }
  }
};

// Row steps of a depth block of T for NC columns: rows per unmasked step and
// the smallest remainder that takes masked steps (smaller ones go row by row).
template <int T, int NC>
struct rank_rows {
  static constexpr int width = (NC == 2) ? (T == 1 ? 16 : 8) : ((T == 4 || T == 2) ? 16 : 8);
  static constexpr idx mask_from = T == 8   ? 5
                                   : T == 4 ? (NC == 2 ? 3 : 1)
                                   : T == 2 ? kScalarTail
                                            : 1;
};

// One depth block of T indices from l on, NC columns of C.
// op(B)(l, j) = b[l*bl + j*bj].
template <int T, int NC>
inline void rank_block(idx m, idx l, double alpha, const double* a, idx lda, const double* b,
                       idx bl, idx bj, double* c, idx ldc) {
  rank_op<T, NC> op;
  op.a = a + l * lda;
  op.lda = lda;
  op.c = c;
  op.ldc = ldc;
#pragma GCC unroll 2
  for (int j = 0; j < NC; ++j)
#pragma GCC unroll 8
    for (int t = 0; t < T; ++t) {
      op.bs[j][t] = alpha * b[(l + t) * bl + j * bj];
      op.bv[j][t] = _mm512_set1_pd(op.bs[j][t]);
    }
  sweep_rows<rank_rows<T, NC>::width>(m, rank_rows<T, NC>::mask_from, op);
}

// NC (1 or 2) columns of C with op(A) = A: the beta pass, then the depth
// blocks of 8, one of 4, a leftover pair and a leftover single.
template <int NC>
void untransposed_columns(idx m, idx k, double alpha, const double* a, idx lda, const double* b,
                          idx bl, idx bj, double beta, double* c, idx ldc) {
  if (beta == 0.0) {
    if (NC == 1) unpacked::clear_column(m, c);
    else unpacked::clear_columns<NC>(m, c, ldc);
  } else if (beta != 1.0) {
    unpacked::scale_columns<NC>(m, beta, c, ldc);
  }
  if (k <= 0) return;
  const idx k4 = k - k % 4, k8 = k4 - k4 % 8;
  for (idx l = 0; l < k8; l += 8) rank_block<8, NC>(m, l, alpha, a, lda, b, bl, bj, c, ldc);
  if (k4 != k8) rank_block<4, NC>(m, k8, alpha, a, lda, b, bl, bj, c, ldc);
  if (k - k4 >= 2) rank_block<2, NC>(m, k4, alpha, a, lda, b, bl, bj, c, ldc);
  if ((k - k4) & 1) rank_block<1, NC>(m, k - 1, alpha, a, lda, b, bl, bj, c, ldc);
}

void scheme_untransposed(bool bt, idx m, idx n, idx k, double alpha, const double* a, idx lda,
                         const double* b, idx ldb, double beta, double* c, idx ldc) {
  // Stride of op(B) along the depth and from one column to the next.
  const idx bl = bt ? ldb : 1, bj = bt ? 1 : ldb;
  idx j = 0;
  for (; j + 2 <= n; j += 2)
    untransposed_columns<2>(m, k, alpha, a, lda, b + j * bj, bl, bj, beta, c + j * ldc, ldc);
  if (j < n) untransposed_columns<1>(m, k, alpha, a, lda, b + j * bj, bl, bj, beta, c + j * ldc, ldc);
}

// ---- op(A) = A^T ----------------------------------------------------------

// C(i, j) from its dot product s: alpha*s rounded, then beta*C(i, j) added by
// one fused multiply-add; beta 0 stores alpha*s without reading C.
inline void update(double* cij, double s, double alpha, double beta) {
  const double as = alpha * s;
  *cij = beta == 0.0 ? as : std::fma(beta, *cij, as);
}

// NC dot products of one stored column x with the stored columns y, y + ldy,
// ...: four partial-sum vectors per product over 32 indices a step, added as
// (first + second) + (third + fourth), then masked 8-lane steps, then the
// halving reduction.
template <int NC>
inline void dot_columns(const double* x, const double* y, idx ldy, idx k, double (&s)[NC]) {
  __m512d acc[NC][4];
#pragma GCC unroll 2
  for (int j = 0; j < NC; ++j)
#pragma GCC unroll 4
    for (int v = 0; v < 4; ++v) acc[j][v] = _mm512_setzero_pd();
  idx l = 0;
  for (; k - l >= 32; l += 32) {
#pragma GCC unroll 4
    for (int v = 0; v < 4; ++v) {
      const __m512d xv = _mm512_loadu_pd(x + l + 8 * v);
#pragma GCC unroll 2
      for (int j = 0; j < NC; ++j)
        acc[j][v] = _mm512_fmadd_pd(xv, _mm512_loadu_pd(y + j * ldy + l + 8 * v), acc[j][v]);
    }
  }
  __m512d sum[NC];
#pragma GCC unroll 2
  for (int j = 0; j < NC; ++j)
    sum[j] = _mm512_add_pd(_mm512_add_pd(acc[j][0], acc[j][1]), _mm512_add_pd(acc[j][2], acc[j][3]));
  for (; l < k; l += 8) {
    const __mmask8 mk = lane_mask(k - l);
    const __m512d xv = _mm512_maskz_loadu_pd(mk, x + l);
#pragma GCC unroll 2
    for (int j = 0; j < NC; ++j)
      sum[j] = _mm512_mask3_fmadd_pd(xv, _mm512_maskz_loadu_pd(mk, y + j * ldy + l), sum[j], mk);
  }
#pragma GCC unroll 2
  for (int j = 0; j < NC; ++j) s[j] = reduce_halves(sum[j]);
}

// Four rows of the last single column: each 8-lane load of the B column
// serves four dot products; the depth remainder is added in one masked step
// onto vectors that hold the reduced sums in lane 0, then reduced again.
inline void dot_four_rows(const double* a, idx lda, const double* y, idx k, double (&s)[4]) {
  __m512d acc[4];
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) acc[r] = _mm512_setzero_pd();
  idx l = 0;
  for (; k - l >= 8; l += 8) {
    const __m512d yv = _mm512_loadu_pd(y + l);
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) acc[r] = _mm512_fmadd_pd(_mm512_loadu_pd(a + r * lda + l), yv, acc[r]);
  }
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) s[r] = reduce_halves(acc[r]);
  if (l < k) {
    const __mmask8 mk = lane_mask(k - l);
    const __m512d yv = _mm512_maskz_loadu_pd(mk, y + l);
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
      const __m512d lane0 = _mm512_maskz_broadcastsd_pd(1, _mm_set_sd(s[r]));
      const __m512d xv = _mm512_maskz_loadu_pd(mk, a + r * lda + l);
      s[r] = reduce_halves(_mm512_mask3_fmadd_pd(xv, yv, lane0, mk));
    }
  }
}

// The column pairs of a dot-product scheme: pair_dot(i, j, s) gives the
// sums of row i with columns j and j + 1. Returns the first column left.
template <class PairDot>
idx update_column_pairs(idx m, idx n, double alpha, double beta, double* c, idx ldc,
                        PairDot pair_dot) {
  idx j = 0;
  for (; j + 2 <= n; j += 2) {
    for (idx i = 0; i < m; ++i) {
      double s[2];
      pair_dot(i, j, s);
      update(c + i + j * ldc, s[0], alpha, beta);
      update(c + i + (j + 1) * ldc, s[1], alpha, beta);
    }
  }
  return j;
}

void scheme_transposed_b_plain(idx m, idx n, idx k, double alpha, const double* a, idx lda,
                               const double* b, idx ldb, double beta, double* c, idx ldc) {
  const idx j = update_column_pairs(m, n, alpha, beta, c, ldc, [&](idx i, idx jj, double(&s)[2]) {
    dot_columns<2>(a + i * lda, b + jj * ldb, ldb, k, s);
  });
  if (j < n) {
    const double* y = b + j * ldb;
    double* cj = c + j * ldc;
    idx i = 0;
    for (; i + 4 <= m; i += 4) {
      double s[4];
      dot_four_rows(a + i * lda, lda, y, k, s);
      for (int r = 0; r < 4; ++r) update(cj + i + r, s[r], alpha, beta);
    }
    for (; i < m; ++i) {
      double s[1];
      dot_columns<1>(a + i * lda, y, 0, k, s);
      update(cj + i, s[0], alpha, beta);
    }
  }
}

// Both transposed: op(B)(l, j) = B(j, l) = b[j + l*ldb].
// A pair of columns: the two B elements of an index are adjacent, so the
// pair's sums share two-lane vectors; groups of four indices are summed on
// their own and then added to the running sums; leftovers one at a time.
inline void dot_tt_pair(const double* x, const double* b, idx ldb, idx k, double (&s)[2]) {
  const idx k4 = k - k % 4;
  __m128d run = _mm_setzero_pd();
  idx l = 0;
  for (; l < k4; l += 4) {
    __m128d g = _mm_mul_pd(_mm_set1_pd(x[l]), _mm_loadu_pd(b + l * ldb));
#pragma GCC unroll 3
    for (int t = 1; t < 4; ++t)
      g = _mm_fmadd_pd(_mm_set1_pd(x[l + t]), _mm_loadu_pd(b + (l + t) * ldb), g);
    run = _mm_add_pd(run, g);
  }
  for (; l < k; ++l) run = _mm_fmadd_pd(_mm_set1_pd(x[l]), _mm_loadu_pd(b + l * ldb), run);
  s[0] = _mm_cvtsd_f64(run);
  s[1] = _mm_cvtsd_f64(_mm_unpackhi_pd(run, run));
}

// The last single column: two groups of four at once in two-lane vectors
// (the second lane four indices further on), 32 indices a step while at
// least eight groups remain; an odd group in scalar; leftovers one at a time.
inline double dot_tt_single(const double* x, const double* y, idx ldy, idx k) {
  auto two_groups = [&](idx l) {
    __m128d g = _mm_mul_pd(_mm_set_pd(x[l + 4], x[l]), _mm_set_pd(y[(l + 4) * ldy], y[l * ldy]));
#pragma GCC unroll 3
    for (int t = 1; t < 4; ++t)
      g = _mm_fmadd_pd(_mm_set_pd(x[l + 4 + t], x[l + t]),
                       _mm_set_pd(y[(l + 4 + t) * ldy], y[(l + t) * ldy]), g);
    return g;
  };
  const idx k4 = k - k % 4;
  __m128d run0 = _mm_setzero_pd(), run1 = _mm_setzero_pd();
  idx l = 0;
  for (; k4 - l >= 32; l += 32) {
    run0 = _mm_add_pd(run0, two_groups(l));
    run1 = _mm_add_pd(run1, two_groups(l + 8));
    run0 = _mm_add_pd(run0, two_groups(l + 16));
    run1 = _mm_add_pd(run1, two_groups(l + 24));
  }
  for (; k4 - l >= 8; l += 8) run0 = _mm_add_pd(run0, two_groups(l));
  const __m128d run = _mm_add_pd(run0, run1);
  double s = _mm_cvtsd_f64(_mm_add_sd(run, _mm_unpackhi_pd(run, run)));
  if (l < k4) {
    double g = x[l] * y[l * ldy];
    for (int t = 1; t < 4; ++t) g = std::fma(x[l + t], y[(l + t) * ldy], g);
    s += g;
    l += 4;
  }
  for (; l < k; ++l) s = std::fma(x[l], y[l * ldy], s);
  return s;
}

void scheme_transposed_b_transposed(idx m, idx n, idx k, double alpha, const double* a, idx lda,
                                    const double* b, idx ldb, double beta, double* c, idx ldc) {
  const idx j = update_column_pairs(m, n, alpha, beta, c, ldc, [&](idx i, idx jj, double(&s)[2]) {
    dot_tt_pair(a + i * lda, b + jj, ldb, k, s);
  });
  if (j < n)
    for (idx i = 0; i < m; ++i)
      update(c + i + j * ldc, dot_tt_single(a + i * lda, b + j, ldb, k), alpha, beta);
}

inline bool untransposed(const char* letter) { return *letter == 'N' || *letter == 'n'; }

void gemm_pst(const char* transa, const char* transb, idx m, idx n, idx k, double alpha,
              const double* a, idx lda, const double* b, idx ldb, double beta, double* c,
              idx ldc) {
  if (m <= 0 || n <= 0) return;
  const bool bt = !untransposed(transb);
  if (untransposed(transa))
    scheme_untransposed(bt, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
  else if (!bt)
    scheme_transposed_b_plain(m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
  else
    scheme_transposed_b_transposed(m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

}  // namespace
}  // namespace ZMT_KSET_NS

extern "C" {

void ZMT_BLAS_KSET(dgemm_pst)(const char* transa, const char* transb, const zmt_int* m,
                              const zmt_int* n, const zmt_int* k, const double* alpha,
                              const double* a, const zmt_int* lda, const double* b,
                              const zmt_int* ldb, const double* beta, double* c,
                              const zmt_int* ldc) {
  ZMT_KSET_NS::gemm_pst(transa, transb, *m, *n, *k, *alpha, a, *lda, b, *ldb, *beta, c, *ldc);
}

}  // extern "C"
