// y := alpha*x + y on two-double vectors (SSE2), every product rounded
// before it is added. Returns for n <= 0 or alpha = 0 (y not read).
//
// Unit path (both increments 1 or both -1, x and y multiples of 8 bytes),
// upward from the given addresses:
//   same 16-byte phase: one element first when both are 8 past a boundary,
//     then aligned pairs in blocks of 64, at most one block each of 32, 16
//     and 8, pairs, the last element alone;
//   different phases: one element first when y is 8 past a boundary; x's
//     next element is carried in the upper half of a register and x is read
//     only as aligned pairs, each y pair taking the carry and the lower half
//     of the next x pair; blocks of 32 while r = remaining - 1 >= 32, at most
//     one block each of 16, 8, 4 and 2, then the last pair (its second x
//     element loaded alone) or the last element. No x element past the n-th
//     is read.
// Strided path (anything else): x and y start at their highest-addressed
// element for a negative increment; a zero y increment updates one element
// at a time in order, so y's element takes every term; otherwise blocks of
// 4, at most one of 2, then the last element.
#pragma once

#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"
#include "blas/kernel/common/level12/axpy_strides.h"

namespace ZMT_KSET_NS {
namespace axpy_two_double {

inline std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
inline double ld(const double* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void st(double* p, double v) { std::memcpy(p, &v, sizeof v); }

// Aligned pairs of x and y, `count` elements from i (even count).
inline void same_phase_block(const double* x, double* y, zmt_int i, zmt_int count, __m128d va) {
  for (zmt_int q = i; q < i + count; q += 2)
    _mm_store_pd(y + q, _mm_add_pd(_mm_load_pd(y + q), _mm_mul_pd(va, _mm_load_pd(x + q))));
}

// y pairs from i with x realigned through the carry (x + i + 1 is aligned).
inline __m128d carry_block(const double* x, double* y, zmt_int i, zmt_int count, __m128d va,
                           __m128d carry) {
  for (zmt_int q = i; q < i + count; q += 2) {
    const __m128d next = _mm_load_pd(x + q + 1);
    const __m128d xv = _mm_shuffle_pd(carry, next, 0x1);  // (carry.hi, next.lo)
    _mm_store_pd(y + q, _mm_add_pd(_mm_load_pd(y + q), _mm_mul_pd(va, xv)));
    carry = next;
  }
  return carry;
}

inline void run(zmt_int n, double alpha, const double* x, zmt_int incx, double* y,
                zmt_int incy) {
  if (n <= 0 || alpha == 0.0) return;
  const bool aligned = ((addr(x) | addr(y)) & 7) == 0;
  if (aligned && zmt_axpy_strides::unit_pair(incx, incy)) {
    const __m128d va = _mm_set1_pd(alpha);
    zmt_int i = 0;
    if ((addr(x) & 15) == (addr(y) & 15)) {
      if (addr(y) & 15) {
        y[0] = y[0] + alpha * x[0];
        i = 1;
      }
      for (; n - i >= 64; i += 64) same_phase_block(x, y, i, 64, va);
      for (zmt_int blk = 32; blk >= 8; blk /= 2)
        if (n - i >= blk) {
          same_phase_block(x, y, i, blk, va);
          i += blk;
        }
      for (; n - i >= 2; i += 2) same_phase_block(x, y, i, 2, va);
      if (i < n) y[i] = y[i] + alpha * x[i];
      return;
    }
    if (addr(y) & 15) {
      y[0] = y[0] + alpha * x[0];
      i = 1;
      if (n == 1) return;
    }
    // y + i aligned, x + i 8 past a boundary: x[i] rides in the upper half.
    __m128d carry = _mm_loadh_pd(_mm_setzero_pd(), x + i);
    zmt_int r = n - i - 1;
    for (; r >= 32; r -= 32, i += 32) carry = carry_block(x, y, i, 32, va, carry);
    for (zmt_int blk = 16; blk >= 2; blk /= 2)
      if (r >= blk) {
        carry = carry_block(x, y, i, blk, va, carry);
        i += blk;
        r -= blk;
      }
    if (r == 1) {
      const __m128d xv = _mm_loadh_pd(_mm_unpackhi_pd(carry, carry), x + i + 1);
      _mm_store_pd(y + i, _mm_add_pd(_mm_load_pd(y + i), _mm_mul_pd(va, xv)));
    } else {
      const double xi = _mm_cvtsd_f64(_mm_unpackhi_pd(carry, carry));
      y[i] = y[i] + alpha * xi;
    }
    return;
  }
  // Strided: addresses may be off an 8-byte boundary, so every access goes
  // through a byte copy.
  const double* xp = x + (incx < 0 ? (1 - n) * incx : 0);
  double* yp = y + (incy < 0 ? (1 - n) * incy : 0);
  if (incy == 0) {
    for (zmt_int i = 0; i < n; ++i, xp += incx) st(yp, ld(yp) + alpha * ld(xp));
    return;
  }
  zmt_int i = 0;
  for (; n - i >= 4; i += 4, xp += 4 * incx, yp += 4 * incy) {
    double xv[4], yv[4];
    for (int t = 0; t < 4; ++t) xv[t] = ld(xp + t * incx), yv[t] = ld(yp + t * incy);
    for (int t = 0; t < 4; ++t) st(yp + t * incy, yv[t] + alpha * xv[t]);
  }
  if (n - i >= 2) {
    const double x0 = ld(xp), x1 = ld(xp + incx), y0 = ld(yp), y1 = ld(yp + incy);
    st(yp, y0 + alpha * x0);
    st(yp + incy, y1 + alpha * x1);
    i += 2, xp += 2 * incx, yp += 2 * incy;
  }
  if (i < n) st(yp, ld(yp) + alpha * ld(xp));
}

}  // namespace axpy_two_double
}  // namespace ZMT_KSET_NS
