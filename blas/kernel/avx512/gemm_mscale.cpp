// C := factor*C on a column-major matrix, in place. A factor equal to 0.0
// (either sign) clears C to +0.0 without reading it, so NaNs and infinities
// stored there disappear; any other factor, 1.0 and NaN included, multiplies
// every element once. Columns go in groups of four, then one at a time; rows
// in steps of 16 with masked 8-lane remainders, so nothing past row m of a
// column is touched.
#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/avx512/unpacked_rows.h"
#include "blas/kernel/common/kset.h"
#include "blas/level3/thread_info.h"

namespace ZMT_KSET_NS {
namespace {

using unpacked::idx;

void mscale(idx m, idx n, double f, double* c, idx ldc) {
  if (m <= 0 || n <= 0) return;
  const idx n4 = n - n % 4;
  if (f == 0.0) {
    for (idx j = 0; j < n4; j += 4) unpacked::clear_columns<4>(m, c + j * ldc, ldc);
    for (idx j = n4; j < n; ++j) unpacked::clear_column(m, c + j * ldc);
  } else {
    for (idx j = 0; j < n4; j += 4) unpacked::scale_columns<4>(m, f, c + j * ldc, ldc);
    for (idx j = n4; j < n; ++j) unpacked::scale_columns<1>(m, f, c + j * ldc, ldc);
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

extern "C" {

void ZMT_BLAS_KSET(dgemm_mscale)(const zmt_int* m, const zmt_int* n, const double* beta,
                                 double* c, const zmt_int* ldc) {
  ZMT_KSET_NS::mscale(*m, *n, *beta, c, *ldc);
}

}  // extern "C"
