// The sx3 set's unpacked triangular solve: the baseline set's routine, the
// eight-term sums of the left, transposed cases always starting at the
// first element.
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/trsm/trsm_panel_entries.h"
#include "blas/kernel/common/trsm/trsm_unblocked.h"

ZMT_TRSM_PANEL_DECLARE(sx3)

using namespace ZMT_KSET_NS::trsm;

extern "C" void ZMT_BLAS_KSET(dtrsm_pst)(const char* side, const char* uplo, const char* transa,
                                         const char* diag, const zmt_int* m, const zmt_int* n,
                                         const double* alpha, const double* a, const zmt_int* lda,
                                         double* b, const zmt_int* ldb, zmt_strlen, zmt_strlen,
                                         zmt_strlen, zmt_strlen) {
  unpacked_solve(dot_start::zero, side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
}
