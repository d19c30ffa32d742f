// The sx3 set's level-1 routines. Copy, swap and the index search are the
// element-by-element ones of blas/kernel/common/level12/level1_plain.h; scaling is too,
// with an immediate return for alpha = 1.
//
// The dot product keeps eight partial sums s0..s7 (in four two-lane
// registers) combined as ((s0 + s2) + (s4 + s6)) + ((s1 + s3) + (s5 + s7)).
// With both strides 1, element i goes to s(i mod 8) below 32*floor(n/32),
// then to s(i mod 2) up to the last pair, and a last odd element is added
// to the combined sum; the addresses never change the grouping. With any
// other strides element i goes to s(i mod 8) below 8*floor(n/8) and the
// rest are added one by one to the combined sum (a plain sum below n = 8).
//
// The 32-bit programs scale by 1 like any other alpha. The earlier programs
// have no copy or dot member here; their scaling and index search are
// named dscal and idamax (blas/kernel/common/level12/prev/level1_names.kset.cpp).
#define ZMT_LEVEL1_WITHOUT_COPY_DOT ZMT_PREV_RELEASE
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"
#include "blas/kernel/common/level12/level1_plain.h"

namespace ZMT_KSET_NS {
namespace level1_dot {
#if !ZMT_LEVEL1_WITHOUT_COPY_DOT
namespace {

using idx = zmt_int;

inline __m128d ld1(const double* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return _mm_set_sd(v);
}
inline __m128d pair(const double* p, idx step) { return _mm_loadh_pd(ld1(p), p + step); }

struct Sums {
  __m128d s01 = _mm_setzero_pd(), s23 = _mm_setzero_pd(), s45 = _mm_setzero_pd(),
          s67 = _mm_setzero_pd();
  double combined() const {
    const __m128d v = _mm_add_pd(_mm_add_pd(s01, s23), _mm_add_pd(s45, s67));
    return _mm_cvtsd_f64(v) + _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
  }
};

inline __m128d mul(const double* x, const double* y) {
  return _mm_mul_pd(_mm_loadu_pd(x), _mm_loadu_pd(y));
}

double unit_dot(idx n, const double* x, const double* y) {
  Sums s;
  const idx l32 = n / 32 * 32, l2 = n / 2 * 2;
  idx i = 0;
  for (; i < l32; i += 8) {
    s.s01 = _mm_add_pd(s.s01, mul(x + i, y + i));
    s.s23 = _mm_add_pd(s.s23, mul(x + i + 2, y + i + 2));
    s.s45 = _mm_add_pd(s.s45, mul(x + i + 4, y + i + 4));
    s.s67 = _mm_add_pd(s.s67, mul(x + i + 6, y + i + 6));
  }
  for (; i < l2; i += 2) s.s01 = _mm_add_pd(s.s01, mul(x + i, y + i));
  double r = s.combined();
  if (n & 1) r = r + _mm_cvtsd_f64(_mm_mul_sd(ld1(x + n - 1), ld1(y + n - 1)));
  return r;
}

double strided_dot(idx n, const double* x, idx incx, const double* y, idx incy) {
  const double* xp = x + level1_plain::start_of(n, incx);
  const double* yp = y + level1_plain::start_of(n, incy);
  double r = +0.0;
  idx i = 0;
  if (n >= 8) {
    Sums s;
    for (; i + 8 <= n; i += 8, xp += 8 * incx, yp += 8 * incy) {
      s.s01 = _mm_add_pd(s.s01, _mm_mul_pd(pair(xp, incx), pair(yp, incy)));
      s.s23 = _mm_add_pd(s.s23, _mm_mul_pd(pair(xp + 2 * incx, incx), pair(yp + 2 * incy, incy)));
      s.s45 = _mm_add_pd(s.s45, _mm_mul_pd(pair(xp + 4 * incx, incx), pair(yp + 4 * incy, incy)));
      s.s67 = _mm_add_pd(s.s67, _mm_mul_pd(pair(xp + 6 * incx, incx), pair(yp + 6 * incy, incy)));
    }
    r = s.combined();
  }
  for (; i < n; ++i, xp += incx, yp += incy) {
    r = r + _mm_cvtsd_f64(_mm_mul_sd(ld1(xp), ld1(yp)));
  }
  return r;
}

// Both strides 1 take the unit-stride sums.
double dot(idx n, const double* x, idx incx, const double* y, idx incy) {
  if (incx == 1 && incy == 1) return unit_dot(n, x, y);
  return strided_dot(n, x, incx, y, incy);
}

}  // namespace
#endif
// Scaling by 1 returns at once (64-bit); two lanes take the unit-stride
// index search.
struct policy {
  static constexpr bool scal_one_returns = ZMT_BITS == 64;
  static constexpr int iamax_unit_lanes = 2;
};

}  // namespace level1_dot
}  // namespace ZMT_KSET_NS

#include "blas/kernel/common/level12/level1_plain_entries.h"
