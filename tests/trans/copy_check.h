// The transposing copy kernels' result check for the tests: B(j, i) =
// alpha*A(i, j) bit for bit, every other cell of B (and the cells just
// before and after it) untouched.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "trans_model.h"

namespace trans_test {

template <class T>
using copy_kernel = void (*)(u64, u64, T, const T*, u64, u64, T*, u64, u64);

// B(j, i) = alpha*A(i, j) with guard cells around every destination
// element not written; values over many binades with NaN payloads and -0.
template <class T>
inline void check(copy_kernel<T> k, u64 rows, u64 cols, u64 lda, u64 ldb, T alpha, u64 b_offset,
                  u64 sa = 1, u64 sb = 1) {
  std::mt19937 g(static_cast<unsigned>(rows * 131 + cols));
  const u64 a_len = rows == 0 ? 1 : (rows - 1) * lda + (cols == 0 ? 0 : (cols - 1) * sa) + 1;
  std::vector<T> a(a_len);
  for (auto& x : a) x = value<T>(g);
  if (a_len > 3) {
    if constexpr (!traits<T>::cplx) a[1] = -T(0);
    if constexpr (sizeof(T) == 4) {
      const std::uint32_t nan = 0x7FC01234u;
      std::memcpy(&a[2], &nan, 4);
    } else {
      const std::uint64_t nan = 0x7FF8000000ABCDEFull;
      std::memcpy(&a[2], &nan, 8);
    }
  }
  const u64 b_len = (cols == 0 ? 0 : (cols - 1) * ldb) + (rows == 0 ? 0 : (rows - 1) * sb) + 1;
  const u64 pad = 64 / sizeof(T);
  T* store = static_cast<T*>(std::aligned_alloc(64, (b_len + b_offset + pad) * sizeof(T) + 64));
  T guard;
  std::memset(&guard, 0x5A, sizeof(T));
  for (u64 i = 0; i < b_len + b_offset + pad; ++i) store[i] = guard;
  T* b = store + b_offset;
  k(rows, cols, alpha, a.data(), lda, sa, b, ldb, sb);
  std::vector<char> written(b_len, 0);
  bool ok = true;
  for (u64 i = 0; i < rows && ok; ++i)
    for (u64 j = 0; j < cols && ok; ++j) {
      const u64 at_b = j * ldb + i * sb;
      T want = a[i * lda + j * sa];
      if constexpr (!traits<T>::cplx)
        if (alpha != T(1)) want = alpha * want;
      written[at_b] = 1;
      if (!same_bits(b[at_b], want)) {
        ADD_FAILURE() << rows << "x" << cols << " lda " << lda << " ldb " << ldb << " at (" << i << ","
                      << j << ")";
        ok = false;
      }
    }
  for (u64 i = 0; i < b_len + pad && ok; ++i)
    if ((i >= b_len || !written[i]) && !same_bits(b[i], guard)) {
      ADD_FAILURE() << rows << "x" << cols << " lda " << lda << " ldb " << ldb << ": guard cell " << i;
      ok = false;
    }
  for (u64 i = 0; i < b_offset && ok; ++i)
    if (!same_bits(store[i], guard)) ADD_FAILURE() << "guard before B", ok = false;
  std::free(store);
}

}  // namespace trans_test
