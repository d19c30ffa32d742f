// The earlier programs' names of a set's scaling and index search:
// zmt_blas_<set>_dscal and zmt_blas_<set>_idamax, which the zmt_blas_dscal
// and zmt_blas_idamax stubs bind there. They are the set's xdscal and
// xidamax routines (each a tail call), for the sets whose members the
// earlier programs bind.
#include <cstdint>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

#if defined(ZMT_KSET_IS_def) || defined(ZMT_KSET_IS_cnr_def) || defined(ZMT_KSET_IS_sx) || \
    defined(ZMT_KSET_IS_tx) || defined(ZMT_KSET_IS_avx512_hc) ||                               \
    defined(ZMT_KSET_IS_sx3) || defined(ZMT_KSET_IS_avx)
extern "C" {

std::int64_t ZMT_BLAS_KSET(xidamax)(const zmt_int* n, const double* x, const zmt_int* incx);

// The earlier 32-bit program's avx set scales by a DSCAL of its own
// (blas/kernel/avx/level1/32/dscal.cpp).
#if !(defined(ZMT_KSET_IS_avx) && ZMT_BITS == 32)
void ZMT_BLAS_KSET(xdscal)(const zmt_int* n, const double* alpha, double* x, const zmt_int* incx);

void ZMT_BLAS_KSET(dscal)(const zmt_int* n, const double* alpha, double* x, const zmt_int* incx) {
  ZMT_BLAS_KSET(xdscal)(n, alpha, x, incx);
}
#endif

std::int64_t ZMT_BLAS_KSET(idamax)(const zmt_int* n, const double* x, const zmt_int* incx) {
  return ZMT_BLAS_KSET(xidamax)(n, x, incx);
}

}  // extern "C"
#endif
