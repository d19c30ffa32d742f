// The avx set's no-copy kernels for A as stored and B transposed:
// C := beta C + alpha A B**T (any beta but 0) and C := alpha A B**T (C not
// read). B's values of one step are consecutive and broadcast one by one.
#if ZMT_BITS == 64

#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/avx/level3/nocopy_tiles.h"

using namespace ZMT_KSET_NS::nocopy_avx;

extern "C" void zmt_blas_avx_dgemm_nocopy_anbt(ZMT_KSET_GEMM_PARAMS) {
  stored_kernel<y_rows, false>(bytes{*m}, n, bytes{*k}, alpha, a, lda, b, ldb, beta, c, ldc);
}

extern "C" void zmt_blas_avx_dgemm_nocopy_anbt_b0(ZMT_KSET_GEMM_PARAMS) {
  stored_kernel<y_rows, true>(bytes{*m}, n, bytes{*k}, alpha, a, lda, b, ldb, beta, c, ldc);
}

#endif  // ZMT_BITS == 64
