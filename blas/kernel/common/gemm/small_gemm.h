// The small-matrix GEMM family of the descriptor-design sets: one member per
// depth K (1 to 10), C := C + alpha*op(A)*op(B) on an m x n block of C for
// beta exactly 1, with the reference GEMM's quick returns and a beta-only
// pass for a zero alpha or k. The k argument is only compared with 0: the
// depth is the member's own K.
//
// Per element, every product and sum rounded on its own:
//   alpha 1:     C := ((C + p_0) + p_1) + ... + p_{K-1}
//   other alpha: C := (((p_0 + p_1) + ...) + p_{K-1}) * alpha + C
//   K = 1, other alpha: C := op(A)(i,0) * (op(B)(0,j) * alpha) + C
// with p_l = op(A)(i,l) * op(B)(l,j). The element order fixes the result, so
// the columns go in pairs that share every load of op(A), the rows two to a
// register (the depth unrolled, op(B) broadcast) and a last row alone,
// without changing a bit.
//
// Fused orders (kFused, for sets built with FMA): the same sums with every
// product fused into its sum and the scaled sum fused into C:
//   alpha 1:     C := fma(p_{K-1}, .. fma(p_1, fma(p_0, C)))
//   other alpha: t := fma(.. fma(op(A)(i,1), op(B)(1,j), p_0) ..),
//                C := fma(alpha, t, C)
//   K = 1, other alpha: C := fma(op(A)(i,0), op(B)(0,j) * alpha, C)
#pragma once

#include <emmintrin.h>
#ifdef __FMA__
#include <immintrin.h>
#endif

#include <cstring>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

namespace ZMT_KSET_NS {
namespace small_gemm_detail {

// Operands may lie at any byte address: every access goes through memcpy
// (one plain load or store after optimisation).
inline double ld(const double* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void st(double* p, double v) { std::memcpy(p, &v, sizeof v); }

// acc + x y: rounded twice, or once (kFused).
template <bool kFused>
inline double madd(double x, double y, double acc) {
  if constexpr (kFused) {
#ifdef __FMA__
    return _mm_cvtsd_f64(_mm_fmadd_sd(_mm_set_sd(x), _mm_set_sd(y), _mm_set_sd(acc)));
#else
    static_assert(!kFused, "fused orders need FMA");
#endif
  }
  return acc + x * y;
}
template <bool kFused>
inline __m128d madd(__m128d x, __m128d y, __m128d acc) {
  if constexpr (kFused) {
#ifdef __FMA__
    return _mm_fmadd_pd(x, y, acc);
#else
    static_assert(!kFused, "fused orders need FMA");
#endif
  }
  return _mm_add_pd(acc, _mm_mul_pd(x, y));
}

// One element of the product (K > 1 forms).
template <int K, bool kUnit, bool kFused>
inline double element(const double* av, zmt_int astep, const double* bj, double c, double alpha) {
  if (kUnit) {
    double s = c;
    for (int l = 0; l < K; ++l) s = madd<kFused>(ld(av + l * astep), bj[l], s);
    return s;
  }
  double s = ld(av) * bj[0];
  for (int l = 1; l < K; ++l) s = madd<kFused>(ld(av + l * astep), bj[l], s);
  if constexpr (kFused) return madd<true>(alpha, s, c);
  return s * alpha + c;
}

// Rows i and i + 1 of op(A) at depth l, as one two-lane value.
template <bool kAn>
inline __m128d a_pair(const double* a, zmt_int lda, zmt_int i, int l) {
  if (kAn) return _mm_loadu_pd(a + i + l * lda);
  return _mm_loadh_pd(_mm_set_sd(ld(a + l + i * lda)), a + l + (i + 1) * lda);
}

// Columns j (b0, c0) and, when c1 is not null, j + 1 (b1, c1): rows two at
// a time sharing each load of op(A), then a last row alone.
template <int K, bool kUnit, bool kAn, bool kFused>
inline void column_pair(zmt_int m, double alpha, const double* a, zmt_int lda, const double* b0,
                        const double* b1, double* c0, double* c1) {
  const zmt_int ai = kAn ? 1 : lda, al = kAn ? lda : 1;
  const __m128d av = _mm_set1_pd(alpha);
  zmt_int i = 0;
  for (; i + 2 <= m; i += 2) {
    // alpha 1: the sums start from C; otherwise from the first product,
    // and C joins after the multiplication by alpha.
    __m128d s0, s1 = _mm_setzero_pd();
    int l0 = 0;
    if (kUnit) {
      s0 = _mm_loadu_pd(c0 + i);
      if (c1) s1 = _mm_loadu_pd(c1 + i);
    } else {
      const __m128d x = a_pair<kAn>(a, lda, i, 0);
      s0 = _mm_mul_pd(x, _mm_set1_pd(b0[0]));
      if (c1) s1 = _mm_mul_pd(x, _mm_set1_pd(b1[0]));
      l0 = 1;
    }
#pragma GCC unroll 16
    for (int l = l0; l < K; ++l) {
      const __m128d x = a_pair<kAn>(a, lda, i, l);
      s0 = madd<kFused>(x, _mm_set1_pd(b0[l]), s0);
      if (c1) s1 = madd<kFused>(x, _mm_set1_pd(b1[l]), s1);
    }
    if constexpr (!kUnit && kFused) {
      s0 = madd<true>(av, s0, _mm_loadu_pd(c0 + i));
      if (c1) s1 = madd<true>(av, s1, _mm_loadu_pd(c1 + i));
    } else if constexpr (!kUnit) {
      s0 = _mm_add_pd(_mm_mul_pd(s0, av), _mm_loadu_pd(c0 + i));
      if (c1) s1 = _mm_add_pd(_mm_mul_pd(s1, av), _mm_loadu_pd(c1 + i));
    }
    _mm_storeu_pd(c0 + i, s0);
    if (c1) _mm_storeu_pd(c1 + i, s1);
  }
  if (i < m) {
    st(c0 + i, element<K, kUnit, kFused>(a + i * ai, al, b0, ld(c0 + i), alpha));
    if (c1) st(c1 + i, element<K, kUnit, kFused>(a + i * ai, al, b1, ld(c1 + i), alpha));
  }
}

template <int K, bool kUnit, bool kAn, bool kFused>
inline void columns(zmt_int m, zmt_int n, double alpha, const double* a, zmt_int lda,
                    const double* b, zmt_int ldb, bool bn, double* c, zmt_int ldc) {
  const zmt_int ai = kAn ? 1 : lda;
  for (zmt_int j = 0; j < n; j += 2) {
    const bool pair = j + 1 < n;
    double b0[K], b1[K];
    for (int l = 0; l < K; ++l) {
      b0[l] = ld(bn ? b + l + j * ldb : b + j + l * ldb);
      b1[l] = pair ? ld(bn ? b + l + (j + 1) * ldb : b + j + 1 + l * ldb) : 0.0;
    }
    double* c0 = c + j * ldc;
    double* c1 = pair ? c0 + ldc : nullptr;
    if (K == 1 && !kUnit) {
      // Depth one scales the B value, not the product.
      for (int q = 0; q < (pair ? 2 : 1); ++q) {
        const double t = (q ? b1[0] : b0[0]) * alpha;
        double* cj = q ? c1 : c0;
        const __m128d tv = _mm_set1_pd(t);
        zmt_int i = 0;
        if (kAn)
          for (; i + 2 <= m; i += 2)
            _mm_storeu_pd(cj + i, madd<kFused>(_mm_loadu_pd(a + i), tv, _mm_loadu_pd(cj + i)));
        for (; i < m; ++i) st(cj + i, madd<kFused>(ld(a + i * ai), t, ld(cj + i)));
      }
      continue;
    }
    if (pair)
      column_pair<K, kUnit, kAn, kFused>(m, alpha, a, lda, b0, b1, c0, c1);
    else
      column_pair<K, kUnit, kAn, kFused>(m, alpha, a, lda, b0, b0, c0, nullptr);
  }
}

}  // namespace small_gemm_detail

// The family's frame, shared by every set's element forms: the reference
// GEMM's quick returns, the beta-only pass for a zero alpha or k (zeros for
// beta 0, beta*C otherwise), no update for any other beta than 1; then
// product(m, n, alpha, an, bn) makes the update.
template <class Product>
inline void small_gemm_frame(const char* transa, const char* transb, const zmt_int* pm,
                             const zmt_int* pn, const zmt_int* pk, const double* palpha,
                             const double* pbeta, double* c, const zmt_int* pldc,
                             Product product) {
  const zmt_int ldc = *pldc;
  const bool an = (*transa & 0xDF) == 'N', bn = (*transb & 0xDF) == 'N';
  const zmt_int m = *pm, n = *pn;
  if (m == 0 || n == 0) return;
  const double alpha = *palpha, beta = *pbeta;
  const bool no_product = alpha == 0.0 || *pk == 0;
  if (no_product && beta == 1.0) return;
  if (no_product) {
    for (zmt_int j = 0; j < n; ++j) {
      double* cj = c + j * ldc;
      if (beta == 0.0)
        for (zmt_int i = 0; i < m; ++i) small_gemm_detail::st(cj + i, +0.0);
      else
        for (zmt_int i = 0; i < m; ++i) small_gemm_detail::st(cj + i, beta * small_gemm_detail::ld(cj + i));
    }
    return;
  }
  if (beta != 1.0) return;
  product(m, n, alpha, an, bn);
}

template <int K, bool kFused = false>
void small_gemm(const char* transa, const char* transb, const zmt_int* pm, const zmt_int* pn,
                const zmt_int* pk, const double* palpha, const double* a, const zmt_int* plda,
                const double* b, const zmt_int* pldb, const double* pbeta, double* c,
                const zmt_int* pldc) {
  const zmt_int lda = *plda, ldb = *pldb, ldc = *pldc;
  small_gemm_frame(transa, transb, pm, pn, pk, palpha, pbeta, c, pldc,
                   [&](zmt_int m, zmt_int n, double alpha, bool an, bool bn) {
    using namespace small_gemm_detail;
    if (alpha == 1.0) {
      if (an) columns<K, true, true, kFused>(m, n, alpha, a, lda, b, ldb, bn, c, ldc);
      else columns<K, true, false, kFused>(m, n, alpha, a, lda, b, ldb, bn, c, ldc);
    } else {
      if (an) columns<K, false, true, kFused>(m, n, alpha, a, lda, b, ldb, bn, c, ldc);
      else columns<K, false, false, kFused>(m, n, alpha, a, lda, b, ldb, bn, c, ldc);
    }
  });
}

// The family's dispatcher: the member whose depth is k (members[k - 1]);
// nothing for k outside 1 to 10.
using small_gemm_member = void(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen);
inline void small_gemm_dispatch(small_gemm_member* const (&members)[10], ZMT_KSET_GEMM_PARAMS) {
  const zmt_int kk = *k;
  if (kk < 1 || kk > 10) return;
  members[kk - 1](ZMT_KSET_GEMM_ARGS, 1, 1);
}

}  // namespace ZMT_KSET_NS
