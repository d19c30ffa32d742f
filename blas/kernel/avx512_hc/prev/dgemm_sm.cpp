// The earlier many-core set's small-k members sm_01 .. sm_10 on the shared
// small-matrix frame (quick returns, beta-only pass, beta 1 only), each with
// the set's own fixed order of its K products per element, and the
// dispatcher (k <= 0 to K = 2, k > 10 returns). With F(l, z) = a_l*b_l + z
// fused, P(l) = a_l*b_l rounded and G(s) = s*alpha + c fused:
//   alpha 1:  K <= 5 a chain F(K-1, ... F(0, c)); K = 6 .. 10 split sums
//   (see sum_unit); other alpha: G of a sum from P(1) (see sum_alpha), and
//   K = 1 a_0*(alpha*b_0) + c fused.
// Every element is computed by one expression, whichever rows it shares a
// vector with, so the values are those of the expression alone.
#include <cmath>

#include "blas/kernel/avx512_hc/prev/desc_hc.h"
#include "blas/kernel/common/gemm/small_gemm.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace {

// alpha 1: the new C from c and the K products.
template <int K>
inline double sum_unit(const double* x, const double* y, double c) {
  const auto F = [&](int l, double z) { return std::fma(x[l], y[l], z); };
  const auto P = [&](int l) { return x[l] * y[l]; };
  if constexpr (K <= 5) {
    double s = c;
    for (int l = 0; l < K; ++l) s = F(l, s);
    return s;
  } else if constexpr (K == 6) {
    return F(0, F(2, P(4))) + F(1, F(3, F(5, c)));
  } else if constexpr (K == 7) {
    return (F(3, F(5, c)) + F(4, P(6))) + F(0, F(1, P(2)));
  } else if constexpr (K == 8) {
    return (F(4, F(6, c)) + F(5, P(7))) + (F(0, P(2)) + F(1, P(3)));
  } else if constexpr (K == 9) {
    return F(0, (F(1, P(3)) + F(2, P(4)))) + (F(5, F(7, c)) + F(6, P(8)));
  } else {
    return ((F(6, F(8, c)) + F(7, P(9))) + (F(2, P(4)) + F(3, P(5)))) + F(0, P(1));
  }
}

// Any other alpha (K >= 2): the sum of the K products, before alpha and c.
template <int K>
inline double sum_alpha(const double* x, const double* y) {
  const auto F = [&](int l, double z) { return std::fma(x[l], y[l], z); };
  const auto P = [&](int l) { return x[l] * y[l]; };
  if constexpr (K <= 6) {
    double s = F(0, P(1));
    for (int l = 2; l < K; ++l) s = F(l, s);
    return s;
  } else if constexpr (K == 7) {
    return (F(3, P(5)) + F(4, P(6))) + F(0, F(1, P(2)));
  } else if constexpr (K == 8) {
    return (F(4, P(6)) + F(5, P(7))) + (F(0, P(2)) + F(1, P(3)));
  } else if constexpr (K == 9) {
    return F(1, (F(0, P(3)) + F(2, P(4)))) + (F(5, P(7)) + F(6, P(8)));
  } else {
    return ((F(6, P(8)) + F(7, P(9))) + (F(2, P(4)) + F(3, P(5)))) + F(0, P(1));
  }
}

template <int K>
void member(ZMT_KSET_GEMM_PARAMS) {
  const zmt_int LA = *lda, LB = *ldb, LC = *ldc;
  small_gemm_frame(transa, transb, m, n, k, alpha, beta, c, ldc,
                   [&](zmt_int M, zmt_int N, double al, bool an, bool bn) {
    const bool unit = al == 1.0;
    for (zmt_int j = 0; j < N; ++j) {
      double y[K];
      for (int l = 0; l < K; ++l) y[l] = small_gemm_detail::ld(bn ? b + l + j * LB : b + j + l * LB);
      double* const cj = c + j * LC;
      const double t = al * y[0];
      for (zmt_int i = 0; i < M; ++i) {
        double x[K];
        for (int l = 0; l < K; ++l) x[l] = small_gemm_detail::ld(an ? a + i + l * LA : a + l + i * LA);
        const double ci = small_gemm_detail::ld(cj + i);
        double v;
        if (unit)
          v = sum_unit<K>(x, y, ci);
        else if constexpr (K == 1)
          v = std::fma(x[0], t, ci);
        else
          v = std::fma(sum_alpha<K>(x, y), al, ci);
        small_gemm_detail::st(cj + i, v);
      }
    }
  });
}

}  // namespace
}  // namespace ZMT_KSET_NS

#define ZMT_HC_SM_MEMBER(name, K)                                                            \
  extern "C" void zmt_blas_avx512_hc_dgemm_##name(ZMT_KSET_GEMM_PARAMS, zmt_strlen,          \
                                                  zmt_strlen) {                              \
    ZMT_KSET_NS::member<K>(ZMT_KSET_GEMM_ARGS);                                              \
  }
ZMT_HC_SM_MEMBER(sm_01, 1)
ZMT_HC_SM_MEMBER(sm_02, 2)
ZMT_HC_SM_MEMBER(sm_03, 3)
ZMT_HC_SM_MEMBER(sm_04, 4)
ZMT_HC_SM_MEMBER(sm_05, 5)
ZMT_HC_SM_MEMBER(sm_06, 6)
ZMT_HC_SM_MEMBER(sm_07, 7)
ZMT_HC_SM_MEMBER(sm_08, 8)
ZMT_HC_SM_MEMBER(sm_09, 9)
ZMT_HC_SM_MEMBER(sm_10, 10)
#undef ZMT_HC_SM_MEMBER

extern "C" void zmt_blas_avx512_hc_dgemm_sm_01_10(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  using Member = void(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen);
  static Member* const members[10] = {
      zmt_blas_avx512_hc_dgemm_sm_01, zmt_blas_avx512_hc_dgemm_sm_02,
      zmt_blas_avx512_hc_dgemm_sm_03, zmt_blas_avx512_hc_dgemm_sm_04,
      zmt_blas_avx512_hc_dgemm_sm_05, zmt_blas_avx512_hc_dgemm_sm_06,
      zmt_blas_avx512_hc_dgemm_sm_07, zmt_blas_avx512_hc_dgemm_sm_08,
      zmt_blas_avx512_hc_dgemm_sm_09, zmt_blas_avx512_hc_dgemm_sm_10};
  const zmt_int kk = *k;
  if (kk > 10) return;
  members[kk <= 1 ? (kk == 1 ? 0 : 1) : kk - 1](ZMT_KSET_GEMM_ARGS, 1, 1);
}
