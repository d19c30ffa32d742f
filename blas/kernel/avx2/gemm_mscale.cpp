// C := beta*C on a column-major matrix, in place (the avx2 set's member of
// dgemm_mscale). beta equal to 0.0 (either sign) clears C to +0.0 without
// reading it, so NaNs and infinities stored there disappear; any other
// beta, 1.0 and NaN included, multiplies every element once. Columns go in
// groups of four, rows in 4-wide vectors (16 rows a step), the last m mod 4
// rows one at a time; the n mod 4 remaining columns are then done alone.
#include <immintrin.h>

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/unpacked_columns.h"
#include "blas/kernel/common/kset.h"

extern "C" void ZMT_BLAS_KSET(dgemm_mscale)(const zmt_int* m, const zmt_int* n,
                                            const double* beta, double* c, const zmt_int* ldc) {
  using namespace ZMT_KSET_NS::unpacked;
  const idx rows = *m, cols = *n, ld = *ldc;
  if (rows < 1 || cols < 1) return;
  const double f = *beta;
  const idx n4 = cols - cols % 4;
  if (f == 0.0) {
    for (idx j = 0; j < n4; j += 4) clear_columns<4>(rows, c + j * ld, ld);
    for (idx j = n4; j < cols; ++j) clear_column(rows, c + j * ld);
  } else {
    for (idx j = 0; j < n4; j += 4) scale_columns<4>(rows, f, c + j * ld, ld);
    for (idx j = n4; j < cols; ++j) scale_columns<1>(rows, f, c + j * ld, ld);
  }
}
