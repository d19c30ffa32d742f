// Rank-one GEMM update of the baseline set: C := beta*C + alpha*x*y^T with
// strided vectors (the GEMM of depth one). Every element gets its value from
// at most two multiplications and one addition, t = y(j)*alpha first, so the
// result does not depend on the order the elements are visited in.
#include "blas/kernel/def/def_internal.h"

using ZMT_KSET_NS::gemm_int;

extern "C" void ZMT_BLAS_KSET(xdgemmger)(const char*, const char*, const zmt_int* m,
                                         const zmt_int* n, const double* alpha, const double* x,
                                         const zmt_int* incx, const double* y,
                                         const zmt_int* incy, const double* beta, double* c,
                                         const zmt_int* ldc, zmt_strlen, zmt_strlen) {
  const gemm_int M = *m, N = *n, ix = *incx, iy = *incy, ld = *ldc;
  if (M <= 0 || N <= 0) return;
  const double al = *alpha, be = *beta;
  const bool beta_zero = be == 0.0, beta_one = be == 1.0;

  if (!(al == 0.0)) {
    for (gemm_int j = 0; j < N; ++j) {
      const double t = y[j * iy] * al;
      double* cj = c + j * ld;
      if (beta_zero) {
        for (gemm_int i = 0; i < M; ++i) cj[i] = x[i * ix] * t;
      } else if (beta_one) {
        for (gemm_int i = 0; i < M; ++i) cj[i] = x[i * ix] * t + cj[i];
      } else {
        for (gemm_int i = 0; i < M; ++i) cj[i] = cj[i] * be + x[i * ix] * t;
      }
    }
    return;
  }
  if (beta_one) return;
  for (gemm_int j = 0; j < N; ++j) {
    double* cj = c + j * ld;
    if (beta_zero) {
      for (gemm_int i = 0; i < M; ++i) cj[i] = +0.0;
    } else {
      for (gemm_int i = 0; i < M; ++i) cj[i] = cj[i] * be;
    }
  }
}
