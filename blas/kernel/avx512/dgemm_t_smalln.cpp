// C := alpha*A^T*B + beta*C for a C of a few columns (A stored k x m), as
// vectorised dot products of stored columns of A with columns of B.
//
// Every element comes out the same whichever row block or thread computes it:
// lane l of its accumulator chains fused multiply-adds over the indices
// p = l (mod 8) in increasing order from +0.0; the lanes are added as
// ((l0+l4)+(l1+l5))+((l2+l6)+(l3+l7)); then C := fma(alpha, s, beta*C), or
// fma(alpha, s, +0.0) when beta is 0 (C never read).
#include <immintrin.h>

#include <cstddef>
#include <type_traits>

#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/avx512/unpacked_rows.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace {

using unpacked::idx;

// The fixed tree ((l0+l4)+(l1+l5))+((l2+l6)+(l3+l7)).
inline double reduce_tree(__m512d v) {
  const __m256d h = _mm256_add_pd(unpacked::low_half(v), unpacked::high_half(v));
  // h = (l0+l4, l1+l5, l2+l6, l3+l7): pair neighbours, then the two pairs.
  const __m256d p = _mm256_add_pd(h, _mm256_permute_pd(h, 0x5));
  return _mm_cvtsd_f64(_mm_add_sd(_mm256_castpd256_pd128(p), _mm256_extractf128_pd(p, 1)));
}

// One block of R rows (stored columns i .. i+R-1 of A) by G columns of C.
template <int R, int G, bool B0>
inline void block(idx k, double alpha, const double* a, idx lda, const double* b, idx ldb,
                  double beta, double* c, idx ldc) {
  __m512d acc[R][G];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
    for (int g = 0; g < G; ++g) acc[r][g] = _mm512_setzero_pd();

  // S consecutive 8-index pieces from p on: each A vector serves the G
  // columns, each B vector the R rows.
  auto step = [&](idx p, auto pieces) {
    constexpr int S = decltype(pieces)::value;
    __m512d av[R][S];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
      for (int s = 0; s < S; ++s) av[r][s] = _mm512_loadu_pd(a + r * lda + p + 8 * s);
#pragma GCC unroll 4
    for (int s = 0; s < S; ++s)
#pragma GCC unroll 3
      for (int g = 0; g < G; ++g) {
        const __m512d bv = _mm512_loadu_pd(b + g * ldb + p + 8 * s);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) acc[r][g] = _mm512_fmadd_pd(av[r][s], bv, acc[r][g]);
      }
  };

  idx p = 0;
  for (; k - p >= 32; p += 32) step(p, std::integral_constant<int, 4>{});
  if (k & 16) {
    step(p, std::integral_constant<int, 2>{});
    p += 16;
  }
  if (k & 8) {
    step(p, std::integral_constant<int, 1>{});
    p += 8;
  }
  if (k & 7) {
    const __mmask8 mk = static_cast<__mmask8>((1u << (k & 7)) - 1);
    __m512d av[R];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) av[r] = _mm512_maskz_loadu_pd(mk, a + r * lda + p);
#pragma GCC unroll 3
    for (int g = 0; g < G; ++g) {
      const __m512d bv = _mm512_maskz_loadu_pd(mk, b + g * ldb + p);
#pragma GCC unroll 4
      for (int r = 0; r < R; ++r) acc[r][g] = _mm512_mask3_fmadd_pd(av[r], bv, acc[r][g], mk);
    }
  }

#pragma GCC unroll 3
  for (int g = 0; g < G; ++g)
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
      double* cij = c + r + g * ldc;
      const double t = B0 ? 0.0 : beta * *cij;
      *cij = _mm_cvtsd_f64(_mm_fmadd_sd(_mm_set_sd(alpha), _mm_set_sd(reduce_tree(acc[r][g])),
                                        _mm_set_sd(t)));
    }
}

// A group of G columns: rows in blocks of 4, then one of 2, then one of 1.
template <int G, bool B0>
void group(idx m, idx k, double alpha, const double* a, idx lda, const double* b, idx ldb,
           double beta, double* c, idx ldc) {
  idx i = 0;
  for (; m - i >= 4; i += 4) block<4, G, B0>(k, alpha, a + i * lda, lda, b, ldb, beta, c + i, ldc);
  if (m & 2) {
    block<2, G, B0>(k, alpha, a + i * lda, lda, b, ldb, beta, c + i, ldc);
    i += 2;
  }
  if (m & 1) block<1, G, B0>(k, alpha, a + i * lda, lda, b, ldb, beta, c + i, ldc);
}

// The two kernels: a group of 3 columns when n is odd, of 2 when even.
void dgemm_t_n23(const zmt_int* m, const zmt_int* n, const zmt_int* k, const double* alpha,
                 const double* a, const zmt_int* lda, const double* b, const zmt_int* ldb,
                 const double* beta, double* c, const zmt_int* ldc) {
  if (*n & 1)
    group<3, false>(*m, *k, *alpha, a, *lda, b, *ldb, *beta, c, *ldc);
  else
    group<2, false>(*m, *k, *alpha, a, *lda, b, *ldb, *beta, c, *ldc);
}

void dgemm_t_n23_b0(const zmt_int* m, const zmt_int* n, const zmt_int* k, const double* alpha,
                    const double* a, const zmt_int* lda, const double* b, const zmt_int* ldb,
                    const double* /*beta, not read*/, double* c, const zmt_int* ldc) {
  if (*n & 1)
    group<3, true>(*m, *k, *alpha, a, *lda, b, *ldb, 0.0, c, *ldc);
  else
    group<2, true>(*m, *k, *alpha, a, *lda, b, *ldb, 0.0, c, *ldc);
}

}  // namespace
}  // namespace ZMT_KSET_NS

extern "C" void ZMT_BLAS_KSET(dgemm_t_smalln)(const zmt_int* m, const zmt_int* n,
                                              const zmt_int* k, const double* alpha,
                                              const double* a, const zmt_int* lda,
                                              const double* b, const zmt_int* ldb,
                                              const double* beta, double* c, const zmt_int* ldc) {
  auto* kernel = *beta == 0.0 ? ZMT_KSET_NS::dgemm_t_n23_b0 : ZMT_KSET_NS::dgemm_t_n23;
  const zmt_int nn = *n, ldbv = *ldb, ldcv = *ldc;
  // Groups by n mod 3: leading groups of 2 take up the remainder (one for 2,
  // two for 1), groups of 3 the rest.
  const zmt_int pairs = nn % 3 == 0 ? 0 : (nn % 3 == 2 ? 1 : 2);
  const zmt_int two = 2, three = 3;
  zmt_int j = 0;
  for (zmt_int g = 0; g < pairs && j + 2 <= nn; ++g, j += 2)
    kernel(m, &two, k, alpha, a, lda, b + j * ldbv, ldb, beta, c + j * ldcv, ldc);
  for (; j + 3 <= nn; j += 3)
    kernel(m, &three, k, alpha, a, lda, b + j * ldbv, ldb, beta, c + j * ldcv, ldc);
}
