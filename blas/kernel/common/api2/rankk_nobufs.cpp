// Unbuffered rank-k updates of one triangle of C (n x n) for the kernel-
// API-2 sets, on the caller's matrices without packing or work memory (the
// framework's fallbacks for operation codes 3, 5 and 9):
//   dsyrk_nobufs:  C := alpha·op(A)·op(A)^T + beta·C
//   dsyr2k_nobufs: C := alpha·(op(A)·op(B)^T + op(B)·op(A)^T) + beta·C
//   dgemmt_nobufs: C := alpha·op(A)·op(B) + beta·C
// with op(X) = X for "N" (n x k) and X^T otherwise (X stored k x n); only the
// triangle named by uplo ("U": rows 0..j of column j, else rows j..n-1) is
// read or written. Letters through zmt_serv_lsame.
//
// n = 0 returns; alpha 0 or k = 0 with beta 1 returns; alpha 0 (a NaN alpha
// is not 0) only prepares the triangle by beta: 0 stores +0.0, 1 leaves it,
// anything else multiplies.
// Column form (SYRK/SYR2K "N", GEMMT transa "N"), per column j: the
// triangle part is prepared by beta, then for l = 0..k-1 in order every
// element gets, with factors rounded once,
//   SYRK:   c := fma(alpha·A(j,l), A(i,l), c)   (lower skips A(j,l) == 0;
//           the avx512 set's upper too)
//   SYR2K:  c := fma(B(i,l), alpha·A(j,l), fma(A(i,l), alpha·B(j,l), c))
//           (skipped when A(j,l) and B(j,l) are both 0)
//   GEMMT:  c := fma(alpha·op(B)(l,j), A(i,l), c)
// Dot form (the others): d = sum over l of row i of op(A) times column j
// of op(B) (SYR2K: d1 + d2 of both products) in the set's order
// (panel_config::unbuffered_dot: 4-lane partial sums, or the many-core
// set's two 8-lane accumulators); then
// C := fma(beta, C, alpha·d) (SYR2K lower: fma(alpha, d, beta·C)), or
// alpha·d without reading C when beta is 0.
#include <immintrin.h>

#include <cmath>

#include "blas/kernel/common/api2/column_sweeps.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"
#include ZMT_KSET_STR(blas/kernel/ZMT_KSET/panel_config.h)
#include "service/base/numeric.h"

namespace ZMT_KSET_NS {
namespace {

using sweeps::idx;

// DSYRK's column form skips a zero A(j, l) in the lower triangle; the
// avx512 set skips it in the upper one too (so 0·inf never reaches C there).
#if defined(ZMT_KSET_IS_avx512)
constexpr bool kUpperSkipsZero = true;
#else
constexpr bool kUpperSkipsZero = false;
#endif

struct tri {
  idx n;
  bool upper;
  idx first(idx j) const { return upper ? 0 : j; }
  idx len(idx j) const { return upper ? j + 1 : n - j; }
};

void prepare(const tri& t, idx j, double beta, double* c, idx ldc) {
  double* p = c + t.first(j) + j * ldc;
  if (beta == 0.0)
    sweeps::clear(t.len(j), p);
  else if (beta != 1.0)
    sweeps::scale(t.len(j), beta, p);
}

// Returns true when nothing more is to be done.
bool quick(const tri& t, idx k, double alpha, double beta, double* c, idx ldc) {
  if (t.n <= 0) return true;
  if ((alpha == 0.0 || k == 0) && beta == 1.0) return true;
  if (alpha == 0.0) {
    for (idx j = 0; j < t.n; ++j) prepare(t, j, beta, c, ldc);
    return true;
  }
  return false;
}

// y := fma(s, x, y) over len elements (blocks of 4, then single ones).
inline void fma_sweep(idx len, double s, const double* x, double* y) {
  sweeps::add_scaled(len, s, x, y);
}

// y := fma(x1, s1, fma(x0, s0, y)) in blocks of 16, 4, then single ones.
inline void fma2_sweep(idx len, double s0, const double* x0, double s1, const double* x1,
                       double* y) {
  sweeps::add_scaled2(len, s0, x0, s1, x1, y);
}

// sum x(l)·y(l·sy), l < k, in the set's order.
inline double dot(idx k, const double* x, const double* y, idx sy) {
  return panel_config::unbuffered_dot::sum_strided(k, x, y, sy);
}

void syrk(const char* uplo, const char* trans, idx n, idx k, double alpha, const double* a,
          idx lda, double beta, double* c, idx ldc) {
  const tri t{n, zmt_serv_lsame(uplo, "U") != 0};
  if (quick(t, k, alpha, beta, c, ldc)) return;
  if (zmt_serv_lsame(trans, "N")) {
    for (idx j = 0; j < n; ++j) {
      prepare(t, j, beta, c, ldc);
      const idx i0 = t.first(j), len = t.len(j);
      for (idx l = 0; l < k; ++l) {
        const double ajl = a[j + l * lda];
        if ((kUpperSkipsZero || !t.upper) && ajl == 0.0) continue;
        fma_sweep(len, alpha * ajl, a + i0 + l * lda, c + i0 + j * ldc);
      }
    }
    return;
  }
  for (idx j = 0; j < n; ++j)
    for (idx i = t.first(j); i < t.first(j) + t.len(j); ++i) {
      const double d = dot(k, a + i * lda, a + j * lda, 1);
      double* p = c + i + j * ldc;
      *p = beta == 0.0 ? alpha * d : std::fma(beta, *p, alpha * d);
    }
}

void syr2k(const char* uplo, const char* trans, idx n, idx k, double alpha, const double* a,
           idx lda, const double* b, idx ldb, double beta, double* c, idx ldc) {
  const tri t{n, zmt_serv_lsame(uplo, "U") != 0};
  if (quick(t, k, alpha, beta, c, ldc)) return;
  if (zmt_serv_lsame(trans, "N")) {
    for (idx j = 0; j < n; ++j) {
      prepare(t, j, beta, c, ldc);
      const idx i0 = t.first(j), len = t.len(j);
      for (idx l = 0; l < k; ++l) {
        const double ajl = a[j + l * lda], bjl = b[j + l * ldb];
        if (ajl == 0.0 && bjl == 0.0) continue;
        fma2_sweep(len, alpha * bjl, a + i0 + l * lda, alpha * ajl, b + i0 + l * ldb,
                   c + i0 + j * ldc);
      }
    }
    return;
  }
  for (idx j = 0; j < n; ++j)
    for (idx i = t.first(j); i < t.first(j) + t.len(j); ++i) {
      const double d = dot(k, a + i * lda, b + j * ldb, 1) + dot(k, b + i * ldb, a + j * lda, 1);
      double* p = c + i + j * ldc;
      if (beta == 0.0)
        *p = alpha * d;
      else if (t.upper)
        *p = std::fma(*p, beta, alpha * d);
      else
        *p = std::fma(alpha, d, beta * *p);
    }
}

void gemmt(const char* uplo, const char* transa, const char* transb, idx n, idx k, double alpha,
           const double* a, idx lda, const double* b, idx ldb, double beta, double* c, idx ldc) {
  const tri t{n, zmt_serv_lsame(uplo, "U") != 0};
  if (quick(t, k, alpha, beta, c, ldc)) return;
  const bool bn = zmt_serv_lsame(transb, "N");
  // op(B)(l, j) = b[l*bl + j*bj]
  const idx bl = bn ? 1 : ldb, bj = bn ? ldb : 1;
  if (zmt_serv_lsame(transa, "N")) {
    for (idx j = 0; j < n; ++j) {
      prepare(t, j, beta, c, ldc);
      const idx i0 = t.first(j), len = t.len(j);
      for (idx l = 0; l < k; ++l)
        fma_sweep(len, alpha * b[l * bl + j * bj], a + i0 + l * lda, c + i0 + j * ldc);
    }
    return;
  }
  for (idx j = 0; j < n; ++j)
    for (idx i = t.first(j); i < t.first(j) + t.len(j); ++i) {
      const double d = dot(k, a + i * lda, b + j * bj, bl);
      double* p = c + i + j * ldc;
      *p = beta == 0.0 ? alpha * d : std::fma(beta, *p, alpha * d);
    }
}

}  // namespace
}  // namespace ZMT_KSET_NS

extern "C" {

void ZMT_BLAS_KSET(dsyrk_nobufs)(const char* uplo, const char* trans, const zmt_int* n,
                                 const zmt_int* k, const double* alpha, const double* a,
                                 const zmt_int* lda, const double* beta, double* c,
                                 const zmt_int* ldc) {
  ZMT_KSET_NS::syrk(uplo, trans, *n, *k, *alpha, a, *lda, *beta, c, *ldc);
}

void ZMT_BLAS_KSET(dsyr2k_nobufs)(const char* uplo, const char* trans, const zmt_int* n,
                                  const zmt_int* k, const double* alpha, const double* a,
                                  const zmt_int* lda, const double* b, const zmt_int* ldb,
                                  const double* beta, double* c, const zmt_int* ldc) {
  ZMT_KSET_NS::syr2k(uplo, trans, *n, *k, *alpha, a, *lda, b, *ldb, *beta, c, *ldc);
}

void ZMT_BLAS_KSET(dgemmt_nobufs)(const char* uplo, const char* transa, const char* transb,
                                  const zmt_int* n, const zmt_int* k, const double* alpha,
                                  const double* a, const zmt_int* lda, const double* b,
                                  const zmt_int* ldb, const double* beta, double* c,
                                  const zmt_int* ldc) {
  ZMT_KSET_NS::gemmt(uplo, transa, transb, *n, *k, *alpha, a, *lda, b, *ldb, *beta, c, *ldc);
}

}  // extern "C"
