// The baseline set's matrix-vector product y := alpha·op(A)·x + beta·y.
//
// The plain product adds column groups into y row by row, each y element
// taking its products left to right, so the result of every element is the
// same whatever the vector steps do. The transposed product forms one dot
// product per column in eight partial sums whose layout depends only on the
// column's length and address (never on x's stride), so walking a vector
// backwards gives the same values as walking its reverse forwards.
#include <emmintrin.h>

#include <cstdint>

#include "blas/kernel/def/trsm_internal.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace gemv {
namespace {

using idx = zmt_int;

// Position of element 0 of a vector of len elements walked with step inc.
idx start_of(idx len, idx inc) { return inc > 0 ? 0 : -(len - 1) * inc; }

// y(0..m-1) += A(:, j..j+3)·t, unit stride, each element left to right.
void add_four_columns_unit(idx m, const double* a0, const double* a1, const double* a2,
                           const double* a3, double t0, double t1, double t2, double t3,
                           double* y) {
  const __m128d v0 = _mm_set1_pd(t0), v1 = _mm_set1_pd(t1);
  const __m128d v2 = _mm_set1_pd(t2), v3 = _mm_set1_pd(t3);
  idx i = 0;
  if (m >= 8 && reinterpret_cast<std::uintptr_t>(y) % 16 == 8) {
    y[0] = y[0] + a0[0] * t0 + a1[0] * t1 + a2[0] * t2 + a3[0] * t3;
    i = 1;
  }
  if (m >= 8 && reinterpret_cast<std::uintptr_t>(y + i) % 16 == 0) {
    for (; i + 2 <= m; i += 2) {
      __m128d s = _mm_load_pd(y + i);
      s = _mm_add_pd(s, _mm_mul_pd(_mm_loadu_pd(a0 + i), v0));
      s = _mm_add_pd(s, _mm_mul_pd(_mm_loadu_pd(a1 + i), v1));
      s = _mm_add_pd(s, _mm_mul_pd(_mm_loadu_pd(a2 + i), v2));
      s = _mm_add_pd(s, _mm_mul_pd(_mm_loadu_pd(a3 + i), v3));
      _mm_store_pd(y + i, s);
    }
  }
  for (; i < m; ++i) y[i] = y[i] + a0[i] * t0 + a1[i] * t1 + a2[i] * t2 + a3[i] * t3;
}

void add_one_column_unit(idx m, const double* a0, double t, double* y) {
  for (idx i = 0; i < m; ++i) y[i] = y[i] + a0[i] * t;
}

// Sum of ac[i]·x[i·incx] for i < m: eight partial sums after an optional
// single first term (when the column is 8 bytes past a 16-byte boundary),
// short columns term by term.
double column_dot(idx m, const double* ac, const double* x, idx incx) {
  if (m < 8) {
    double s = ac[0] * x[0];
    for (idx i = 1; i < m; ++i) s += ac[i] * x[i * incx];
    return s;
  }
  idx i = 0;
  double head = 0.0;
  if (reinterpret_cast<std::uintptr_t>(ac) % 16 == 8) {
    head = ac[0] * x[0];
    i = 1;
  }
  double u[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (; i + 8 <= m; i += 8) {
    for (int q = 0; q < 8; ++q) u[q] += ac[i + q] * x[(i + q) * incx];
  }
  double s = head + (((u[0] + u[2]) + (u[4] + u[6])) + ((u[1] + u[3]) + (u[5] + u[7])));
  for (; i < m; ++i) s += ac[i] * x[i * incx];
  return s;
}

}  // namespace
}  // namespace gemv
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::gemv;

extern "C" void ZMT_BLAS_KSET(xdgemv)(const char* trans, const zmt_int* m, const zmt_int* n,
                                      const double* alpha, const double* a, const zmt_int* lda,
                                      const double* x, const zmt_int* incx, const double* beta,
                                      double* y, const zmt_int* incy, zmt_strlen) {
  const idx mm = *m, nn = *n;
  // Negative sizes are as empty as zero ones: nothing of A may be read.
  if (mm <= 0 || nn <= 0) return;
  const double al = *alpha, be = *beta;
  if (al == 0.0 && be == 1.0) return;
  const bool notrans = *trans == 'N' || *trans == 'n';
  const idx ld = *lda, ix = *incx, iy = *incy;
  const idx lenx = notrans ? nn : mm;
  const idx leny = notrans ? mm : nn;
  const idx kx = start_of(lenx, ix);
  const idx ky = start_of(leny, iy);

  if (be != 1.0) {
    if (iy == 0) {
      if (be == 0.0) {
        y[ky] = 0.0;
      } else {
        for (idx i = 0; i < leny; ++i) y[ky] = be * y[ky];
      }
    } else {
      double* yp = y + ky;
      for (idx i = 0; i < leny; ++i, yp += iy) *yp = be == 0.0 ? 0.0 : be * *yp;
    }
  }
  if (al == 0.0) return;

  if (notrans) {
    idx j = 0;
    const double* xp = x + kx;
    for (; j + 4 <= nn; j += 4, xp += 4 * ix) {
      const double t0 = al * xp[0], t1 = al * xp[ix], t2 = al * xp[2 * ix], t3 = al * xp[3 * ix];
      const double* a0 = a + j * ld;
      const double *a1 = a0 + ld, *a2 = a1 + ld, *a3 = a2 + ld;
      if (iy == 1) {
        add_four_columns_unit(mm, a0, a1, a2, a3, t0, t1, t2, t3, y);
      } else {
        double* yp = y + ky;
        for (idx i = 0; i < mm; ++i, yp += iy)
          *yp = *yp + a0[i] * t0 + a1[i] * t1 + a2[i] * t2 + a3[i] * t3;
      }
    }
    for (; j < nn; ++j, xp += ix) {
      const double t = al * xp[0];
      const double* a0 = a + j * ld;
      if (iy == 1) {
        add_one_column_unit(mm, a0, t, y);
      } else {
        double* yp = y + ky;
        for (idx i = 0; i < mm; ++i, yp += iy) *yp = *yp + a0[i] * t;
      }
    }
    return;
  }

  double* yp = y + ky;
  for (idx j = 0; j < nn; ++j, yp += iy) {
    const double s = column_dot(mm, a + j * ld, x + kx, ix);
    *yp = s * al + *yp;
  }
}
