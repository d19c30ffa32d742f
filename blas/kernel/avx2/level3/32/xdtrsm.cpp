// The avx2 set's triangular solve with many right-hand sides in the earlier
// 32-bit program: the recursive four-row design
// (blas/kernel/common/trsm/trsm_four_row.h) with this release's
// arithmetic — the 4x4 solves and the rows solved inline subtract every
// product by one fused multiply-subtract and divide by the diagonal, the
// update kernels and strip copies are the design's — over the set's
// unblocked inner solve (dtrsm_i) at the right side's last level, its
// vectorised subnormal scan, its unpacked dtrsm_pst for subnormal
// diagonals and its blocked GEMM (zmt_blas_avx2_xdgemm, alpha -1, beta 1)
// for the updates. alpha is scaled 16 elements a step.
#include "blas/kernel/avx2/level3/32/trsm32.h"

#if ZMT_BITS == 32 && ZMT_PREV_RELEASE

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/trsm/trsm_four_row.h"

// The set's unpacked triangular solve takes no character lengths (the
// design's headers declare the baseline solve's form of its name, so it is
// bound here under a name of its own).
extern "C" {
void zmt_avx2_unpacked_trsm(const char* side, const char* uplo, const char* transa,
                            const char* diag, const zmt_int* m, const zmt_int* n,
                            const double* alpha, const double* a, const zmt_int* lda, double* b,
                            const zmt_int* ldb) __asm__("zmt_blas_avx2_dtrsm_pst");
}

namespace ZMT_KSET_NS {
namespace trsm4 {
namespace {

struct set_policy {
  using integer = zmt_int;
  static constexpr int vector_doubles = 4;
  static constexpr bool fused = false;
  static constexpr bool fused_rows = true;
  static void gemm(const char* transa, const char* transb, const integer* m, const integer* n,
                   const integer* k, const double* alpha, const double* a, const integer* lda,
                   const double* b, const integer* ldb, const double* beta, double* c,
                   const integer* ldc) {
    ZMT_BLAS_KSET(xdgemm)(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, 1, 1);
  }
  static void unpacked(const char* side, const char* uplo, const char* transa, const char* diag,
                       const integer* m, const integer* n, const double* alpha, const double* a,
                       const integer* lda, double* b, const integer* ldb) {
    zmt_avx2_unpacked_trsm(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
  }
  static int has_denormal(const integer* k, const double* x, const integer* inc) {
    return ZMT_BLAS_KSET(dtrsm_has_denormal)(k, x, inc);
  }
  static void leaf(const char* side, const char* uplo, const char* transa, const char* diag,
                   const integer* m, const integer* n, const double* alpha, const double* a,
                   const integer* lda, double* b, const integer* ldb) {
    ZMT_BLAS_KSET(dtrsm_i)(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb, 1, 1, 1, 1);
  }
};

}  // namespace
}  // namespace trsm4
}  // namespace ZMT_KSET_NS

ZMT_TRSM4_DEFINE(ZMT_KSET_NS::trsm4::set_policy, ZMT_BLAS_KSET)

#endif  // ZMT_BITS == 32 && ZMT_PREV_RELEASE
