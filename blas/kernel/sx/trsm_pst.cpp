// The sx set's unpacked triangular solve: the baseline set's routine, with
// the eight-term sums of the left, transposed cases starting where the
// 16-byte alignment of B puts them.
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/trsm/trsm_panel_entries.h"
#include "blas/kernel/common/trsm/trsm_unblocked.h"

ZMT_TRSM_PANEL_DECLARE(sx)

using namespace ZMT_KSET_NS::trsm;

extern "C" void ZMT_BLAS_KSET(dtrsm_pst)(const char* side, const char* uplo, const char* transa,
                                         const char* diag, const zmt_int* m, const zmt_int* n,
                                         const double* alpha, const double* a, const zmt_int* lda,
                                         double* b, const zmt_int* ldb, zmt_strlen, zmt_strlen,
                                         zmt_strlen, zmt_strlen) {
  unpacked_solve(dot_start::from_address, side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
}
