// The avx set's level-1 routines. Copy, swap, scaling (with an immediate
// return for alpha = 1) and the index search are the element-by-element
// ones of blas/kernel/common/level12/level1_plain.h, whose results are those of the
// SSE-level sets' members.
//
// The dot product, every product rounded before it is added:
//   both strides 1, n < 2048: sixteen partial sums s0..s15 in four 4-lane
//     vectors, element i of the first 16·⌊n/16⌋ to s(i mod 16); then
//     t(k) = (s(k) + s(4+k)) + (s(8+k) + s(12+k)), the sum
//     (t0 + t2) + (t1 + t3), and the last n mod 16 products one at a time;
//   both strides 1, n >= 2048: eight partial sums s0..s7 in four 2-lane
//     vectors, element i of the first 32·⌊n/32⌋ to s(i mod 8), then pairs to
//     s0 and s1 up to the largest even count; the sum
//     ((s0 + s2) + (s4 + s6)) + ((s1 + s3) + (s5 + s7)), then an odd last
//     product;
//   any other strides (both -1 included), from the BLAS starts: for n >= 8
//     eight partial sums over the first 8·⌊n/8⌋ elements, combined as above;
//     then the last n mod 8 products one at a time.
//
// The 32-bit program takes the eight sums for both strides 1 at every n,
// multiplies by an alpha of 1 like any other, scales with the stride's
// absolute value from x (the same elements) and runs the unit-stride index
// search in four lanes (the same index as two unless x holds a NaN).
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/level12/level1_plain.h"

// The earlier programs have no copy or dot member here; their scaling and
// index search are named dscal and idamax
// (blas/kernel/common/level12/prev/level1_names.kset.cpp; the 32-bit one's
// dscal is blas/kernel/avx/level1/32/dscal.cpp).
#define ZMT_LEVEL1_WITHOUT_COPY_DOT ZMT_PREV_RELEASE

namespace ZMT_KSET_NS {
namespace level1_dot {
#if !ZMT_LEVEL1_WITHOUT_COPY_DOT
namespace {

using idx = zmt_int;

inline double ld(const double* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// ((s0 + s2) + (s4 + s6)) + ((s1 + s3) + (s5 + s7)) of the pairs (s0, s1),
// (s2, s3), (s4, s5), (s6, s7).
inline double combine8(__m128d p0, __m128d p1, __m128d p2, __m128d p3) {
  const __m128d s = _mm_add_pd(_mm_add_pd(p0, p1), _mm_add_pd(p2, p3));
  return _mm_cvtsd_f64(s) + _mm_cvtsd_f64(_mm_unpackhi_pd(s, s));
}

double dot_unit(idx n, const double* x, const double* y) {
  idx i = 0;
  double sum = 0.0;
  if (ZMT_BITS == 64 && n < 2048) {
    if (n >= 16) {
      __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
      for (; i + 16 <= n; i += 16) {
        a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_loadu_pd(x + i), _mm256_loadu_pd(y + i)));
        a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_loadu_pd(x + i + 4), _mm256_loadu_pd(y + i + 4)));
        a2 = _mm256_add_pd(a2, _mm256_mul_pd(_mm256_loadu_pd(x + i + 8), _mm256_loadu_pd(y + i + 8)));
        a3 = _mm256_add_pd(a3,
                           _mm256_mul_pd(_mm256_loadu_pd(x + i + 12), _mm256_loadu_pd(y + i + 12)));
      }
      const __m256d t = _mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3));
      const __m128d h = _mm_add_pd(_mm256_castpd256_pd128(t), _mm256_extractf128_pd(t, 1));
      sum = _mm_cvtsd_f64(h) + _mm_cvtsd_f64(_mm_unpackhi_pd(h, h));
    }
    for (; i < n; ++i) sum = sum + x[i] * y[i];
    return sum;
  }
  __m128d p0 = _mm_setzero_pd(), p1 = p0, p2 = p0, p3 = p0;
  for (; i + 32 <= n; i += 32)
    for (int q = 0; q < 32; q += 8) {
      p0 = _mm_add_pd(p0, _mm_mul_pd(_mm_loadu_pd(x + i + q), _mm_loadu_pd(y + i + q)));
      p1 = _mm_add_pd(p1, _mm_mul_pd(_mm_loadu_pd(x + i + q + 2), _mm_loadu_pd(y + i + q + 2)));
      p2 = _mm_add_pd(p2, _mm_mul_pd(_mm_loadu_pd(x + i + q + 4), _mm_loadu_pd(y + i + q + 4)));
      p3 = _mm_add_pd(p3, _mm_mul_pd(_mm_loadu_pd(x + i + q + 6), _mm_loadu_pd(y + i + q + 6)));
    }
  for (; i + 2 <= n; i += 2)
    p0 = _mm_add_pd(p0, _mm_mul_pd(_mm_loadu_pd(x + i), _mm_loadu_pd(y + i)));
  sum = combine8(p0, p1, p2, p3);
  if (i < n) sum = sum + x[i] * y[i];
  return sum;
}

double dot_strided(idx n, const double* x, idx incx, const double* y, idx incy) {
  const double* xp = x + level1_plain::start_of(n, incx);
  const double* yp = y + level1_plain::start_of(n, incy);
  idx i = 0;
  double sum = 0.0;
  if (n >= 8) {
    auto pair = [](const double* p, idx step) { return _mm_set_pd(ld(p + step), ld(p)); };
    __m128d p0 = _mm_setzero_pd(), p1 = p0, p2 = p0, p3 = p0;
    for (; i + 8 <= n; i += 8, xp += 8 * incx, yp += 8 * incy) {
      p0 = _mm_add_pd(p0, _mm_mul_pd(pair(xp, incx), pair(yp, incy)));
      p1 = _mm_add_pd(p1, _mm_mul_pd(pair(xp + 2 * incx, incx), pair(yp + 2 * incy, incy)));
      p2 = _mm_add_pd(p2, _mm_mul_pd(pair(xp + 4 * incx, incx), pair(yp + 4 * incy, incy)));
      p3 = _mm_add_pd(p3, _mm_mul_pd(pair(xp + 6 * incx, incx), pair(yp + 6 * incy, incy)));
    }
    sum = combine8(p0, p1, p2, p3);
  }
  for (; i < n; ++i, xp += incx, yp += incy) sum = sum + ld(xp) * ld(yp);
  return sum;
}

// Both strides 1 take the unit-stride sums.
double dot(idx n, const double* x, idx incx, const double* y, idx incy) {
  if (incx == 1 && incy == 1) return dot_unit(n, x, y);
  return dot_strided(n, x, incx, y, incy);
}

}  // namespace
#endif
// Scaling by 1 returns at once and two lanes take the unit-stride index
// search in the 64-bit program.
struct policy {
  static constexpr bool scal_one_returns = ZMT_BITS == 64;
  static constexpr bool scal_abs_stride = ZMT_BITS == 32;
  static constexpr int iamax_unit_lanes = ZMT_BITS == 64 ? 2 : 4;
};

}  // namespace level1_dot
}  // namespace ZMT_KSET_NS

#include "blas/kernel/common/level12/level1_plain_entries.h"
