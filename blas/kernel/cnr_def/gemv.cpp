// The reproducible set's matrix-vector product y := alpha·op(A)·x + beta·y.
//
// No step looks at an address: every paired loop starts at its first
// element with unaligned loads, and every sum is grouped by index alone.
// - Plain product: column blocks (8, 4, 2, 1 wide with unit strides; 4 and 1
//   otherwise) share one pass over y; each y element takes its products left
//   to right, so rows are independent. With incy 0 all rows add into one
//   element through two accumulators (blocks of 4) or four (single columns);
//   the earlier release adds them row by row (kPlainZeroIncrements).
// - Transposed product: d_j starts at the first product and takes the other
//   m-1 by the pairwise scheme in blocks of 4 columns, the remaining columns
//   by the two-/one-accumulator pair (unit strides) or four accumulators;
//   then y_j := y_j + alpha·d_j.
#include <emmintrin.h>

#include <type_traits>

#include "blas/kernel/cnr_def/sum_schemes.h"
#include "blas/kernel/def/trsm_internal.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace gemv {
namespace {

using sums::idx;

// The earlier release keeps zero increments plain: the beta step multiplies
// one after another, plain rows add into the one element of y row by row,
// and with incx 0 a transposed dot product adds its terms one at a time.
constexpr bool kPlainZeroIncrements = ZMT_PREV_RELEASE;

// Position of element 0 of a vector of len elements walked with step inc.
idx start_of(idx len, idx inc) { return inc > 0 ? 0 : -(len - 1) * inc; }

// y(0..m-1) += A(:, cols)·t for W columns, unit stride: each element
// y_i + a(i, j1)·t1 + a(i, j2)·t2 + ... left to right, two rows a step.
template <int W>
void add_columns_unit(idx m, const double* a, idx lda, const double* t, double* y) {
  __m128d tv[W];
#pragma GCC unroll 8
  for (int c = 0; c < W; ++c) tv[c] = _mm_set1_pd(t[c]);
  idx i = 0;
  for (; i + 2 <= m; i += 2) {
    __m128d s = _mm_loadu_pd(y + i);
#pragma GCC unroll 8
    for (int c = 0; c < W; ++c) s = _mm_add_pd(s, _mm_mul_pd(_mm_loadu_pd(a + i + c * lda), tv[c]));
    _mm_storeu_pd(y + i, s);
  }
  for (; i < m; ++i) {
    double s = y[i];
    for (int c = 0; c < W; ++c) s = s + a[i + c * lda] * t[c];
    y[i] = s;
  }
}

// The same for any nonzero incy (y given at its element 0).
template <int W>
void add_columns_strided(idx m, const double* a, idx lda, const double* t, double* y, idx incy) {
  for (idx i = 0; i < m; ++i, y += incy) {
    double s = *y;
    for (int c = 0; c < W; ++c) s = s + a[i + c * lda] * t[c];
    *y = s;
  }
}

// incy 0, four columns: every row adds into s. Runs of eight rows go as row
// pairs into P, Q, P, Q (each pair stepping once per column in order), then
// s := fold(P + Q); the rows left add one at a time (every row in the
// earlier release).
double add_four_columns_into_one(idx m, const double* a, idx lda, const double* t, double s) {
  auto row = [&](double v, idx i) {
    for (int c = 0; c < 4; ++c) v = v + a[i + c * lda] * t[c];
    return v;
  };
  idx i = 0;
  if (!kPlainZeroIncrements && m >= 8) {
    double p0 = s, p1 = +0.0, q0 = +0.0, q1 = +0.0;
    for (; i + 8 <= m; i += 8) {
      for (int r = 0; r < 8; r += 4) {
        for (int c = 0; c < 4; ++c) {
          p0 = p0 + a[i + r + c * lda] * t[c];
          p1 = p1 + a[i + r + 1 + c * lda] * t[c];
        }
        for (int c = 0; c < 4; ++c) {
          q0 = q0 + a[i + r + 2 + c * lda] * t[c];
          q1 = q1 + a[i + r + 3 + c * lda] * t[c];
        }
      }
    }
    s = (p0 + q0) + (p1 + q1);
  }
  for (; i < m; ++i) s = row(s, i);
  return s;
}

void plain(idx m, idx n, double alpha, const double* a, idx lda, const double* x, idx incx,
           double* y, idx incy) {
  const double* xp = x + start_of(n, incx);
  auto t_of = [&](idx j) { return alpha * xp[j * incx]; };
  double* y0 = y + start_of(m, incy);
  idx j = 0;
  if (incx == 1 && incy == 1) {
    auto block = [&](auto width) {
      constexpr int W = decltype(width)::value;
      double t[W];
      for (int c = 0; c < W; ++c) t[c] = t_of(j + c);
      add_columns_unit<W>(m, a + j * lda, lda, t, y0);
      j += W;
    };
    while (j + 8 <= n) block(std::integral_constant<int, 8>{});
    if (j + 4 <= n) block(std::integral_constant<int, 4>{});
    while (j + 2 <= n) block(std::integral_constant<int, 2>{});
    if (j < n) block(std::integral_constant<int, 1>{});
    return;
  }
  if (incy != 0) {
    for (; j + 4 <= n; j += 4) {
      const double t[4] = {t_of(j), t_of(j + 1), t_of(j + 2), t_of(j + 3)};
      add_columns_strided<4>(m, a + j * lda, lda, t, y0, incy);
    }
    for (; j < n; ++j) {
      const double t[1] = {t_of(j)};
      add_columns_strided<1>(m, a + j * lda, lda, t, y0, incy);
    }
    return;
  }
  double s = *y0;
  for (; j + 4 <= n; j += 4) {
    const double t[4] = {t_of(j), t_of(j + 1), t_of(j + 2), t_of(j + 3)};
    s = add_four_columns_into_one(m, a + j * lda, lda, t, s);
  }
  for (; j < n; ++j) {
    const double tj = t_of(j);
    const double* aj = a + j * lda;
    if constexpr (kPlainZeroIncrements) {
      for (idx i = 0; i < m; ++i) s = s + aj[i] * tj;
    } else {
      s = sums::four_accumulators<false>(s, [=](idx i) { return aj[i] * tj; }, m);
    }
  }
  *y0 = s;
}

void transposed(idx m, idx n, double alpha, const double* a, idx lda, const double* x, idx incx,
                double* y, idx incy) {
  const double* xp = x + start_of(m, incx);
  double* yp = y + start_of(n, incy);
  // d_j: the first product, then the m-1 others by the given scheme.
  const bool one_at_a_time = kPlainZeroIncrements && incx == 0;
  auto dot = [&](idx j, auto scheme) {
    const double* aj = a + j * lda;
    double s = aj[0] * xp[0];
    auto term = [=](idx k) { return aj[k + 1] * xp[(k + 1) * incx]; };
    if (one_at_a_time) {
      for (idx k = 0; k < m - 1; ++k) s = s + term(k);
      return s;
    }
    return scheme(s, term, m - 1);
  };
  auto pairwise = [](double s, const auto& t, idx len) { return sums::pairwise<false>(s, t, len); };
  auto one = [](double s, const auto& t, idx len) { return sums::one_accumulator<false>(s, t, len); };
  auto two = [](double s, const auto& t, idx len) { return sums::two_accumulators<false>(s, t, len); };
  auto four = [](double s, const auto& t, idx len) { return sums::four_accumulators<false>(s, t, len); };
  auto update = [&](idx j, double d) {
    double& yj = yp[j * incy];
    yj = yj + alpha * d;
  };
  idx j = 0;
  for (; j + 4 <= n; j += 4) {
    double d[4];
    for (int c = 0; c < 4; ++c) d[c] = dot(j + c, pairwise);
    for (int c = 0; c < 4; ++c) update(j + c, d[c]);
  }
  if (incx == 1 && incy == 1) {
    for (; j + 2 <= n; j += 2) {
      const double d0 = dot(j, two), d1 = dot(j + 1, one);
      update(j, d0);
      update(j + 1, d1);
    }
  }
  for (; j < n; ++j) update(j, dot(j, four));
}

// y := beta·y over leny positions (beta not 1).
void scale_y(idx leny, double beta, double* y, idx incy) {
  double* y0 = y + start_of(leny, incy);
  if (incy != 0) {
    for (idx i = 0; i < leny; ++i, y0 += incy) *y0 = beta == 0.0 ? +0.0 : *y0 * beta;
    return;
  }
  if (beta == 0.0) {
    *y0 = +0.0;
    return;
  }
  // One element multiplied leny times: rounds of eight as four
  // multiplications of the value and four of a separate factor.
  idx left = leny;
  if (!kPlainZeroIncrements && leny >= 8) {
    double u = *y0, v = 1.0;
    for (; left >= 8; left -= 8) {
      for (int q = 0; q < 4; ++q) {
        u = u * beta;
        v = v * beta;
      }
    }
    *y0 = u * v;
  }
  for (; left > 0; --left) *y0 = *y0 * beta;
}

}  // namespace
}  // namespace gemv
}  // namespace ZMT_KSET_NS

extern "C" void ZMT_BLAS_KSET(xdgemv)(const char* trans, const zmt_int* m, const zmt_int* n,
                                      const double* alpha, const double* a, const zmt_int* lda,
                                      const double* x, const zmt_int* incx, const double* beta,
                                      double* y, const zmt_int* incy, zmt_strlen) {
  namespace g = ZMT_KSET_NS::gemv;
  const zmt_int mm = *m, nn = *n;
  // Negative sizes are as empty as zero ones: nothing of A may be read.
  if (mm <= 0 || nn <= 0) return;
  const double al = *alpha, be = *beta;
  if (al == 0.0 && be == 1.0) return;
  const bool notrans = *trans == 'N' || *trans == 'n';
  if (!(be == 1.0)) g::scale_y(notrans ? mm : nn, be, y, *incy);
  if (al == 0.0) return;
  if (notrans) {
    g::plain(mm, nn, al, a, *lda, x, *incx, y, *incy);
  } else {
    g::transposed(mm, nn, al, a, *lda, x, *incx, y, *incy);
  }
}
