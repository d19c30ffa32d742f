// The sx set's DTRSM on one thread: B := alpha op(A)^-1 B or alpha B
// op(A)^-1. It scales B once, takes a packing buffer and a scratch buffer,
// builds two levels of block sizes and runs the shared recursive solve over
// the set's panel solvers (blas/kernel/common/trsm/trsm_level_routines.h), every update
// through the set's blocked GEMM driver with a descriptor prepared here
// (kernel version 4, block sizes chosen per update). Without its buffers it
// solves the whole system with the unpacked solve.
#if ZMT_BITS == 64

#include <cstdint>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/sx/sx_gemm.h"
#include "blas/kernel/common/trsm/trsm_level_routines.h"
#include "blas/kernel/common/trsm/trsm_entry_rules.h"
#include "blas/kernel/common/trsm/trsm_recursive.h"
#include "service/cpu/cpu_model.h"
#include "service/messages/error_handler.h"
#include "service/memory/memory.h"

namespace {

constexpr std::size_t kPackedBytes = 8448;  // the packed triangle of order 32
constexpr std::size_t kWorkBytes = 8000000;

using trsm_entry::is;
using trsm_entry::kSolveWithoutBuffers;
using trsm_entry::missing;

}  // namespace

extern "C" void zmt_blas_sx_xdtrsm(const char* side, const char* uplo, const char* transa,
                                   const char* diag, const zmt_int* m, const zmt_int* n,
                                   const double* alpha, const double* a, const zmt_int* lda,
                                   double* b, const zmt_int* ldb, zmt_strlen, zmt_strlen,
                                   zmt_strlen, zmt_strlen) {
  const std::int64_t M = *m, N = *n;
  if (N <= 0 || M <= 0) return;
  if (*alpha == 0.0) {
    zmt_blas_sx_dgemm_mscale(m, n, alpha, b, ldb);
    return;
  }
  const std::int64_t right_rows = zmt_serv_cpuhasjqw() != 0 ? 1000 : 512;
  gemm_kernel_desc desc;
  zmt_blas_sx_dgemm_zero_desc(&desc);
  zmt_blas_sx_dgemm_get_optimal_kernel(&desc);
  const unsigned char upper = is(uplo, 'U'), notrans = is(transa, 'N'), trans = is(transa, 'T');
  const bool left = is(side, 'L');

  void* const packed = zmt_serv_allocate(kPackedBytes, 128);
  void* work = nullptr;
  bool ready = !missing(packed);
  if (ready) {
    work = zmt_serv_allocate(kWorkBytes, 128);
    ready = !missing(work);
  }
  if (!ready) {
    if (packed) zmt_serv_deallocate(packed);
    if (kSolveWithoutBuffers)
      zmt_blas_sx_dtrsm_pst(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb, 1, 1, 1, 1);
    return;
  }
  if (!(*alpha == 1.0)) zmt_blas_sx_dgemm_mscale(m, n, alpha, b, ldb);
  desc.kernel_version = 4;

  // Left: 128-row diagonal blocks refined into 32, over column blocks of
  // B; right: 128- (or 256-) column diagonal blocks refined into 32, over row
  // blocks of B.
  double* const p = static_cast<double*>(packed);
  double* const w = static_cast<double*>(work);
  trsm_level table[2];
  if (left) {
    const std::int64_t cols = M < 500 ? 512 : 1000, order = !notrans;
    table[0] = {128, cols, order, p, w, 0};
    table[1] = {32, cols, order, p, w, 0};
  } else {
    const std::int64_t order = notrans;
    table[0] = {right_rows, N < 2000 ? 128 : 256, order, p, w, 1024};
    table[1] = {right_rows, 32, order, p, w, 1024};
  }
  const zmt_int last = 1;
  const zmt_int start = ZMT_KSET_NS::trsm_recursive::start_level<
      ZMT_KSET_NS::trsm_level_routines::Levels>(left, M, N, table, last);
  static const double one = 1.0;
  (left ? zmt_blas_sx_dtrsm_left : zmt_blas_sx_dtrsm_right)(
      &upper, &notrans, &trans, diag, m, n, &one, a, lda, b, ldb, start, &last, table, &desc);
  zmt_serv_deallocate(packed);
  zmt_serv_deallocate(work);
}

#endif  // ZMT_BITS == 64
