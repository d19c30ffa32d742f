// The avx2 set's vector routines: dot product, swap, scaling, index of the
// largest magnitude and copy.
//
// Unit strides run on 4-wide vectors: blocks of 32 elements, then 16, 8
// and 4 by the bits of the count, then the last 1 to 3 elements by one
// masked operation; scaling and copy (and the current 64-bit program's
// swap) first bring the written vector to a 32-byte boundary with one
// masked operation; the earlier 64-bit program swaps in 128-bit pairs after
// one element to y's 16-byte boundary. Nothing outside the vectors is read
// or written.
//
// Dot product, bitwise fixed (every product fused into its sum):
//   64-bit program:
//   unit strides: four vector sums A, B, C, D; a block of 32 at b adds
//     fma(x[b..], y[b..], x[b+16..]·y[b+16..]) to A (and b+4, b+8, b+12 to
//     B, C, D); then 16 adds one group to each of A..D, 8 to A and B, 4 to
//     A, the masked rest to A (fused); S = (A+B)+(C+D),
//     result (S0+S1)+(S2+S3). No alignment peel: addresses never change it.
//   other strides: four scalar sums, element k into p(k mod 4) except the
//     last of an odd count, which goes into p0 (fused); (p0+p1)+(p2+p3).
//   32-bit program:
//   unit strides: four vector sums A, B, C, D over blocks of 16 (b+4q into
//     sum q); S = (A+C)+(B+D); each group of 4 left into S; the lanes
//     (S0+S2)+(S1+S3); the last 0 to 3 elements into that sum in order.
//   other strides: four 2-lane sums over groups of 8 (element 8g+2q+l into
//     lane l of sum q); P = (P0+P1)+(P2+P3), P0+P1; the last 0 to 7
//     elements into that sum in order.
//
// IDAMAX keeps the rules of its scalar step (an equal magnitude keeps the
// earlier index, a NaN replaces the best) and of a vector phase whose lanes
// record an index for every element that is not <= the lane's best but
// take only larger magnitudes (so a NaN element leaves its index and not
// its value): four lanes with 64-bit indices in the 64-bit program, eight
// (two groups of four) with 32-bit indices in the 32-bit one. The lanes'
// indices start as "none", except in the earlier 64-bit program, where they
// start at the index found so far (so a NaN that only some lanes met does
// not displace it) and unit runs peel to 32 bytes from 589 elements on.
// The earlier 32-bit program's eight lanes take 16 elements a step (from
// n - 1 = 16 on), and four lanes then take the groups of four left over, a
// vector phase of their own (closed like the first one).
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "blas/kernel/avx2/vector_masks.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

namespace ZMT_KSET_NS {
namespace level1 {
namespace {

using avx2::at;
using avx2::head_count;
using avx2::idx;
using avx2::lane_mask;
using avx2::load1;
using avx2::store1;

void scale_unit(idx n, double alpha, double* x) {
  const __m256d a = _mm256_set1_pd(alpha);
  idx i = 0;
  for (; n - i >= 32; i += 32)
    for (int q = 0; q < 8; ++q)
      _mm256_storeu_pd(x + i + 4 * q, _mm256_mul_pd(_mm256_loadu_pd(x + i + 4 * q), a));
  for (idx w = 16; w >= 4; w /= 2) {
    if (!((n - i) & w)) continue;
    for (idx q = 0; q < w; q += 4)
      _mm256_storeu_pd(x + i + q, _mm256_mul_pd(_mm256_loadu_pd(x + i + q), a));
    i += w;
  }
  if (i < n) {
    const __m256i k = lane_mask(n - i);
    _mm256_maskstore_pd(x + i, k, _mm256_mul_pd(_mm256_maskload_pd(x + i, k), a));
  }
}

void scal(idx n, double alpha, double* x, idx incx) {
  if (n <= 0) return;
  if (incx == 1 && avx2::aligned8(x)) {
    const idx p = head_count(x, n);
    if (p > 0) {
      scale_unit(p, alpha, x);
      x += p, n -= p;
    }
    scale_unit(n, alpha, x);
    return;
  }
  // One element after the other: with incx = 0, x(1) is scaled n times.
  for (idx k = 0; k < n; ++k) {
    double* p = x + at(k, n, incx);
    store1(p, load1(p) * alpha);
  }
}

inline __m256d fmadd(const double* x, const double* y, __m256d s) {
  return _mm256_fmadd_pd(_mm256_loadu_pd(x), _mm256_loadu_pd(y), s);
}

#if ZMT_BITS == 64
inline __m256d prod(const double* x, const double* y) {
  return _mm256_mul_pd(_mm256_loadu_pd(x), _mm256_loadu_pd(y));
}

double dot_unit(idx n, const double* x, const double* y) {
  __m256d s[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                  _mm256_setzero_pd()};
  idx i = 0;
  for (; n - i >= 32; i += 32)
    for (int q = 0; q < 4; ++q)
      s[q] = _mm256_add_pd(s[q], fmadd(x + i + 4 * q, y + i + 4 * q, prod(x + i + 16 + 4 * q,
                                                                          y + i + 16 + 4 * q)));
  for (idx w = 16; w >= 4; w /= 2) {
    if (!((n - i) & w)) continue;
    for (idx q = 0; q < w / 4; ++q) s[q] = fmadd(x + i + 4 * q, y + i + 4 * q, s[q]);
    i += w;
  }
  if (i < n) {
    const __m256i k = lane_mask(n - i);
    s[0] = _mm256_fmadd_pd(_mm256_maskload_pd(x + i, k), _mm256_maskload_pd(y + i, k), s[0]);
  }
  return avx2::fold_01_23(_mm256_add_pd(_mm256_add_pd(s[0], s[1]), _mm256_add_pd(s[2], s[3])));
}

double dot(idx n, const double* x, idx incx, const double* y, idx incy) {
  if (n <= 0) return 0.0;
  if (incx == 1 && incy == 1) return dot_unit(n, x, y);
  double p[4] = {0.0, 0.0, 0.0, 0.0};
  const idx even = n - n % 2;
  for (idx k = 0; k < even; ++k)
    p[k % 4] = std::fma(load1(x + at(k, n, incx)), load1(y + at(k, n, incy)), p[k % 4]);
  if (n % 2) p[0] = std::fma(load1(x + at(n - 1, n, incx)), load1(y + at(n - 1, n, incy)), p[0]);
  return (p[0] + p[1]) + (p[2] + p[3]);
}

#if ZMT_PREV_RELEASE
// The earlier program exchanges in 128-bit pairs: one element up to y's
// 16-byte boundary, then blocks of 16 with y aligned, pairs, and the last
// element alone.
void swap_pairs(idx n, double* x, double* y) {
  idx i = 0;
  if (n > 0 && (reinterpret_cast<std::uintptr_t>(y) & 15) != 0) {
    const double a = load1(x), b = load1(y);
    store1(y, a);
    store1(x, b);
    i = 1;
  }
  for (; n - i >= 16; i += 16) {
    __m128d xv[8], yv[8];
    for (int q = 0; q < 8; ++q) {
      xv[q] = _mm_loadu_pd(x + i + 2 * q);
      yv[q] = _mm_load_pd(y + i + 2 * q);
    }
    for (int q = 0; q < 8; ++q) {
      _mm_store_pd(y + i + 2 * q, xv[q]);
      _mm_storeu_pd(x + i + 2 * q, yv[q]);
    }
  }
  for (; n - i >= 2; i += 2) {
    const __m128d xv = _mm_loadu_pd(x + i), yv = _mm_load_pd(y + i);
    _mm_store_pd(y + i, xv);
    _mm_storeu_pd(x + i, yv);
  }
  if (i < n) {
    const double a = load1(x + i), b = load1(y + i);
    store1(y + i, a);
    store1(x + i, b);
  }
}
#else
// Exchanges n contiguous elements: blocks of 32, then 16, 8, 4 and the
// masked rest.
void swap_unit(idx n, double* x, double* y) {
  idx i = 0;
  for (; n - i >= 32; i += 32) {
    __m256d xv[8], yv[8];
    for (int q = 0; q < 8; ++q) {
      xv[q] = _mm256_loadu_pd(x + i + 4 * q);
      yv[q] = _mm256_loadu_pd(y + i + 4 * q);
    }
    for (int q = 0; q < 8; ++q) {
      _mm256_storeu_pd(y + i + 4 * q, xv[q]);
      _mm256_storeu_pd(x + i + 4 * q, yv[q]);
    }
  }
  for (idx w = 16; w >= 4; w /= 2) {
    if (!((n - i) & w)) continue;
    for (idx q = 0; q < w; q += 4) {
      const __m256d xv = _mm256_loadu_pd(x + i + q), yv = _mm256_loadu_pd(y + i + q);
      _mm256_storeu_pd(y + i + q, xv);
      _mm256_storeu_pd(x + i + q, yv);
    }
    i += w;
  }
  if (i < n) {
    const __m256i k = lane_mask(n - i);
    const __m256d xv = _mm256_maskload_pd(x + i, k), yv = _mm256_maskload_pd(y + i, k);
    _mm256_maskstore_pd(y + i, k, xv);
    _mm256_maskstore_pd(x + i, k, yv);
  }
}
#endif

void swap(idx n, double* x, idx incx, double* y, idx incy) {
  if (n <= 0) return;
  // Both increments 1, or both -1, which pairs the same storage positions
  // (the product of the increments is not formed: it can overflow).
  const bool unit = (incx == 1 && incy == 1) || (incx == -1 && incy == -1);
  if (unit && avx2::aligned8(x) && avx2::aligned8(y)) {
#if ZMT_PREV_RELEASE
    swap_pairs(n, x, y);
#else
    const idx p = head_count(y, n);
    if (p > 0) {
      swap_unit(p, x, y);
      x += p, y += p, n -= p;
    }
    swap_unit(n, x, y);
#endif
    return;
  }
  // Pairs strictly in order: with an increment of 0 this is n exchanges.
  for (idx k = 0; k < n; ++k) {
    double* xk = x + at(k, n, incx);
    double* yk = y + at(k, n, incy);
    const double a = load1(xk), b = load1(yk);
    store1(yk, a);
    store1(xk, b);
  }
}

#else
double dot_unit(idx n, const double* x, const double* y) {
  __m256d s[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                  _mm256_setzero_pd()};
  idx i = 0;
  for (; n - i >= 16; i += 16)
    for (int q = 0; q < 4; ++q) s[q] = fmadd(x + i + 4 * q, y + i + 4 * q, s[q]);
  __m256d v = _mm256_add_pd(_mm256_add_pd(s[0], s[2]), _mm256_add_pd(s[1], s[3]));
  for (; n - i >= 4; i += 4) v = fmadd(x + i, y + i, v);
  double r = avx2::fold_02_13(v);
  for (; i < n; ++i) r = std::fma(load1(x + i), load1(y + i), r);
  return r;
}

double dot(idx n, const double* x, idx incx, const double* y, idx incy) {
  if (n <= 0) return 0.0;
  if (incx == 1 && incy == 1) return dot_unit(n, x, y);
  __m128d p[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
  const auto pair = [&](const double* v, idx inc, idx k) {
    return _mm_loadh_pd(_mm_load_sd(v + at(k, n, inc)), v + at(k + 1, n, inc));
  };
  idx k = 0;
  for (; n - k >= 8; k += 8)
    for (int q = 0; q < 4; ++q)
      p[q] = _mm_fmadd_pd(pair(x, incx, k + 2 * q), pair(y, incy, k + 2 * q), p[q]);
  const __m128d w = _mm_add_pd(_mm_add_pd(p[0], p[1]), _mm_add_pd(p[2], p[3]));
  double r = _mm_cvtsd_f64(w) + _mm_cvtsd_f64(_mm_unpackhi_pd(w, w));
  for (; k < n; ++k) r = std::fma(load1(x + at(k, n, incx)), load1(y + at(k, n, incy)), r);
  return r;
}

// Exchanges n contiguous elements, y on a 32-byte boundary: blocks of 16,
// then groups of 4 and single elements.
void swap_unit(idx n, double* x, double* y) {
  idx i = 0;
  for (; n - i >= 16; i += 16) {
    __m256d xv[4], yv[4];
    for (int q = 0; q < 4; ++q) {
      xv[q] = _mm256_loadu_pd(x + i + 4 * q);
      yv[q] = _mm256_load_pd(y + i + 4 * q);
    }
    for (int q = 0; q < 4; ++q) {
      _mm256_store_pd(y + i + 4 * q, xv[q]);
      _mm256_storeu_pd(x + i + 4 * q, yv[q]);
    }
  }
  for (; n - i >= 4; i += 4) {
    const __m256d xv = _mm256_loadu_pd(x + i), yv = _mm256_load_pd(y + i);
    _mm256_store_pd(y + i, xv);
    _mm256_storeu_pd(x + i, yv);
  }
  for (; i < n; ++i) {
    const double a = load1(x + i), b = y[i];
    y[i] = a;
    store1(x + i, b);
  }
}

void swap(idx n, double* x, idx incx, double* y, idx incy) {
  if (n <= 0) return;
  if (incx == 1 && incy == 1 && n >= 16 && avx2::aligned8(y)) {
    // Single steps up to y's 32-byte boundary.
    const idx p = head_count(y, n);
    for (idx i = 0; i < p; ++i) {
      const double a = load1(x + i), b = y[i];
      y[i] = a;
      store1(x + i, b);
    }
    swap_unit(n - p, x + p, y + p);
    return;
  }
  // Pairs strictly in order: with an increment of 0 this is n exchanges.
  for (idx k = 0; k < n; ++k) {
    double* xk = x + at(k, n, incx);
    double* yk = y + at(k, n, incy);
    const double a = load1(xk), b = load1(yk);
    store1(yk, a);
    store1(xk, b);
  }
}
#endif

// Indices of the search: 64-bit, or 32-bit in the 32-bit program.
#if ZMT_BITS == 64
using amax_index = std::int64_t;
constexpr amax_index kNoIndex = INT64_MAX;
#else
using amax_index = std::int32_t;
constexpr amax_index kNoIndex = INT32_MAX;
#endif

struct amax_state {
  double best;
  amax_index result;
};

// The scalar step for element i (1-based) of magnitude e.
inline void amax_step(amax_state& s, double e, amax_index i) {
  if (!(s.best >= e)) {
    s.best = e;
    s.result = i;
  }
}

// The lanes of the vector phase, in groups of four; the phase starts at
// element `first` (1-based) and load(j) gives the four elements from
// offset j of the run. Each program's form leaves every lane's best and
// index in lb and li.
#if ZMT_BITS == 64

constexpr idx kLanes = 4;
constexpr idx kVectorFrom = 4;  // the least n - 1 with a vector phase
#if ZMT_PREV_RELEASE
constexpr idx kAlignedFrom = 589;  // unit runs this long peel to 32 bytes
constexpr bool kLanesStartAtResult = true;
#else
constexpr idx kAlignedFrom = 365;
constexpr bool kLanesStartAtResult = false;
#endif

// Element k of the run goes to lane k mod 4; every lane's index starts at
// `start`.
template <int Lanes, class Load>
void amax_lanes(double best, amax_index start, amax_index first, idx groups, Load load,
                double* lb, amax_index* li) {
  static_assert(Lanes == 4);
  const __m256d sign = _mm256_set1_pd(-0.0);
  __m256d lbest = _mm256_set1_pd(best);
  __m256i lidx = _mm256_set1_epi64x(start);
  __m256i pos = _mm256_setr_epi64x(first, first + 1, first + 2, first + 3);
  const __m256i four = _mm256_set1_epi64x(4);
  for (idx g = 0; g < groups; ++g) {
    const __m256d e = _mm256_andnot_pd(sign, load(4 * g));
    const __m256d take_idx = _mm256_cmp_pd(e, lbest, _CMP_NLE_UQ);
    const __m256d take_val = _mm256_cmp_pd(e, lbest, _CMP_GT_OQ);
    lidx = _mm256_castpd_si256(
        _mm256_blendv_pd(_mm256_castsi256_pd(lidx), _mm256_castsi256_pd(pos), take_idx));
    lbest = _mm256_blendv_pd(lbest, e, take_val);
    pos = _mm256_add_epi64(pos, four);
  }
  _mm256_store_pd(lb, lbest);
  _mm256_store_si256(reinterpret_cast<__m256i*>(li), lidx);
}

// The largest lane best, pairs first (with a NaN the order decides).
template <int Lanes>
double lanes_max(const double* lb) {
  auto mx = [](double a, double b) { return a > b ? a : b; };
  return mx(mx(lb[0], lb[2]), mx(lb[1], lb[3]));
}

__m256d strided_four(const double* p, idx incx) {
  return _mm256_i64gather_pd(p, _mm256_setr_epi64x(0, incx, 2 * incx, 3 * incx), 8);
}

#else

constexpr idx kLanes = 8;
#if ZMT_PREV_RELEASE
constexpr idx kVectorFrom = 16;  // eight lanes, 16 elements a step
#else
constexpr idx kVectorFrom = 8;
#endif
constexpr idx kAlignedFrom = 29;
constexpr bool kLanesStartAtResult = false;

// Lanes (8 or 4) in groups of four: element k of the run goes to lane
// k mod Lanes, lanes 0 to 3 in the first group of four, 4 to 7 in the
// second; every lane's index starts at `start`.
template <int Lanes, class Load>
void amax_lanes(double best, amax_index start, amax_index first, idx groups, Load load,
                double* lb, amax_index* li) {
  constexpr int H = Lanes / 4;
  const __m256d sign = _mm256_set1_pd(-0.0);
  __m256d lbest[H];
  __m128i lidx[H], pos[H];
  for (int h = 0; h < H; ++h) {
    lbest[h] = _mm256_set1_pd(best);
    lidx[h] = _mm_set1_epi32(start);
    pos[h] = _mm_setr_epi32(first + 4 * h, first + 4 * h + 1, first + 4 * h + 2,
                            first + 4 * h + 3);
  }
  const __m128i step = _mm_set1_epi32(Lanes);
  // The low halves of the four 64-bit compare lanes: one 32-bit mask each.
  const __m256i low = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  for (idx g = 0; g < groups; ++g)
    for (int h = 0; h < H; ++h) {
      const __m256d e = _mm256_andnot_pd(sign, load(Lanes * g + 4 * h));
      const __m256d take_idx = _mm256_cmp_pd(e, lbest[h], _CMP_NLE_UQ);
      const __m256d take_val = _mm256_cmp_pd(e, lbest[h], _CMP_GT_OQ);
      const __m128i k32 = _mm256_castsi256_si128(
          _mm256_permutevar8x32_epi32(_mm256_castpd_si256(take_idx), low));
      lidx[h] = _mm_blendv_epi8(lidx[h], pos[h], k32);
      lbest[h] = _mm256_blendv_pd(lbest[h], e, take_val);
      pos[h] = _mm_add_epi32(pos[h], step);
    }
  for (int h = 0; h < H; ++h) {
    _mm256_store_pd(lb + 4 * h, lbest[h]);
    _mm_store_si128(reinterpret_cast<__m128i*>(li + 4 * h), lidx[h]);
  }
}

// The largest lane best, in lane order (with a NaN the order decides).
template <int Lanes>
double lanes_max(const double* lb) {
  double m = lb[0];
  for (int l = 1; l < Lanes; ++l) m = m > lb[l] ? m : lb[l];
  return m;
}

// Four strided elements put together from single loads.
__m256d strided_four(const double* p, idx incx) {
  return _mm256_setr_pd(load1(p), load1(p + incx), load1(p + 2 * incx), load1(p + 3 * incx));
}

#endif

// The vector phase over Lanes·groups elements: the largest lane best,
// and the lowest index among the lanes that hold it (none when no lane
// took an element, or when the largest is a NaN).
template <int Lanes, class Load>
void amax_vector(amax_state& s, amax_index first, idx groups, Load load) {
  alignas(32) double lb[Lanes];
  alignas(32) amax_index li[Lanes];
  amax_lanes<Lanes>(s.best, kLanesStartAtResult ? s.result : kNoIndex, first, groups, load, lb,
                    li);
  const double m = lanes_max<Lanes>(lb);
  if (m == m) {
    amax_index lowest = kNoIndex;
    bool any = false;
    for (idx l = 0; l < Lanes; ++l) {
      any = any || li[l] != kNoIndex;
      if (lb[l] == m && li[l] < lowest) lowest = li[l];
    }
    if (any && lowest != kNoIndex) s.result = lowest;
  }
  s.best = m;
}

// The vector phases over a run of `len` elements from element `first`;
// load(j) gives the four elements from offset j of the run. Returns how
// many elements they took (the scalar step takes the rest).
template <class Load>
idx amax_run(amax_state& s, amax_index first, idx len, Load load) {
#if ZMT_BITS == 32 && ZMT_PREV_RELEASE
  const idx wide = len / 16 * 16;
  amax_vector<8>(s, first, wide / 8, load);
  const idx narrow = (len - wide) / 4 * 4;
  if (narrow > 0)
    amax_vector<4>(s, static_cast<amax_index>(first + wide), narrow / 4,
                   [&](idx j) { return load(wide + j); });
  return wide + narrow;
#else
  const idx groups = len / kLanes;
  amax_vector<kLanes>(s, first, groups, load);
  return kLanes * groups;
#endif
}

amax_index idamax(idx n, const double* x, idx incx) {
  if (n <= 0 || incx <= 0) return 0;
  if (n == 1) return 1;
  amax_state s{std::fabs(load1(x)), 1};
  auto scalar = [&](idx from, idx to) {  // elements from .. to, 1-based
    for (idx i = from; i <= to; ++i)
      amax_step(s, std::fabs(load1(x + (i - 1) * incx)), static_cast<amax_index>(i));
  };
  idx next = 2;  // first element not yet seen
  if (incx > 1) {
    if (n - 1 >= kVectorFrom) {
      const double* p = x + incx;
      next = 2 + amax_run(s, 2, n - 1, [&](idx j) { return strided_four(p + j * incx, incx); });
    }
  } else if (n - 1 >= kVectorFrom && n - 1 < kAlignedFrom) {
    next = 2 + amax_run(s, 2, n - 1, [&](idx j) { return _mm256_loadu_pd(x + 1 + j); });
  } else if (n - 1 >= kAlignedFrom && avx2::aligned8(x + 1)) {
    const idx head = head_count(x + 1, n - 1);
    scalar(2, 1 + head);
    const double* p = x + 1 + head;
    next = 2 + head + amax_run(s, static_cast<amax_index>(2 + head), n - 1 - head,
                               [&](idx j) { return _mm256_load_pd(p + j); });
  }
  scalar(next, n);
  return s.result;
}

// y := x for n contiguous elements, 16 a step, then 8, 4 and the masked
// rest.
void copy_unit(idx n, const double* x, double* y) {
  idx i = 0;
  for (; n - i >= 16; i += 16) {
    __m256d v[4];
    for (int q = 0; q < 4; ++q) v[q] = _mm256_loadu_pd(x + i + 4 * q);
    for (int q = 0; q < 4; ++q) _mm256_storeu_pd(y + i + 4 * q, v[q]);
  }
  for (idx w = 8; w >= 4; w /= 2) {
    if (!((n - i) & w)) continue;
    for (idx q = 0; q < w; q += 4) _mm256_storeu_pd(y + i + q, _mm256_loadu_pd(x + i + q));
    i += w;
  }
  if (i < n) {
    const __m256i k = lane_mask(n - i);
    _mm256_maskstore_pd(y + i, k, _mm256_maskload_pd(x + i, k));
  }
}

void copy(idx n, const double* x, idx incx, double* y, idx incy) {
  if (n <= 0) return;
  if (incx == 1 && incy == 1) {
    if (n * 8 > 15000) {
      std::memcpy(y, x, static_cast<std::size_t>(n) * 8);
      return;
    }
    // Align both when they share their offset within 32 bytes, else y.
    const bool same = avx2::addr(x) % 32 == avx2::addr(y) % 32 && avx2::aligned8(x);
    if (same || avx2::aligned8(y)) {
      const idx p = head_count(y, n);
      if (p > 0) {
        copy_unit(p, x, y);
        x += p, y += p, n -= p;
      }
    }
    copy_unit(n, x, y);
    return;
  }
  // In order: with incy = 0, y(1) ends as the last element of x.
  for (idx k = 0; k < n; ++k) store1(y + at(k, n, incy), load1(x + at(k, n, incx)));
}

}  // namespace
}  // namespace level1
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::level1;

extern "C" {

void ZMT_BLAS_KSET(xdscal)(const zmt_int* n, const double* alpha, double* x, const zmt_int* incx) {
  scal(*n, *alpha, x, *incx);
}

double ZMT_BLAS_KSET(xddot)(const zmt_int* n, const double* x, const zmt_int* incx,
                            const double* y, const zmt_int* incy) {
  return dot(*n, x, *incx, y, *incy);
}

void ZMT_BLAS_KSET(xdswap)(const zmt_int* n, double* x, const zmt_int* incx, double* y,
                           const zmt_int* incy) {
  swap(*n, x, *incx, y, *incy);
}

std::int64_t ZMT_BLAS_KSET(xidamax)(const zmt_int* n, const double* x, const zmt_int* incx) {
  return idamax(*n, x, *incx);
}

void ZMT_BLAS_KSET(xdcopy)(const zmt_int* n, const double* x, const zmt_int* incx, double* y,
                           const zmt_int* incy) {
  copy(*n, x, *incx, y, *incy);
}

#if ZMT_PREV_RELEASE && ZMT_BITS == 64
// The earlier 64-bit program's scaling name, which its DSCAL stub binds:
// it returns at once for alpha 1 (incx -1 scales the same n contiguous
// elements as +1, incx 0 multiplies x(1) n times, as scal does). The
// earlier 32-bit program's is blas/kernel/avx/level1/32/dscal.cpp.
void ZMT_BLAS_KSET(dscal)(const zmt_int* n, const double* alpha, double* x, const zmt_int* incx) {
  if (*alpha == 1.0) return;
  scal(*n, *alpha, x, *incx);
}
#endif

#if ZMT_PREV_RELEASE
// The earlier programs' index search name, which their IDAMAX stubs bind.
std::int64_t ZMT_BLAS_KSET(idamax)(const zmt_int* n, const double* x, const zmt_int* incx) {
  return idamax(*n, x, *incx);
}
#endif

}  // extern "C"
