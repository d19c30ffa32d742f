// The avx set's packed 4x4 kernels of the 32-bit program: C := C + A*B
// (kernel_0) or C := A*B without reading C (kernel_0_b0) over a block of
// 4-row A panels and 4-column B panels, all n columns, the last B panel
// padded to 4 and only its real columns stored.
//
// One 4x4 tile is four column accumulators of four rows each; every element
// sums its products from +0 in increasing depth, then C is added once. The
// depth goes by 8 with one step of 4 left over (the packed depth is a
// multiple of 4). C goes through 256-bit accesses, aligned ones when c and
// 8*ldc are multiples of 32 bytes; both paths give the same bits.
#include <immintrin.h>

#include <cstdint>

#include "blas/kernel/common/desc/kernels32.h"

#if ZMT_KERNELS32

namespace ZMT_KSET_NS {
namespace k32 {
namespace {

template <bool Aligned>
inline __m256d load_c(const double* p) {
  return Aligned ? _mm256_load_pd(p) : _mm256_loadu_pd(p);
}
template <bool Aligned>
inline void store_c(double* p, __m256d v) {
  if (Aligned)
    _mm256_store_pd(p, v);
  else
    _mm256_storeu_pd(p, v);
}

template <bool B0, bool Aligned>
inline void update(double* cq, __m256d sum) {
  store_c<Aligned>(cq, B0 ? sum : _mm256_add_pd(sum, load_c<Aligned>(cq)));
}

// Ends a depth step for the scheduler: with eight vector registers it would
// otherwise hoist every broadcast of the unrolled steps and spill them.
#define ZMT_AVX32_KEEP(c0, c1, c2, c3) __asm__("" : "+x"(c0), "+x"(c1), "+x"(c2), "+x"(c3));

#define ZMT_AVX32_STEP(s)                                       \
  {                                                             \
    const __m256d av = _mm256_load_pd(ap + 4 * (s));            \
    c0 = _mm256_add_pd(c0, _mm256_mul_pd(av, _mm256_broadcast_sd(bp + 4 * (s) + 0))); \
    c1 = _mm256_add_pd(c1, _mm256_mul_pd(av, _mm256_broadcast_sd(bp + 4 * (s) + 1))); \
    c2 = _mm256_add_pd(c2, _mm256_mul_pd(av, _mm256_broadcast_sd(bp + 4 * (s) + 2))); \
    c3 = _mm256_add_pd(c3, _mm256_mul_pd(av, _mm256_broadcast_sd(bp + 4 * (s) + 3))); \
    ZMT_AVX32_KEEP(c0, c1, c2, c3)                              \
  }

template <bool B0, bool Aligned>
void tiles(i32 m, i32 n, i32 k, const double* a, i32 as, const double* b, i32 bs, double* c,
           i32 ldc) {
  for (i32 j = 0; j < n; j += 4) {
    const double* bq = b + (j / 4) * bs;
    const i32 cols = n - j < 4 ? n - j : 4;
    for (i32 i = 0; i < m; i += 4) {
      const double* ap = a + (i / 4) * as;
      const double* bp = bq;
      __m256d c0 = _mm256_setzero_pd(), c1 = c0, c2 = c0, c3 = c0;
      i32 p = 0;
      for (; p + 8 <= k; p += 8, ap += 32, bp += 32) {
        ZMT_AVX32_STEP(0) ZMT_AVX32_STEP(1) ZMT_AVX32_STEP(2) ZMT_AVX32_STEP(3)
        ZMT_AVX32_STEP(4) ZMT_AVX32_STEP(5) ZMT_AVX32_STEP(6) ZMT_AVX32_STEP(7)
      }
      if (p < k) {
        ZMT_AVX32_STEP(0) ZMT_AVX32_STEP(1) ZMT_AVX32_STEP(2) ZMT_AVX32_STEP(3)
      }
      double* cc = c + i + j * ldc;
      update<B0, Aligned>(cc, c0);
      if (cols > 1) update<B0, Aligned>(cc + ldc, c1);
      if (cols > 2) update<B0, Aligned>(cc + 2 * ldc, c2);
      if (cols > 3) update<B0, Aligned>(cc + 3 * ldc, c3);
    }
  }
}
#undef ZMT_AVX32_STEP
#undef ZMT_AVX32_KEEP

template <bool B0>
void kernel(const i32* pm, const i32* pn, const i32* pk, const double* a, const i32* pas,
            const double* b, const i32* pbs, double* c, const i32* pldc) {
  const i32 m = *pm, n = *pn, k = *pk, as = *pas, bs = *pbs, ldc = *pldc;
  const bool aligned =
      (reinterpret_cast<std::uintptr_t>(c) & 31) == 0 && ((8u * static_cast<std::uint32_t>(ldc)) & 31) == 0;
  if (aligned)
    tiles<B0, true>(m, n, k, a, as, b, bs, c, ldc);
  else
    tiles<B0, false>(m, n, k, a, as, b, bs, c, ldc);
}

}  // namespace
}  // namespace k32
}  // namespace ZMT_KSET_NS

using ZMT_KSET_NS::k32::i32;

extern "C" {

void ZMT_K32(dgemm_kernel_0)(const char*, const char*, const i32* m, const i32* n, const i32* k,
                             const double*, const double* a, const i32* a_stride, const double* b,
                             const i32* b_stride, const double*, double* c, const i32* ldc,
                             double*) {
  ZMT_KSET_NS::k32::kernel<false>(m, n, k, a, a_stride, b, b_stride, c, ldc);
}

void ZMT_K32(dgemm_kernel_0_b0)(const char*, const char*, const i32* m, const i32* n,
                                const i32* k, const double*, const double* a, const i32* a_stride,
                                const double* b, const i32* b_stride, const double*, double* c,
                                const i32* ldc, double*) {
  ZMT_KSET_NS::k32::kernel<true>(m, n, k, a, a_stride, b, b_stride, c, ldc);
}

}  // extern "C"

#endif  // ZMT_KERNELS32
