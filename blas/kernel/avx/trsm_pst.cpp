// The avx set's unpacked triangular solve, op(A)·X = alpha·B (side "L") or
// X·op(A) = alpha·B, X over B, in the column-oriented loop orders of the
// reference DTRSM, on the caller's arrays: no packing, no work memory.
//
// Letters by their first character, either case: side "L" left, uplo "U"
// upper, transa "N" untransposed (anything else transposed), diag "N"
// non-unit. m or n of 0 returns; alpha 0 stores +0.0 over B without reading
// A. Every step is a separately rounded product, difference or true
// division; column sweeps run in unaligned 4-wide vectors with scalar
// tails, which leaves each element's order of operations unchanged. A
// column is scaled by alpha unless alpha is exactly 1 (a NaN scales), except
// in the left, transposed cases, which always form alpha·B(i, j) first and
// subtract a dot product:
//   fewer than 16 products: one at a time, in increasing index order;
//   otherwise four 4-lane partial sums over blocks of 16, the first seeded
//     with (t, 0, 0, 0), each lane product subtracted from its lane;
//     combined (p0 + p1) + (p2 + p3), lanes (0 + 2) + (1 + 3); then the last
//     p mod 16 products one at a time.
// In the right, transposed cases a solved column updates the others before
// it is scaled.
#include <immintrin.h>

#include <cstddef>

#include "blas/kernel/avx/avx_kernels.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace {

using idx = std::ptrdiff_t;

bool is(const char* letter, char upper) {
  return *letter == upper || *letter == upper + ('a' - 'A');
}

// y := y·f
void scale(idx len, double f, double* y) {
  const __m256d fv = _mm256_set1_pd(f);
  idx i = 0;
  for (; i + 4 <= len; i += 4) _mm256_storeu_pd(y + i, _mm256_mul_pd(_mm256_loadu_pd(y + i), fv));
  for (; i < len; ++i) y[i] = y[i] * f;
}

// y := y / d
void divide(idx len, double d, double* y) {
  const __m256d dv = _mm256_set1_pd(d);
  idx i = 0;
  for (; i + 4 <= len; i += 4) _mm256_storeu_pd(y + i, _mm256_div_pd(_mm256_loadu_pd(y + i), dv));
  for (; i < len; ++i) y[i] = y[i] / d;
}

// y := y - x·s
void sub_scaled(idx len, double s, const double* x, double* y) {
  const __m256d sv = _mm256_set1_pd(s);
  idx i = 0;
  for (; i + 4 <= len; i += 4)
    _mm256_storeu_pd(y + i, _mm256_sub_pd(_mm256_loadu_pd(y + i),
                                          _mm256_mul_pd(_mm256_loadu_pd(x + i), sv)));
  for (; i < len; ++i) y[i] = y[i] - x[i] * s;
}

// y0 := y0 - x·s0 and y1 := y1 - x·s1, each element of x loaded once.
void sub_scaled2(idx len, double s0, double s1, const double* x, double* y0, double* y1) {
  const __m256d v0 = _mm256_set1_pd(s0), v1 = _mm256_set1_pd(s1);
  idx i = 0;
  for (; i + 4 <= len; i += 4) {
    const __m256d xv = _mm256_loadu_pd(x + i);
    _mm256_storeu_pd(y0 + i, _mm256_sub_pd(_mm256_loadu_pd(y0 + i), _mm256_mul_pd(xv, v0)));
    _mm256_storeu_pd(y1 + i, _mm256_sub_pd(_mm256_loadu_pd(y1 + i), _mm256_mul_pd(xv, v1)));
  }
  for (; i < len; ++i) {
    y0[i] = y0[i] - x[i] * s0;
    y1[i] = y1[i] - x[i] * s1;
  }
}

// t - sum a(i)·b(i), i = 0 .. len-1, grouped as the header says.
double dot_sub(idx len, double t, const double* a, const double* b) {
  idx i = 0;
  if (len >= 16) {
    __m256d p0 = _mm256_set_pd(0.0, 0.0, 0.0, t), p1 = _mm256_setzero_pd();
    __m256d p2 = _mm256_setzero_pd(), p3 = _mm256_setzero_pd();
    for (; i + 16 <= len; i += 16) {
      p0 = _mm256_sub_pd(p0, _mm256_mul_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i)));
      p1 = _mm256_sub_pd(p1, _mm256_mul_pd(_mm256_loadu_pd(a + i + 4), _mm256_loadu_pd(b + i + 4)));
      p2 = _mm256_sub_pd(p2, _mm256_mul_pd(_mm256_loadu_pd(a + i + 8), _mm256_loadu_pd(b + i + 8)));
      p3 = _mm256_sub_pd(p3,
                         _mm256_mul_pd(_mm256_loadu_pd(a + i + 12), _mm256_loadu_pd(b + i + 12)));
    }
    const __m256d s = _mm256_add_pd(_mm256_add_pd(p0, p1), _mm256_add_pd(p2, p3));
    const __m128d lo = _mm256_castpd256_pd128(s), hi = _mm256_extractf128_pd(s, 1);
    const __m128d h = _mm_add_pd(lo, hi);  // (0 + 2), (1 + 3)
    t = _mm_cvtsd_f64(_mm_add_sd(h, _mm_unpackhi_pd(h, h)));
  }
  for (; i < len; ++i) t = t - a[i] * b[i];
  return t;
}

void clear(idx m, idx n, double* b, idx ldb) {
  for (idx j = 0; j < n; ++j)
    for (idx i = 0; i < m; ++i) b[i + j * ldb] = 0.0;
}

void trsm(const char* side, const char* uplo, const char* transa, const char* diag, idx m,
          idx n, double alpha, const double* a, idx lda, double* b, idx ldb) {
  if (m == 0 || n == 0) return;
  if (alpha == 0.0) {
    clear(m, n, b, ldb);
    return;
  }
  const bool left = is(side, 'L'), upper = is(uplo, 'U'), notrans = is(transa, 'N');
  const bool nonunit = is(diag, 'N');
  const bool scaled = alpha != 1.0;  // a NaN alpha scales
  auto A = [&](idx i, idx j) { return a[i + j * lda]; };
  auto col = [&](idx j) { return b + j * ldb; };
  if (left && notrans) {
    for (idx j = 0; j < n; ++j) {
      double* bj = col(j);
      if (scaled) scale(m, alpha, bj);
      if (upper) {
        for (idx k = m - 1; k >= 0; --k) {
          if (nonunit) bj[k] = bj[k] / A(k, k);
          sub_scaled(k, bj[k], a + k * lda, bj);
        }
      } else {
        for (idx k = 0; k < m; ++k) {
          if (nonunit) bj[k] = bj[k] / A(k, k);
          sub_scaled(m - k - 1, bj[k], a + k + 1 + k * lda, bj + k + 1);
        }
      }
    }
  } else if (left) {
    for (idx j = 0; j < n; ++j) {
      double* bj = col(j);
      if (upper) {
        for (idx i = 0; i < m; ++i) {
          double t = dot_sub(i, alpha * bj[i], a + i * lda, bj);
          if (nonunit) t = t / A(i, i);
          bj[i] = t;
        }
      } else {
        for (idx i = m - 1; i >= 0; --i) {
          double t = dot_sub(m - i - 1, alpha * bj[i], a + i + 1 + i * lda, bj + i + 1);
          if (nonunit) t = t / A(i, i);
          bj[i] = t;
        }
      }
    }
  } else if (notrans) {
    auto solve_column = [&](idx j, idx k0, idx k1) {
      double* bj = col(j);
      if (scaled) scale(m, alpha, bj);
      for (idx k = k0; k < k1; ++k) sub_scaled(m, A(k, j), col(k), bj);
      if (nonunit) divide(m, A(j, j), bj);
    };
    if (upper)
      for (idx j = 0; j < n; ++j) solve_column(j, 0, j);
    else
      for (idx j = n - 1; j >= 0; --j) solve_column(j, j + 1, n);
  } else {
    // Column k, once divided, updates columns [c0, c1) two at a time, then
    // takes alpha.
    auto use_column = [&](idx k, idx c0, idx c1) {
      double* bk = col(k);
      if (nonunit) divide(m, A(k, k), bk);
      idx c = c0;
      for (; c + 2 <= c1; c += 2) sub_scaled2(m, A(c, k), A(c + 1, k), bk, col(c), col(c + 1));
      if (c < c1) sub_scaled(m, A(c, k), bk, col(c));
      if (scaled) scale(m, alpha, bk);
    };
    if (upper)
      for (idx k = n - 1; k >= 0; --k) use_column(k, 0, k);
    else
      for (idx k = 0; k < n; ++k) use_column(k, k + 1, n);
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

extern "C" void ZMT_BLAS_KSET(dtrsm_pst)(const char* side, const char* uplo, const char* transa,
                                         const char* diag, const zmt_int* m, const zmt_int* n,
                                         const double* alpha, const double* a, const zmt_int* lda,
                                         double* b, const zmt_int* ldb) {
  ZMT_KSET_NS::trsm(side, uplo, transa, diag, *m, *n, *alpha, a, *lda, b, *ldb);
}
