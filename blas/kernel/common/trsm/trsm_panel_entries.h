// C names of a set's unpacked solve, triangle packing and TRSM panel kernels
// (blas/kernel/common/trsm/trsm_unblocked.h, blas/kernel/common/trsm/trsm_panel.h), for the set's own
// drivers and for tests: ZMT_TRSM_PANEL_DECLARE(sx) declares zmt_blas_sx_*.
// The packing and the kernels take 64-bit sizes and exist in 64-bit builds
// only; the unpacked solve takes the build's integer size.
#pragma once

#include <cstdint>

#include "blas/kernel/common/kset_interface.h"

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

#if ZMT_BITS == 64
// One level of the table the set's DTRSM entry builds for its recursive
// solve: the row and column blocks the drivers cut B and the triangle into,
// the update order mark, and the panel solvers' packed-triangle buffer,
// kernel scratch and right-side solution stride (doubles).
struct trsm_level {
  std::int64_t rows;
  std::int64_t cols;
  std::int64_t order;
  double *packed;
  double *work;
  std::int64_t stride;
};

// The recursive drivers and panel solvers (blas/kernel/common/trsm/trsm_recursive.h,
// blas/kernel/common/trsm/trsm_panel_solvers.h): upper, not-transposed and transposed
// flags (one byte each), diag letter, m, n, alpha (1; not read by the panel
// solvers), A, lda, B, ldb, level, last level, the level table, descriptor.
#define ZMT_TRSM_LEVEL_FN_(set, name)                                                           \
  void zmt_blas_##set##_##name(const unsigned char *upper, const unsigned char *notrans,       \
                               const unsigned char *trans, const char *diag, const zmt_int *m, \
                               const zmt_int *n, const double *alpha, const double *a,         \
                               const zmt_int *lda, double *b, const zmt_int *ldb,              \
                               zmt_int level, const zmt_int *last, const trsm_level *table,    \
                               gemm_kernel_desc *desc)
#define ZMT_TRSM_RECURSIVE_DECLARE(set)          \
  extern "C" {                                   \
  ZMT_TRSM_LEVEL_FN_(set, dtrsm_left);           \
  ZMT_TRSM_LEVEL_FN_(set, dtrsm_right);          \
  ZMT_TRSM_LEVEL_FN_(set, dtrsm_left_ker);       \
  ZMT_TRSM_LEVEL_FN_(set, dtrsm_right_ker);      \
  }
#endif

// The same declarations for the set being compiled (its code expanded
// first): ZMT_TRSM_DECLARE_FOR(ZMT_KSET).
#define ZMT_TRSM_DECLARE_FOR(set) ZMT_TRSM_PANEL_DECLARE(set)
#if ZMT_BITS == 64
#define ZMT_TRSM_RECURSIVE_DECLARE_FOR(set) ZMT_TRSM_RECURSIVE_DECLARE(set)
#define ZMT_TRSM_LEVEL_FN_FOR(set, name) ZMT_TRSM_LEVEL_FN_(set, name)
#endif
