// Rank-one GEMM update of the baseline set: C := beta*C + alpha*x*y^T with
// strided vectors (the GEMM of depth one). Every element gets its value from
// at most two multiplications and one addition, t = y(j)*alpha first, so the
// result does not depend on the order the elements are visited in; the
// contiguous-x path works on two rows at a time.
#include <emmintrin.h>

#include "blas/kernel/def/def_internal.h"

namespace ZMT_KSET_NS {
namespace {

enum class beta_kind { zero, one, other };

// One column: c[i] := f(c[i], x(i)*t) for i < m.
template <beta_kind kBeta>
inline void update_column(gemm_int m, const double* x, gemm_int ix, double t, double beta,
                          double* c) {
  gemm_int i = 0;
  if (ix == 1) {
    const __m128d tv = _mm_set1_pd(t), bv = _mm_set1_pd(beta);
    for (; i + 2 <= m; i += 2) {
      const __m128d p = _mm_mul_pd(_mm_loadu_pd(x + i), tv);
      __m128d r;
      if constexpr (kBeta == beta_kind::zero) {
        r = p;
      } else if constexpr (kBeta == beta_kind::one) {
        r = _mm_add_pd(p, _mm_loadu_pd(c + i));
      } else {
        r = _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(c + i), bv), p);
      }
      _mm_storeu_pd(c + i, r);
    }
  }
  for (; i < m; ++i) {
    const double p = x[i * ix] * t;
    if constexpr (kBeta == beta_kind::zero) {
      c[i] = p;
    } else if constexpr (kBeta == beta_kind::one) {
      c[i] = p + c[i];
    } else {
      c[i] = c[i] * beta + p;
    }
  }
}

template <beta_kind kBeta>
void update(gemm_int m, gemm_int n, double alpha, const double* x, gemm_int ix, const double* y,
            gemm_int iy, double beta, double* c, gemm_int ldc) {
  for (gemm_int j = 0; j < n; ++j) update_column<kBeta>(m, x, ix, y[j * iy] * alpha, beta, c + j * ldc);
}

}  // namespace
}  // namespace ZMT_KSET_NS

using ZMT_KSET_NS::gemm_int;

extern "C" void ZMT_BLAS_KSET(xdgemmger)(const char*, const char*, const zmt_int* m,
                                         const zmt_int* n, const double* alpha, const double* x,
                                         const zmt_int* incx, const double* y,
                                         const zmt_int* incy, const double* beta, double* c,
                                         const zmt_int* ldc, zmt_strlen, zmt_strlen) {
  using ZMT_KSET_NS::beta_kind;
  const gemm_int M = *m, N = *n, ix = *incx, iy = *incy, ld = *ldc;
  if (M <= 0 || N <= 0) return;
  const double al = *alpha, be = *beta;

  if (!(al == 0.0)) {
    if (be == 0.0) {
      ZMT_KSET_NS::update<beta_kind::zero>(M, N, al, x, ix, y, iy, be, c, ld);
    } else if (be == 1.0) {
      ZMT_KSET_NS::update<beta_kind::one>(M, N, al, x, ix, y, iy, be, c, ld);
    } else {
      ZMT_KSET_NS::update<beta_kind::other>(M, N, al, x, ix, y, iy, be, c, ld);
    }
    return;
  }
  // alpha 0: only the beta scaling (nothing written for beta 1).
  if (be == 1.0) return;
  for (gemm_int j = 0; j < N; ++j) {
    double* cj = c + j * ld;
    if (be == 0.0) {
      for (gemm_int i = 0; i < M; ++i) cj[i] = +0.0;
    } else {
      for (gemm_int i = 0; i < M; ++i) cj[i] = cj[i] * be;
    }
  }
}
