// The avx set's DTRSM worker on one thread: op(A)·X = alpha·B or
// X·op(A) = alpha·B, X over B. It applies alpha once, fixes the blocks of
// the two levels of the recursive solve by side and size, provides one
// block holding the packed-triangle and work buffers of the panel solvers
// and a GEMM descriptor for the updates, and runs the recursive solve of its
// side with alpha 1. Without the block the unpacked solve does the call.
// The recursion (blas/kernel/common/trsm/trsm_recursive.h) runs over the set's panel
// solvers with every update through its blocked GEMM driver.
#if ZMT_BITS == 64
#include <cstdint>

#include "blas/kernel/common/desc/gemm_kernel_desc.h"
#include "blas/kernel/avx/avx_kernels.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/trsm/trsm_band_drivers.h"
#include "service/messages/error_handler.h"
#include "service/memory/memory.h"

namespace ZMT_KSET_NS {
namespace {

using i64 = std::int64_t;
using trsm_band::kWords;

unsigned char flag(const char* letter, char c) { return (*letter & 0xDF) == c; }

std::uintptr_t round_up(std::uintptr_t p, std::uintptr_t to) { return (p + to - 1) / to * to; }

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

  // The packed triangle takes 8·g·r bytes, r = ⌊g/2⌋ + 2 rounded up to a
  // multiple of 8; the work buffer 1024·g.
  const i64 g = left ? b1[0] : b1[1];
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

  gemm_kernel_desc desc;
  ZMT_BLAS_KSET(dgemm_zero_desc)(&desc);
  ZMT_BLAS_KSET(dgemm_get_optimal_kernel)(&desc);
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
  zmt_serv_deallocate(block);
}
#endif
