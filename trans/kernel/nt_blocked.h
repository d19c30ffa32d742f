// The avx and sx3 sets' mixed matrix sum C := alpha*A + beta*B^T (s, d,
// c, z). In place (A is C) the positions of C's lines are cut into blocks
// whose width follows from the 4 KiB page and the leading dimensions; each
// block walks all lines of C, reading its lines of B side by side with a
// prefetch 128 bytes ahead on every 64 bytes of them; single precision
// with B's pitch on an aliasing slot stages beta*B^T for 16 lines through
// a stack area; double precision walks a block in strips of 8 lines of C
// through register tiles (trans/kernel/nt_tiles.h). Products are rounded,
// then added (no fused multiply-add). The avx set rounds the block width
// down to a multiple of 8 (4, 2) and uses 256-bit vectors; the sx3 set
// keeps the width and uses 128-bit vectors.
#pragma once

#include <immintrin.h>

#include <type_traits>

#include "trans/kernel/blocked_plan.h"
#include "trans/kernel/page_blocks.h"
#include "trans/kernel/nt_tiles.h"
#include "trans/kernel/omatadd_sum.h"

namespace ZMT_KSET_NS {
namespace trans {
namespace {

// Block width and line group; a zero ldb or ldc counts as one page line.
#if defined(__AVX__)
constexpr bool kRoundWidth = true;
#else
constexpr bool kRoundWidth = false;
#endif

template <class T>
zmt_trans_nt_plan nt_plan(u64 ldb, u64 ldc) {
  // Rounding before or after the double cap gives the same width: 8p is
  // a multiple of 8.
  const page_blocks g = page_blocks_for<T>(ldb, ldc);
  u64 h = g.size;
  if (kRoundWidth) {
    if (h > 8) h = h / 8 * 8;
    else if (h > 4) h = h / 4 * 4;
    else if (h > 2) h = h / 2 * 2;
  }
  return {static_cast<int>(h), g.group};
}

// C[j] = alpha*C[j] + beta*B[j*ldb] for j < w, the B values of a vector
// collected from consecutive lines of B.
template <class T>
inline void run_update(u64 w, T alpha, T beta, const T* b, u64 ldb, T* c) {
  u64 j = 0;
#if defined(__AVX__)
  if constexpr (std::is_same_v<T, double>) {
    const __m256d va = _mm256_set1_pd(alpha), vb = _mm256_set1_pd(beta);
    for (; j + 4 <= w; j += 4) {
      const __m256d x = _mm256_set_pd(b[(j + 3) * ldb], b[(j + 2) * ldb], b[(j + 1) * ldb], b[j * ldb]);
      _mm256_storeu_pd(c + j, _mm256_add_pd(_mm256_mul_pd(va, _mm256_loadu_pd(c + j)), _mm256_mul_pd(vb, x)));
    }
  } else if constexpr (std::is_same_v<T, float>) {
    const __m256 va = _mm256_set1_ps(alpha), vb = _mm256_set1_ps(beta);
    for (; j + 8 <= w; j += 8) {
      const __m256 x = _mm256_set_ps(b[(j + 7) * ldb], b[(j + 6) * ldb], b[(j + 5) * ldb], b[(j + 4) * ldb],
                                     b[(j + 3) * ldb], b[(j + 2) * ldb], b[(j + 1) * ldb], b[j * ldb]);
      _mm256_storeu_ps(c + j, _mm256_add_ps(_mm256_mul_ps(va, _mm256_loadu_ps(c + j)), _mm256_mul_ps(vb, x)));
    }
  }
#else
  if constexpr (std::is_same_v<T, double>) {
    const __m128d va = _mm_set1_pd(alpha), vb = _mm_set1_pd(beta);
    for (; j + 2 <= w; j += 2) {
      const __m128d x = _mm_set_pd(b[(j + 1) * ldb], b[j * ldb]);
      _mm_storeu_pd(c + j, _mm_add_pd(_mm_mul_pd(va, _mm_loadu_pd(c + j)), _mm_mul_pd(vb, x)));
    }
  } else if constexpr (std::is_same_v<T, float>) {
    const __m128 va = _mm_set1_ps(alpha), vb = _mm_set1_ps(beta);
    for (; j + 4 <= w; j += 4) {
      const __m128 x = _mm_set_ps(b[(j + 3) * ldb], b[(j + 2) * ldb], b[(j + 1) * ldb], b[j * ldb]);
      _mm_storeu_ps(c + j, _mm_add_ps(_mm_mul_ps(va, _mm_loadu_ps(c + j)), _mm_mul_ps(vb, x)));
    }
  }
#endif
  for (; j < w; ++j) c[j] = add(mul(alpha, c[j]), mul(beta, b[j * ldb]));
}

// The double precision block: strips of 8 lines of C through register
// tiles, each of the block's lines of B read as one 64-byte run per strip,
// then the last rows % 8 lines one at a time. The prefetches are those of
// every path: non-temporal, on the lines with rows - i a multiple of 8,
// 128 bytes ahead along each line of B. The last rows % 8 lines hold no
// prefetch line.
inline void nt_block_d(u64 rows, u64 w, double alpha, double beta, const double* b, u64 ldb,
                       double* c, u64 ldc) {
  constexpr u64 S = 8, ahead = 16;
  const nt_vec va = nt_set1(alpha), vb = nt_set1(beta);
  const u64 line = rows % S + ahead;  // the strip's prefetch line, and how far ahead
  u64 i = 0;
  for (; i + S <= rows; i += S) {
    nt_strip<S>(w, b + i, ldb, c + i * ldc, ldc, alpha, beta, va, vb, line);
  }
  for (; i < rows; ++i) run_update(w, alpha, beta, b + i, ldb, c + i * ldc);
}

template <class T>
void nt_in_place(u64 rows, u64 cols, T alpha, T beta, const T* b, u64 ldb, T* c, u64 ldc) {
  if (cols == 1) {
    for (u64 i = 0; i < rows; ++i) c[i * ldc] = add(mul(alpha, c[i * ldc]), mul(beta, b[i]));
    return;
  }
  if (rows == 1) {
    for (u64 j = 0; j < cols; ++j) c[j] = add(mul(alpha, c[j]), mul(beta, b[j * ldb]));
    return;
  }
  constexpr u64 m = 64 / sizeof(T), ahead = 128 / sizeof(T);
  const zmt_trans_nt_plan plan = nt_plan<T>(ldb, ldc);
  const u64 h = static_cast<u64>(plan.width);
  for (u64 j0 = 0; j0 < cols; j0 += h) {
    const u64 w = cols - j0 < h ? cols - j0 : h;
    const T* bb = b + j0 * ldb;
    T* cc = c + j0;
    if constexpr (std::is_same_v<T, double>) {
      nt_block_d(rows, w, alpha, beta, bb, ldb, cc, ldc);
      continue;
    }
    if constexpr (std::is_same_v<T, float>) {
      if (plan.group == 16) {
        // beta*B^T of up to 16 lines of C at a time, then the sums.
        alignas(32) float work[16 * 46];  // widths up to 46 (40 when rounded)
        for (u64 i0 = 0; i0 < rows; i0 += 16) {
          const u64 n = rows - i0 < 16 ? rows - i0 : 16;
          for (u64 j = 0; j < w; ++j)
            for (u64 k = 0; k < n; ++k) work[k * w + j] = beta * bb[j * ldb + i0 + k];
          for (u64 k = 0; k < n; ++k) {
            float* line = cc + (i0 + k) * ldc;
            for (u64 j = 0; j < w; ++j) line[j] = alpha * line[j] + work[k * w + j];
          }
        }
        continue;
      }
    }
    for (u64 i = 0; i < rows; ++i) {
      if ((rows - i) % m == 0)
        for (u64 j = 0; j < w; ++j)
          _mm_prefetch(reinterpret_cast<const char*>(bb + j * ldb + i + ahead), _MM_HINT_NTA);
      run_update(w, alpha, beta, bb + i, ldb, cc + i * ldc);
    }
  }
}

template <class T>
void avx_sum_nt(u64 rows, u64 cols, T alpha, const T* a, u64 lda, T beta, const T* b, u64 ldb, T* c,
                u64 ldc) {
  if (rows == 0 || cols == 0) return;
  if (a == c && lda == ldc) return nt_in_place(rows, cols, alpha, beta, b, ldb, c, ldc);
  for (u64 i = 0; i < rows; ++i) {
    const T* x = a + i * lda;
    T* y = c + i * ldc;
    for (u64 j = 0; j < cols; ++j) y[j] = add(mul(alpha, x[j]), mul(beta, b[j * ldb + i]));
  }
}

}  // namespace
}  // namespace trans
}  // namespace ZMT_KSET_NS

#define ZMT_TRANS_BLOCKED_SUM_NT_(p, T)                                                            \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##omatadd_nt)(std::uint64_t m, std::uint64_t n, T alpha, \
                                                     const T* a, std::uint64_t lda, T beta,      \
                                                     const T* b, std::uint64_t ldb, T* c,        \
                                                     std::uint64_t ldc) {                        \
    ZMT_KSET_NS::trans::avx_sum_nt<T>(m, n, alpha, a, lda, beta, b, ldb, c, ldc);                \
  }                                                                                              \
  extern "C" zmt_trans_nt_plan ZMT_TRANS_KSET(p##omatadd_nt_plan)(std::uint64_t ldb,            \
                                                                 std::uint64_t ldc) {           \
    return ZMT_KSET_NS::trans::nt_plan<T>(ldb, ldc);                                            \
  }
