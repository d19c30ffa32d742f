// Internal routines of the baseline set's triangular solves: the blocking
// levels of the many-right-hand-side solve, its unblocked solves, the
// subnormal test and the left-side diagonal-block kernels.
//
// Entries of the set's interface implemented by these files (everything else
// of `def` comes from the GEMM files or the empty entries):
//   xdtrsm, xdtrsv, xdgemv, xdcopy, xddot, xdswap, xdscal, xidamax,
//   xdger (64-bit only), xdaxpy (64-bit only).
//
// All routines take their arguments by address, like the set's entries; the
// trailing character lengths are passed by value and never read.
#pragma once

#include <cstdint>

#include "blas/kernel/common/kset_interface.h"

#ifdef ZMT_KSET
#include "blas/kernel/common/kset.h"
#define ZMT_DEF_TRSM(name) ZMT_BLAS_KSET(name)
#else
// Tests and other non-set code see the baseline set's names (and its
// interface members).
#define ZMT_DEF_TRSM(name) zmt_blas_def_##name
ZMT_KSET_DECLARE_SET(def)
#endif

typedef zmt_int zmt_def_int;

extern "C" {

// The two inner blocking levels of the set's many-right-hand-side solve
// (xdtrsm itself is an interface entry).
#define ZMT_DEF_TRSM_ARGS                                                                         \
  const char *side, const char *uplo, const char *transa, const char *diag, const zmt_def_int *m, \
      const zmt_def_int *n, const double *alpha, const double *a, const zmt_def_int *lda,         \
      double *b, const zmt_def_int *ldb, zmt_strlen side_len, zmt_strlen uplo_len,                \
      zmt_strlen transa_len, zmt_strlen diag_len
void ZMT_DEF_TRSM(dtrsm_l1)(ZMT_DEF_TRSM_ARGS);
void ZMT_DEF_TRSM(dtrsm_l2)(ZMT_DEF_TRSM_ARGS);

// Unblocked solves: _pst divides by the diagonal (the path for a subnormal
// diagonal), _i multiplies by reciprocals for side R (diagonal blocks).
void ZMT_DEF_TRSM(dtrsm_pst)(ZMT_DEF_TRSM_ARGS);
void ZMT_DEF_TRSM(dtrsm_i)(ZMT_DEF_TRSM_ARGS);

// 1 when any of x[0], x[stride], ... (n values) is subnormal, else 0.
int ZMT_DEF_TRSM(dtrsm_has_denormal)(const zmt_def_int *n, const double *x,
                                     const zmt_def_int *stride);

// Left-side diagonal-block kernels: op(A)·X = alpha·B for one block.
#define ZMT_DEF_TRSML_ARGS                                                           \
  const char *diag, const zmt_def_int *m, const zmt_def_int *n, const double *alpha, \
      const double *a, const zmt_def_int *lda, double *b, const zmt_def_int *ldb,    \
      zmt_strlen diag_len
void ZMT_DEF_TRSM(dtrsml_lun)(ZMT_DEF_TRSML_ARGS);
void ZMT_DEF_TRSM(dtrsml_lln)(ZMT_DEF_TRSML_ARGS);
void ZMT_DEF_TRSM(dtrsml_lut)(ZMT_DEF_TRSML_ARGS);
void ZMT_DEF_TRSM(dtrsml_llt)(ZMT_DEF_TRSML_ARGS);
void ZMT_DEF_TRSM(dtrsml2x2_lun)(ZMT_DEF_TRSML_ARGS);
void ZMT_DEF_TRSM(dtrsml2x2_lln)(ZMT_DEF_TRSML_ARGS);
void ZMT_DEF_TRSM(dtrsml2x2_lut)(ZMT_DEF_TRSML_ARGS);
void ZMT_DEF_TRSM(dtrsml2x2_llt)(ZMT_DEF_TRSML_ARGS);

// Diagonal-block kernels of the triangular solve with one vector.
#define ZMT_DEF_TRSV_KERNEL_ARGS \
  const zmt_def_int *nb, const double *a, const zmt_def_int *lda, double *x, const zmt_def_int *incx
void ZMT_DEF_TRSM(dtrsv_utu)(ZMT_DEF_TRSV_KERNEL_ARGS);
void ZMT_DEF_TRSM(dtrsv_utn)(ZMT_DEF_TRSV_KERNEL_ARGS);
void ZMT_DEF_TRSM(dtrsv_unu)(ZMT_DEF_TRSV_KERNEL_ARGS);
void ZMT_DEF_TRSM(dtrsv_unn)(ZMT_DEF_TRSV_KERNEL_ARGS);
void ZMT_DEF_TRSM(dtrsv_ltu)(ZMT_DEF_TRSV_KERNEL_ARGS);
void ZMT_DEF_TRSM(dtrsv_ltn)(ZMT_DEF_TRSV_KERNEL_ARGS);
void ZMT_DEF_TRSM(dtrsv_lnu)(ZMT_DEF_TRSV_KERNEL_ARGS);
void ZMT_DEF_TRSM(dtrsv_lnn)(ZMT_DEF_TRSV_KERNEL_ARGS);

#if ZMT_BITS == 64
// The set's AXPY, used by its rank-one update (not an interface entry).
void ZMT_DEF_TRSM(xdaxpy)(const zmt_def_int *n, const double *alpha, const double *x,
                          const zmt_def_int *incx, double *y, const zmt_def_int *incy);
#endif

}  // extern "C"
