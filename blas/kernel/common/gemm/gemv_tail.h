// The columns a blocked GEMM leaves after its last full column block: one
// matrix-vector product each, C(:, j) += alpha op(A) op(B)(:, j), through
// the generic entry (Generic: the set the dispatch bound) or the including
// set's own.
#pragma once

#include "blas/kernel/common/gemm_gemv_entries.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

namespace ZMT_KSET_NS {

// Columns j0 .. j1 - 1; rows x cols is op(A) as stored (m x k for A as
// stored, k x m transposed).
template <bool Generic>
inline void gemv_tail_columns(bool a_plain, bool b_plain, zmt_int rows, zmt_int cols, zmt_int j0,
                              zmt_int j1, const double* alpha, const double* a,
                              const zmt_int* lda, const double* b, const zmt_int* ldb, double* c,
                              zmt_int ldc) {
  static const double one = 1.0;
  static const zmt_int unit = 1;
  const char* trans = a_plain ? "N" : "T";
  for (zmt_int j = j0; j < j1; ++j) {
    const double* x = b_plain ? b + j * *ldb : b + j;
    const zmt_int* incx = b_plain ? &unit : ldb;
    if constexpr (Generic) {
      zmt_blas_dgemv(trans, &rows, &cols, alpha, a, lda, x, incx, &one, c + j * ldc, &unit);
    } else {
      ZMT_BLAS_KSET(xdgemv)(trans, &rows, &cols, alpha, a, lda, x, incx, &one, c + j * ldc,
                            &unit, 1);
    }
  }
}

}  // namespace ZMT_KSET_NS
