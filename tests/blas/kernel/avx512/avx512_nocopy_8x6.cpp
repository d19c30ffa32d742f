// Test-only exports of the 64-bit tests: the avx512 set's no-copy NN, NT, TN
// and TT kernels in the 32-bit program's configuration (8x6 tile, 32-bit integers),
// compiled with the set's flags, so that configuration runs natively
// against the same models.
#include <cstdint>

#include "blas/kernel/avx512/nocopy_isa.h"

namespace ZMT_KSET_NS {
namespace nocopy {
namespace {
using nn_8x6 = kernel<isa_avx512, cfg_8x6<std::int32_t>, b_notrans>;
using nt_8x6 = kernel<isa_avx512, cfg_8x6<std::int32_t>, b_trans>;
using tn_8x6 = kernel<isa_avx512, cfg_8x6<std::int32_t>, b_notrans, a_gathered>;
using tt_8x6 = kernel<isa_avx512, cfg_8x6<std::int32_t>, b_trans, a_gathered>;
}  // namespace
}  // namespace nocopy
}  // namespace ZMT_KSET_NS

#define ZMT_TEST_NOCOPY(LETTERS, KERNEL, SUFFIX)                                              \
  extern "C" void zmt_test_avx512_tile8x6_nocopy_##LETTERS##_##SUFFIX(                        \
      std::int32_t m, std::int32_t n, std::int32_t k, const double* alpha, const double* a,   \
      std::int32_t lda, const double* b, std::int32_t ldb, const double* beta, double* c,     \
      std::int32_t ldc) {                                                                     \
    ZMT_KSET_NS::nocopy::KERNEL::run(m, n, k, alpha, a, lda, b, ldb, beta, c, ldc,            \
                                     ZMT_KSET_NS::nocopy::update::SUFFIX);                    \
  }
ZMT_TEST_NOCOPY(NN, nn_8x6, b0)
ZMT_TEST_NOCOPY(NN, nn_8x6, b1)
ZMT_TEST_NOCOPY(NN, nn_8x6, bn)
ZMT_TEST_NOCOPY(NT, nt_8x6, b0)
ZMT_TEST_NOCOPY(NT, nt_8x6, b1)
ZMT_TEST_NOCOPY(NT, nt_8x6, bn)
ZMT_TEST_NOCOPY(TN, tn_8x6, b0)
ZMT_TEST_NOCOPY(TN, tn_8x6, b1)
ZMT_TEST_NOCOPY(TN, tn_8x6, bn)
ZMT_TEST_NOCOPY(TT, tt_8x6, b0)
ZMT_TEST_NOCOPY(TT, tt_8x6, b1)
ZMT_TEST_NOCOPY(TT, tt_8x6, bn)
#undef ZMT_TEST_NOCOPY
