// The avx set's four-row TRSM micro-kernels of the recursive solve
// (blas/kernel/common/trsm/trsm_a4.h). No fused multiply-add at this level: every
// update is a rounded product, then a rounded difference.
#if ZMT_BITS == 64
#include <immintrin.h>

#include "blas/kernel/avx/avx_kernels.h"
#include "blas/kernel/common/trsm/trsm_a4.h"

namespace ZMT_KSET_NS {
namespace {
struct separate_update {
  // y - (c·x), the product rounded first.
  [[gnu::always_inline]] static __m256d fnma(__m256d c, __m256d x, __m256d y) {
    return _mm256_sub_pd(y, _mm256_mul_pd(c, x));
  }
};
}  // namespace
}  // namespace ZMT_KSET_NS

ZMT_TRSM_A4_DEFINE(ZMT_KSET_NS::separate_update)
#endif
