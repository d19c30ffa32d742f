// Splits of vectors over threads, shared by the level-1 and level-2 entries.
#pragma once

#include <algorithm>

#include "blas/kernel/common/kset_interface.h"

namespace zmt_vec {

struct Part {
  zmt_int first;
  zmt_int count;
};

// Even split of N items over T threads: the first N mod T threads take one
// item more.
inline Part even_split(zmt_int N, zmt_int T, zmt_int t) {
  const zmt_int q = N / T, r = N % T;
  if (t < r) return {t * (q + 1), q + 1};
  return {N - q * (T - t), q};
}

// Address of the part of a vector of N elements with stride inc that starts
// at element s and has c elements: a negative stride walks the vector
// backwards, so the part's first element in memory is counted from the end.
template <class T>
inline T* part_address(T* x, zmt_int inc, zmt_int N, zmt_int s, zmt_int c) {
  return inc >= 0 ? x + s * inc : x + (s + c - N) * inc;
}

}  // namespace zmt_vec
