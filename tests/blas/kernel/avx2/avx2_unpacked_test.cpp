// The avx2 set's routines that work on the caller's matrices without
// packing: C scaling and the rank-one GEMM update, bit for bit against
// their scalar models (unpacked_models.h); the unpacked GEMM against a
// plain reference (gemm_reference.h); the 6x6 kernels bit for bit.
#include <gtest/gtest.h>

#include "blas/kernel/avx2/avx2_kernels.h"
#include <cmath>
#include <string>
#include <vector>

#include "tests/blas/models/gemm_reference.h"
#include "support/host_cpu.h"
#include "support/spread_values.h"
#include "tests/blas/models/unpacked_models.h"

ZMT_KSET_DECLARE_SET(avx2)

namespace {

class Avx2Unpacked : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx2fma)
      GTEST_SKIP() << "this processor (or emulator) cannot run AVX2+FMA code";
  }
};

TEST_F(Avx2Unpacked, ScalingClearsOrMultipliesEachElementOnce) {
  unpacked_models::check_mscale(zmt_blas_avx2_dgemm_mscale);
}

TEST_F(Avx2Unpacked, GemmgerFollowsItsFormulaPerElement) {
  unpacked_models::check_gemmger(zmt_blas_avx2_xdgemmger);
}

TEST_F(Avx2Unpacked, GemmgerWithAlphaZeroAndBetaOneTouchesNothing) {
  unpacked_models::check_gemmger_touches_nothing(zmt_blas_avx2_xdgemmger);
}

const std::vector<zmt_int> kSizes = {0, 1, 2, 3, 4, 5, 7, 8, 13, 15, 16, 17, 33, 100};

TEST_F(Avx2Unpacked, GemmMatchesReferenceOverShapesLettersAndBetas) {
  gemm_reference::check_gemm_shapes(zmt_blas_avx2_dgemm_pst, kSizes, kSizes, {0, 1, 2, 3, 5, 17});
}

TEST_F(Avx2Unpacked, GemmAlphaReachesEveryProduct) {
  gemm_reference::check_gemm_alpha(zmt_blas_avx2_dgemm_pst);
}

#if !ZMT_PREV_RELEASE
extern "C" void zmt_blas_avx2_d_pst_wrapper(op_params* op, blas_matrix_desc* a,
                                            blas_matrix_desc* b, blas_matrix_desc* c);
#endif

#if !ZMT_PREV_RELEASE  // the earlier release's avx2 set has no kernel API 2 (no fallback dispatcher)
TEST_F(Avx2Unpacked, FallbackDispatcherCallsTheTabledRoutine) {
  gemm_reference::check_pst_wrapper(zmt_blas_avx2_d_pst_wrapper, zmt_blas_avx2_dgemm_pst,
                                    zmt_blas_avx2_dtrsm_nobuf, zmt_blas_avx2_dtrmm_nobuf);
}
#endif

#if ZMT_BITS == 64
// C(:, j) := fma(alpha, AB, beta·C) (beta·C rounded first) or alpha·AB for
// _b0, AB's six products as fma chains over q = 0, 2, 4 and q = 1, 3, 5,
// then added.
double model_meq6(const double* a, zmt_int lda, const double* b, zmt_int i) {
  double e = a[i] * b[0], o = a[i + lda] * b[1];
  for (int q = 2; q < 6; q += 2) {
    e = std::fma(a[i + q * lda], b[q], e);
    o = std::fma(a[i + (q + 1) * lda], b[q + 1], o);
  }
  return e + o;
}

TEST_F(Avx2Unpacked, FixedSizeKernelsMatchTheirModelBitForBit) {
  using gemm_reference::kGuard;
  for (bool b0 : {false, true})
    for (double beta : {0.0, 1.0, -0.7, zmt_test::kNaN})
      for (zmt_int n = 1; n <= 9; ++n) {
        const zmt_int lda = 7, ldb = 8, ldc = 9, six = 6;
        std::vector<double> a(lda * 6, zmt_test::kNaN), b(ldb * n, zmt_test::kNaN);
        std::vector<double> c(ldc * n, kGuard);
        // Values over many binades: another order of the six products shows.
        for (zmt_int j = 0; j < 6; ++j)
          for (zmt_int i = 0; i < 6; ++i) a[i + j * lda] = zmt_test::spread_value(i + 6 * j, 1);
        for (zmt_int j = 0; j < n; ++j)
          for (zmt_int i = 0; i < 6; ++i) {
            b[i + j * ldb] = zmt_test::spread_value(i + 6 * j, 2);
            c[i + j * ldc] = b0 ? zmt_test::kNaN : zmt_test::spread_value(i + 6 * j, 3);
          }
        const auto c0 = c;
        const double alpha = 1.3;
        (b0 ? zmt_blas_avx2_dgemm_nocopy_anbn_meq6_keq6_b0 : zmt_blas_avx2_dgemm_nocopy_anbn_meq6_keq6)(
            "X", "Y", &six, &n, &six, &alpha, a.data(), &lda, b.data(), &ldb, &beta, c.data(), &ldc);
        for (zmt_int j = 0; j < n; ++j)
          for (zmt_int i = 0; i < ldc; ++i) {
            const double old = c0[i + j * ldc], got = c[i + j * ldc];
            if (i >= 6) {
              ASSERT_TRUE(zmt_test::same_bits(got, old)) << "row " << i << " touched";
              continue;
            }
            const double ab = model_meq6(a.data(), lda, b.data() + j * ldb, i);
            const double want = b0 ? alpha * ab : std::fma(alpha, ab, beta * old);
            ASSERT_TRUE(zmt_test::same_bits(got, want) || (std::isnan(got) && std::isnan(want)))
                << (b0 ? "_b0" : "general") << " beta " << beta << " n " << n << " (" << i
                << "," << j << ") got " << got << " want " << want;
          }
      }
}
#endif

}  // namespace
