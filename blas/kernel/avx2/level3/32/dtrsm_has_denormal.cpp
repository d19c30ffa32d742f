// The avx2 set's scan of a strided vector for subnormal numbers (the
// diagonal of a triangle, stride lda + 1) in the earlier 32-bit program: 1
// when one of the count elements has a zero exponent field and a nonzero
// fraction (either sign; zeros do not count), else 0, and 0 without a read
// when count < 1. Eight elements a step (two 4-wide tests, their flags
// or-ed) while eight remain and the stride is not 0, then one at a time.
#include "blas/kernel/avx2/level3/32/trsm32.h"

#if ZMT_AVX2_TRSM32

#include <immintrin.h>

#include <cstddef>

#include "blas/kernel/common/trsm/trsm_blocked_road.h"

using ZMT_KSET_NS::k32::i32;

extern "C" int ZMT_K32(dtrsm_has_denormal)(const i32* count, const double* a, const i32* stride) {
  const std::ptrdiff_t k = *count, s = *stride;
  if (k < 1) return 0;
  std::ptrdiff_t i = 0;
  int found = 0;
  if (s != 0 && k >= 8) {
    // Subnormal: 0 < |x| < the least normal number (NaN compares false).
    const __m256d abs_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    const __m256d least = _mm256_set1_pd(0x1p-1022), zero = _mm256_setzero_pd();
    auto flags = [&](__m256d v) {
      const __m256d m = _mm256_and_pd(v, abs_mask);
      return _mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd(m, least, _CMP_LT_OQ),
                                              _mm256_cmp_pd(m, zero, _CMP_GT_OQ)));
    };
    for (; i + 8 <= k; i += 8) {
      const double* p = a + i * s;
      const __m256d v0 = _mm256_set_pd(p[3 * s], p[2 * s], p[s], p[0]);
      const __m256d v1 = _mm256_set_pd(p[7 * s], p[6 * s], p[5 * s], p[4 * s]);
      found |= flags(v0) | flags(v1);
    }
    found = found != 0;
  }
  for (; i < k; ++i) found |= ZMT_KSET_NS::trsm_road::is_subnormal(a[i * s]) ? 1 : 0;
  return found;
}

#endif  // ZMT_AVX2_TRSM32
