// The 32-bit program's TN kernels choose between two paths by the size of
// the product: below 4000 n k a dot-product path reads A and B in place
// (their columns are both k consecutive doubles), else the row strips of
// the no-copy traversal copy op(A) into the panel.
//
// The dot-product path: rows of C in pairs (then the last row alone), each
// pair in blocks of 3 columns (then a tail of 2 or 1). Every element keeps
// a four-lane sum, lane l taking the steps p = l mod 4 of the blocks of
// four by fused multiply-add; the lanes fold pairwise (lane 0 + lane 2,
// lane 1 + lane 3), the two steps after the last block go one into each of
// the two by fused multiply-add, the two are added, and an odd last step
// follows by fused multiply-add. The update rounds alpha S first and beta C
// on its own: C := alpha S + beta C, C + alpha S or alpha S (C not read).
// Six sums and the pair's two A vectors fill all eight vector registers:
// B goes straight from memory into the fused multiply-adds.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "blas/kernel/common/gemm/nocopy_tile.h"

namespace ZMT_KSET_NS {
namespace nocopy {
namespace {

struct tn_dot {
  // acc := a (32 bytes at b) + acc, B as a memory operand.
  [[gnu::always_inline]] static void fma_mem(__m256d& acc, __m256d a, const char* b) {
    asm("vfmadd231pd %2, %1, %0"
        : "+x"(acc)
        : "x"(a), "m"(*reinterpret_cast<const char(*)[32]>(b)));
  }

  // One block of R rows (2 or 1) by W columns (3, 2 or 1).
  template <int R, int W>
  [[gnu::noinline]] static void block(const char* a, bytes lda8, const char* b, bytes ldb8,
                                      char* c, bytes ldc8, bytes k, double alpha, double beta,
                                      update upd) {
    unroll<W>([&](auto j) __attribute__((always_inline)) {
      prefetch_read(c + j * ldc8 + (R - 1) * 8);
    });
    __m256d acc[R][W];
    unroll<R>([&](auto r) __attribute__((always_inline)) {
      unroll<W>([&](auto j) __attribute__((always_inline)) { acc[r][j] = _mm256_setzero_pd(); });
    });
    const char* ap = a;
    const char* bp = b;
    for (bytes i = k >> 2; i > 0; --i) {
      __m256d va[R];
      unroll<R>([&](auto r) __attribute__((always_inline)) {
        va[r] = _mm256_loadu_pd(reinterpret_cast<const double*>(ap + r * lda8));
      });
      unroll<W>([&](auto j) __attribute__((always_inline)) {
        unroll<R>([&](auto r) __attribute__((always_inline)) {
          fma_mem(acc[r][j], va[r], bp + j * ldb8);
        });
      });
      ap += 32;
      bp += 32;
      opaque(ap);
      opaque(bp);
    }
    // Lanes folded pairwise, then the 2-step and the odd last step.
    __m128d s[R][W];
    unroll<R>([&](auto r) __attribute__((always_inline)) {
      unroll<W>([&](auto j) __attribute__((always_inline)) {
        s[r][j] = _mm_add_pd(_mm256_castpd256_pd128(acc[r][j]), _mm256_extractf128_pd(acc[r][j], 1));
      });
    });
    auto at = [](const char* p) { return reinterpret_cast<const double*>(p); };
    if (k & 2) {
      unroll<R>([&](auto r) __attribute__((always_inline)) {
        const __m128d x = _mm_loadu_pd(at(ap + r * lda8));
        unroll<W>([&](auto j) __attribute__((always_inline)) {
          s[r][j] = _mm_fmadd_pd(x, _mm_loadu_pd(at(bp + j * ldb8)), s[r][j]);
        });
      });
      ap += 16;
      bp += 16;
    }
    unroll<R>([&](auto r) __attribute__((always_inline)) {
      unroll<W>([&](auto j) __attribute__((always_inline)) {
        s[r][j] = _mm_add_sd(s[r][j], _mm_unpackhi_pd(s[r][j], s[r][j]));
      });
    });
    if (k & 1) {
      unroll<R>([&](auto r) __attribute__((always_inline)) {
        const __m128d x = _mm_load_sd(at(ap + r * lda8));
        unroll<W>([&](auto j) __attribute__((always_inline)) {
          s[r][j] = _mm_fmadd_sd(x, _mm_load_sd(at(bp + j * ldb8)), s[r][j]);
        });
      });
    }
    // The update, column by column, the pair's two sums in one vector.
    const __m128d va = _mm_set1_pd(alpha), vb = _mm_set1_pd(beta);
    unroll<W>([&](auto j) __attribute__((always_inline)) {
      double* cj = reinterpret_cast<double*>(c + j * ldc8);
      __m128d t = R == 2 ? _mm_unpacklo_pd(s[0][j], s[R - 1][j]) : s[0][j];
      t = _mm_mul_pd(t, va);
      if constexpr (R == 2) {
        if (upd == update::bn) t = _mm_add_pd(t, _mm_mul_pd(_mm_loadu_pd(cj), vb));
        else if (upd == update::b1) t = _mm_add_pd(_mm_loadu_pd(cj), t);
        _mm_storeu_pd(cj, t);
      } else {
        if (upd == update::bn) t = _mm_add_sd(t, _mm_mul_sd(_mm_load_sd(cj), vb));
        else if (upd == update::b1) t = _mm_add_sd(_mm_load_sd(cj), t);
        _mm_store_sd(cj, t);
      }
    });
  }

  template <int R>
  static void row_blocks(const char* a, bytes lda8, const char* b, bytes ldb8, char* c,
                         bytes ldc8, bytes n, bytes k, double alpha, double beta, update upd) {
    bytes N = n;
    for (; N >= 3; N -= 3, b += 3 * ldb8, c += 3 * ldc8)
      block<R, 3>(a, lda8, b, ldb8, c, ldc8, k, alpha, beta, upd);
    if (N == 2) block<R, 2>(a, lda8, b, ldb8, c, ldc8, k, alpha, beta, upd);
    else if (N == 1) block<R, 1>(a, lda8, b, ldb8, c, ldc8, k, alpha, beta, upd);
  }

  static void run(bytes m, bytes n, bytes k, double alpha, const char* a, bytes lda8,
                  const char* b, bytes ldb8, double beta, char* c, bytes ldc8, update upd) {
    bytes R = m;
    for (; R >= 2; R -= 2, a += 2 * lda8, c += 16)
      row_blocks<2>(a, lda8, b, ldb8, c, ldc8, n, k, alpha, beta, upd);
    if (R == 1) row_blocks<1>(a, lda8, b, ldb8, c, ldc8, n, k, alpha, beta, upd);
  }
};

// The TN kernels of the 32-bit configuration: the dot-product path when
// n k (in 64 bits) is below 4000, else the strip traversal Strips.
template <class Strips>
struct tn_two_paths {
  using int_t = typename Strips::int_t;
  [[gnu::noinline]] static void run(int_t m, int_t n, int_t k, const double* alpha,
                                    const double* a, int_t lda, const double* b, int_t ldb,
                                    const double* beta, double* c, int_t ldc, update upd) {
    if (static_cast<std::int64_t>(n) * k < 4000) {
      tn_dot::run(m, n, k, *alpha, reinterpret_cast<const char*>(a), bytes{lda} * 8,
                  reinterpret_cast<const char*>(b), bytes{ldb} * 8, *beta,
                  reinterpret_cast<char*>(c), bytes{ldc} * 8, upd);
    } else {
      Strips::run(m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, upd);
    }
  }
};

}  // namespace
}  // namespace nocopy
}  // namespace ZMT_KSET_NS
