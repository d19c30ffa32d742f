// The avx set's small-matrix GEMM members sm_01 .. sm_10: one fixed depth K
// each (the k argument is only tested for 0), C := C + alpha*op(A)*op(B)
// for beta 1 only, with the reference GEMM's quick returns and alpha-0 path.
// Per element: alpha 1 adds the K products to C in order; any other alpha
// sums the products first, then C + alpha*sum; sm_01 with alpha != 1 forms
// C + (alpha*b)*a. The element order fixes the result, so the columns are
// walked in pairs and the rows in vector-friendly runs without changing it.
#if ZMT_BITS == 64

#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/kset.h"

namespace ZMT_KSET_NS {
namespace {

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
        for (zmt_int i = 0; i < m; ++i) cj[i] = +0.0;
      else
        for (zmt_int i = 0; i < m; ++i) cj[i] = beta * cj[i];
    }
    return;
  }
  if (beta != 1.0) return;
  const bool unit = alpha == 1.0;
  for (zmt_int j = 0; j < n; ++j) {
    double bj[K];
    for (int l = 0; l < K; ++l) bj[l] = bn ? b[l + j * ldb] : b[j + l * ldb];
    double* cj = c + j * ldc;
    if (K == 1 && !unit) {
      const double t = alpha * bj[0];
      for (zmt_int i = 0; i < m; ++i) cj[i] = cj[i] + t * (an ? a[i] : a[i * lda]);
      continue;
    }
    for (zmt_int i = 0; i < m; ++i) {
      const auto av = [&](int l) { return an ? a[i + l * lda] : a[l + i * lda]; };
      if (unit) {
        double s = cj[i];
        for (int l = 0; l < K; ++l) s = s + av(l) * bj[l];
        cj[i] = s;
      } else {
        double s = av(0) * bj[0];
        for (int l = 1; l < K; ++l) s = s + av(l) * bj[l];
        cj[i] = cj[i] + alpha * s;
      }
    }
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

#define ZMT_AVX_SM_MEMBER(name, K)                                                          \
  extern "C" void zmt_blas_avx_dgemm_##name(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) { \
    ZMT_KSET_NS::small_gemm<K>(ZMT_KSET_GEMM_ARGS);                                         \
  }
ZMT_AVX_SM_MEMBER(sm_01, 1)
ZMT_AVX_SM_MEMBER(sm_02, 2)
ZMT_AVX_SM_MEMBER(sm_03, 3)
ZMT_AVX_SM_MEMBER(sm_04, 4)
ZMT_AVX_SM_MEMBER(sm_05, 5)
ZMT_AVX_SM_MEMBER(sm_06, 6)
ZMT_AVX_SM_MEMBER(sm_07, 7)
ZMT_AVX_SM_MEMBER(sm_08, 8)
ZMT_AVX_SM_MEMBER(sm_09, 9)
ZMT_AVX_SM_MEMBER(sm_10, 10)
#undef ZMT_AVX_SM_MEMBER

// The member whose depth is k; k of 0 or below goes to sm_02, above 10
// returns without touching anything.
extern "C" void zmt_blas_avx_dgemm_sm_01_10(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  using Member = void(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen);
  static Member* const members[10] = {
      zmt_blas_avx_dgemm_sm_01, zmt_blas_avx_dgemm_sm_02, zmt_blas_avx_dgemm_sm_03,
      zmt_blas_avx_dgemm_sm_04, zmt_blas_avx_dgemm_sm_05, zmt_blas_avx_dgemm_sm_06,
      zmt_blas_avx_dgemm_sm_07, zmt_blas_avx_dgemm_sm_08, zmt_blas_avx_dgemm_sm_09,
      zmt_blas_avx_dgemm_sm_10};
  const zmt_int kk = *k;
  if (kk > 10) return;
  members[kk <= 1 ? (kk == 1 ? 0 : 1) : kk - 1](ZMT_KSET_GEMM_ARGS, 1, 1);
}

#endif  // ZMT_BITS == 64
