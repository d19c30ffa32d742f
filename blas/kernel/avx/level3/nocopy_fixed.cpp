// The avx set's no-copy kernels for A and B as stored with m = k fixed at 6
// (any beta) and at 9 and 12 (beta 0): the NN kernels' tiles and orders with
// every row and step count known, so the tile loops unroll. m and k are
// not read. The earlier release has the m = k = 6 pair only.
#if ZMT_BITS == 64

#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/avx/level3/nocopy_tiles.h"

using namespace ZMT_KSET_NS::nocopy_avx;

namespace {
template <int S>
using fixed = std::integral_constant<bytes, S>;
}

extern "C" void zmt_blas_avx_dgemm_nocopy_anbn_meq6_keq6(ZMT_KSET_GEMM_PARAMS) {
  stored_kernel<y_cols, false>(fixed<6>{}, n, fixed<6>{}, alpha, a, lda, b, ldb, beta, c, ldc);
}

extern "C" void zmt_blas_avx_dgemm_nocopy_anbn_meq6_keq6_b0(ZMT_KSET_GEMM_PARAMS) {
  stored_kernel<y_cols, true>(fixed<6>{}, n, fixed<6>{}, alpha, a, lda, b, ldb, beta, c, ldc);
}

#if !ZMT_PREV_RELEASE
extern "C" void zmt_blas_avx_dgemm_nocopy_anbn_meq9_keq9_b0(ZMT_KSET_GEMM_PARAMS) {
  stored_kernel<y_cols, true>(fixed<9>{}, n, fixed<9>{}, alpha, a, lda, b, ldb, beta, c, ldc);
}

extern "C" void zmt_blas_avx_dgemm_nocopy_anbn_meq12_keq12_b0(ZMT_KSET_GEMM_PARAMS) {
  stored_kernel<y_cols, true>(fixed<12>{}, n, fixed<12>{}, alpha, a, lda, b, ldb, beta, c, ldc);
}
#endif

#endif  // ZMT_BITS == 64
