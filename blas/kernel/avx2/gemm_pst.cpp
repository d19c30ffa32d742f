// The avx2 set's unpacked GEMM, C := alpha·op(A)·op(B) + beta·C on the
// caller's matrices (no packing, no work memory): small shapes, edge blocks
// of the panel solvers and the GEMM without buffers. "N"/"n" is
// untransposed, any other letter transposed. Columns of C go in pairs, then
// a lone last column; alpha is never tested (alpha 0 still forms every
// product).
//   op(A) = A, column-update form: a beta pass (0 clears without reading,
//     1 leaves C, anything else multiplies), then depth steps of 8, one of
//     4, 2 and 1: the coefficients alpha·op(B)(q, j) are rounded once, and
//     every row gets C(i, j) := C(i, j) + sum_q A(i, q)·coef_q as a chain
//     of fused multiply-adds; rows in 4-wide vectors (16 a step), then one
//     at a time.
//   op(A) = A^T, dot-product form: s = sum_p A(p, i)·op(B)(p, j) in 4-lane
//     partial sums, then C(i, j) := fma(beta, C, alpha·s), or alpha·s
//     without reading C when beta is 0.
#include <immintrin.h>

#include <cmath>

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/common/api2/column_sweeps.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace {

using sweeps::idx;
using sweeps::reduce;

// ---- op(A) = A ------------------------------------------------------------

// T depth indices from l on for NC columns; coef[j][t] = alpha·op(B)(l+t, j).
template <int T, int NC>
void rank_step(idx m, const double* a, idx lda, const double (&coef)[NC][T], double* c, idx ldc) {
  __m256d cv[NC][T];
  for (int j = 0; j < NC; ++j)
    for (int t = 0; t < T; ++t) cv[j][t] = _mm256_set1_pd(coef[j][t]);
  auto rows4 = [&](idx i) {
    __m256d acc[NC];
#pragma GCC unroll 2
    for (int j = 0; j < NC; ++j) acc[j] = _mm256_loadu_pd(c + i + j * ldc);
#pragma GCC unroll 8
    for (int t = 0; t < T; ++t) {
      const __m256d av = _mm256_loadu_pd(a + i + t * lda);
#pragma GCC unroll 2
      for (int j = 0; j < NC; ++j) acc[j] = _mm256_fmadd_pd(av, cv[j][t], acc[j]);
    }
#pragma GCC unroll 2
    for (int j = 0; j < NC; ++j) _mm256_storeu_pd(c + i + j * ldc, acc[j]);
  };
  idx i = 0;
  for (; i + 16 <= m; i += 16) {
    rows4(i);
    rows4(i + 4);
    rows4(i + 8);
    rows4(i + 12);
  }
  for (; i + 4 <= m; i += 4) rows4(i);
  for (; i < m; ++i)
    for (int j = 0; j < NC; ++j) {
      double s = c[i + j * ldc];
      for (int t = 0; t < T; ++t) s = std::fma(a[i + t * lda], coef[j][t], s);
      c[i + j * ldc] = s;
    }
}

// op(B)(p, j) = b[p*bp + j*bj].
template <int T, int NC>
void rank_block(idx m, idx l, double alpha, const double* a, idx lda, const double* b, idx bp,
                idx bj, double* c, idx ldc) {
  double coef[NC][T];
  for (int j = 0; j < NC; ++j)
    for (int t = 0; t < T; ++t) coef[j][t] = alpha * b[(l + t) * bp + j * bj];
  rank_step<T, NC>(m, a + l * lda, lda, coef, c, ldc);
}

template <int NC>
void column_form(idx m, idx k, double alpha, const double* a, idx lda, const double* b, idx bp,
                 idx bj, double beta, double* c, idx ldc) {
  for (int j = 0; j < NC; ++j) {
    if (beta == 0.0)
      sweeps::clear(m, c + j * ldc);
    else if (beta != 1.0)
      sweeps::scale(m, beta, c + j * ldc);
  }
  const idx k4 = k - k % 4;
  idx l = 0;
  for (; l + 8 <= k4; l += 8) rank_block<8, NC>(m, l, alpha, a, lda, b, bp, bj, c, ldc);
  if (l + 4 <= k4) {
    rank_block<4, NC>(m, l, alpha, a, lda, b, bp, bj, c, ldc);
    l += 4;
  }
  if (k - l >= 2) {
    rank_block<2, NC>(m, l, alpha, a, lda, b, bp, bj, c, ldc);
    l += 2;
  }
  if (k - l >= 1) rank_block<1, NC>(m, l, alpha, a, lda, b, bp, bj, c, ldc);
}

// ---- op(A) = A^T ------------------------------------------------------------

inline void write(double* c, double alpha, double s, double beta) {
  *c = beta == 0.0 ? alpha * s : std::fma(beta, *c, alpha * s);
}

// sum_p x(p)·y(p) for x contiguous and y at stride sy: steps of 16 in four
// partial sums (contiguous y), then 4, then single terms.
inline double dot(idx k, const double* x, const double* y, idx sy) {
  idx p = 0;
  __m256d s0 = _mm256_setzero_pd();
  if (sy == 1) {
    __m256d s1 = _mm256_setzero_pd(), s2 = _mm256_setzero_pd(), s3 = _mm256_setzero_pd();
    for (; p + 16 <= k; p += 16) {
      s0 = _mm256_fmadd_pd(_mm256_loadu_pd(x + p), _mm256_loadu_pd(y + p), s0);
      s1 = _mm256_fmadd_pd(_mm256_loadu_pd(x + p + 4), _mm256_loadu_pd(y + p + 4), s1);
      s2 = _mm256_fmadd_pd(_mm256_loadu_pd(x + p + 8), _mm256_loadu_pd(y + p + 8), s2);
      s3 = _mm256_fmadd_pd(_mm256_loadu_pd(x + p + 12), _mm256_loadu_pd(y + p + 12), s3);
    }
    s0 = _mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3));
    for (; p + 4 <= k; p += 4)
      s0 = _mm256_fmadd_pd(_mm256_loadu_pd(x + p), _mm256_loadu_pd(y + p), s0);
  } else {
    for (; p + 4 <= k; p += 4) {
      const double* q = y + p * sy;
      const __m256d yv = _mm256_setr_pd(q[0], q[sy], q[2 * sy], q[3 * sy]);
      s0 = _mm256_fmadd_pd(_mm256_loadu_pd(x + p), yv, s0);
    }
  }
  double s = reduce(s0);
  for (; p < k; ++p) s = std::fma(x[p], y[p * sy], s);
  return s;
}

void dot_form(idx m, idx n, idx k, double alpha, const double* a, idx lda, const double* b,
              idx bp, idx bj, double beta, double* c, idx ldc) {
  for (idx j = 0; j < n; ++j)
    for (idx i = 0; i < m; ++i)
      write(c + i + j * ldc, alpha, dot(k, a + i * lda, b + j * bj, bp), beta);
}

void gemm_pst(const char* transa, const char* transb, idx m, idx n, idx k, double alpha,
              const double* a, idx lda, const double* b, idx ldb, double beta, double* c,
              idx ldc) {
  if (m < 1 || n < 1) return;
  const bool ta = (*transa & 0xDF) != 'N', tb = (*transb & 0xDF) != 'N';
  // op(B)(p, j) = b[p*bp + j*bj]
  const idx bp = tb ? ldb : 1, bj = tb ? 1 : ldb;
  if (ta) {
    dot_form(m, n, k, alpha, a, lda, b, bp, bj, beta, c, ldc);
    return;
  }
  idx j = 0;
  for (; j + 2 <= n; j += 2)
    column_form<2>(m, k, alpha, a, lda, b + j * bj, bp, bj, beta, c + j * ldc, ldc);
  if (j < n) column_form<1>(m, k, alpha, a, lda, b + j * bj, bp, bj, beta, c + j * ldc, ldc);
}

}  // namespace
}  // namespace ZMT_KSET_NS

extern "C" void ZMT_BLAS_KSET(dgemm_pst)(const char* transa, const char* transb,
                                         const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                         const double* alpha, const double* a,
                                         const zmt_int* lda, const double* b, const zmt_int* ldb,
                                         const double* beta, double* c, const zmt_int* ldc) {
  ZMT_KSET_NS::gemm_pst(transa, transb, *m, *n, *k, *alpha, a, *lda, b, *ldb, *beta, c, *ldc);
}
