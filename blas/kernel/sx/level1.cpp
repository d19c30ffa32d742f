// The sx set's level-1 routines. Copy, swap and the index search are the
// element-by-element ones of blas/kernel/common/level12/level1_plain.h; scaling is too,
// with an immediate return for alpha = 1.
//
// The dot product keeps four partial sums T0..T3, combined as
// (T0 + T1) + (T2 + T3). With unit strides (both 1 or both -1, 8-byte
// aligned vectors) element k goes to T(k mod 4) in increasing address
// order, whatever the alignment; otherwise four elements at a time go to
// T0..T3, a remaining pair to T0 and T1 and a last single one to T0.
//
// The 32-bit program keeps eight partial sums T0..T7 on every path, element
// k to T(k mod 8) (in increasing address order when both strides are 1 or
// both -1), combined as ((T0 + T1) + (T2 + T3)) + ((T4 + T5) + (T6 + T7));
// it scales by 1 like any other alpha, and four lanes take the unit-stride
// index search (the same index as two lanes unless x holds a NaN). The
// earlier programs' index search takes two lanes that start at the index
// found so far instead of unset (again the same index unless x holds a
// NaN); the earlier 32-bit program scales as the current 32-bit one and has
// no copy or dot product.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/level12/level1_plain.h"
#include "blas/kernel/sx/sx_vector.h"

namespace ZMT_KSET_NS {
namespace level1_dot {
#if ZMT_BITS == 64 || !ZMT_PREV_RELEASE
namespace {

using idx = zmt_int;

// One element into the low lane; any address (the strided path also takes
// vectors that are not 8-byte aligned).
inline __m128d ld1(const double* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return _mm_set_sd(v);
}
inline __m128d pair(const double* p, idx step) { return _mm_loadh_pd(ld1(p), p + step); }

// Both strides 1, or both -1 (the same pairs of elements, walked forward);
// the product of the strides is not tested since it can wrap to 1.
inline bool unit_pairing(idx incx, idx incy) {
  return (incx == 1 && incy == 1) || (incx == -1 && incy == -1);
}

#if ZMT_BITS == 64
inline bool at8(const double* p) { return reinterpret_cast<std::uintptr_t>(p) % 8 == 0; }
inline double lane_sum(__m128d v) { return _mm_cvtsd_f64(v) + _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }

double dot(idx n, const double* x, idx incx, const double* y, idx incy) {
  __m128d t01 = _mm_setzero_pd(), t23 = _mm_setzero_pd();
  idx k = 0;
  if (unit_pairing(incx, incy) && at8(x) && at8(y)) {
    for (; k + 8 <= n; k += 8) {
      t01 = _mm_add_pd(t01, _mm_mul_pd(_mm_loadu_pd(x + k), _mm_loadu_pd(y + k)));
      t23 = _mm_add_pd(t23, _mm_mul_pd(_mm_loadu_pd(x + k + 2), _mm_loadu_pd(y + k + 2)));
      t01 = _mm_add_pd(t01, _mm_mul_pd(_mm_loadu_pd(x + k + 4), _mm_loadu_pd(y + k + 4)));
      t23 = _mm_add_pd(t23, _mm_mul_pd(_mm_loadu_pd(x + k + 6), _mm_loadu_pd(y + k + 6)));
    }
    for (; k + 4 <= n; k += 4) {
      t01 = _mm_add_pd(t01, _mm_mul_pd(_mm_loadu_pd(x + k), _mm_loadu_pd(y + k)));
      t23 = _mm_add_pd(t23, _mm_mul_pd(_mm_loadu_pd(x + k + 2), _mm_loadu_pd(y + k + 2)));
    }
    const idx rest = n - k;
    if (rest >= 2) t01 = _mm_add_pd(t01, _mm_mul_pd(_mm_loadu_pd(x + k), _mm_loadu_pd(y + k)));
    if (rest == 3) t23 = _mm_add_sd(t23, _mm_mul_sd(ld1(x + k + 2), ld1(y + k + 2)));
    if (rest == 1) t01 = _mm_add_sd(t01, _mm_mul_sd(ld1(x + k), ld1(y + k)));
    return lane_sum(t01) + lane_sum(t23);
  }
  const double* xp = x + level1_plain::start_of(n, incx);
  const double* yp = y + level1_plain::start_of(n, incy);
  for (; k + 4 <= n; k += 4, xp += 4 * incx, yp += 4 * incy) {
    t01 = _mm_add_pd(t01, _mm_mul_pd(pair(xp, incx), pair(yp, incy)));
    t23 = _mm_add_pd(t23, _mm_mul_pd(pair(xp + 2 * incx, incx), pair(yp + 2 * incy, incy)));
  }
  if (n - k >= 2) {
    t01 = _mm_add_pd(t01, _mm_mul_pd(pair(xp, incx), pair(yp, incy)));
    k += 2, xp += 2 * incx, yp += 2 * incy;
  }
  if (k < n) t01 = _mm_add_sd(t01, _mm_mul_sd(ld1(xp), ld1(yp)));
  return lane_sum(t01) + lane_sum(t23);
}
#else
double dot(idx n, const double* x, idx incx, const double* y, idx incy) {
  if (unit_pairing(incx, incy)) incx = incy = 1;
  const double* xp = x + level1_plain::start_of(n, incx);
  const double* yp = y + level1_plain::start_of(n, incy);
  __m128d t[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
  idx k = 0;
  for (; k + 8 <= n; k += 8)
    for (int h = 0; h < 4; ++h)
      t[h] = _mm_add_pd(t[h], _mm_mul_pd(pair(xp + (k + 2 * h) * incx, incx),
                                         pair(yp + (k + 2 * h) * incy, incy)));
  double T[8];
  for (int h = 0; h < 4; ++h) _mm_storeu_pd(T + 2 * h, t[h]);
  for (; k < n; ++k) T[k % 8] = T[k % 8] + _mm_cvtsd_f64(ld1(xp + k * incx)) * _mm_cvtsd_f64(ld1(yp + k * incy));
  return ((T[0] + T[1]) + (T[2] + T[3])) + ((T[4] + T[5]) + (T[6] + T[7]));
}
#endif

}  // namespace
#endif  // ZMT_BITS == 64 || !ZMT_PREV_RELEASE

struct policy {
  static constexpr bool scal_one_returns = ZMT_BITS == 64;
  static constexpr int iamax_unit_lanes = ZMT_BITS == 64 || ZMT_PREV_RELEASE ? 2 : 4;
  // The earlier release's lanes start from the index found so far; its
  // 32-bit program's strided search takes two lanes as the 64-bit ones do.
  static constexpr bool iamax_lanes_from_current = ZMT_PREV_RELEASE;
  static constexpr bool iamax_strided_lanes = ZMT_BITS == 64 || ZMT_PREV_RELEASE;
};

}  // namespace level1_dot
}  // namespace ZMT_KSET_NS

#if ZMT_BITS == 32 && ZMT_PREV_RELEASE
#define ZMT_LEVEL1_WITHOUT_COPY_DOT 1
#endif
#include "blas/kernel/common/level12/level1_plain_entries.h"
