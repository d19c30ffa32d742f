// The avx2 set's fixed-size GEMM kernels for A of 6 x 6, neither operand
// transposed (64-bit program): C(6 x n) := alpha·A·B + beta·C, and the _b0
// twin C := alpha·A·B, which never reads C or beta. transa, transb, m and k
// are not read. A stays in registers for the steps of four columns (per
// column a 4-wide part for rows 0-3; the 2-wide parts for rows 4-5 of two
// columns share one register, which leaves room for the accumulators);
// the steps of two and one column load it again. Per column the six
// products are fused into partial sums (q = 0, 2, 4 and q = 1, 3, 5), which
// are then added; the write is fma(alpha, AB, beta·C) with beta·C rounded
// first (beta 1 still multiplies), or alpha·AB.
#include <immintrin.h>

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/common/kset.h"

#if ZMT_BITS == 64
namespace ZMT_KSET_NS {
namespace {

using idx = long long;

// Rows 0-3 of each column of A as one vector, rows 4-5 of columns q and
// q+1 side by side in one vector (nine registers).
struct tile {
  __m256d lo[6];
  __m256d hi[3];
  void load(const double* a, idx lda) {
    for (int q = 0; q < 6; ++q) lo[q] = _mm256_loadu_pd(a + q * lda);
    for (int q = 0; q < 6; q += 2)
      hi[q / 2] = _mm256_set_m128d(_mm_loadu_pd(a + (q + 1) * lda + 4), _mm_loadu_pd(a + q * lda + 4));
  }
};

// (b[q], b[q], b[q+1], b[q+1])
inline __m256d pair_broadcast(const double* b) {
  return _mm256_permute4x64_pd(_mm256_castpd128_pd256(_mm_loadu_pd(b)), 0x50);
}

template <bool B0>
inline void column(const tile& t, __m256d al, __m256d be, const double* b, double* c) {
  // Rows 0-3: chains over q = 0, 2, 4 and q = 1, 3, 5; rows 4-5: the same
  // chains in the low and the high half of one vector.
  __m256d e4 = _mm256_mul_pd(t.lo[0], _mm256_broadcast_sd(b));
  __m256d o4 = _mm256_mul_pd(t.lo[1], _mm256_broadcast_sd(b + 1));
  __m256d h = _mm256_mul_pd(t.hi[0], pair_broadcast(b));
  for (int q = 2; q < 6; q += 2) {
    e4 = _mm256_fmadd_pd(t.lo[q], _mm256_broadcast_sd(b + q), e4);
    o4 = _mm256_fmadd_pd(t.lo[q + 1], _mm256_broadcast_sd(b + q + 1), o4);
    h = _mm256_fmadd_pd(t.hi[q / 2], pair_broadcast(b + q), h);
  }
  const __m256d ab4 = _mm256_add_pd(e4, o4);
  const __m128d ab2 = _mm_add_pd(_mm256_castpd256_pd128(h), _mm256_extractf128_pd(h, 1));
  const __m128d al2 = _mm256_castpd256_pd128(al), be2 = _mm256_castpd256_pd128(be);
  if constexpr (B0) {
    _mm256_storeu_pd(c, _mm256_mul_pd(al, ab4));
    _mm_storeu_pd(c + 4, _mm_mul_pd(al2, ab2));
  } else {
    _mm256_storeu_pd(c, _mm256_fmadd_pd(al, ab4, _mm256_mul_pd(be, _mm256_loadu_pd(c))));
    _mm_storeu_pd(c + 4, _mm_fmadd_pd(al2, ab2, _mm_mul_pd(be2, _mm_loadu_pd(c + 4))));
  }
}

template <bool B0>
void kernel(idx n, double alpha, const double* a, idx lda, const double* b, idx ldb, double beta,
            double* c, idx ldc) {
  const __m256d al = _mm256_set1_pd(alpha), be = _mm256_set1_pd(beta);
  tile t;
  t.load(a, lda);
  idx j = 0;
  for (; j + 4 <= n; j += 4)
    for (int u = 0; u < 4; ++u)
      column<B0>(t, al, be, b + (j + u) * ldb, c + (j + u) * ldc);
  if (n - j >= 2) {
    tile t2;
    t2.load(a, lda);
    for (int u = 0; u < 2; ++u)
      column<B0>(t2, al, be, b + (j + u) * ldb, c + (j + u) * ldc);
    j += 2;
  }
  if (j < n) {
    tile t1;
    t1.load(a, lda);
    column<B0>(t1, al, be, b + j * ldb, c + j * ldc);
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

extern "C" {

void ZMT_BLAS_KSET(dgemm_nocopy_anbn_meq6_keq6)(const char*, const char*, const zmt_int*,
                                                const zmt_int* n, const zmt_int*,
                                                const double* alpha, const double* a,
                                                const zmt_int* lda, const double* b,
                                                const zmt_int* ldb, const double* beta, double* c,
                                                const zmt_int* ldc) {
  ZMT_KSET_NS::kernel<false>(*n, *alpha, a, *lda, b, *ldb, *beta, c, *ldc);
}

void ZMT_BLAS_KSET(dgemm_nocopy_anbn_meq6_keq6_b0)(const char*, const char*, const zmt_int*,
                                                   const zmt_int* n, const zmt_int*,
                                                   const double* alpha, const double* a,
                                                   const zmt_int* lda, const double* b,
                                                   const zmt_int* ldb, const double*, double* c,
                                                   const zmt_int* ldc) {
  ZMT_KSET_NS::kernel<true>(*n, *alpha, a, *lda, b, *ldb, 0.0, c, *ldc);
}

}  // extern "C"
#endif
