// The avx set's no-copy kernels for A transposed and B as stored:
// C := beta C + alpha A**T B (any beta but 0) and C := alpha A**T B (C not
// read), as four-lane dot products of columns of A and B.
#if ZMT_BITS == 64

#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/avx/level3/nocopy_tiles.h"

using namespace ZMT_KSET_NS::nocopy_avx;

namespace {
template <bool B0>
void tn(const zmt_int* m, const zmt_int* n, const zmt_int* k, const double* alpha,
        const double* a, const zmt_int* lda, const double* b, const zmt_int* ldb,
        const double* beta, double* c, const zmt_int* ldc) {
  run_tn<B0>(cp(a), bytes{*lda} * 8, cp(b), bytes{*ldb} * 8, cp(c), bytes{*ldc} * 8, bytes{*m},
             bytes{*n}, bytes{*k}, scalars_of<B0>(alpha, beta));
}
}  // namespace

extern "C" void zmt_blas_avx_dgemm_nocopy_atbn(ZMT_KSET_GEMM_PARAMS) {
  tn<false>(m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

extern "C" void zmt_blas_avx_dgemm_nocopy_atbn_b0(ZMT_KSET_GEMM_PARAMS) {
  tn<true>(m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

#endif  // ZMT_BITS == 64
