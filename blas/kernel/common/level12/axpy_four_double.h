// y := alpha*x + y on four-double vectors. Returns for n <= 0 or alpha = 0
// (y not read).
//
// p = the elements before y's next 32-byte boundary (0 to 3, at most n).
//   short path (16n < 32768, both increments 1, x and y multiples of 8 bytes
//     at the same 32-byte phase): p elements, then aligned vectors in
//     blocks of 64, 16 and 4 (each repeated), then single elements;
//   aligned path (both increments 1, x and y multiples of 8 bytes, not
//     short): p elements; at the same phase blocks of 64 and of 4, then the
//     last 0 to 3; at different phases, when n - p >= 12, w = 8*floor((n - p -
//     4)/8) elements in blocks of 64 then of 8 with y aligned (x read at its
//     own offsets, never past its end), then the 4 to 11 left (all n - p
//     when n - p < 12);
//   strided path (anything else): x and y from their highest-addressed
//     element for a negative increment; pairs (both x read, then the first y
//     updated and stored, then the second, so a zero y increment takes every
//     term), an odd last element.
//
// The plain member multiplies and adds separately everywhere. The many-core
// member keeps the short path as it is and elsewhere fuses every product:
// its aligned-path tails are eight-lane masked groups (one up to y's next
// 64-byte boundary, then groups of eight; a masked-off lane is neither read
// nor written), and a strided call with no zero increment runs in gathered
// and scattered groups of eight (blocks of 32, then masked groups); a zero
// increment goes one element at a time in order.
#pragma once

#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

namespace ZMT_KSET_NS {
namespace axpy_four_double {

inline std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
inline double ld(const double* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void st(double* p, double v) { std::memcpy(p, &v, sizeof v); }

template <bool ManyCore>
struct Design {
  static double one(double alpha, double x, double y) {
    if constexpr (ManyCore)
      return __builtin_fma(alpha, x, y);
    else
      return y + alpha * x;
  }

  static __m256d vec(__m256d va, __m256d xv, __m256d yv) {
    if constexpr (ManyCore)
      return _mm256_fmadd_pd(va, xv, yv);
    else
      return _mm256_add_pd(yv, _mm256_mul_pd(va, xv));
  }

  // Aligned y and x, count elements from i (a multiple of 4), separate.
  static void short_block(const double* x, double* y, zmt_int i, zmt_int count, __m256d va) {
    for (zmt_int q = i; q < i + count; q += 4)
      _mm256_store_pd(y + q, _mm256_add_pd(_mm256_load_pd(y + q),
                                           _mm256_mul_pd(va, _mm256_load_pd(x + q))));
  }

  // y aligned, x at its own offset.
  static void block(const double* x, double* y, zmt_int i, zmt_int count, __m256d va) {
    for (zmt_int q = i; q < i + count; q += 4)
      _mm256_store_pd(y + q, vec(va, _mm256_loadu_pd(x + q), _mm256_load_pd(y + q)));
  }

  // The elements i .. n-1 after the aligned blocks.
  static void tail(const double* x, double* y, zmt_int i, zmt_int n, double alpha) {
    if constexpr (ManyCore) {
      const __m512d va = _mm512_set1_pd(alpha);
      zmt_int left = n - i;
      zmt_int first = static_cast<zmt_int>((64 - addr(y + i) % 64) % 64 / 8);
      if (first > left) first = left;
      while (left > 0) {
        const zmt_int cnt = first > 0 ? first : (left < 8 ? left : 8);
        const __mmask8 mk = static_cast<__mmask8>((1u << cnt) - 1u);
        const __m512d xv = _mm512_maskz_loadu_pd(mk, x + i);
        const __m512d yv = _mm512_maskz_loadu_pd(mk, y + i);
        _mm512_mask_storeu_pd(y + i, mk, _mm512_fmadd_pd(va, xv, yv));
        i += cnt, left -= cnt, first = 0;
      }
    } else {
      for (; i < n; ++i) y[i] = one(alpha, x[i], y[i]);
    }
  }

  static void strided(zmt_int n, double alpha, const double* x, zmt_int incx, double* y,
                      zmt_int incy) {
    const double* xp = x + (incx < 0 ? (1 - n) * incx : 0);
    double* yp = y + (incy < 0 ? (1 - n) * incy : 0);
    if constexpr (ManyCore) {
      if (incx == 0 || incy == 0) {
        for (zmt_int i = 0; i < n; ++i) st(yp + i * incy, one(alpha, ld(xp + i * incx),
                                                             ld(yp + i * incy)));
        return;
      }
      const __m512d va = _mm512_set1_pd(alpha);
      const auto offsets = [](zmt_int inc) {
        return _mm512_set_epi64(7 * inc, 6 * inc, 5 * inc, 4 * inc, 3 * inc, 2 * inc, inc, 0);
      };
      const __m512i ox = offsets(incx), oy = offsets(incy);
      zmt_int i = 0;
      for (; n - i >= 32; i += 32)
        for (zmt_int g = i; g < i + 32; g += 8) {
          double* yg = yp + g * incy;
          const double* xg = xp + g * incx;
          const __m512d yv = _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xFF, oy, yg, 8);
          const __m512d xv = _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xFF, ox, xg, 8);
          _mm512_i64scatter_pd(yg, oy, _mm512_fmadd_pd(va, xv, yv), 8);
        }
      for (; i < n; i += 8) {
        const zmt_int cnt = n - i < 8 ? n - i : 8;
        const __mmask8 mk = static_cast<__mmask8>((1u << cnt) - 1u);
        double* yg = yp + i * incy;
        const double* xg = xp + i * incx;
        const __m512d yv = _mm512_mask_i64gather_pd(_mm512_setzero_pd(), mk, oy, yg, 8);
        const __m512d xv = _mm512_mask_i64gather_pd(_mm512_setzero_pd(), mk, ox, xg, 8);
        _mm512_mask_i64scatter_pd(yg, mk, oy, _mm512_fmadd_pd(va, xv, yv), 8);
      }
    } else {
      zmt_int i = 0;
      for (; n - i >= 2; i += 2, xp += 2 * incx, yp += 2 * incy) {
        const double x0 = ld(xp), x1 = ld(xp + incx);
        st(yp, one(alpha, x0, ld(yp)));
        st(yp + incy, one(alpha, x1, ld(yp + incy)));
      }
      if (i < n) st(yp, one(alpha, ld(xp), ld(yp)));
    }
  }

  static void run(zmt_int n, double alpha, const double* x, zmt_int incx, double* y,
                  zmt_int incy) {
    if (n <= 0 || alpha == 0.0) return;
    const bool aligned = ((addr(x) | addr(y)) & 7) == 0;
    if (!(aligned && incx == 1 && incy == 1)) {
      strided(n, alpha, x, incx, y, incy);
      return;
    }
    zmt_int p = static_cast<zmt_int>((4 - (addr(y) % 32) / 8) % 4);
    if (p > n) p = n;
    const bool same = addr(x) % 32 == addr(y) % 32;
    const __m256d va = _mm256_set1_pd(alpha);
    zmt_int i = 0;
    if (16 * n < 32768 && same) {
      for (; i < p; ++i) y[i] = y[i] + alpha * x[i];
      for (; n - i >= 64; i += 64) short_block(x, y, i, 64, va);
      for (; n - i >= 16; i += 16) short_block(x, y, i, 16, va);
      for (; n - i >= 4; i += 4) short_block(x, y, i, 4, va);
      for (; i < n; ++i) y[i] = y[i] + alpha * x[i];
      return;
    }
    for (; i < p; ++i) y[i] = one(alpha, x[i], y[i]);
    if (i == n) return;
    const zmt_int rest = n - p;
    if (same) {
      const zmt_int e64 = p + rest / 64 * 64, e4 = p + rest / 4 * 4;
      for (; i < e64; i += 64) block(x, y, i, 64, va);
      for (; i < e4; i += 4) block(x, y, i, 4, va);
    } else if (rest >= 12) {
      const zmt_int e64 = p + (rest - 4) / 64 * 64, w = p + (rest - 4) / 8 * 8;
      for (; i < e64; i += 64) block(x, y, i, 64, va);
      for (; i < w; i += 8) block(x, y, i, 8, va);
    }
    tail(x, y, i, n, alpha);
  }
};

}  // namespace axpy_four_double
}  // namespace ZMT_KSET_NS
