// The avx2 set's unpacked triangular solve, op(A)·X = alpha·B (side "L") or
// X·op(A) = alpha·B, X over B, on the caller's matrices in the column-
// oriented loop orders of the reference DTRSM. dtrsm_pst (edge blocks of
// the panel solvers, the entry without buffers) and dtrsm_nobuf (the
// framework's unbuffered fallback) are the same routine.
//
// Letters by their first character, upper or lower case: side "L" left,
// uplo "U" upper, transa "N" untransposed (anything else transposed), diag
// "N" non-unit. alpha 0 clears B without reading A. Otherwise:
//   untransposed cases: each column (left) or column of X (right) is scaled
//     by alpha unless alpha is 1, then solved with fused updates
//     b := b - s·x and true divisions by the diagonal;
//   left, transposed: t = alpha·B(i, j) (formed even for alpha 1), minus a
//     dot product down column i of A (sweeps::dot; the earlier programs
//     multiply and subtract separately), divided by A(i, i);
//   right, transposed: column q is divided, updates the other columns two
//     at a time, and is scaled by alpha after that.
// No element is skipped for being zero, and a zero diagonal is not tested.
#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/common/api2/column_sweeps.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace {

using sweeps::idx;

// The earlier programs' left transposed dots are not fused.
constexpr bool kFusedDots = !ZMT_PREV_RELEASE;

inline bool is(const char* letter, char upper) { return (*letter & 0xDF) == upper; }

void trsm(const char* side, const char* uplo, const char* transa, const char* diag, idx m,
          idx n, double alpha, const double* a, idx lda, double* b, idx ldb) {
  if (m <= 0 || n <= 0) return;
  if (alpha == 0.0) {
    for (idx j = 0; j < n; ++j) sweeps::clear(m, b + j * ldb);
    return;
  }
  const bool left = is(side, 'L'), upper = is(uplo, 'U'), notrans = is(transa, 'N');
  const bool nonunit = is(diag, 'N');
  const bool scale = alpha != 1.0;  // a NaN alpha scales
  auto A = [&](idx i, idx j) { return a[i + j * lda]; };
  auto col = [&](idx j) { return b + j * ldb; };
  if (left && notrans) {
    for (idx j = 0; j < n; ++j) {
      double* bj = col(j);
      if (scale) sweeps::scale(m, alpha, bj);
      if (upper) {
        for (idx q = m - 1; q >= 0; --q) {
          if (nonunit) bj[q] /= A(q, q);
          sweeps::sub_scaled(q, bj[q], a + q * lda, bj);
        }
      } else {
        for (idx q = 0; q < m; ++q) {
          if (nonunit) bj[q] /= A(q, q);
          sweeps::sub_scaled(m - q - 1, bj[q], a + q + 1 + q * lda, bj + q + 1);
        }
      }
    }
  } else if (left) {
    for (idx j = 0; j < n; ++j) {
      double* bj = col(j);
      if (upper) {
        for (idx i = 0; i < m; ++i) {
          double t = sweeps::dot<true, kFusedDots>(i, alpha * bj[i], a + i * lda, bj);
          if (nonunit) t /= A(i, i);
          bj[i] = t;
        }
      } else {
        for (idx i = m - 1; i >= 0; --i) {
          double t = sweeps::dot<true, kFusedDots>(m - i - 1, alpha * bj[i], a + i + 1 + i * lda,
                                                   bj + i + 1);
          if (nonunit) t /= A(i, i);
          bj[i] = t;
        }
      }
    }
  } else if (notrans) {
    auto solve_column = [&](idx j, idx p0, idx p1) {
      double* bj = col(j);
      if (scale) sweeps::scale(m, alpha, bj);
      for (idx p = p0; p < p1; ++p) sweeps::sub_scaled(m, A(p, j), col(p), bj);
      if (nonunit) {
        const double d = A(j, j);
        for (idx i = 0; i < m; ++i) bj[i] /= d;
      }
    };
    if (upper)
      for (idx j = 0; j < n; ++j) solve_column(j, 0, j);
    else
      for (idx j = n - 1; j >= 0; --j) solve_column(j, j + 1, n);
  } else {
    // Column q, once divided, updates columns [c0, c1) in pairs.
    auto use_column = [&](idx q, idx c0, idx c1) {
      double* bq = col(q);
      if (nonunit) {
        const double d = A(q, q);
        for (idx i = 0; i < m; ++i) bq[i] /= d;
      }
      idx c = c0;
      for (; c + 2 <= c1; c += 2) sweeps::sub_scaled2(m, A(c, q), A(c + 1, q), bq, col(c), col(c + 1));
      if (c < c1) sweeps::sub_scaled(m, A(c, q), bq, col(c));
      if (scale) sweeps::scale(m, alpha, bq);
    };
    if (upper)
      for (idx q = n - 1; q >= 0; --q) use_column(q, 0, q);
    else
      for (idx q = 0; q < n; ++q) use_column(q, q + 1, n);
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

#define ZMT_AVX2_TRSM_DEF(name)                                                                 \
  extern "C" void ZMT_BLAS_KSET(name)(const char* side, const char* uplo, const char* transa,  \
                                      const char* diag, const zmt_int* m, const zmt_int* n,     \
                                      const double* alpha, const double* a, const zmt_int* lda, \
                                      double* b, const zmt_int* ldb) {                          \
    ZMT_KSET_NS::trsm(side, uplo, transa, diag, *m, *n, *alpha, a, *lda, b, *ldb);              \
  }
ZMT_AVX2_TRSM_DEF(dtrsm_pst)
ZMT_AVX2_TRSM_DEF(dtrsm_nobuf)
#undef ZMT_AVX2_TRSM_DEF
