// The avx2 set's copy of one row strip of a transposed A into the no-copy
// kernels' stack panel (the A source a_copied of blas/kernel/common/gemm/nocopy_tile.h).
// Row r of the strip is column r of A, k consecutive doubles from `a`; the
// panel's entry p holds the strip's rows at step p side by side: 8, 4, 2 or
// 1 doubles, entries back to back.
//
//  - Four whole columns go by 4x4 transposes: two steps of columns 0 and 2
//    (1 and 3) loaded into the halves of one register, then one unpack low
//    or high per entry of the four steps.
//  - The rows of a partial group (live below 4) are gathered under the row
//    mask, so no column of A at or beyond the strip's last live row is read:
//    the upper half of an 8-row entry merges into a copy of its lower half,
//    a 4-row entry into a zero vector. Their dead lanes carry nothing the
//    tiles use (the tiles read them through the same mask).
//  - 2-row strips unpack column pairs, 1-row strips copy their column.
//  - The steps after the last block of four go one at a time, or (Narrow:
//    the 32-bit program's form, whose strips are never partial and which has
//    no gathers) two, then one.
#pragma once

#include <immintrin.h>

#include "blas/kernel/common/gemm/nocopy_tile.h"

namespace ZMT_KSET_NS {
namespace nocopy {
namespace {

template <bool Narrow>
struct strip_copy_avx2 {
  static const double* col(const char* a, bytes lda8, int r) {
    return reinterpret_cast<const double*>(a + r * lda8);
  }
  static double* at(char* p) { return reinterpret_cast<double*>(p); }

  // Steps p .. p+3 of columns 0 .. 3 into four entries `stride` bytes
  // apart: two steps of columns 0 and 2 (1 and 3) in one register, a 16-byte
  // load and a 16-byte insert from memory, so that each entry is one unpack.
  [[gnu::always_inline]] static __m256d halves(const double* lo, const double* hi) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(lo)), _mm_loadu_pd(hi), 1);
  }
  [[gnu::always_inline]] static void transpose4(char* dst, bytes stride, const char* a,
                                                bytes lda8, bytes p) {
    const double* c0 = col(a, lda8, 0) + p;
    const double* c1 = col(a, lda8, 1) + p;
    const double* c2 = col(a, lda8, 2) + p;
    const double* c3 = col(a, lda8, 3) + p;
    const __m256d x02 = halves(c0, c2), x13 = halves(c1, c3);
    const __m256d y02 = halves(c0 + 2, c2 + 2), y13 = halves(c1 + 2, c3 + 2);
    _mm256_storeu_pd(at(dst), _mm256_unpacklo_pd(x02, x13));
    _mm256_storeu_pd(at(dst + stride), _mm256_unpackhi_pd(x02, x13));
    _mm256_storeu_pd(at(dst + 2 * stride), _mm256_unpacklo_pd(y02, y13));
    _mm256_storeu_pd(at(dst + 3 * stride), _mm256_unpackhi_pd(y02, y13));
  }
  // Step p of columns 0 .. 3 by scalar loads.
  [[gnu::always_inline]] static __m256d step4(const char* a, bytes lda8, bytes p) {
    const __m128d lo = _mm_loadh_pd(_mm_load_sd(col(a, lda8, 0) + p), col(a, lda8, 1) + p);
    const __m128d hi = _mm_loadh_pd(_mm_load_sd(col(a, lda8, 2) + p), col(a, lda8, 3) + p);
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1);
  }
  // Steps p and p + 1 of columns 0 .. 3 (16-byte pieces) into two 4-double
  // entries.
  [[gnu::always_inline]] static void pair4(char* dst, const char* a, bytes lda8, bytes p) {
    const __m128d x0 = _mm_loadu_pd(col(a, lda8, 0) + p), x1 = _mm_loadu_pd(col(a, lda8, 1) + p);
    const __m128d x2 = _mm_loadu_pd(col(a, lda8, 2) + p), x3 = _mm_loadu_pd(col(a, lda8, 3) + p);
    _mm_storeu_pd(at(dst), _mm_unpacklo_pd(x0, x1));
    _mm_storeu_pd(at(dst + 16), _mm_unpacklo_pd(x2, x3));
    _mm_storeu_pd(at(dst + 32), _mm_unpackhi_pd(x0, x1));
    _mm_storeu_pd(at(dst + 48), _mm_unpackhi_pd(x2, x3));
  }

  // The masked gather of step p of columns 0 .. live-1 into src's lanes.
  [[gnu::always_inline]] static __m256d gather(__m256d src, const char* a, bytes p, __m256i idx,
                                               __m256d m) {
    return _mm256_mask_i64gather_pd(src, reinterpret_cast<const double*>(a) + p, idx, m, 1);
  }

  // Rows columns of A from `a`, the last group's live rows only.
  template <int Rows>
  static void fill(char* dst, const char* a, bytes lda8, bytes k, int live) {
    const bytes q = k & ~bytes{3};
    if constexpr (Rows == 8 || Rows == 4) {
      const bytes stride = 8 * Rows;
      const bool full = Narrow || live == 4;
      const __m256i idx = _mm256_setr_epi64x(0, lda8, 2 * lda8, 3 * lda8);
      const __m256d m = _mm256_castsi256_pd(
          _mm256_cmpgt_epi64(_mm256_set1_epi64x(live), _mm256_setr_epi64x(0, 1, 2, 3)));
      const char* up = a + 4 * lda8;  // the upper half's first column
      if (Rows == 8 && !full) {
        // Lower half by transposes, upper half gathered over it.
        for (bytes p = 0; p < q; p += 4) {
          transpose4(dst + p * stride, stride, a, lda8, p);
          for (int s = 0; s < 4; ++s) {
            char* e = dst + (p + s) * stride;
            _mm256_storeu_pd(at(e + 32), gather(_mm256_loadu_pd(at(e)), up, p + s, idx, m));
          }
        }
        for (bytes p = q; p < k; ++p) {
          const __m256d lo = step4(a, lda8, p);
          _mm256_storeu_pd(at(dst + p * stride), lo);
          _mm256_storeu_pd(at(dst + p * stride + 32), gather(lo, up, p, idx, m));
        }
      } else if (!full) {
        // 1 to 3 rows: gathers only, into zeros.
        for (bytes p = 0; p < k; ++p)
          _mm256_storeu_pd(at(dst + p * stride), gather(_mm256_setzero_pd(), a, p, idx, m));
      } else {
        for (bytes p = 0; p < q; p += 4) {
          transpose4(dst + p * stride, stride, a, lda8, p);
          if constexpr (Rows == 8) transpose4(dst + p * stride + 32, stride, up, lda8, p);
        }
        if constexpr (Narrow && Rows == 4) {
          bytes p = q;
          if (k & 2) {
            pair4(dst + p * stride, a, lda8, p);
            p += 2;
          }
          if (k & 1) _mm256_storeu_pd(at(dst + p * stride), step4(a, lda8, p));
        } else {
          for (bytes p = q; p < k; ++p) {
            _mm256_storeu_pd(at(dst + p * stride), step4(a, lda8, p));
            if constexpr (Rows == 8) _mm256_storeu_pd(at(dst + p * stride + 32), step4(up, lda8, p));
          }
        }
      }
    } else if constexpr (Rows == 2) {
      const double* c0 = col(a, lda8, 0);
      const double* c1 = col(a, lda8, 1);
      bytes p = 0;
      for (; p < q; p += 4) {
        const __m256d x0 = _mm256_loadu_pd(c0 + p), x1 = _mm256_loadu_pd(c1 + p);
        const __m256d l = _mm256_unpacklo_pd(x0, x1), h = _mm256_unpackhi_pd(x0, x1);
        _mm256_storeu_pd(at(dst + 16 * p), _mm256_permute2f128_pd(l, h, 0x20));
        _mm256_storeu_pd(at(dst + 16 * p + 32), _mm256_permute2f128_pd(l, h, 0x31));
      }
      if (k & 2) {
        const __m128d x0 = _mm_loadu_pd(c0 + p), x1 = _mm_loadu_pd(c1 + p);
        _mm_storeu_pd(at(dst + 16 * p), _mm_unpacklo_pd(x0, x1));
        _mm_storeu_pd(at(dst + 16 * p + 16), _mm_unpackhi_pd(x0, x1));
        p += 2;
      }
      if (k & 1)
        _mm_storeu_pd(at(dst + 16 * p), _mm_unpacklo_pd(_mm_load_sd(c0 + p), _mm_load_sd(c1 + p)));
    } else {
      static_assert(Rows == 1);
      const double* c0 = col(a, lda8, 0);
      bytes p = 0;
      for (; p < q; p += 4) _mm256_storeu_pd(at(dst + 8 * p), _mm256_loadu_pd(c0 + p));
      if (k & 2) {
        _mm_storeu_pd(at(dst + 8 * p), _mm_loadu_pd(c0 + p));
        p += 2;
      }
      if (k & 1) _mm_store_sd(at(dst + 8 * p), _mm_load_sd(c0 + p));
    }
  }
};

// op(A) transposed, each row strip copied into the panel: single steps after
// the blocks of four in the 64-bit program, a pair and a single one in the
// 32-bit program.
using a_strips = a_copied<strip_copy_avx2<ZMT_BITS == 32>>;

}  // namespace
}  // namespace nocopy
}  // namespace ZMT_KSET_NS
