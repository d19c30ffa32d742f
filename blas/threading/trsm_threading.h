// The DTRSM threading driver of the kernel sets of kernel API 1, and the
// splits of its right-hand sides shared with its tests.
#pragma once

#include "blas/kernel/common/kset_interface.h"

#if ZMT_PREV_RELEASE
// In the earlier programs the driver is the host path behind the DTRSM entry.
#define zmt_blas_dtrsm_omp_driver_v1 zmt_blas_trsm_host
#endif

extern "C" {

// The threaded DTRSM of kernel API 1 that the entry hands its work to.
void zmt_blas_dtrsm_omp_driver_v1(const char* side, const char* uplo, const char* transa,
                                  const char* diag, const zmt_int* m, const zmt_int* n,
                                  const double* alpha, const double* a, const zmt_int* lda,
                                  double* b, const zmt_int* ldb);

}  // extern "C"

namespace zmt_dtrsm {

// Share of thread i of T in the split of ns right-hand sides in units of nb.
struct Slice {
  zmt_int first, count;
};
Slice tile_share(zmt_int i, zmt_int T, zmt_int ns, zmt_int nb);

#if ZMT_BITS == 32
// Rows of thread i of C threads in the 32-bit tile split of m rows (side R).
Slice tile_rows_for_tests(zmt_int m, zmt_int C, zmt_int i, zmt_int nthr);
#endif

}  // namespace zmt_dtrsm
