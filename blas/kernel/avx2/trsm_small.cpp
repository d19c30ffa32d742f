// The avx2 set's solve of small triangles on one thread. zmt_blas_avx2_
// xdtrsm_v1 builds a two-level table of block sizes, allocates the panel
// solvers' packed-triangle and scratch buffers, applies alpha once and runs
// the recursive blocked solve (blas/kernel/common/trsm/trsm_band_drivers.h) over the set's
// panel solvers, with every update through the set's DGEMM. Both programs
// build the same table and buffers.
//
// The earlier 64-bit program has no level-3 framework: there this solve is
// the set's DTRSM entry itself. It hands the recursion a GEMM descriptor, so
// every update goes through the blocked driver (block sizes cleared, then
// zmt_blas_avx2_xdgemm_par), and a refused buffer is reported as "xtrsm"
// (code 1089) before the unpacked solve does the call.
#include <cstdint>

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/trsm_small.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/trsm/trsm_band_drivers.h"
#if ZMT_PREV_RELEASE && ZMT_BITS == 64
#include "blas/kernel/avx2/prev/desc_avx2.h"
#define ZMT_AVX2_TRSM_DESC 1
#else
#define ZMT_AVX2_TRSM_DESC 0
#endif
#include "service/messages/error_handler.h"
#include "service/memory/memory.h"

namespace ZMT_KSET_NS {
namespace trsm_small {
namespace {

using trsm_band::kWords;  // words of a level entry
const double kOne = 1.0;

bool is(const char* letter, char c) { return (*letter & ~0x20) == c; }

}  // namespace
}  // namespace trsm_small
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::trsm_small;

// The recursion over the set's panel solvers; the entry below passes no
// descriptor, so the updates go through the set's DGEMM.
ZMT_TRSM_BAND_DRIVERS()

namespace {

// with_desc: updates through the descriptor's blocked driver, a refused
// buffer reported as "xtrsm"; otherwise through the set's DGEMM, quietly.
void solve(const char* side, const char* uplo, const char* transa, const char* diag,
           const zmt_int* m, const zmt_int* n, const double* alpha, const double* a,
           const zmt_int* lda, double* b, const zmt_int* ldb, bool with_desc) {
  const std::int64_t M = *m, N = *n;
  if (M < 1 || N < 1) return;
  if (*alpha == 0.0) {
    ZMT_BLAS_KSET(dgemm_mscale)(m, n, alpha, b, ldb);
    return;
  }
  const unsigned char upper = is(uplo, 'U'), notrans = is(transa, 'N'), trans = is(transa, 'T');
  const bool left = is(side, 'L');

  // Two levels: word 0 the row blocks, word 1 the column blocks, word 2 the
  // form flag, words 3 and 5 the buffers.
  std::int64_t table[2 * kWords] = {};
  std::int64_t* const e0 = table;
  std::int64_t* const e1 = table + kWords;
  if (left) {
    e0[0] = M < 256 ? 256 : (M < 4096 ? 128 : 512);
    e1[0] = M < 256 ? 256 : 128;
    e0[1] = e1[1] = 512;
  } else {
    e0[0] = e1[0] = 512;
    bool wide;
    if (N < 256) {
      wide = false, e0[1] = e1[1] = 256;
    } else if (N < 512) {
      wide = false, e0[1] = e1[1] = 128;
    } else {
      wide = N >= 4096 || (N >= 2048 && M >= 200);
      e0[1] = wide ? 512 : 128;
      e1[1] = wide ? 128 : 32;
    }
  }
  e0[2] = e1[2] = left ? !notrans : notrans;
  const zmt_int last = 1;

  const std::int64_t g = left ? e1[0] : e1[1];
  const std::int64_t h = (g / 2 + 2 + 11) / 12 * 12;
  void* const block = zmt_serv_allocate(static_cast<std::size_t>(g * 8 * h + g * 1024 + 4204928), 128);
  if (with_desc ? zmt_serv_check_ptr(block, "xtrsm") != 0
                : zmt_serv_check_ptr_and_warn(block, "DTRSM") != 0) {
    zmt_blas_avx2_dtrsm_pst(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
    return;
  }
  const auto up = [](std::uintptr_t p, std::uintptr_t to) { return (p + to - 1) / to * to; };
  const std::uintptr_t scratch = up(reinterpret_cast<std::uintptr_t>(block), 4096) + 768;
  const std::uintptr_t packed = up(scratch + static_cast<std::uintptr_t>(g) * 1024, 2097152) + 1664;
  e0[3] = e1[3] = static_cast<std::int64_t>(packed);
  e0[5] = e1[5] = static_cast<std::int64_t>(scratch);

  gemm_kernel_desc desc;
  gemm_kernel_desc* pdesc = nullptr;
#if ZMT_AVX2_TRSM_DESC
  if (with_desc) {
    zmt_blas_avx2_dgemm_zero_desc(&desc);
    zmt_blas_avx2_dgemm_get_optimal_kernel(&desc);
    pdesc = &desc;
  }
#else
  (void)desc;
#endif

  if (*alpha != 1.0) ZMT_BLAS_KSET(dgemm_mscale)(m, n, alpha, b, ldb);
  const zmt_int start =
      ZMT_KSET_NS::trsm_recursive::start_level<ZMT_KSET_NS::trsm_band::Bands>(left, M, N, table, last);
  (left ? zmt_blas_avx2_dtrsm_left : zmt_blas_avx2_dtrsm_right)(
      &upper, &notrans, &trans, diag, m, n, &kOne, a, lda, b, ldb, start, &last, table, pdesc);
  zmt_serv_deallocate(block);
}

}  // namespace

extern "C" void zmt_blas_avx2_xdtrsm_v1(const char* side, const char* uplo, const char* transa,
                                        const char* diag, const zmt_int* m, const zmt_int* n,
                                        const double* alpha, const double* a, const zmt_int* lda,
                                        double* b, const zmt_int* ldb) {
  solve(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb, false);
}

#if ZMT_AVX2_TRSM_DESC
extern "C" void ZMT_BLAS_KSET(xdtrsm)(const char* side, const char* uplo, const char* transa,
                                      const char* diag, const zmt_int* m, const zmt_int* n,
                                      const double* alpha, const double* a, const zmt_int* lda,
                                      double* b, const zmt_int* ldb, zmt_strlen, zmt_strlen,
                                      zmt_strlen, zmt_strlen) {
  solve(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb, true);
}
#endif
