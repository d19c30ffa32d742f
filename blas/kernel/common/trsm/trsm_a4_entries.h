// C names of the leaves of the recursive triangular solve of the AVX-level
// sets (avx, avx2): the 24 four-row micro-kernels, the two triangle copies
// and the two panel solvers. ZMT_TRSM_A4_DECLARE(avx) declares
// zmt_blas_avx_*. Plain declarations, so tests (compiled without the set's
// flags) can call them too; only code built with the set's flags may run
// them.
#pragma once

#include <cstdint>

#include "blas/kernel/common/kset_interface.h"

// Members: (order, count, packed triangle, scratch, B, ldb), integers by
// address; name, side letter l/r, triangle of op(A) l/u, diagonal n/u,
// width 8 or 4, _rf for the dividing form.
#define ZMT_TRSM_A4_FAMILY(X)                                                              \
  X(lln_a4_b8) X(lln_a4_b4) X(lln_a4_b8_rf) X(lln_a4_b4_rf) X(llu_a4_b8) X(llu_a4_b4)      \
  X(lun_a4_b8) X(lun_a4_b4) X(lun_a4_b8_rf) X(lun_a4_b4_rf) X(luu_a4_b8) X(luu_a4_b4)      \
  X(run_a4_b8) X(run_a4_b4) X(run_a4_b8_rf) X(run_a4_b4_rf) X(ruu_a4_b8) X(ruu_a4_b4)      \
  X(rln_a4_b8) X(rln_a4_b4) X(rln_a4_b8_rf) X(rln_a4_b4_rf) X(rlu_a4_b8) X(rlu_a4_b4)

#define ZMT_TRSM_A4_MEMBER_(set, name)                                                   \
  void zmt_blas_##set##_dtrsm_ker_##name(const zmt_int *order, const zmt_int *count,     \
                                         const double *packed, double *scratch, double *b, \
                                         const zmt_int *ldb);

// Panel solvers (and the recursive solves, which take the same arguments):
// (upper, not-transposed, transposed flags, diag letter, m, n, alpha, A,
// lda, B, ldb, band index, last band index, band table of nine-word
// records, GEMM descriptor). The panel solvers read words 3 (packed-
// triangle buffer) and 5 (scratch) of their band; alpha, the last band
// index and the descriptor are not read.
#define ZMT_TRSM_BAND_FN_(set, name)                                                             \
  void zmt_blas_##set##_##name(const unsigned char *upper, const unsigned char *notrans,       \
                               const unsigned char *trans, const char *diag, const zmt_int *m, \
                               const zmt_int *n, const double *alpha, const double *a,         \
                               const zmt_int *lda, double *b, const zmt_int *ldb,              \
                               zmt_int level, const zmt_int *last, const std::int64_t *table,  \
                               gemm_kernel_desc *desc);

#define ZMT_TRSM_A4_DECLARE(set)                                                                 \
  extern "C" {                                                                                   \
  ZMT_TRSM_A4_FAMILY_##set                                                                       \
  void zmt_blas_##set##_dtrsm_copya_a4(const char *side, const char *uplo, const char *transa,  \
                                       const char *diag, const zmt_int *order, const double *a, \
                                       const zmt_int *lda, double *buffer);                     \
  void zmt_blas_##set##_dtrsm_copya_a4_rf(const char *side, const char *uplo,                   \
                                          const char *transa, const char *diag,                 \
                                          const zmt_int *order, const double *a,                \
                                          const zmt_int *lda, double *buffer);                  \
  ZMT_TRSM_BAND_FN_(set, dtrsm_left_ker)                                                         \
  ZMT_TRSM_BAND_FN_(set, dtrsm_right_ker)                                                        \
  }

// Per-set member lists (the preprocessor cannot pass the set into the
// family's callback otherwise).
#define ZMT_TRSM_A4_AVX_(name) ZMT_TRSM_A4_MEMBER_(avx, name)
#define ZMT_TRSM_A4_AVX2_(name) ZMT_TRSM_A4_MEMBER_(avx2, name)
#define ZMT_TRSM_A4_FAMILY_avx ZMT_TRSM_A4_FAMILY(ZMT_TRSM_A4_AVX_)
#define ZMT_TRSM_A4_FAMILY_avx2 ZMT_TRSM_A4_FAMILY(ZMT_TRSM_A4_AVX2_)
