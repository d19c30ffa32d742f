// Unblocked LU in the left-looking (Crout) form: step j finishes column j of
// L and row j of U, and brings column j + 1 up to date just before its pivot
// search, with two matrix-vector products per step.
#include "blas/blas.h"
#include "lapack/lapack.h"

extern "C" void zmt_lapack_dgetf2(const zmt_int* m_, const zmt_int* n_, double* a,
                                  const zmt_int* lda_, zmt_int* ipiv, zmt_int* info) {
  const zmt_int m = *m_, n = *n_, lda = *lda_;
  *info = 0;
  const double sfmin = zmt_lapack_dlamch("S", 1);
  const zmt_int k = m < n ? m : n;
  if (k < 1) return;

  auto at = [&](zmt_int i, zmt_int j) -> double& {  // 1-based element (i, j)
    return a[(i - 1) + (j - 1) * lda];
  };
  static const zmt_int one = 1;
  static const double minus_one = -1.0, plus_one = 1.0;

  for (zmt_int j = 1; j <= k; ++j) {
    const zmt_int len = m - j + 1;
    const zmt_int p = j - 1 + zmt_blas_idamax(&len, &at(j, j), &one);
    ipiv[j - 1] = p;
    if (at(p, j) != 0.0) {  // a NaN pivot counts as non-zero
      if (p != j) zmt_blas_xdswap(n_, &at(j, 1), lda_, &at(p, 1), lda_);
      if (j < m) {
        const zmt_int below = m - j;
        const double pivot = at(j, j);
        if (pivot >= sfmin || -pivot >= sfmin) {
          const double r = 1.0 / pivot;
          zmt_blas_dscal(&below, &r, &at(j + 1, j), &one);
        } else {
          // A tiny pivot's reciprocal would overflow: divide instead.
          for (zmt_int i = j + 1; i <= m; ++i) at(i, j) /= pivot;
        }
      }
    } else if (*info == 0) {
      *info = j;
    }

    if (j > 1) {  // row j of U
      const zmt_int rows = j - 1, cols = n - j;
      zmt_blas_xdgemv("T", &rows, &cols, &minus_one, &at(1, j + 1), lda_, &at(j, 1), lda_,
                      &plus_one, &at(j, j + 1), lda_, 1);
    }
    if (j == k) break;
    // Column j + 1 of L, up to date before its pivot search.
    const zmt_int rows = m - j, cols = j;
    zmt_blas_xdgemv("N", &rows, &cols, &minus_one, &at(j + 1, 1), lda_, &at(1, j + 1), &one,
                    &plus_one, &at(j + 1, j + 1), &one, 1);
  }
}
