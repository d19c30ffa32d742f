// Unblocked triangular solves of the baseline set and the subnormal test.
//
// dtrsm_pst solves a whole problem dividing by the diagonal at every step; the
// blocked solve hands it every call whose non-unit diagonal holds a subnormal
// value, where a reciprocal would overflow. dtrsm_i is the same algorithm for
// one diagonal block, multiplying by the reciprocal of the diagonal for side R.
#include <cstdint>
#include <cstring>

#include "blas/kernel/def/trsm_internal.h"
#include "blas/kernel/def/trsm_sums.h"
#include "blas/kernel/common/trsm/trsm_unblocked.h"
#include "blas/kernel/common/kset.h"
#include "service/base/numeric.h"

namespace ZMT_KSET_NS {
namespace trsm {
namespace {

// Subnormal: exponent field zero and a nonzero fraction; the sign is ignored.
bool is_subnormal(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const auto hi = static_cast<std::uint32_t>(bits >> 32);
  const auto lo = static_cast<std::uint32_t>(bits);
  return (hi & 0x7FF00000u) == 0 && (lo != 0 || (hi & 0x000FFFFFu) != 0);
}

}  // namespace
}  // namespace trsm
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::trsm;

extern "C" {

int ZMT_BLAS_KSET(dtrsm_has_denormal)(const zmt_def_int* n, const double* x,
                                      const zmt_def_int* stride) {
  int found = 0;
  const idx count = *n;
  if (count <= 0) return 0;
  const idx s = *stride;
  for (idx i = 0; i < count; ++i) found |= is_subnormal(x[i * s]) ? 1 : 0;
  return found;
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
