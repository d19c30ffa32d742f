// The offload hook of the LU front end: large factorisations are offered to
// the coprocessor cards here. No offloaded LU is built yet, so every call
// runs the host LU on the caller's arguments.
#include "service/frontends/lapack_iface.h"

#if ZMT_BITS == 64
extern "C" void zmt_lapack_ao_dgetrf(const zmt_lapack_int* m, const zmt_lapack_int* n, double* a,
                                     const zmt_lapack_int* lda, zmt_lapack_int* ipiv,
                                     zmt_lapack_int* info) {
  zmt_lapack_dgetrf(m, n, a, lda, ipiv, info);
}
#endif
