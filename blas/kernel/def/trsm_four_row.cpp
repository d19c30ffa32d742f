// The 32-bit current program's triangular solve with many right-hand sides
// of the baseline set (and, compiled again, of the reproducible one and of
// the descriptor sets, which borrow this file): the recursive four-row
// design (blas/kernel/common/trsm/trsm_four_row.h) over the set's GEMM, its
// unpacked dividing solve and the subnormal test. The avx set scales four
// doubles a multiply. The earlier 32-bit program's sets solve with the same
// design too (the tx set over the baseline set's unblocked solves; its avx2
// set has a form of its own, blas/kernel/avx2/level3/32/).
#if ZMT_BITS == 32

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/trsm/trsm_four_row.h"
#include "blas/kernel/def/trsm_internal.h"

namespace ZMT_KSET_NS {
namespace trsm4 {
namespace {

struct set_policy {
  using integer = zmt_int;
#if defined(ZMT_KSET_IS_avx)
  static constexpr int vector_doubles = 4;
#else
  static constexpr int vector_doubles = 2;
#endif
  static constexpr bool fused = false;
  static void gemm(const char* transa, const char* transb, const integer* m, const integer* n,
                   const integer* k, const double* alpha, const double* a, const integer* lda,
                   const double* b, const integer* ldb, const double* beta, double* c,
                   const integer* ldc) {
    ZMT_BLAS_KSET(xdgemm)(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, 1, 1);
  }
  static void unpacked(const char* side, const char* uplo, const char* transa, const char* diag,
                       const integer* m, const integer* n, const double* alpha, const double* a,
                       const integer* lda, double* b, const integer* ldb) {
    ZMT_BLAS_KSET(dtrsm_pst)(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb, 1, 1, 1, 1);
  }
  static int has_denormal(const integer* k, const double* x, const integer* inc) {
    return trsm_road::has_denormal(*k, x, *inc);
  }
};

}  // namespace
}  // namespace trsm4
}  // namespace ZMT_KSET_NS

ZMT_TRSM4_DEFINE(ZMT_KSET_NS::trsm4::set_policy, ZMT_BLAS_KSET)

#endif  // the four-row programs and sets
