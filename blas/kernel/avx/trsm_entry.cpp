// The avx set's DTRSM worker on one thread: op(A)·X = alpha·B or
// X·op(A) = alpha·B, X over B. It applies alpha once, fixes the blocks of
// the two levels of the recursive solve by side and size, provides one
// block holding the packed-triangle and work buffers of the panel solvers
// and a GEMM descriptor for the updates, and runs the recursive solve of its
// side with alpha 1. Without the block the unpacked solve does the call.
// The recursion (blas/kernel/common/trsm/trsm_recursive.h) runs over the set's panel
// solvers with every update through its blocked GEMM driver.
//
// The earlier release takes the block through the GEMM descriptor: blocks
// (⌊g/2⌋ + 2, 128, g) for the last band's triangle block g, the A and B
// panels sized from them (code 103, mode 108) and placed by the buffer
// routine (code 100); the triangle goes in the A panel, the work in the B
// panel. A refused block is reported as "xtrsm" there before the unpacked
// solve.
#if ZMT_BITS == 64
#include <cstdint>

#include "blas/kernel/common/desc/gemm_kernel_desc.h"
#include "blas/kernel/avx/avx_kernels.h"
#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/trsm/trsm_band_drivers.h"
#include "blas/kernel/common/trsm/trsm_entry_rules.h"
#include "service/messages/error_handler.h"
#include "service/memory/memory.h"

namespace ZMT_KSET_NS {
namespace {

using i64 = std::int64_t;
using trsm_band::kWords;

unsigned char flag(const char* letter, char c) { return (*letter & 0xDF) == c; }

#if !ZMT_PREV_RELEASE
std::uintptr_t round_up(std::uintptr_t p, std::uintptr_t to) { return (p + to - 1) / to * to; }
#endif

}  // namespace
}  // namespace ZMT_KSET_NS

ZMT_TRSM_BAND_DRIVERS()

extern "C" void ZMT_BLAS_KSET(xdtrsm)(const char* side, const char* uplo, const char* transa,
                                      const char* diag, const zmt_int* m, const zmt_int* n,
                                      const double* alpha, const double* a, const zmt_int* lda,
                                      double* b, const zmt_int* ldb, zmt_strlen, zmt_strlen,
                                      zmt_strlen, zmt_strlen) {
  using namespace ZMT_KSET_NS;
  const i64 M = *m, N = *n;
  if (M <= 0 || N <= 0) return;
  if (*alpha == 0.0) {
    ZMT_BLAS_KSET(dgemm_mscale)(m, n, alpha, b, ldb);
    return;
  }
  const bool left = flag(side, 'L');
  const unsigned char upper = flag(uplo, 'U'), notrans = flag(transa, 'N'),
                      trans = flag(transa, 'T');

  // Bands 0 and 1: word 0 row block, 1 column block, 2 update order, 3 and
  // 5 the buffers, 8 the flag word.
  i64 table[2 * kWords] = {};
  i64* const b0 = table;
  i64* const b1 = table + kWords;
  if (left) {
    b0[0] = M < 256 ? 256 : (M < 4096 ? 128 : 512);
    b1[0] = M < 256 ? 256 : 128;
    b0[1] = b1[1] = 512;
    b0[8] = b1[8] = 1;
  } else {
    b0[0] = b1[0] = 512;
    if (N < 256) {
      b0[1] = b1[1] = 256;
    } else if (N < 512) {
      b0[1] = b1[1] = 128;
    } else if (N >= 4096 || (N >= 2048 && M >= 200)) {
      b0[1] = 512, b1[1] = 128;
    } else {
      b0[1] = 128, b1[1] = 32;
    }
    b0[8] = 0, b1[8] = 1;
  }
  b0[2] = b1[2] = left ? !notrans : notrans;
  const zmt_int last = 1;

  const i64 g = left ? b1[0] : b1[1];
  gemm_kernel_desc desc;
#if ZMT_PREV_RELEASE
  ZMT_BLAS_KSET(dgemm_zero_desc)(&desc);
  ZMT_BLAS_KSET(dgemm_get_optimal_kernel)(&desc);
  ZMT_BLAS_KSET(dgemm_set_blks_size)(g / 2 + 2, 128, g, &desc);
  ZMT_BLAS_KSET(dgemm_get_bufs_size)(103, 108, m, n, m, &desc);
  void* block = nullptr;
  zmt_blas_avx_dgemm_get_bufs(100, &block, &desc);
  if (trsm_entry::missing(block)) {
    if (trsm_entry::kSolveWithoutBuffers)
      zmt_blas_avx_dtrsm_pst(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
    return;
  }
  b0[3] = b1[3] = reinterpret_cast<i64>(desc.a_buffer);
  b0[5] = b1[5] = reinterpret_cast<i64>(desc.b_buffer);
#else
  // The packed triangle takes 8·g·r bytes, r = ⌊g/2⌋ + 2 rounded up to a
  // multiple of 8; the work buffer 1024·g.
  const i64 packed_bytes = 8 * g * ((g / 2 + 2 + 7) / 8 * 8);
  void* const block =
      zmt_serv_allocate(static_cast<std::size_t>(1024 * g + packed_bytes + 16384), 128);
  if (zmt_serv_check_ptr_and_warn(block, "DTRSM")) {
    zmt_blas_avx_dtrsm_pst(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
    return;
  }
  const std::uintptr_t packed = round_up(reinterpret_cast<std::uintptr_t>(block), 4096);
  const std::uintptr_t work = round_up(packed + static_cast<std::uintptr_t>(packed_bytes), 4096);
  b0[3] = b1[3] = static_cast<i64>(packed);
  b0[5] = b1[5] = static_cast<i64>(work);

  ZMT_BLAS_KSET(dgemm_zero_desc)(&desc);
  ZMT_BLAS_KSET(dgemm_get_optimal_kernel)(&desc);
#endif
  if (!(*alpha == 1.0)) ZMT_BLAS_KSET(dgemm_mscale)(m, n, alpha, b, ldb);

  zmt_int start = 0;
  for (zmt_int i = 0; i <= last; ++i)
    if (left ? M >= table[kWords * i] : N > table[kWords * i + 1]) {
      start = i;
      break;
    }
  const double one = 1.0;
  (left ? zmt_blas_avx_dtrsm_left : zmt_blas_avx_dtrsm_right)(
      &upper, &notrans, &trans, diag, m, n, &one, a, lda, b, ldb, start, &last, table, &desc);
#if ZMT_PREV_RELEASE
  zmt_blas_avx_dgemm_free_bufs(block);
#else
  zmt_serv_deallocate(block);
#endif
}
#endif
