// Unblocked triangular solves of the baseline set and the subnormal test.
//
// dtrsm_pst solves a whole problem dividing by the diagonal at every step; the
// blocked solve hands it every call whose non-unit diagonal holds a subnormal
// value, where a reciprocal would overflow. dtrsm_i is the same algorithm for
// one diagonal block, multiplying by the reciprocal of the diagonal for side R.
#include "blas/kernel/def/trsm_internal.h"
#include "blas/kernel/def/trsm_sums.h"
#include "blas/kernel/common/trsm/trsm_blocked_road.h"
#include "blas/kernel/common/trsm/trsm_unblocked.h"
#include "blas/kernel/common/kset.h"
#include "service/base/numeric.h"

using namespace ZMT_KSET_NS::trsm;

extern "C" {

int ZMT_BLAS_KSET(dtrsm_has_denormal)(const zmt_def_int* n, const double* x,
                                      const zmt_def_int* stride) {
  return ZMT_KSET_NS::trsm_road::has_denormal(*n, x, *stride);
}

void ZMT_BLAS_KSET(dtrsm_pst)(ZMT_DEF_TRSM_ARGS) {
  unpacked_solve(dot_start::from_address, side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
}

void ZMT_BLAS_KSET(dtrsm_i)(ZMT_DEF_TRSM_ARGS) {
  const idx mm = *m, nn = *n;
  if (nn == 0) return;
  if (mm <= 0 || nn < 0) return;
  unblocked s{zmt_serv_lsame(side, "L") != 0,
              zmt_serv_lsame(uplo, "U") != 0,
              zmt_serv_lsame(transa, "N") != 0,
              zmt_serv_lsame(diag, "N") != 0,
              true,
              dot_start::from_address,
              mm,
              nn,
              *alpha,
              a,
              *lda,
              b,
              *ldb};
  s.run();
}

}  // extern "C"
