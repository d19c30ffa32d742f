// The small-matrix LU factorisation member of this kernel set.
#include "lapack/small/set_arith.h"

#if ZMT_SMALL_LU_MEMBERS

#include "blas/kernel/common/kset_interface.h"
#include "lapack/small/dgetrf_small_impl.h"
#include "lapack/small/safe_minimum.h"

// Runs the shared LU template with the compiled set's rounding policy, behind a C-linkage entry
// for the dispatch stub.
extern "C" void ZMT_LAPACK_KSET(dgetrf_small)(const zmt_int* m, const zmt_int* n, double* a,
                                              const zmt_int* lda, zmt_int* ipiv,
                                              zmt_int* info) {
  using namespace ZMT_KSET_NS::small_lu;
  // Passed as a callable, so a 1 x 1 matrix returns before the enquiry is made.
  dgetrf_small<SetArith>(m, n, a, lda, ipiv, info, [] { return safe_minimum(); });
}

#endif
