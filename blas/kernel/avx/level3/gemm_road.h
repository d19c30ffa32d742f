// The road the avx set's DGEMM worker takes for one call, from the shape,
// the scalars and the letters alone (ordered compares: a NaN alpha counts
// as non-zero, a NaN beta as neither 0 nor 1). Internal linkage: every
// includer gets its own copy, built with its own flags.
//  - none: m or n below 1, C untouched;
//  - nocopy: m = k = 9 or 12 with beta 0 and alpha non-zero (alpha 0 there
//    goes on, so that it zero-fills C instead of multiplying a NaN or an
//    infinity of A or B by 0; the earlier release has no such road, and no
//    kernels for those sizes); else, for k <= 128 and alpha non-zero, with
//    q = m n / (m + n): q <= 9 and (m <= 70, or n <= 3 and k <= 3); or
//    q > 9, k <= 6, m and n <= 40 and not (A transposed and B not);
//  - small: m, n <= 10, 1 <= k <= 10 and beta 1, among the calls the
//    no-copy window leaves to it (q <= 9 with a large m skips this test);
//  - packed: everything else (C scaling, the alpha-0 return, the unpacked
//    routine for thin shapes and the blocked driver follow there).
#pragma once

#include <cstdint>

namespace zmt_avx_gemm {
namespace {

enum class road { none, nocopy, small, packed };

// The m = k = 9 and 12 beta-0 shapes go to their fixed-size kernels.
constexpr bool kFixedSizeRoad = !ZMT_PREV_RELEASE;

inline road choose_road(char transa, char transb, std::int64_t m, std::int64_t n,
                        std::int64_t k, double alpha, double beta) {
  if (m < 1 || n < 1) return road::none;
  if (kFixedSizeRoad && m == k && (m == 9 || m == 12) && beta == 0.0 && alpha != 0.0) return road::nocopy;
  bool small_test = true;
  if (k <= 128 && alpha != 0.0) {
    const std::int64_t q = m * n / (m + n);
    const bool ta_n = (transa & 0xDF) == 'N', tb_n = (transb & 0xDF) == 'N';
    if (q <= 9) {
      if (m <= 70 || (n <= 3 && k <= 3)) return road::nocopy;
      small_test = false;
    } else if (k <= 6) {
      if (m > 40 || n > 40) small_test = false;
      else if (ta_n || !tb_n) return road::nocopy;
    }
  }
  if (small_test && m <= 10 && n <= 10 && k >= 1 && k <= 10 && beta == 1.0) return road::small;
  return road::packed;
}

}  // namespace
}  // namespace zmt_avx_gemm
