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
// the columns go in pairs and the rows in unit-stride runs the compiler can
// keep in vector registers without changing a bit.
#pragma once

#include <cstring>

#include "blas/kernel/kset.h"
#include "blas/kset_interface.h"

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

// One element of the product (K > 1 forms).
template <int K, bool kUnit>
inline double element(const double* av, zmt_int astep, const double* bj, double c, double alpha) {
  if (kUnit) {
    double s = c;
    for (int l = 0; l < K; ++l) s = s + ld(av + l * astep) * bj[l];
    return s;
  }
  double s = ld(av) * bj[0];
  for (int l = 1; l < K; ++l) s = s + ld(av + l * astep) * bj[l];
  return s * alpha + c;
}

template <int K, bool kUnit>
inline void columns(bool an, zmt_int m, zmt_int n, double alpha, const double* a, zmt_int lda,
                    const double* b, zmt_int ldb, bool bn, double* c, zmt_int ldc) {
  // op(A)(i, l) = a[i*ai + l*al].
  const zmt_int ai = an ? 1 : lda, al = an ? lda : 1;
  for (zmt_int j = 0; j < n; j += 2) {
    const bool pair = j + 1 < n;
    double b0[K], b1[K];
    for (int l = 0; l < K; ++l) {
      b0[l] = ld(bn ? b + l + j * ldb : b + j + l * ldb);
      b1[l] = pair ? ld(bn ? b + l + (j + 1) * ldb : b + j + 1 + l * ldb) : 0.0;
    }
    double* c0 = c + j * ldc;
    double* c1 = c0 + ldc;
    if (K == 1 && !kUnit) {
      const double t0 = b0[0] * alpha, t1 = b1[0] * alpha;
      for (zmt_int i = 0; i < m; ++i) st(c0 + i, ld(a + i * ai) * t0 + ld(c0 + i));
      if (pair)
        for (zmt_int i = 0; i < m; ++i) st(c1 + i, ld(a + i * ai) * t1 + ld(c1 + i));
      continue;
    }
    if (pair) {
      for (zmt_int i = 0; i < m; ++i) {
        const double* av = a + i * ai;
        st(c0 + i, element<K, kUnit>(av, al, b0, ld(c0 + i), alpha));
        st(c1 + i, element<K, kUnit>(av, al, b1, ld(c1 + i), alpha));
      }
    } else {
      for (zmt_int i = 0; i < m; ++i)
        st(c0 + i, element<K, kUnit>(a + i * ai, al, b0, ld(c0 + i), alpha));
    }
  }
}

}  // namespace small_gemm_detail

template <int K>
void small_gemm(const char* transa, const char* transb, const zmt_int* pm, const zmt_int* pn,
                const zmt_int* pk, const double* palpha, const double* a, const zmt_int* plda,
                const double* b, const zmt_int* pldb, const double* pbeta, double* c,
                const zmt_int* pldc) {
  const zmt_int lda = *plda, ldb = *pldb, ldc = *pldc;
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
  if (alpha == 1.0)
    small_gemm_detail::columns<K, true>(an, m, n, alpha, a, lda, b, ldb, bn, c, ldc);
  else
    small_gemm_detail::columns<K, false>(an, m, n, alpha, a, lda, b, ldb, bn, c, ldc);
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
