// Column helpers of the avx2 set's routines that work on the caller's
// matrices in place (C scaling, the rank-one update): scaling and clearing
// NC columns of C in 4-wide vectors, 16 rows a step, then 4, then single
// rows. Only code compiled with the set's flags includes this header.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace unpacked {
namespace {

using idx = std::ptrdiff_t;

// Rows 0 .. m-1 in steps of 16, then 4 (body(i, vector) and one(i)).
template <class Vec, class One>
inline void sweep_rows(idx m, const Vec& body, const One& one) {
  idx i = 0;
  for (; i + 16 <= m; i += 16) {
    body(i);
    body(i + 4);
    body(i + 8);
    body(i + 12);
  }
  for (; i + 4 <= m; i += 4) body(i);
  for (; i < m; ++i) one(i);
}

// C := f*C on NC columns: one rounded product per element.
template <int NC>
inline void scale_columns(idx m, double f, double* c, idx ldc) {
  const __m256d fv = _mm256_set1_pd(f);
  sweep_rows(
      m,
      [&](idx i) {
        for (int j = 0; j < NC; ++j) {
          double* p = c + i + j * ldc;
          _mm256_storeu_pd(p, _mm256_mul_pd(_mm256_loadu_pd(p), fv));
        }
      },
      [&](idx i) {
        for (int j = 0; j < NC; ++j) c[i + j * ldc] *= f;
      });
}

// C := +0.0 on NC columns, C never read.
template <int NC>
inline void clear_columns(idx m, double* c, idx ldc) {
  const __m256d z = _mm256_setzero_pd();
  sweep_rows(
      m,
      [&](idx i) {
        for (int j = 0; j < NC; ++j) _mm256_storeu_pd(c + i + j * ldc, z);
      },
      [&](idx i) {
        for (int j = 0; j < NC; ++j) c[i + j * ldc] = 0.0;
      });
}

// One column cleared: a byte fill above 12 rows, otherwise 4-wide stores
// and single ones.
inline void clear_column(idx m, double* c) {
  if (m > 12) {
    std::memset(c, 0, sizeof(double) * static_cast<std::size_t>(m));
    return;
  }
  clear_columns<1>(m, c, 0);
}

}  // namespace
}  // namespace unpacked
}  // namespace ZMT_KSET_NS
