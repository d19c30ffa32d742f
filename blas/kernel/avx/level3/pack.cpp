// The avx set's packers. Packed A: strips of 8 rows, then one of 4, 2 and 1
// rows as the low bits of m ask, each depth-major (the strip's values of one
// depth index side by side) and back to back; every value alpha*A(i, p).
// Packed B: strips of 4 columns, then 2 and 1, likewise, unscaled.
//
// The 32-bit program's kernels read 4-wide panels of A and B instead, the
// layout argument's count of doubles apart, each depth-major over the depth
// rounded up to a multiple of 4; the rows or columns a last panel lacks and
// the padding steps are stored as zeros. A 64-bit test-only instance
// compiles them with 32-bit integers under the names zmt_test32_avx_<name>
// (blas/kernel/common/desc/kernels32.h).
#include "blas/kernel/common/desc/kernels32.h"

#if ZMT_BITS == 64 || !ZMT_PREV_RELEASE || ZMT_KERNELS32

#include <immintrin.h>

#include <type_traits>

#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace {

// Source lines of the next strip, fetched into the second-level cache while
// this one is copied: in a row of strips each strip's source lies one strip
// width further on, and the driver packs the strips of A one at a time
// between kernel calls, so their scattered lines would otherwise each miss.
inline void pf_next(const double* p) { _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T1); }

// w values of one depth index lie side by side in the source (a column of
// A, a row of stored B^T); the next depth index is `step` further on.
template <int W, bool Scale>
inline void strip_side_by_side(zmt_int k, const double* src, zmt_int step, double* dst,
                               double alpha) {
  const __m256d va = _mm256_set1_pd(alpha);
  const __m128d va2 = _mm_set1_pd(alpha);
  for (zmt_int p = 0; p < k; ++p, src += step, dst += W) {
    if constexpr (W == 8) {
      pf_next(src + 8);
      __m256d lo = _mm256_loadu_pd(src), hi = _mm256_loadu_pd(src + 4);
      if (Scale) lo = _mm256_mul_pd(lo, va), hi = _mm256_mul_pd(hi, va);
      _mm256_storeu_pd(dst, lo);
      _mm256_storeu_pd(dst + 4, hi);
    } else if constexpr (W == 4) {
      __m256d v = _mm256_loadu_pd(src);
      if (Scale) v = _mm256_mul_pd(v, va);
      _mm256_storeu_pd(dst, v);
    } else if constexpr (W == 2) {
      __m128d v = _mm_loadu_pd(src);
      if (Scale) v = _mm_mul_pd(v, va2);
      _mm_storeu_pd(dst, v);
    } else {
      dst[0] = Scale ? src[0] * alpha : src[0];
    }
  }
}

// The w lines of a strip are stored one after another `ld` apart, each
// holding the strip's depth indices contiguously (A^T, B): 4x4 blocks are
// transposed in registers.
template <int W, bool Scale>
inline void strip_across(zmt_int k, const double* src, zmt_int ld, double* dst, double alpha) {
  const __m256d va = _mm256_set1_pd(alpha);
  zmt_int p = 0;
  if constexpr (W >= 4) {
    for (; p + 4 <= k; p += 4) {
      if ((p & 7) == 0)
        for (int r = 0; r < W; ++r) pf_next(src + (W + r) * ld + p);
      for (int g = 0; g < W; g += 4) {
        const double* s = src + g * ld + p;
        __m256d r0 = _mm256_loadu_pd(s), r1 = _mm256_loadu_pd(s + ld);
        __m256d r2 = _mm256_loadu_pd(s + 2 * ld), r3 = _mm256_loadu_pd(s + 3 * ld);
        if (Scale) {
          r0 = _mm256_mul_pd(r0, va);
          r1 = _mm256_mul_pd(r1, va);
          r2 = _mm256_mul_pd(r2, va);
          r3 = _mm256_mul_pd(r3, va);
        }
        const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
        const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
        double* d = dst + p * W + g;
        _mm256_storeu_pd(d, _mm256_permute2f128_pd(t0, t2, 0x20));
        _mm256_storeu_pd(d + W, _mm256_permute2f128_pd(t1, t3, 0x20));
        _mm256_storeu_pd(d + 2 * W, _mm256_permute2f128_pd(t0, t2, 0x31));
        _mm256_storeu_pd(d + 3 * W, _mm256_permute2f128_pd(t1, t3, 0x31));
      }
    }
  }
  for (; p < k; ++p)
    for (int r = 0; r < W; ++r) dst[p * W + r] = Scale ? src[r * ld + p] * alpha : src[r * ld + p];
}

// One block: full strips of 8 (A) or 4 (B), then the narrower ones by the
// low bits of the extent. `across` is the source distance between two
// neighbouring rows (A) or columns (B) of the block, `along` between two
// depth indices.
template <int Wide, bool Scale, bool Across>
void pack_block(zmt_int extent, zmt_int k, const double* src, zmt_int across, zmt_int along,
                double* dst, double alpha) {
  const auto strip = [&](auto w) {
    constexpr int W = decltype(w)::value;
    if constexpr (Across)
      strip_across<W, Scale>(k, src, across, dst, alpha);
    else
      strip_side_by_side<W, Scale>(k, src, along, dst, alpha);
    src += W * across;
    dst += W * k;
  };
  zmt_int full = extent / Wide;
  for (zmt_int q = 0; q < full; ++q) strip(std::integral_constant<int, Wide>{});
  if constexpr (Wide == 8)
    if (extent & 4) strip(std::integral_constant<int, 4>{});
  if (extent & 2) strip(std::integral_constant<int, 2>{});
  if (extent & 1) strip(std::integral_constant<int, 1>{});
}

// 4-wide panels `dist` doubles apart (the 32-bit program's layout).
template <bool Scale, bool Across>
void pack_panels(zmt_int extent, zmt_int k, const double* src, zmt_int across, zmt_int along,
                 double* dst, zmt_int dist, double alpha) {
  const zmt_int kp = (k + 3) / 4 * 4;
  for (zmt_int q = 0; q < extent; q += 4, src += 4 * across, dst += dist) {
    const zmt_int w = extent - q < 4 ? extent - q : 4;
    if (w == 4) {
      if constexpr (Across)
        strip_across<4, Scale>(k, src, across, dst, alpha);
      else
        strip_side_by_side<4, Scale>(k, src, along, dst, alpha);
    } else {
      for (zmt_int p = 0; p < k; ++p)
        for (zmt_int r = 0; r < 4; ++r) {
          const double v = r < w ? src[r * across + p * along] : 0.0;
          dst[4 * p + r] = Scale && r < w ? v * alpha : v;
        }
    }
    for (zmt_int p = 4 * k; p < 4 * kp; ++p) dst[p] = 0.0;
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS;

extern "C" {

#if ZMT_BITS == 64

void zmt_blas_avx_dgemm_copyan(const zmt_int* m, const zmt_int* k, const double* a,
                               const zmt_int* lda, double* dst, const zmt_int*,
                               const double* alpha) {
  pack_block<8, true, false>(*m, *k, a, 1, *lda, dst, *alpha);
}

void zmt_blas_avx_dgemm_copyat(const zmt_int* m, const zmt_int* k, const double* a,
                               const zmt_int* lda, double* dst, const zmt_int*,
                               const double* alpha) {
  pack_block<8, true, true>(*m, *k, a, *lda, 1, dst, *alpha);
}

void zmt_blas_avx_dgemm_copybn(const zmt_int* k, const zmt_int* n, const double* b,
                               const zmt_int* ldb, double* dst, const zmt_int*, const double*) {
  pack_block<4, false, true>(*n, *k, b, *ldb, 1, dst, 1.0);
}

void zmt_blas_avx_dgemm_copybt(const zmt_int* k, const zmt_int* n, const double* b,
                               const zmt_int* ldb, double* dst, const zmt_int*, const double*) {
  pack_block<4, false, false>(*n, *k, b, 1, *ldb, dst, 1.0);
}

#else
void ZMT_K32(dgemm_copyan)(const zmt_int* m, const zmt_int* k, const double* a,
                           const zmt_int* lda, double* dst, const zmt_int* dist,
                           const double* alpha) {
  pack_panels<true, false>(*m, *k, a, 1, *lda, dst, *dist, *alpha);
}

void ZMT_K32(dgemm_copyat)(const zmt_int* m, const zmt_int* k, const double* a,
                           const zmt_int* lda, double* dst, const zmt_int* dist,
                           const double* alpha) {
  pack_panels<true, true>(*m, *k, a, *lda, 1, dst, *dist, *alpha);
}

void ZMT_K32(dgemm_copybn)(const zmt_int* k, const zmt_int* n, const double* b,
                           const zmt_int* ldb, double* dst, const zmt_int* dist, const double*) {
  pack_panels<false, true>(*n, *k, b, *ldb, 1, dst, *dist, 1.0);
}

void ZMT_K32(dgemm_copybt)(const zmt_int* k, const zmt_int* n, const double* b,
                           const zmt_int* ldb, double* dst, const zmt_int* dist, const double*) {
  pack_panels<false, false>(*n, *k, b, 1, *ldb, dst, *dist, 1.0);
}
#endif

}  // extern "C"

#endif  // ZMT_BITS == 64 || !ZMT_PREV_RELEASE || ZMT_KERNELS32
