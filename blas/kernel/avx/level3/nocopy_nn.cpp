// The avx set's no-copy kernels for A and B as stored:
// C := beta C + alpha A B (any beta but 0) and C := alpha A B (C not read).
#if ZMT_BITS == 64

#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/avx/level3/nocopy_tiles.h"

using namespace ZMT_KSET_NS::nocopy_avx;

extern "C" void zmt_blas_avx_dgemm_nocopy_anbn(ZMT_KSET_GEMM_PARAMS) {
  stored_kernel<y_cols, false>(bytes{*m}, n, bytes{*k}, alpha, a, lda, b, ldb, beta, c, ldc);
}

extern "C" void zmt_blas_avx_dgemm_nocopy_anbn_b0(ZMT_KSET_GEMM_PARAMS) {
  stored_kernel<y_cols, true>(bytes{*m}, n, bytes{*k}, alpha, a, lda, b, ldb, beta, c, ldc);
}

#endif  // ZMT_BITS == 64
