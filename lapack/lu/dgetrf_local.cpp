// Recursive, right-looking blocked LU on the calling thread: split the
// leading columns by the tuning enquiry's width, factor each block column by
// recursion, update the rest with one triangular solve and one product.
#include <cstdint>

#include "blas/blas.h"
#include "lapack/lapack.h"
#include "service/messages/error_handler.h"

// Factors each block column by calling itself, then carries the result to the columns on its
// right, and ends with the interchanges still owed to the columns on its left. Callers must pass
// info as zero, because the blocked path only fills it in. A nonzero return means the progress
// callback asked to stop, and the remaining updates and interchanges are then left undone.
extern "C" zmt_int zmt_lapack_dgetrf_local(const zmt_int* m_, const zmt_int* n_, double* a,
                                           const zmt_int* lda_, zmt_int* ipiv, zmt_int* info,
                                           const zmt_int* thread, const zmt_int* offset) {
  const zmt_int m = *m_, n = *n_, lda = *lda_;
  const zmt_int k = m < n ? m : n;
  static const zmt_int ispec1 = 1, none = -1, inc1 = 1;
  const zmt_int nb = zmt_lapack_ilaenv(&ispec1, "DGETRF", "S", m_, n_, &none, &none, 6, 1);

  // Recursion ends because a split needs nb < k, so every block is narrower than its parent.
  if (nb <= 1 || nb >= k) {
    zmt_lapack_dgetf2(m_, n_, a, lda_, ipiv, info);
    int thread_number = int(uint32_t(*thread));
    // Columns finished, counted in the outermost matrix: offset 16 and n = 8 report 24.
    int step = int(uint32_t(n) + uint32_t(*offset));
    return zmt_serv_progress(&thread_number, &step, "DGETRF", 6) != 0 ? 1 : 0;
  }

  auto at = [&](zmt_int i, zmt_int j) { return a + (i - 1) + (j - 1) * lda; };
  static const double one = 1.0, minus_one = -1.0;

  for (zmt_int j = 1; j <= k; j += nb) {
    const zmt_int jb = nb < k - j + 1 ? nb : k - j + 1;
    const zmt_int rows = m - j + 1;
    const zmt_int sub_offset = *offset + j - 1;
    zmt_int block_info = 0;
    if (zmt_lapack_dgetrf_local(&rows, &jb, at(j, j), lda_, ipiv + (j - 1), &block_info, thread,
                                &sub_offset) != 0)
      return 1;
    if (*info == 0 && block_info > 0) *info = block_info + j - 1;
    // The recursion numbers rows from its own top: at j = 33, pivot 5 becomes 37. This must
    // precede the dlaswp below, which reads these entries as rows of this matrix.
    for (zmt_int i = j; i < j + jb; ++i) ipiv[i - 1] += j - 1;

    if (j + jb <= n) {
      const zmt_int right = n - j - jb + 1;
      const zmt_int k1 = j, k2 = j + jb - 1;
      zmt_lapack_dlaswp(&right, at(1, j + jb), lda_, &k1, &k2, ipiv, &inc1);
      zmt_blas_dtrsm("Left", "Lower", "No transpose", "Unit", &jb, &right, &one, at(j, j), lda_,
                     at(j, j + jb), lda_);
      // Once the block reaches row m, only the solve is left for the columns right of it.
      if (j + jb <= m) {
        const zmt_int below = m - j - jb + 1;
        zmt_blas_dgemm("No transpose", "No transpose", &below, &right, &jb, &minus_one,
                       at(j + jb, j), lda_, at(j, j + jb), lda_, &one, at(j + jb, j + jb), lda_);
      }
    }
  }

  // Interchanges of later blocks reach the columns left of them only now.
  for (zmt_int j = 1, blocks = (k - 1) / nb; blocks > 0; j += nb, --blocks) {
    // With k = 100 and nb = 32, the blocks at 1, 33 and 65 take interchanges from rows 33, 65 and
    // 97 on; the last block needs none.
    const zmt_int k1 = j + nb;
    zmt_lapack_dlaswp(&nb, at(1, j), lda_, &k1, &k, ipiv, &inc1);
  }
  return 0;
}
