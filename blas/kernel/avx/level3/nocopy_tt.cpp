// The avx set's no-copy kernels for A and B both transposed:
// C := beta C + alpha A**T B**T (any beta but 0) and C := alpha A**T B**T
// (C not read). Rows of C are summed as vectors over its columns (B's
// columns are consecutive) and each finished tile is transposed in
// registers.
#if ZMT_BITS == 64

#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/avx/level3/nocopy_tiles.h"

using namespace ZMT_KSET_NS::nocopy_avx;

namespace {
template <bool B0>
void tt(const zmt_int* m, const zmt_int* n, const zmt_int* k, const double* alpha,
        const double* a, const zmt_int* lda, const double* b, const zmt_int* ldb,
        const double* beta, double* c, const zmt_int* ldc) {
  const operands o{cp(b), bytes{*ldb} * 8, cp(a), cp(c), bytes{*ldc} * 8};
  run_tt<B0>(o, y_cols{bytes{*lda} * 8}, bytes{*m}, bytes{*n}, bytes{*k},
             scalars_of<B0>(alpha, beta));
}
}  // namespace

extern "C" void zmt_blas_avx_dgemm_nocopy_atbt(ZMT_KSET_GEMM_PARAMS) {
  tt<false>(m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

extern "C" void zmt_blas_avx_dgemm_nocopy_atbt_b0(ZMT_KSET_GEMM_PARAMS) {
  tt<true>(m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

#endif  // ZMT_BITS == 64
