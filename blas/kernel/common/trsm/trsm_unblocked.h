// The unblocked triangular solve with many right-hand sides shared by the
// SSE2-level sets: the loop orders of the reference solve, a true division by
// every diagonal element (or, for the diagonal blocks of side R, a
// multiplication by its reciprocal), no update skipped for a zero multiplier.
//
// The two left, transposed cases take their dot products by the single
// eight-term scheme; its start (one term alone before the pairs) follows the
// 16-byte alignment of the B operand, or is fixed at 0 for sets that read B
// with unaligned loads whatever its address.
#pragma once

#include "blas/kernel/def/trsm_sums.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace trsm {

// Where the eight-term sums of the left, transposed cases start.
enum class dot_start { from_address, zero };

struct unblocked {
  bool left, upper, notrans, nonunit;
  bool right_reciprocal;  // side R applies the diagonal as 1/d times
  dot_start start;
  idx m, n;
  double alpha;
  const double* a;
  idx lda;
  double* b;
  idx ldb;

  double A(idx i, idx j) const { return a[i + j * lda]; }
  double* col(idx j) const { return b + j * ldb; }
  int start_of(const double* p) const {
    return start == dot_start::zero ? 0 : align_start(p);
  }

  void scale_col(idx j) const {
    if (alpha == 1.0) return;
    double* c = col(j);
    for (idx i = 0; i < m; ++i) c[i] = c[i] * alpha;
  }
  // column j -= column k · s
  void axpy_col(idx j, idx k, double s) const {
    double* c = col(j);
    const double* src = col(k);
    for (idx i = 0; i < m; ++i) c[i] = c[i] - src[i] * s;
  }
  void diag_col(idx j) const {
    if (!nonunit) return;
    double* c = col(j);
    const double d = A(j, j);
    if (right_reciprocal) {
      const double r = 1.0 / d;
      for (idx i = 0; i < m; ++i) c[i] = c[i] * r;
    } else {
      for (idx i = 0; i < m; ++i) c[i] = c[i] / d;
    }
  }

  void run() const {
    if (left) {
      for (idx j = 0; j < n; ++j) solve_left_col(j);
    } else if (upper && notrans) {
      for (idx j = 0; j < n; ++j) {
        scale_col(j);
        for (idx k = 0; k < j; ++k) axpy_col(j, k, A(k, j));
        diag_col(j);
      }
    } else if (!upper && notrans) {
      for (idx j = n - 1; j >= 0; --j) {
        scale_col(j);
        for (idx k = j + 1; k < n; ++k) axpy_col(j, k, A(k, j));
        diag_col(j);
      }
    } else if (upper) {
      for (idx k = n - 1; k >= 0; --k) {
        diag_col(k);
        for (idx j = 0; j < k; ++j) axpy_col(j, k, A(j, k));
        scale_col(k);
      }
    } else {
      for (idx k = 0; k < n; ++k) {
        diag_col(k);
        for (idx j = k + 1; j < n; ++j) axpy_col(j, k, A(j, k));
        scale_col(k);
      }
    }
  }

  void solve_left_col(idx j) const {
    double* c = col(j);
    if (notrans) {
      scale_col(j);
      if (upper) {
        for (idx k = m - 1; k >= 0; --k) {
          if (nonunit) c[k] = c[k] / A(k, k);
          const double t = c[k];
          const double* ak = a + k * lda;
          for (idx i = 0; i < k; ++i) c[i] = c[i] - ak[i] * t;
        }
      } else {
        for (idx k = 0; k < m; ++k) {
          if (nonunit) c[k] = c[k] / A(k, k);
          const double t = c[k];
          const double* ak = a + k * lda;
          for (idx i = k + 1; i < m; ++i) c[i] = c[i] - ak[i] * t;
        }
      }
      return;
    }
    // Transposed: dot products with column i of A, ordered by the single
    // eight-term scheme.
    if (upper) {
      const int e = start_of(c);
      for (idx i = 0; i < m; ++i) {
        double v = c[i] * alpha;
        v = single_eight(v, a + i * lda, c, i, e);
        if (nonunit) v = v / A(i, i);
        c[i] = v;
      }
    } else {
      for (idx i = m - 1; i >= 0; --i) {
        double v = c[i] * alpha;
        const double* bk = c + i + 1;
        v = single_eight(v, a + (i + 1) + i * lda, bk, m - 1 - i, start_of(bk));
        if (nonunit) v = v / A(i, i);
        c[i] = v;
      }
    }
  }
};

inline bool is_letter(const char* c, char upper) {
  return *c == upper || *c == upper + ('a' - 'A');
}

// The whole unpacked solve: letters compared with both cases, an early return
// for an empty problem, +0.0 fill for alpha = 0 (A not read).
inline void unpacked_solve(dot_start start, const char* side, const char* uplo,
                           const char* transa, const char* diag, const idx* m, const idx* n,
                           const double* alpha, const double* a, const idx* lda, double* b,
                           const idx* ldb) {
  const idx mm = *m, nn = *n;
  if (mm == 0 || nn == 0) return;
  if (*alpha == 0.0) {
    clear_block(mm, nn, b, *ldb);
    return;
  }
  if (mm < 0 || nn < 0) return;
  unblocked s{is_letter(side, 'L'),
              is_letter(uplo, 'U'),
              is_letter(transa, 'N'),
              is_letter(diag, 'N'),
              false,
              start,
              mm,
              nn,
              *alpha,
              a,
              *lda,
              b,
              *ldb};
  s.run();
}

}  // namespace trsm
}  // namespace ZMT_KSET_NS
