// The avx512 set's vector routines: copy, dot product, swap, scaling and the
// index of the largest magnitude.
//
// Unit strides run on 8-lane vectors with one masked step for a head (to
// bring the written vector to a 64-byte boundary) and one for the tail, so
// nothing outside the vectors is touched. The dot product's order is fixed
// and independent of alignment:
//   unit strides: 32 partial sums in four vectors A0..A3 (element 32b+8q+l
//     into lane l of Aq), then 16 into A0/A1, 8 into A0, the tail into A0;
//     v = (A0+A1)+(A2+A3), w_i = v_i + v_(i+4), (w0+w2)+(w1+w3);
//   other strides: four scalar sums, element k into s(k mod 4) except the
//     last of an odd count, which goes into s0; (s0+s1)+(s2+s3).
// Every product is accumulated with one fused multiply-add.
//
// IDAMAX with unit stride takes the maximum magnitude over chunks of 512
// (1024 from n = 4098) branch-free and then searches only the first chunk
// that holds it. A NaN first element gives 1 on either path.
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/avx512/unpacked_rows.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace level1 {
namespace {

using idx = std::ptrdiff_t;
using unpacked::lane_mask;

std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
bool aligned8(const void* p) { return addr(p) % 8 == 0; }

// Elements to the next 64-byte boundary of p (0 when already there), at
// most n.
idx head_count(const double* p, idx n) {
  const idx h = static_cast<idx>((64 - addr(p) % 64) % 64 / 8);
  return h < n ? h : n;
}

// Position of element k of an n-vector walked with inc (BLAS convention).
idx at(idx k, idx n, idx inc) { return inc >= 0 ? k * inc : (k - (n - 1)) * inc; }

// y := x for n contiguous elements: blocks of 32, then 16, 8, masked rest.
void copy_unit(idx n, const double* x, double* y) {
  idx i = 0;
  for (; n - i >= 32; i += 32) {
    const __m512d a = _mm512_loadu_pd(x + i), b = _mm512_loadu_pd(x + i + 8);
    const __m512d c = _mm512_loadu_pd(x + i + 16), d = _mm512_loadu_pd(x + i + 24);
    _mm512_storeu_pd(y + i, a);
    _mm512_storeu_pd(y + i + 8, b);
    _mm512_storeu_pd(y + i + 16, c);
    _mm512_storeu_pd(y + i + 24, d);
  }
  if ((n - i) & 16) {
    const __m512d a = _mm512_loadu_pd(x + i), b = _mm512_loadu_pd(x + i + 8);
    _mm512_storeu_pd(y + i, a);
    _mm512_storeu_pd(y + i + 8, b);
    i += 16;
  }
  if ((n - i) & 8) {
    _mm512_storeu_pd(y + i, _mm512_loadu_pd(x + i));
    i += 8;
  }
  if (i < n) {
    const __mmask8 k = lane_mask(n - i);
    _mm512_mask_storeu_pd(y + i, k, _mm512_maskz_loadu_pd(k, x + i));
  }
}

void copy(idx n, const double* x, idx incx, double* y, idx incy) {
  if (n <= 0) return;
  if (incx == 1 && incy == 1) {
    if (n * 8 > 15000) {
      std::memcpy(y, x, static_cast<std::size_t>(n) * 8);
      return;
    }
    if (aligned8(x) && aligned8(y)) {
      const idx p = head_count(y, n);
      if (p > 0) {
        const __mmask8 k = lane_mask(p);
        _mm512_mask_storeu_pd(y, k, _mm512_maskz_loadu_pd(k, x));
        x += p, y += p, n -= p;
      }
    }
    copy_unit(n, x, y);
    return;
  }
  for (idx k = 0; k < n; ++k) y[at(k, n, incy)] = x[at(k, n, incx)];
}

double dot(idx n, const double* x, idx incx, const double* y, idx incy) {
  if (n <= 0) return 0.0;
  if (incx == 1 && incy == 1) {
    __m512d a0 = _mm512_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
    idx i = 0;
    for (; n - i >= 32; i += 32) {
      a0 = _mm512_fmadd_pd(_mm512_loadu_pd(x + i), _mm512_loadu_pd(y + i), a0);
      a1 = _mm512_fmadd_pd(_mm512_loadu_pd(x + i + 8), _mm512_loadu_pd(y + i + 8), a1);
      a2 = _mm512_fmadd_pd(_mm512_loadu_pd(x + i + 16), _mm512_loadu_pd(y + i + 16), a2);
      a3 = _mm512_fmadd_pd(_mm512_loadu_pd(x + i + 24), _mm512_loadu_pd(y + i + 24), a3);
    }
    if ((n - i) & 16) {
      a0 = _mm512_fmadd_pd(_mm512_loadu_pd(x + i), _mm512_loadu_pd(y + i), a0);
      a1 = _mm512_fmadd_pd(_mm512_loadu_pd(x + i + 8), _mm512_loadu_pd(y + i + 8), a1);
      i += 16;
    }
    if ((n - i) & 8) {
      a0 = _mm512_fmadd_pd(_mm512_loadu_pd(x + i), _mm512_loadu_pd(y + i), a0);
      i += 8;
    }
    if (i < n) {
      const __mmask8 k = lane_mask(n - i);
      a0 = _mm512_fmadd_pd(_mm512_maskz_loadu_pd(k, x + i), _mm512_maskz_loadu_pd(k, y + i), a0);
    }
    return unpacked::reduce_halves(_mm512_add_pd(_mm512_add_pd(a0, a1), _mm512_add_pd(a2, a3)));
  }
  double s[4] = {0.0, 0.0, 0.0, 0.0};
  // Step k goes to s[k % 4]: four steps a pass keep the sums in registers,
  // then the last pair (the count of steps is even).
  const idx even = n - n % 2;
  idx k = 0;
  for (; even - k >= 4; k += 4)
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q)
      s[q] = std::fma(x[at(k + q, n, incx)], y[at(k + q, n, incy)], s[q]);
  if (k < even) {
    s[0] = std::fma(x[at(k, n, incx)], y[at(k, n, incy)], s[0]);
    s[1] = std::fma(x[at(k + 1, n, incx)], y[at(k + 1, n, incy)], s[1]);
  }
  if (n % 2) s[0] = std::fma(x[at(n - 1, n, incx)], y[at(n - 1, n, incy)], s[0]);
  return (s[0] + s[1]) + (s[2] + s[3]);
}

// Exchanges n contiguous elements: blocks of 32, then 16, 8, masked rest.
void swap_unit(idx n, double* x, double* y) {
  idx i = 0;
  for (; n - i >= 32; i += 32) {
    __m512d xv[4], yv[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      xv[q] = _mm512_loadu_pd(x + i + 8 * q);
      yv[q] = _mm512_loadu_pd(y + i + 8 * q);
    }
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      _mm512_storeu_pd(y + i + 8 * q, xv[q]);
      _mm512_storeu_pd(x + i + 8 * q, yv[q]);
    }
  }
  for (idx w = 16; w >= 8; w /= 2) {
    if ((n - i) & w) {
      for (idx q = 0; q < w; q += 8) {
        const __m512d xv = _mm512_loadu_pd(x + i + q), yv = _mm512_loadu_pd(y + i + q);
        _mm512_storeu_pd(y + i + q, xv);
        _mm512_storeu_pd(x + i + q, yv);
      }
      i += w;
    }
  }
  if (i < n) {
    const __mmask8 k = lane_mask(n - i);
    const __m512d xv = _mm512_maskz_loadu_pd(k, x + i), yv = _mm512_maskz_loadu_pd(k, y + i);
    _mm512_mask_storeu_pd(y + i, k, xv);
    _mm512_mask_storeu_pd(x + i, k, yv);
  }
}

void swap(idx n, double* x, idx incx, double* y, idx incy) {
  if (n <= 0) return;
  // Both increments 1, or both -1 (which exchanges the same pairs); the
  // product of the increments is not used, since it can overflow.
#if ZMT_BITS == 64
  const bool unit = (incx == 1 && incy == 1) || (incx == -1 && incy == -1);
#else
  const bool unit = incx == 1 && incy == 1;
#endif
  if (unit && aligned8(x) && aligned8(y)) {
    const idx p = head_count(y, n);
    if (p > 0) {
      swap_unit(p, x, y);
      x += p, y += p, n -= p;
    }
    swap_unit(n, x, y);
    return;
  }
  for (idx k = 0; k < n; ++k) {
    double* xk = x + at(k, n, incx);
    double* yk = y + at(k, n, incy);
    const double a = *xk, b = *yk;
    *yk = a;
    *xk = b;
  }
}

void scale_unit(idx n, double alpha, double* x) {
  const __m512d a = _mm512_set1_pd(alpha);
  idx i = 0;
  for (; n - i >= 32; i += 32) {
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q)
      _mm512_storeu_pd(x + i + 8 * q, _mm512_mul_pd(_mm512_loadu_pd(x + i + 8 * q), a));
  }
  for (idx w = 16; w >= 8; w /= 2) {
    if ((n - i) & w) {
      for (idx q = 0; q < w; q += 8)
        _mm512_storeu_pd(x + i + q, _mm512_mul_pd(_mm512_loadu_pd(x + i + q), a));
      i += w;
    }
  }
  if (i < n) {
    const __mmask8 k = lane_mask(n - i);
    _mm512_mask_storeu_pd(x + i, k, _mm512_mul_pd(_mm512_maskz_loadu_pd(k, x + i), a));
  }
}

void scal(idx n, double alpha, double* x, idx incx) {
  if (n <= 0) return;
  if (incx == 1 && aligned8(x)) {
    const idx p = head_count(x, n);
    if (p > 0) {
      scale_unit(p, alpha, x);
      x += p, n -= p;
    }
    scale_unit(n, alpha, x);
    return;
  }
  for (idx k = 0; k < n; ++k) {
    double* xk = x + at(k, n, incx);
    *xk = *xk * alpha;
  }
}

// comb(a, b): a where a > b (ordered), else b -- the rule of MAXPD. (The
// merge-masked form with a full mask: the plain one goes through an
// "undefined" vector that g++ 12 warns about.)
__m512d comb(__m512d a, __m512d b) { return _mm512_mask_max_pd(a, 0xFF, a, b); }

double damax(idx n, const double* p) {
  __m512d a0 = _mm512_set1_pd(std::fabs(p[0])), a1 = a0, a2 = a0, a3 = a0;
  idx i = 0;
  for (; n - i >= 32; i += 32) {
    a0 = comb(a0, _mm512_abs_pd(_mm512_loadu_pd(p + i)));
    a1 = comb(a1, _mm512_abs_pd(_mm512_loadu_pd(p + i + 8)));
    a2 = comb(a2, _mm512_abs_pd(_mm512_loadu_pd(p + i + 16)));
    a3 = comb(a3, _mm512_abs_pd(_mm512_loadu_pd(p + i + 24)));
  }
  if ((n - i) & 16) {
    a0 = comb(a0, _mm512_abs_pd(_mm512_loadu_pd(p + i)));
    a1 = comb(a1, _mm512_abs_pd(_mm512_loadu_pd(p + i + 8)));
    i += 16;
  }
  if ((n - i) & 8) {
    a0 = comb(a0, _mm512_abs_pd(_mm512_loadu_pd(p + i)));
    i += 8;
  }
  if (i < n) {
    const __mmask8 k = lane_mask(n - i);
    a0 = _mm512_mask_max_pd(a0, k, a0, _mm512_abs_pd(_mm512_maskz_loadu_pd(k, p + i)));
  }
  const __m512d d = comb(comb(a0, a1), comb(a2, a3));
  const __m256d e = _mm256_max_pd(unpacked::high_half(d), unpacked::low_half(d));
  const __m128d f = _mm_max_pd(_mm256_castpd256_pd128(e), _mm256_extractf128_pd(e, 1));
  return _mm_cvtsd_f64(_mm_max_sd(f, _mm_unpackhi_pd(f, f)));
}

// 1-based position of the first element of magnitude v; 0 when none is.
std::int64_t find_idx(idx n, const double* p, double v) {
  const __m512d vv = _mm512_set1_pd(v);
  idx i = 0;
  for (; n - i >= 8; i += 8) {
    const __mmask8 eq = _mm512_cmp_pd_mask(_mm512_abs_pd(_mm512_loadu_pd(p + i)), vv, _CMP_EQ_OQ);
    if (eq) return i + __builtin_ctz(eq) + 1;
  }
  if (i < n) {
    const __mmask8 k = lane_mask(n - i);
    const __mmask8 eq =
        _mm512_mask_cmp_pd_mask(k, _mm512_abs_pd(_mm512_maskz_loadu_pd(k, p + i)), vv, _CMP_EQ_OQ);
    if (eq) return i + __builtin_ctz(eq) + 1;
  }
  return 0;
}

std::int64_t idamax_unit(idx n, const double* x) {
  const idx c = n >= 4098 ? 1024 : 512;
  double best = std::fabs(x[0]);
  if (best != best) return 1;  // a NaN x0: the strided path's answer
  idx b = 0;
  for (idx s = 0; s < n; s += c) {
    const double m = damax(n - s < c ? n - s : c, x + s);
    if (m > best) {
      b = s;
      best = m;
    }
  }
  return b + find_idx(n - b < c ? n - b : c, x + b, best);
}

std::int64_t idamax_strided(idx n, const double* x, idx incx) {
  double best = std::fabs(x[0]);
  std::int64_t r = 1;
  idx k = 1;
  const idx groups = (n - 1) / 8;
  if (groups > 0) {
#ifdef __AVX512DQ__
    const __m512i off = _mm512_mullo_epi64(_mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7),
                                           _mm512_set1_epi64(static_cast<std::int64_t>(incx)));
#else
    // AVX-512F only (the many-core set): the offsets from scalar products.
    const std::int64_t s = static_cast<std::int64_t>(incx);
    const __m512i off = _mm512_setr_epi64(0, s, 2 * s, 3 * s, 4 * s, 5 * s, 6 * s, 7 * s);
#endif
    const __m512i sentinel = _mm512_set1_epi64(INT64_MAX);
    __m512d lmax = _mm512_set1_pd(best);
    __m512i lidx = sentinel;
    __m512i pos = _mm512_setr_epi64(2, 3, 4, 5, 6, 7, 8, 9);  // 1-based indices
    for (idx t = 0; t < groups; ++t, k += 8) {
      const __m512d e = _mm512_abs_pd(_mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xFF, off, x + k * incx, 8));
      const __mmask8 gt = _mm512_cmp_pd_mask(e, lmax, _CMP_GT_OQ);
      lmax = _mm512_mask_mov_pd(lmax, gt, e);
      lidx = _mm512_mask_mov_epi64(lidx, gt, pos);
      pos = _mm512_add_epi64(pos, _mm512_set1_epi64(8));
    }
    alignas(64) double lanes[8];
    _mm512_store_pd(lanes, lmax);
    double top = lanes[0];
    for (int l = 1; l < 8; ++l) top = lanes[l] > top ? lanes[l] : top;
    if (top == top) {
      if (_mm512_cmpneq_epi64_mask(lidx, sentinel)) {
        const __mmask8 off_top = _mm512_cmp_pd_mask(lmax, _mm512_set1_pd(top), _CMP_NEQ_UQ);
        lidx = _mm512_mask_mov_epi64(lidx, off_top, sentinel);
        alignas(64) std::uint64_t ids[8];
        _mm512_store_si512(ids, lidx);
        std::uint64_t low = ids[0];
        for (int l = 1; l < 8; ++l) low = ids[l] < low ? ids[l] : low;
        r = static_cast<std::int64_t>(low);
      }
    }
    best = top;
  }
  for (; k < n; ++k) {
    const double e = std::fabs(x[k * incx]);
    if (e > best) {
      r = k + 1;
      best = e;
    }
  }
  return r;
}

std::int64_t idamax(idx n, const double* x, idx incx) {
  if (n <= 0 || incx <= 0) return 0;
  if (n == 1) return 1;
  if (incx == 1 && n >= 8) return idamax_unit(n, x);
  return idamax_strided(n, x, incx);
}

}  // namespace
}  // namespace level1
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::level1;

extern "C" {

void ZMT_BLAS_KSET(xdcopy)(const zmt_int* n, const double* x, const zmt_int* incx, double* y,
                           const zmt_int* incy) {
  copy(*n, x, *incx, y, *incy);
}

double ZMT_BLAS_KSET(xddot)(const zmt_int* n, const double* x, const zmt_int* incx,
                            const double* y, const zmt_int* incy) {
  return dot(*n, x, *incx, y, *incy);
}

void ZMT_BLAS_KSET(xdswap)(const zmt_int* n, double* x, const zmt_int* incx, double* y,
                           const zmt_int* incy) {
  swap(*n, x, *incx, y, *incy);
}

void ZMT_BLAS_KSET(xdscal)(const zmt_int* n, const double* alpha, double* x, const zmt_int* incx) {
  scal(*n, *alpha, x, *incx);
}

std::int64_t ZMT_BLAS_KSET(xidamax)(const zmt_int* n, const double* x, const zmt_int* incx) {
  return idamax(*n, x, *incx);
}

double ZMT_BLAS_KSET(damax)(zmt_int n, const double* p) { return damax(n, p); }

std::int64_t ZMT_BLAS_KSET(dfind_idx)(zmt_int n, const double* p, double v) {
  return find_idx(n, p, v);
}

}  // extern "C"
