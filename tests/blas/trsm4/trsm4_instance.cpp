// Test-only instance of the four-row triangular solve of the 32-bit program
// (blas/kernel/common/trsm/trsm_four_row.h) in the 64-bit tests: compiled
// once per set with the set's flags and 32-bit integers, over a scalar GEMM
// whose order the tests model, the set's own unpacked solve and the
// lifted subnormal test. Exports zmt_test_trsm4_<set>_<routine>.
//
// With ZMT_TEST_TRSM4_AVX2_PREV (the avx2 set of the earlier 32-bit
// program): fused 4x4 and inline rows, the set's inner solve as the right
// side's leaf and its subnormal scan (their 64-bit test instances,
// zmt_test32_avx2_<name>), its unpacked solve without character lengths.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/trsm/trsm_four_row.h"
#include "blas/kernel/def/trsm_internal.h"
#include "rows_dot.h"

#if ZMT_TEST_TRSM4_AVX2_PREV
#include "blas/kernel/avx2/level3/32/trsm32.h"
extern "C" void zmt_test_avx2_unpacked_trsm(const char*, const char*, const char*, const char*,
                                            const zmt_int*, const zmt_int*, const double*,
                                            const double*, const zmt_int*, double*,
                                            const zmt_int*) __asm__("zmt_blas_avx2_dtrsm_pst");
#endif

namespace ZMT_KSET_NS {
namespace trsm4 {
namespace {

struct test_policy {
  using integer = std::int32_t;
  static constexpr int vector_doubles = ZMT_TEST_TRSM4_VECTOR;
  static constexpr bool fused = false;
#if ZMT_TEST_TRSM4_AVX2_PREV
  static constexpr bool fused_rows = true;
  static void leaf(const char* side, const char* uplo, const char* transa, const char* diag,
                   const integer* m, const integer* n, const double* alpha, const double* a,
                   const integer* lda, double* b, const integer* ldb) {
    zmt_test32_avx2_dtrsm_i(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb, 1, 1, 1, 1);
  }
#endif
  // C := beta·C + alpha·op(A)·op(B), each element's products summed in
  // increasing k from +0.0 (beta 1 leaves C as it is, beta 0 clears it).
  static void gemm(const char* transa, const char* transb, const integer* m, const integer* n,
                   const integer* k, const double* alpha, const double* a, const integer* lda,
                   const double* b, const integer* ldb, const double* beta, double* c,
                   const integer* ldc) {
    if (*m < 1 || *n < 1) return;
    const bool ta = (*transa & ~0x20) != 'N', tb = (*transb & ~0x20) != 'N';
    // Rows of op(A) and a column of op(B) copied contiguous (the same sums).
    const idx kk = *k > 0 ? *k : 0;
    // (Kept from call to call: no fresh pages for every update.)
    static thread_local std::vector<double> ar, bc, sums;
    ar.resize(std::max(ar.size(), static_cast<std::size_t>(kk * *m)));
    bc.resize(std::max(bc.size(), static_cast<std::size_t>(kk)));
    sums.resize(std::max(sums.size(), static_cast<std::size_t>(*m)));
    for (idx i = 0; i < *m; ++i)
      for (idx l = 0; l < kk; ++l) ar[l + i * kk] = ta ? a[l + i * *lda] : a[i + l * *lda];
    for (idx j = 0; j < *n; ++j) {
      for (idx l = 0; l < kk; ++l) bc[l] = tb ? b[j + l * *ldb] : b[l + j * *ldb];
      rows_dot(ar.data(), *m, kk, bc.data(), sums.data());
      for (idx i = 0; i < *m; ++i) {
        const double s = sums[i];
        double& cij = c[i + j * *ldc];
        cij = (*beta == 1.0 ? cij : *beta == 0.0 ? 0.0 : *beta * cij) + *alpha * s;
      }
    }
  }
  static void unpacked(const char* side, const char* uplo, const char* transa, const char* diag,
                       const integer* m, const integer* n, const double* alpha, const double* a,
                       const integer* lda, double* b, const integer* ldb) {
    const zmt_int mm = *m, nn = *n, la = *lda, lb = *ldb;
#if ZMT_TEST_TRSM4_AVX2_PREV
    zmt_test_avx2_unpacked_trsm(side, uplo, transa, diag, &mm, &nn, alpha, a, &la, b, &lb);
#else
    ZMT_BLAS_KSET(dtrsm_pst)(side, uplo, transa, diag, &mm, &nn, alpha, a, &la, b, &lb, 1, 1, 1, 1);
#endif
  }
  static int has_denormal(const integer* k, const double* x, const integer* inc) {
#if ZMT_TEST_TRSM4_AVX2_PREV
    return zmt_test32_avx2_dtrsm_has_denormal(k, x, inc);
#else
    return trsm_road::has_denormal(*k, x, *inc);
#endif
  }
};

}  // namespace
}  // namespace trsm4
}  // namespace ZMT_KSET_NS

#define ZMT_TEST_TRSM4_NAME(x) ZMT_KSET_CAT3(zmt_test_trsm4_, ZMT_KSET, _##x)
ZMT_TRSM4_DEFINE(ZMT_KSET_NS::trsm4::test_policy, ZMT_TEST_TRSM4_NAME)
