// The earlier programs' DTRSM entry. The 64-bit program offers solves whose
// order and width both reach 3072 to the offload framework; every other
// solve, and every refused one, runs on the host path, which is the whole
// entry of the 32-bit program.
#include "blas/letters.h"
#include "blas/threading/trsm_threading.h"
#include "offload/prev/aa_fw.h"
#if ZMT_BITS == 64
#include "offload/prev/blas/ao_blas.h"
#endif

extern "C" void zmt_blas_dtrsm(const char* side, const char* uplo, const char* transa,
                               const char* diag, const zmt_int* m, const zmt_int* n,
                               const double* alpha, const double* a, const zmt_int* lda,
                               double* b, const zmt_int* ldb) {
  // Every path below reads the letters as given here.
  side = zmt_letters::side(side);
  uplo = zmt_letters::uplo(uplo);
  transa = zmt_letters::trans(transa);
  diag = zmt_letters::diag(diag);
#if ZMT_BITS == 64
  if (*m <= 0 || *n <= 0) return;
  const bool left = *side == 'L';
  const zmt_int order = left ? *m : *n, other = left ? *n : *m;
  if (order >= 3072 && other >= 3072) {
    ao_call_context context;
    // A granted call shares the solve with the cards and leaves the
    // framework; it asks for the host path only when the cards cannot help.
    if (zmt_aa_fw_enter(&context, "DTRSM") == 0 &&
        zmt_ao_dtrsm_granted(&context, side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb) == 0)
      return;
  }
#endif
  zmt_blas_trsm_host(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
}
