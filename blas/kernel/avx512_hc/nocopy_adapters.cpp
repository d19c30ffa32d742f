// The set's no-copy kernels other than NN and NT (nocopy_nn.cpp, nocopy_nt.cpp), for now
// carried by its unpacked GEMM: each
// passes its letters and its beta (0.0 for _b0, 1.0 for _b1, the caller's
// for _bn) on to dgemm_pst; _b0 and _b1 never read the beta argument.
#include "blas/kernel/avx512_hc/avx512_hc_kernels.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace {

enum class beta_kind { zero, one, given };

template <char TA, char TB, beta_kind BK>
void nocopy(zmt_int m, zmt_int n, zmt_int k, const double* alpha, const double* a, zmt_int lda,
            const double* b, zmt_int ldb, const double* beta, double* c, zmt_int ldc) {
  static constexpr char ta[2] = {TA, 0}, tb[2] = {TB, 0};
  const double be = BK == beta_kind::zero ? 0.0 : BK == beta_kind::one ? 1.0 : *beta;
  ZMT_BLAS_KSET(dgemm_pst)(ta, tb, &m, &n, &k, alpha, a, &lda, b, &ldb, &be, c, &ldc);
}

}  // namespace
}  // namespace ZMT_KSET_NS

#define ZMT_NOCOPY_ADAPTER(TA, TB, SUFFIX, KIND)                                          \
  extern "C" void ZMT_BLAS_KSET(dgemm_kernel_nocopy_##TA##TB##_##SUFFIX)(                 \
      zmt_int m, zmt_int n, zmt_int k, const double* alpha, const double* a, zmt_int lda, \
      const double* b, zmt_int ldb, const double* beta, double* c, zmt_int ldc) {         \
    ZMT_KSET_NS::nocopy<#TA[0], #TB[0], ZMT_KSET_NS::beta_kind::KIND>(                    \
        m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);                                    \
  }
#define ZMT_NOCOPY_ADAPTERS(TA, TB)    \
  ZMT_NOCOPY_ADAPTER(TA, TB, b0, zero) \
  ZMT_NOCOPY_ADAPTER(TA, TB, b1, one)  \
  ZMT_NOCOPY_ADAPTER(TA, TB, bn, given)

ZMT_NOCOPY_ADAPTERS(T, N)
ZMT_NOCOPY_ADAPTERS(T, T)
