// 4 x 4 double tiles transposed in 256-bit registers, for the sets whose
// flags give AVX2 (the avx2 and many-core sets); other sets use the
// element loops of the sources that include this.
#pragma once

#include "trans/kernel/trans_kset.h"

#if defined(__AVX2__)
#include <immintrin.h>
#define ZMT_TRANS_HAS_TILE4 1
#else
#define ZMT_TRANS_HAS_TILE4 0
#endif

#if ZMT_TRANS_HAS_TILE4
namespace ZMT_KSET_NS {
namespace trans {

struct tile4 {
  __m256d r[4];
};

inline tile4 load4(const double* x, u64 ld) {
  return {{_mm256_loadu_pd(x), _mm256_loadu_pd(x + ld), _mm256_loadu_pd(x + 2 * ld),
           _mm256_loadu_pd(x + 3 * ld)}};
}

inline void store4(double* x, u64 ld, const tile4& t) {
  _mm256_storeu_pd(x, t.r[0]);
  _mm256_storeu_pd(x + ld, t.r[1]);
  _mm256_storeu_pd(x + 2 * ld, t.r[2]);
  _mm256_storeu_pd(x + 3 * ld, t.r[3]);
}

inline tile4 transpose4(const tile4& a) {
  const __m256d t0 = _mm256_unpacklo_pd(a.r[0], a.r[1]), t1 = _mm256_unpackhi_pd(a.r[0], a.r[1]);
  const __m256d t2 = _mm256_unpacklo_pd(a.r[2], a.r[3]), t3 = _mm256_unpackhi_pd(a.r[2], a.r[3]);
  return {{_mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
           _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31)}};
}

inline tile4 scale4(double alpha, const tile4& t) {
  const __m256d a = _mm256_set1_pd(alpha);
  return {{_mm256_mul_pd(a, t.r[0]), _mm256_mul_pd(a, t.r[1]), _mm256_mul_pd(a, t.r[2]),
           _mm256_mul_pd(a, t.r[3])}};
}

}  // namespace trans
}  // namespace ZMT_KSET_NS
#endif
