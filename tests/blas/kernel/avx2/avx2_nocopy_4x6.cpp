// Test-only exports of the 64-bit tests: the avx2 set's no-copy kernels in
// the 32-bit program's configuration (4x6 tile, 2- and 1-row tiles, 32-bit
// integers; TN with its dot-product path, the strips copied in the 32-bit
// program's form), compiled with the set's flags, so that configuration
// runs natively against the same models.
#include <cstdint>

#include "blas/kernel/avx2/nocopy_isa.h"
#include "blas/kernel/avx2/nocopy_strip.h"
#include "blas/kernel/avx2/nocopy_tn_dot.h"

namespace ZMT_KSET_NS {
namespace nocopy {
namespace {
using nn_4x6 = kernel<isa_avx2, cfg_4x6<std::int32_t>, b_notrans>;
using nt_4x6 = kernel<isa_avx2, cfg_4x6<std::int32_t>, b_trans>;
using strips_4x6 = a_copied<strip_copy_avx2<true>>;
using tn_4x6 = tn_two_paths<kernel<isa_avx2, cfg_4x6<std::int32_t>, b_notrans, strips_4x6>>;
using tt_4x6 = kernel<isa_avx2, cfg_4x6<std::int32_t>, b_trans, strips_4x6>;
}  // namespace
}  // namespace nocopy
}  // namespace ZMT_KSET_NS

#define ZMT_TEST_NOCOPY(LETTERS, KERNEL, SUFFIX)                                              \
  extern "C" void zmt_test_avx2_tile4x6_nocopy_##LETTERS##_##SUFFIX(                          \
      std::int32_t m, std::int32_t n, std::int32_t k, const double* alpha, const double* a,   \
      std::int32_t lda, const double* b, std::int32_t ldb, const double* beta, double* c,     \
      std::int32_t ldc) {                                                                     \
    ZMT_KSET_NS::nocopy::KERNEL::run(m, n, k, alpha, a, lda, b, ldb, beta, c, ldc,            \
                                     ZMT_KSET_NS::nocopy::update::SUFFIX);                    \
  }
ZMT_TEST_NOCOPY(NN, nn_4x6, b0)
ZMT_TEST_NOCOPY(NN, nn_4x6, b1)
ZMT_TEST_NOCOPY(NN, nn_4x6, bn)
ZMT_TEST_NOCOPY(NT, nt_4x6, b0)
ZMT_TEST_NOCOPY(NT, nt_4x6, b1)
ZMT_TEST_NOCOPY(NT, nt_4x6, bn)
ZMT_TEST_NOCOPY(TN, tn_4x6, b0)
ZMT_TEST_NOCOPY(TN, tn_4x6, b1)
ZMT_TEST_NOCOPY(TN, tn_4x6, bn)
ZMT_TEST_NOCOPY(TT, tt_4x6, b0)
ZMT_TEST_NOCOPY(TT, tt_4x6, b1)
ZMT_TEST_NOCOPY(TT, tt_4x6, bn)
#undef ZMT_TEST_NOCOPY
