// Two k steps of a block of B as stored (k contiguous in each column) into
// two rows of a step-major buffer, shared by the SSE sets' B copies.
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace {

// Steps s and s + 1 of `width` (even) columns ld apart, src pointing at
// step s of the first, into row[0 .. width) and row[width .. 2 width): 2x2
// transposes of column pairs, 16 bytes at a time. With fetch_next the next
// `width` columns (the next group of the block, or past it the columns a
// caller copies next) are fetched a line at a time too: every column is a
// stream of its own, which the hardware prefetcher does not follow.
template <class Idx>
[[gnu::always_inline]] inline void move_two_steps(const double* src, Idx ld, int width,
                                                  double* row, bool fetch_next) {
  if (fetch_next)
    for (int u = width; u < 2 * width; ++u)
      _mm_prefetch(reinterpret_cast<const char*>(src + u * ld), _MM_HINT_T0);
  for (int u = 0; u < width; u += 2) {
    const __m128d x = _mm_loadu_pd(src + u * ld), y = _mm_loadu_pd(src + (u + 1) * ld);
    _mm_storeu_pd(row + u, _mm_unpacklo_pd(x, y));
    _mm_storeu_pd(row + width + u, _mm_unpackhi_pd(x, y));
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS
