// Helpers of the avx2 set's vector routines: the table of three lane masks
// that select the first 1, 2 or 3 lanes of a 4-wide vector (masked loads
// give 0.0 in the other lanes, masked stores leave their memory alone), and
// the BLAS stride rule. Internal linkage in the set's namespace.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace avx2 {
namespace {

using idx = std::ptrdiff_t;

alignas(32) const std::int64_t kLaneMasks[3][4] = {
    {-1, 0, 0, 0}, {-1, -1, 0, 0}, {-1, -1, -1, 0}};

// Mask of the first k lanes, 1 <= k <= 3.
inline __m256i lane_mask(idx k) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneMasks[k - 1]));
}

inline std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
inline bool aligned8(const void* p) { return addr(p) % 8 == 0; }

// Elements before the next 32-byte boundary of p (0 to 3), at most n.
inline idx head_count(const void* p, idx n) {
  const idx h = static_cast<idx>((32 - addr(p) % 32) % 32 / 8);
  return h < n ? h : n;
}

// Offset of logical element k (0-based) of an n-vector walked with inc: for
// a negative increment the walk starts at the far end of the storage.
inline idx at(idx k, idx n, idx inc) { return inc >= 0 ? k * inc : (k - (n - 1)) * inc; }

// A double at any address (legal input need not be 8-byte aligned).
inline double load1(const double* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store1(double* p, double v) { std::memcpy(p, &v, sizeof v); }

// (l0 + l1) + (l2 + l3) and (l0 + l2) + (l1 + l3).
inline double fold_01_23(__m256d v) {
  alignas(32) double l[4];
  _mm256_store_pd(l, v);
  return (l[0] + l[1]) + (l[2] + l[3]);
}
inline double fold_02_13(__m256d v) {
  alignas(32) double l[4];
  _mm256_store_pd(l, v);
  return (l[0] + l[2]) + (l[1] + l[3]);
}

}  // namespace
}  // namespace avx2
}  // namespace ZMT_KSET_NS
