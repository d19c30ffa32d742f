// The earlier program's avx2 no-copy GEMM: the avx set's tiles
// (blas/kernel/avx/level3/nocopy_tiles.h) with every product fused into its
// sum and the update C := fma(alpha, S, beta C) (alpha S in the _b0 kernels,
// which read neither beta nor C).
//  - NN and NT: column blocks of 4, 2, 1, row tiles of 8, 4, 2, 1; one chain
//    in the 4-column blocks and the one-row tile of a 2-column block, even
//    and odd chains elsewhere;
//  - TT: C's columns in panels of 8 (one chain), 4, 2, 1 (even and odd), its
//    rows in tiles of 4, 2, 1, each tile turned in registers;
//  - TN: dot products along k in four lanes, the last k mod 4 steps one
//    masked step, folded (0 + 1) + (2 + 3).
// zmt_blas_avx2_dgemm_nocopy picks the kernel from the letters, beta = 0
// (either sign; NaN is not zero) and m = k = 6 with both letters N (the
// fixed-size pair of blas/kernel/avx2/gemm_meq6_keq6.cpp).
#if ZMT_BITS == 64

#define ZMT_NOCOPY_AVX_FUSED 1
#include "blas/kernel/avx/level3/nocopy_tiles.h"
#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/prev/desc_avx2.h"

using namespace ZMT_KSET_NS::nocopy_avx;

namespace {

template <bool B0>
void tn(const zmt_int* m, const zmt_int* n, const zmt_int* k, const double* alpha,
        const double* a, const zmt_int* lda, const double* b, const zmt_int* ldb,
        const double* beta, double* c, const zmt_int* ldc) {
  run_tn<B0>(cp(a), bytes{*lda} * 8, cp(b), bytes{*ldb} * 8, cp(c), bytes{*ldc} * 8, bytes{*m},
             bytes{*n}, bytes{*k}, scalars_of<B0>(alpha, beta));
}

template <bool B0>
void tt(const zmt_int* m, const zmt_int* n, const zmt_int* k, const double* alpha,
        const double* a, const zmt_int* lda, const double* b, const zmt_int* ldb,
        const double* beta, double* c, const zmt_int* ldc) {
  const operands o{cp(b), bytes{*ldb} * 8, cp(a), cp(c), bytes{*ldc} * 8};
  run_tt<B0>(o, y_cols{bytes{*lda} * 8}, bytes{*m}, bytes{*n}, bytes{*k},
             scalars_of<B0>(alpha, beta));
}

}  // namespace

extern "C" {

void zmt_blas_avx2_dgemm_nocopy_anbn(ZMT_KSET_GEMM_PARAMS) {
  stored_kernel<y_cols, false>(bytes{*m}, n, bytes{*k}, alpha, a, lda, b, ldb, beta, c, ldc);
}
void zmt_blas_avx2_dgemm_nocopy_anbn_b0(ZMT_KSET_GEMM_PARAMS) {
  stored_kernel<y_cols, true>(bytes{*m}, n, bytes{*k}, alpha, a, lda, b, ldb, beta, c, ldc);
}
void zmt_blas_avx2_dgemm_nocopy_anbt(ZMT_KSET_GEMM_PARAMS) {
  stored_kernel<y_rows, false>(bytes{*m}, n, bytes{*k}, alpha, a, lda, b, ldb, beta, c, ldc);
}
void zmt_blas_avx2_dgemm_nocopy_anbt_b0(ZMT_KSET_GEMM_PARAMS) {
  stored_kernel<y_rows, true>(bytes{*m}, n, bytes{*k}, alpha, a, lda, b, ldb, beta, c, ldc);
}
void zmt_blas_avx2_dgemm_nocopy_atbn(ZMT_KSET_GEMM_PARAMS) {
  tn<false>(m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}
void zmt_blas_avx2_dgemm_nocopy_atbn_b0(ZMT_KSET_GEMM_PARAMS) {
  tn<true>(m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}
void zmt_blas_avx2_dgemm_nocopy_atbt(ZMT_KSET_GEMM_PARAMS) {
  tt<false>(m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}
void zmt_blas_avx2_dgemm_nocopy_atbt_b0(ZMT_KSET_GEMM_PARAMS) {
  tt<true>(m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void zmt_blas_avx2_dgemm_nocopy(ZMT_KSET_GEMM_PARAMS) {
  const bool b0 = *beta == 0.0;
  const bool a_n = (*transa & 0xDF) == 'N', b_n = (*transb & 0xDF) == 'N';
  if (a_n && b_n) {
    if (*m == 6 && *k == 6)
      return (b0 ? zmt_blas_avx2_dgemm_nocopy_anbn_meq6_keq6_b0
                 : zmt_blas_avx2_dgemm_nocopy_anbn_meq6_keq6)(ZMT_KSET_GEMM_ARGS);
    return (b0 ? zmt_blas_avx2_dgemm_nocopy_anbn_b0
               : zmt_blas_avx2_dgemm_nocopy_anbn)(ZMT_KSET_GEMM_ARGS);
  }
  if (a_n)
    return (b0 ? zmt_blas_avx2_dgemm_nocopy_anbt_b0
               : zmt_blas_avx2_dgemm_nocopy_anbt)(ZMT_KSET_GEMM_ARGS);
  if (b_n)
    return (b0 ? zmt_blas_avx2_dgemm_nocopy_atbn_b0
               : zmt_blas_avx2_dgemm_nocopy_atbn)(ZMT_KSET_GEMM_ARGS);
  return (b0 ? zmt_blas_avx2_dgemm_nocopy_atbt_b0
             : zmt_blas_avx2_dgemm_nocopy_atbt)(ZMT_KSET_GEMM_ARGS);
}

}  // extern "C"

#endif  // ZMT_BITS == 64
