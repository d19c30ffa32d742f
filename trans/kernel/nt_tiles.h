// The double precision in-place NT sum of one block of the avx and sx3
// sets, C(i, j) := alpha*C(i, j) + beta*B(j, i) for the block's w positions
// j, in strips of lines of C: each strip reads the block's lines of B as
// whole vectors and turns them into lines of C in registers (4 x 4 tiles in
// 256-bit registers with AVX, 2 x 2 tiles in 128-bit registers otherwise),
// so a strip of C is read and written once while it is in the first-level
// cache. Products are rounded, then added (no fused multiply-add), as on
// every other path; B must not overlap C, so the order cannot show.
#pragma once

#include <immintrin.h>

#include "trans/kernel/trans_kset.h"

namespace ZMT_KSET_NS {
namespace trans {
namespace {

#if defined(__AVX__)
constexpr u64 kTile = 4;

// Lines i .. i+3 of C at positions j .. j+3 from lines j .. j+3 of B.
inline void nt_tile(const double* b, u64 ldb, double* c, u64 ldc, __m256d va, __m256d vb) {
  auto pair = [](const double* lo, const double* hi) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(lo)), _mm_loadu_pd(hi), 1);
  };
  const __m256d x0 = _mm256_mul_pd(vb, pair(b, b + 2 * ldb));
  const __m256d x1 = _mm256_mul_pd(vb, pair(b + ldb, b + 3 * ldb));
  const __m256d y0 = _mm256_mul_pd(vb, pair(b + 2, b + 2 * ldb + 2));
  const __m256d y1 = _mm256_mul_pd(vb, pair(b + ldb + 2, b + 3 * ldb + 2));
  auto line = [&](double* ci, __m256d bi) {
    _mm256_storeu_pd(ci, _mm256_add_pd(_mm256_mul_pd(va, _mm256_loadu_pd(ci)), bi));
  };
  line(c, _mm256_unpacklo_pd(x0, x1));
  line(c + ldc, _mm256_unpackhi_pd(x0, x1));
  line(c + 2 * ldc, _mm256_unpacklo_pd(y0, y1));
  line(c + 3 * ldc, _mm256_unpackhi_pd(y0, y1));
}
using nt_vec = __m256d;
inline nt_vec nt_set1(double x) { return _mm256_set1_pd(x); }
#else
constexpr u64 kTile = 2;

// Lines i, i+1 of C at positions j, j+1 from lines j, j+1 of B.
inline void nt_tile(const double* b, u64 ldb, double* c, u64 ldc, __m128d va, __m128d vb) {
  const __m128d x0 = _mm_mul_pd(vb, _mm_loadu_pd(b)), x1 = _mm_mul_pd(vb, _mm_loadu_pd(b + ldb));
  _mm_storeu_pd(c, _mm_add_pd(_mm_mul_pd(va, _mm_loadu_pd(c)), _mm_unpacklo_pd(x0, x1)));
  _mm_storeu_pd(c + ldc, _mm_add_pd(_mm_mul_pd(va, _mm_loadu_pd(c + ldc)), _mm_unpackhi_pd(x0, x1)));
}
using nt_vec = __m128d;
inline nt_vec nt_set1(double x) { return _mm_set1_pd(x); }
#endif

// One strip of S lines (S a multiple of kTile) of a block of width w. Each
// line of B gets its non-temporal prefetch, at element `ahead` of the strip,
// just before the tiles that read it, so the prefetches spread over the
// strip instead of waiting for fill buffers all at once.
template <u64 S>
inline void nt_strip(u64 w, const double* b, u64 ldb, double* c, u64 ldc, double alpha,
                     double beta, nt_vec va, nt_vec vb, u64 ahead) {
  auto fetch = [&](u64 j) {
    _mm_prefetch(reinterpret_cast<const char*>(b + j * ldb + ahead), _MM_HINT_NTA);
  };
  u64 j = 0;
  for (; j + kTile <= w; j += kTile) {
    for (u64 t = 0; t < kTile; ++t) fetch(j + t);
    for (u64 r = 0; r < S; r += kTile) nt_tile(b + j * ldb + r, ldb, c + r * ldc + j, ldc, va, vb);
  }
  for (; j < w; ++j) {
    fetch(j);
    for (u64 r = 0; r < S; ++r) c[r * ldc + j] = add(mul(alpha, c[r * ldc + j]), mul(beta, b[j * ldb + r]));
  }
}

}  // namespace
}  // namespace trans
}  // namespace ZMT_KSET_NS
