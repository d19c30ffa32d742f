// C names of a set's unpacked solve, triangle packing and TRSM panel kernels
// (blas/kernel/trsm_unblocked.h, blas/kernel/trsm_panel.h), for the set's own
// drivers and for tests: ZMT_TRSM_PANEL_DECLARE(sx) declares zmt_blas_sx_*.
// The packing and the kernels take 64-bit sizes and exist in 64-bit builds
// only; the unpacked solve takes the build's integer size.
#pragma once

#include "blas/kset_interface.h"

#define ZMT_TRSM_UNPACKED_DECLARE_(set)                                                          \
  void zmt_blas_##set##_dtrsm_pst(const char *side, const char *uplo, const char *transa,       \
                                  const char *diag, const zmt_int *m, const zmt_int *n,         \
                                  const double *alpha, const double *a, const zmt_int *lda,     \
                                  double *b, const zmt_int *ldb, zmt_strlen side_len,           \
                                  zmt_strlen uplo_len, zmt_strlen transa_len,                   \
                                  zmt_strlen diag_len);

#if ZMT_BITS == 64
#define ZMT_TRSM_PANEL_KERNEL_DECLARE_(set, name)                                          \
  void zmt_blas_##set##_##name(const zmt_int *m, const zmt_int *n, const double *packed, \
                               double *scratch, const zmt_int *stride, double *start,    \
                               const zmt_int *ldb, const zmt_int *diag);
#define ZMT_TRSM_PANEL_DECLARE(set)                                                              \
  extern "C" {                                                                                   \
  ZMT_TRSM_UNPACKED_DECLARE_(set)                                                                \
  void zmt_blas_##set##_dtrsm_copya(const char *side, const char *uplo, const char *trans,      \
                                    const char *diag, const zmt_int *m, const double *a,        \
                                    const zmt_int *lda, double *packed);                        \
  ZMT_TRSM_PANEL_KERNEL_DECLARE_(set, dtrsm_rl)                                                  \
  ZMT_TRSM_PANEL_KERNEL_DECLARE_(set, dtrsm_ru)                                                  \
  ZMT_TRSM_PANEL_KERNEL_DECLARE_(set, dtrsm_ll)                                                  \
  ZMT_TRSM_PANEL_KERNEL_DECLARE_(set, dtrsm_lu)                                                  \
  }
#else
#define ZMT_TRSM_PANEL_DECLARE(set) \
  extern "C" {                      \
  ZMT_TRSM_UNPACKED_DECLARE_(set)   \
  }
#endif
