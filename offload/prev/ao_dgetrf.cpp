// The offload hook of the LU front end: a large square factorisation is
// offered to the coprocessor cards through the hybrid DAG LU; every refusal,
// every other shape and every negative answer of the hybrid LU runs the host
// LU on the caller's arguments (the hybrid LU puts A back before it answers
// negative).
#include "service/frontends/lapack_iface.h"

#if ZMT_BITS == 64
#include "offload/prev/aa_fw.h"
#include "offload/prev/lu/ao_lu.h"

extern "C" void zmt_lapack_ao_dgetrf(const zmt_lapack_int* m, const zmt_lapack_int* n, double* a,
                                     const zmt_lapack_int* lda, zmt_lapack_int* ipiv,
                                     zmt_lapack_int* info) {
  if (*m >= 8192 && *n >= 8192 && *m == *n) {
    ao_call_context context;
    if (zmt_aa_fw_enter(&context, "DGETRF") == 0) {
      const int64_t status = zmt_lapack_hao_dag_dgetrf_offload(m, n, a, lda, ipiv, info);
      zmt_aa_fw_leave(&context);
      if (static_cast<int32_t>(status) >= 0) return;
    }
  }
  zmt_lapack_dgetrf(m, n, a, lda, ipiv, info);
}
#endif
