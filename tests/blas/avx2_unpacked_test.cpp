// The avx2 set's routines that work on the caller's matrices without
// packing: C scaling and the rank-one GEMM update, bit for bit against
// their scalar models (unpacked_models.h).
#include <gtest/gtest.h>

#include "blas/kernel/avx2/avx2_kernels.h"
#include "support/host_cpu.h"
#include "unpacked_models.h"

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

}  // namespace
