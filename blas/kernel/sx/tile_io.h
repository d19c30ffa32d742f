// How the sx set's 4-row micro-kernels meet C and read the caller's B.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "blas/kernel/kset.h"
#include "blas/kset_interface.h"

namespace ZMT_KSET_NS {
namespace sx {

inline zmt_int round_up4(zmt_int k) { return (k + 3) & ~zmt_int{3}; }

// Rows of packed A (a multiple of 4) that one pass of a micro-kernel runs
// against every column group: a 4-row panel takes 32 bytes a step, and the
// pass's panels stay within kPassBytes, well inside the second-level cache.
inline zmt_int rows_per_pass(zmt_int kpad) {
  constexpr zmt_int kPassBytes = 256 * 1024;
  const zmt_int panels = kPassBytes / (32 * (kpad > 0 ? kpad : 1));
  return panels > 0 ? 4 * panels : 4;
}

// C at a 16-byte boundary with an even ldc: every column pair is aligned.
inline bool c_aligned(const double* c, zmt_int ldc) {
  return (reinterpret_cast<std::uintptr_t>(c) & 15) + ((ldc * 8) & 15) == 0;
}

// transb whose first character has all bits of 0x4E set ("N", "n") reads B
// as stored; any other character reads it transposed.
inline bool b_not_transposed(const char* transb) { return (*transb & 0x4E) == 0x4E; }

// Two rows of one column of C: C := v (Zero) or C := v + C, with one aligned
// 16-byte access (Aligned) or two 8-byte halves.
template <bool Aligned, bool Zero>
inline void meet_c(double* c, __m128d v) {
  if constexpr (Aligned) {
    if constexpr (!Zero) v = _mm_add_pd(v, _mm_load_pd(c));
    _mm_store_pd(c, v);
  } else {
    if constexpr (!Zero) v = _mm_add_pd(v, _mm_loadh_pd(_mm_load_sd(c), c + 1));
    _mm_storel_pd(c, v);
    _mm_storeh_pd(c + 1, v);
  }
}

}  // namespace sx
}  // namespace ZMT_KSET_NS
