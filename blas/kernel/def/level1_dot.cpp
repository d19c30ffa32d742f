// The baseline set's dot product.
//
// Eight partial sums in four two-lane registers; which products go into which
// lane depends on the vectors' addresses, so the last bits of the result do
// too. The order is fixed exactly (callers and tests rely on it):
//   64-bit: with unit strides, a peel of single products into the low lane
//   of acc0 until x (same alignment) or y (different alignment) is 16-byte
//   aligned, then blocks of 16 and 8, pairs, and a last single; other strides
//   pair consecutive elements into acc0.
//   32-bit: the vector path only when x and y are both aligned or both 8
//   bytes past a boundary; everything else one product at a time.
// The reproducible set sees every vector as aligned: no peel in 64-bit, the
// vector path for unit strides in 32-bit, so its sums follow the indices.
#include <emmintrin.h>

#include <cstdint>

#include "blas/kernel/def/address_policy.h"
#include "blas/kernel/def/trsm_internal.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace level1 {
namespace {

using idx = zmt_int;

std::uintptr_t mod16(const double* p) { return loop_offset16(p); }

struct dot_acc {
  __m128d r[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};

  void single(const double* x, const double* y) {
    r[0] = _mm_add_sd(r[0], _mm_mul_sd(_mm_load_sd(x), _mm_load_sd(y)));
  }
  // Elements 0 and 1 into the two lanes of register q; y aligned or not.
  void pair(int q, const double* x, const double* y) {
    r[q] = _mm_add_pd(r[q], _mm_mul_pd(_mm_loadu_pd(x), _mm_loadu_pd(y)));
  }
  void pair_strided(const double* x, idx incx, const double* y, idx incy) {
    const __m128d xv = _mm_set_pd(x[incx], x[0]);
    const __m128d yv = _mm_set_pd(y[incy], y[0]);
    r[0] = _mm_add_pd(r[0], _mm_mul_pd(xv, yv));
  }
  // Eight elements: pairs into acc0, acc1, acc2, acc3.
  void eight(const double* x, const double* y) {
    for (int q = 0; q < 4; ++q) pair(q, x + 2 * q, y + 2 * q);
  }
  static double lanes(__m128d v) { return _mm_cvtsd_f64(v) + _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
};

// Both strides 1, or both -1 (which pairs the same elements): the product
// (incx·incy) is not tested, since it can wrap to 1 for other strides.
bool unit_pairing(idx incx, idx incy) {
  return (incx == 1 && incy == 1) || (incx == -1 && incy == -1);
}

idx start_of(idx n, idx inc) { return inc >= 0 ? 0 : -(n - 1) * inc; }

#if ZMT_BITS == 64
double dot(idx n, const double* x, idx incx, const double* y, idx incy) {
  dot_acc acc;
  if (unit_pairing(incx, incy)) {
    idx rem = n;
    if (mod16(x) == mod16(y)) {
      while (rem > 0 && mod16(x) != 0) {
        acc.single(x++, y++);
        --rem;
      }
      for (; rem >= 16; rem -= 16, x += 16, y += 16) {
        acc.eight(x, y);
        acc.eight(x + 8, y + 8);
      }
      if (rem >= 8) {
        acc.eight(x, y);
        rem -= 8, x += 8, y += 8;
      }
    } else {
      while (rem > 0 && mod16(y) != 0) {
        acc.single(x++, y++);
        --rem;
      }
      for (; rem >= 8; rem -= 8, x += 8, y += 8) acc.eight(x, y);
    }
    for (; rem >= 2; rem -= 2, x += 2, y += 2) acc.pair(0, x, y);
    if (rem == 1) acc.single(x, y);
  } else {
    const double* xp = x + start_of(n, incx);
    const double* yp = y + start_of(n, incy);
    idx i = 0;
    for (; i + 2 <= n; i += 2, xp += 2 * incx, yp += 2 * incy) acc.pair_strided(xp, incx, yp, incy);
    if (i < n) acc.single(xp, yp);
  }
  const __m128d s = _mm_add_pd(_mm_add_pd(_mm_add_pd(acc.r[0], acc.r[1]), acc.r[2]), acc.r[3]);
  return dot_acc::lanes(s);
}
#else
double dot(idx n, const double* x, idx incx, const double* y, idx incy) {
  dot_acc acc;
  const bool both_aligned = mod16(x) == 0 && mod16(y) == 0;
  const bool both_past = mod16(x) == 8 && mod16(y) == 8;
  if (unit_pairing(incx, incy) && (both_aligned || both_past)) {
    idx rem = n;
    if (both_past) {
      acc.single(x++, y++);
      --rem;
    }
    for (; rem >= 16; rem -= 16, x += 16, y += 16) {
      acc.eight(x, y);
      acc.eight(x + 8, y + 8);
    }
    if (rem >= 8) {
      acc.eight(x, y);
      rem -= 8, x += 8, y += 8;
    }
    if (rem >= 4) {
      acc.pair(0, x, y);
      acc.pair(1, x + 2, y + 2);
      rem -= 4, x += 4, y += 4;
    }
    if (rem >= 2) {
      acc.pair(0, x, y);
      rem -= 2, x += 2, y += 2;
    }
    if (rem == 1) acc.single(x, y);
  } else {
    const double* xp = x + start_of(n, incx);
    const double* yp = y + start_of(n, incy);
    for (idx i = 0; i < n; ++i, xp += incx, yp += incy) acc.single(xp, yp);
  }
  const __m128d s = _mm_add_pd(_mm_add_pd(acc.r[0], acc.r[1]), _mm_add_pd(acc.r[2], acc.r[3]));
  return dot_acc::lanes(s);
}
#endif

}  // namespace
}  // namespace level1
}  // namespace ZMT_KSET_NS

extern "C" double ZMT_BLAS_KSET(xddot)(const zmt_int* n, const double* x, const zmt_int* incx,
                                       const double* y, const zmt_int* incy) {
  if (*n <= 0) return 0.0;
  return ZMT_KSET_NS::level1::dot(*n, x, *incx, y, *incy);
}
