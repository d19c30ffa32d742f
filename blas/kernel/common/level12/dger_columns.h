// The rank-one update A := alpha*x*y**T + A column by column over a set's
// vector update: column j gets x times y(j)*alpha (rounded once) through the
// set's axpy with unit increment; a column whose y element is zero (either
// sign) is neither read nor written, a NaN y element counts as non-zero.
// Returns for m = 0, n = 0 or alpha = 0 (a NaN alpha goes on); a negative m
// leaves each column to the axpy, which returns at once; a negative n does
// nothing. Columns go in pairs, an odd last one alone; x and incx pass
// through, so the axpy walks a negative incx.
#pragma once

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

namespace ZMT_KSET_NS {
namespace dger_columns {

using Axpy = void (*)(const zmt_int*, const double*, const double*, const zmt_int*, double*,
                      const zmt_int*);

template <Axpy axpy>
void column(const zmt_int* m, double alpha, double yj, const double* x, const zmt_int* incx,
            double* a) {
  static constexpr zmt_int kOne = 1;
  if (yj == 0.0) return;
  const double t = yj * alpha;
  axpy(m, &t, x, incx, a, &kOne);
}

template <Axpy axpy>
void run(const zmt_int* m, const zmt_int* n, const double* alpha, const double* x,
         const zmt_int* incx, const double* y, const zmt_int* incy, double* a,
         const zmt_int* lda) {
  const zmt_int cols = *n, iy = *incy, ld = *lda;
  const double al = *alpha;
  if (*m == 0 || cols == 0 || al == 0.0) return;
  if (cols < 0) return;
  zmt_int jy = iy > 0 ? 0 : -(cols - 1) * iy;
  zmt_int j = 0;
  for (; j + 2 <= cols; j += 2, jy += 2 * iy) {
    column<axpy>(m, al, y[jy], x, incx, a + j * ld);
    column<axpy>(m, al, y[jy + iy], x, incx, a + (j + 1) * ld);
  }
  if (j < cols) column<axpy>(m, al, y[jy], x, incx, a + j * ld);
}

}  // namespace dger_columns
}  // namespace ZMT_KSET_NS
