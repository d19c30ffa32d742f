// The sx3 set's DTRSM on one thread: B := alpha op(A)^-1 B or alpha B
// op(A)^-1. It scales B once, takes one work block through the set's GEMM
// descriptor (the A buffer for the packed triangles, the B buffer for the
// solved values, the extension buffer for the kernels' scratch), builds two
// levels of block sizes and runs the shared recursive solve over the set's
// panel solvers (blas/kernel/common/trsm/trsm_level_routines.h), every update through
// the set's blocked GEMM driver at kernel version 4. The level records keep
// their own copies of the buffer addresses, since each GEMM update of the
// recursion writes its own packed A block into the descriptor's A field.
// Without its block it solves the whole system with the unpacked solve.
#if ZMT_BITS == 64

#include <cstdint>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/sx3/sx3_gemm.h"
#include "blas/kernel/common/trsm/trsm_level_routines.h"
#include "blas/kernel/common/trsm/trsm_entry_rules.h"
#include "blas/kernel/common/trsm/trsm_recursive.h"
#include "service/messages/error_handler.h"

namespace {

using trsm_entry::is;
using trsm_entry::kSolveWithoutBuffers;
using trsm_entry::missing;

}  // namespace

extern "C" void zmt_blas_sx3_xdtrsm(const char* side, const char* uplo, const char* transa,
                                    const char* diag, const zmt_int* m, const zmt_int* n,
                                    const double* alpha, const double* a, const zmt_int* lda,
                                    double* b, const zmt_int* ldb, zmt_strlen, zmt_strlen,
                                    zmt_strlen, zmt_strlen) {
  const std::int64_t M = *m, N = *n;
  if (N <= 0 || M <= 0) return;
  if (*alpha == 0.0) {
    zmt_blas_sx3_dgemm_mscale(m, n, alpha, b, ldb);
    return;
  }
  const unsigned char upper = is(uplo, 'U'), notrans = is(transa, 'N'), trans = is(transa, 'T');
  const bool left = is(side, 'L');

  gemm_kernel_desc desc;
  zmt_blas_sx3_dgemm_zero_desc(&desc);
  zmt_blas_sx3_dgemm_get_optimal_kernel(&desc);
  zmt_blas_sx3_dgemm_set_blks_size(512, 1000, 256, &desc);
  desc.get_bufs_size(100, 108, m, n, m, &desc);
  void* block = nullptr;
  desc.get_bufs(100, &block, &desc);
  if (missing(block)) {
    if (kSolveWithoutBuffers)
      zmt_blas_sx3_dtrsm_pst(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb, 1, 1, 1, 1);
    return;
  }
  if (!(*alpha == 1.0)) zmt_blas_sx3_dgemm_mscale(m, n, alpha, b, ldb);
  desc.kernel_version = 4;

  // Left: 128-row diagonal blocks refined into 32, over 1000 columns of B;
  // right: 128- (or 256-) column diagonal blocks refined into 32, over 512
  // rows of B.
  double* const p = desc.a_buffer;
  double* const w = desc.b_buffer;
  trsm_level table[2];
  if (left) {
    const std::int64_t order = !notrans;
    table[0] = {128, 1000, order, p, w, 0};
    table[1] = {32, 1000, order, p, w, 0};
  } else {
    const std::int64_t order = notrans;
    table[0] = {512, N < 2000 ? 128 : 256, order, p, w, 1024};
    table[1] = {512, 32, order, p, w, 1024};
  }
  const zmt_int last = 1;
  const zmt_int start = ZMT_KSET_NS::trsm_recursive::start_level<
      ZMT_KSET_NS::trsm_level_routines::Levels>(left, M, N, table, last);
  static const double one = 1.0;
  (left ? zmt_blas_sx3_dtrsm_left : zmt_blas_sx3_dtrsm_right)(
      &upper, &notrans, &trans, diag, m, n, &one, a, lda, b, ldb, start, &last, table, &desc);
  zmt_blas_sx3_dgemm_free_bufs(block);
}

#endif  // ZMT_BITS == 64
