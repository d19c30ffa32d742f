// The small-matrix LU solve member of this kernel set.
#include "lapack/small/set_arith.h"

#if ZMT_SMALL_LU_MEMBERS

#include <cstdint>

#include "blas/kernel/common/kset_interface.h"
#include "lapack/small/dgetrs_small_impl.h"
#include "service/messages/error_handler.h"

extern "C" void ZMT_LAPACK_KSET(dgetrs_small)(const char* trans, const zmt_int* n,
                                              const zmt_int* nrhs, const double* a,
                                              const zmt_int* lda, const zmt_int* ipiv, double* b,
                                              const zmt_int* ldb, zmt_int* info,
                                              zmt_strlen trans_len) {
  using namespace ZMT_KSET_NS::small_lu;
  dgetrs_small<SetArith>(trans, n, nrhs, a, lda, ipiv, b, ldb, info, [](zmt_int code) {
    // The handler reads the low 32 bits of the library-width integer.
    const zmt_int position = code;
    zmt_serv_xerbla("DGETRS", reinterpret_cast<const int32_t*>(&position), 6);
  });
}

#endif
