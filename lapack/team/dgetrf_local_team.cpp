// Recursive, left-looking panel LU on a team: a block column is brought up
// to date with every finished block left of it just before it is factored;
// to its right only the block row of U is computed. A block's interchanges
// reach the columns left of it as soon as it is factored. The split widths
// come from a fixed table, so panels whose width is a multiple of 8 end in
// leaves of 8 columns.
#include "blas/blas.h"
#include "lapack/lapack.h"
#include "lapack/team/team_sync.h"

namespace {

constexpr zmt_int kLeafWidth = 8;  // also the row and column unit of the splits

zmt_int split_width(zmt_int n) {
  static const zmt_int table[] = {8192, 4096, 2048, 1024, 128, 64, 32, 16, 8, 0};
  if (n > table[0]) return table[0];
  for (zmt_int w : table)
    if (w < n) return w;
  return 0;
}

int factor(team_panel_sync* s, zmt_int rank, zmt_int T, zmt_int m, zmt_int n, double* a,
           zmt_int lda, zmt_int* ipiv, zmt_int* info, zmt_int thread, zmt_int offset) {
  using namespace zmt_lu;
  if (n <= kLeafWidth) {
    const leaf_report report{thread, n + offset};
    return team_unblocked(s, rank, T, m, n, a, lda, ipiv, info, &report);
  }
  const zmt_int nb = split_width(n);
  const zmt_int k = std::min(m, n);
  if (k < 1) return 0;
  auto A = [&](zmt_int i, zmt_int j) { return a + (i - 1) + (j - 1) * lda; };  // 1-based
  static const zmt_int inc1 = 1;
  static const double one = 1.0, minus_one = -1.0;

  for (zmt_int j = 0; j < k; j += nb) {
    const zmt_int jb = std::min(nb, k - j);
    if (j > 0) {  // this member's rows of the block column, from the left
      const share rows = split_units(rank, T, m - j, kLeafWidth);
      const zmt_int i0 = j + rows.first + 1;
      zmt_blas_dgemm("N", "N", &rows.count, &jb, &j, &minus_one, A(i0, 1), &lda, A(1, j + 1),
                     &lda, &one, A(i0, j + 1), &lda);
    }
    // Only rank 0's block info is read.
    zmt_int block_info = 0;
    if (factor(s, rank, T, m - j, jb, A(j + 1, j + 1), lda, ipiv + j, &block_info, thread,
               offset + j) != 0)
      return 1;
    if (rank == 0) {
      if (*info == 0 && block_info > 0) *info = j + block_info;
      for (zmt_int i = j; i < j + jb; ++i) ipiv[i] += j;
    }
    panel_point(s, rank, T, 1);
    const zmt_int k1 = j + 1, k2 = j + jb;
    if (j > 0) {  // the block's interchanges on the columns left of it
      const share cols = split_even(rank, T, j);
      if (cols.count > 0) zmt_lapack_dlaswp(&cols.count, A(1, cols.first + 1), &lda, &k1, &k2, ipiv, &inc1);
    }
    panel_point(s, rank, T, 2);
    const zmt_int rest = n - j - jb;
    if (rest > 0) {  // this member's columns of the block row of U
      const share cols = split_units(rank, T, rest, kLeafWidth);
      const zmt_int q = j + jb + cols.first + 1;
      if (cols.count > 0) zmt_lapack_dlaswp(&cols.count, A(1, q), &lda, &k1, &k2, ipiv, &inc1);
      if (j > 0)
        zmt_blas_dgemm("N", "N", &jb, &cols.count, &j, &minus_one, A(j + 1, 1), &lda, A(1, q),
                       &lda, &one, A(j + 1, q), &lda);
      zmt_blas_dtrsm("L", "L", "N", "U", &jb, &cols.count, &one, A(j + 1, j + 1), &lda,
                     A(j + 1, q), &lda);
    }
    panel_point(s, rank, T, 0);
  }
  return 0;
}

}  // namespace

extern "C" int zmt_lapack_dgetrf_local_team(team_panel_sync* sync, const zmt_int* rank,
                                            const zmt_int* nthreads, const zmt_int* m,
                                            const zmt_int* n, double* a, const zmt_int* lda,
                                            zmt_int* ipiv, zmt_int* info, const zmt_int* thread,
                                            const zmt_int* offset) {
  return factor(sync, *rank, *nthreads, *m, *n, a, *lda, ipiv, info, *thread, *offset);
}
