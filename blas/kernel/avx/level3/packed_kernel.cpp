// The avx set's packed GEMM kernels: C := C + A*B (kernel_0, kernel_1_0) or
// C := A*B without reading C (the _b0 forms) over packed blocks, in register
// tiles of up to 8 rows x 4 columns. Every element's sum starts at +0 and
// takes its products in depth order, except in the one-column tiles of 4, 2
// and 1 rows, which sum the first 4*floor(k/4) products as an even and an
// odd half, add the halves, then the rest in order. The old C is added last.
// The _1_0 forms (short depths) also prefetch the tile's C columns.
#if ZMT_BITS == 64

#include <immintrin.h>

#include <type_traits>

#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace {

template <int N>
using ic = std::integral_constant<int, N>;

inline void pf(const void* p) { _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0); }
// The next row panel goes to the second-level cache only: it is read a whole
// strip later, and the first-level cache holds the current panel and B.
inline void pf2(const void* p) { _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T1); }

// C column j of an MR-row tile: store the sum, or C + sum.
template <bool B0>
inline void put4(double* c, __m256d s) {
  _mm256_storeu_pd(c, B0 ? s : _mm256_add_pd(_mm256_loadu_pd(c), s));
}
template <bool B0>
inline void put2(double* c, __m128d s) {
  _mm_storeu_pd(c, B0 ? s : _mm_add_pd(_mm_loadu_pd(c), s));
}
template <bool B0>
inline void put1(double* c, double s) {
  *c = B0 ? s : *c + s;
}

// Tiles of 8 or 4 rows and 4 or 2 columns (and 8 x 1): one accumulator per
// 4 rows and column, B broadcast. The sums are named variables (the unused
// ones vanish) so that they stay in registers.
template <int MR, int NR, bool B0, bool PfC>
inline void tile_vec(zmt_int k, const double* a, const double* b, double* c, zmt_int ldc) {
  constexpr bool hi = MR == 8;
  __m256d s0l = _mm256_setzero_pd(), s0h = s0l, s1l = s0l, s1h = s0l;
  __m256d s2l = s0l, s2h = s0l, s3l = s0l, s3h = s0l;
  for (int j = 0; j < NR; ++j) pf(c + j * ldc + (MR == 8 ? 7 : 3));
  const auto step = [&](zmt_int p) {
    const __m256d al = _mm256_loadu_pd(a + p * MR);
    const __m256d ah = hi ? _mm256_loadu_pd(a + p * MR + 4) : al;
    const double* bp = b + p * NR;
    __m256d bb = _mm256_broadcast_sd(bp);
    s0l = _mm256_add_pd(s0l, _mm256_mul_pd(al, bb));
    if (hi) s0h = _mm256_add_pd(s0h, _mm256_mul_pd(ah, bb));
    if (NR > 1) {
      bb = _mm256_broadcast_sd(bp + 1);
      s1l = _mm256_add_pd(s1l, _mm256_mul_pd(al, bb));
      if (hi) s1h = _mm256_add_pd(s1h, _mm256_mul_pd(ah, bb));
    }
    if (NR > 2) {
      bb = _mm256_broadcast_sd(bp + 2);
      s2l = _mm256_add_pd(s2l, _mm256_mul_pd(al, bb));
      if (hi) s2h = _mm256_add_pd(s2h, _mm256_mul_pd(ah, bb));
      bb = _mm256_broadcast_sd(bp + 3);
      s3l = _mm256_add_pd(s3l, _mm256_mul_pd(al, bb));
      if (hi) s3h = _mm256_add_pd(s3h, _mm256_mul_pd(ah, bb));
    }
  };
  for (zmt_int p = 0; p < k; ++p) {
    if ((p & 3) == 0) pf(b + p * NR + 56), pf(b + p * NR + 64);
    step(p);
  }
  put4<B0>(c, s0l);
  if (hi) put4<B0>(c + 4, s0h);
  if (NR > 1) {
    put4<B0>(c + ldc, s1l);
    if (hi) put4<B0>(c + ldc + 4, s1h);
  }
  if (NR > 2) {
    put4<B0>(c + 2 * ldc, s2l);
    if (hi) put4<B0>(c + 2 * ldc + 4, s2h);
    put4<B0>(c + 3 * ldc, s3l);
    if (hi) put4<B0>(c + 3 * ldc + 4, s3h);
  }
}

// The full 8 x 4 tile, written out so the eight sums stay in registers.
// The C columns of the tile that follows (next_c) are fetched a whole tile
// ahead as well, so that C far out in memory arrives before the write-back.
template <bool B0, bool PfC>
inline void tile_8x4(zmt_int k, const double* a, const double* b, double* c, zmt_int ldc,
                     const double* next_strip, const double* next_c) {
  __m256d c0l = _mm256_setzero_pd(), c0h = c0l, c1l = c0l, c1h = c0l;
  __m256d c2l = c0l, c2h = c0l, c3l = c0l, c3h = c0l;
  for (int j = 0; j < 4; ++j) pf(c + j * ldc + 7);
  for (int j = 0; j < 4; ++j) pf(next_c + j * ldc), pf(next_c + j * ldc + 7);
  if (PfC) pf(c + 15), pf(c + ldc + 15);
  pf2(next_strip + 10);
#define ZMT_AVX_8X4_STEP(p)                                                  \
  {                                                                         \
    const __m256d al = _mm256_loadu_pd(a + 8 * (p)), ah = _mm256_loadu_pd(a + 8 * (p) + 4); \
    __m256d bb = _mm256_broadcast_sd(b + 4 * (p));                          \
    c0l = _mm256_add_pd(c0l, _mm256_mul_pd(al, bb));                        \
    c0h = _mm256_add_pd(c0h, _mm256_mul_pd(ah, bb));                        \
    bb = _mm256_broadcast_sd(b + 4 * (p) + 1);                              \
    c1l = _mm256_add_pd(c1l, _mm256_mul_pd(al, bb));                        \
    c1h = _mm256_add_pd(c1h, _mm256_mul_pd(ah, bb));                        \
    bb = _mm256_broadcast_sd(b + 4 * (p) + 2);                              \
    c2l = _mm256_add_pd(c2l, _mm256_mul_pd(al, bb));                        \
    c2h = _mm256_add_pd(c2h, _mm256_mul_pd(ah, bb));                        \
    bb = _mm256_broadcast_sd(b + 4 * (p) + 3);                              \
    c3l = _mm256_add_pd(c3l, _mm256_mul_pd(al, bb));                        \
    c3h = _mm256_add_pd(c3h, _mm256_mul_pd(ah, bb));                        \
  }
  // Steps of four depth indices in assembly: the compiler would hoist the
  // sixteen broadcasts of a step and run out of registers.
  zmt_int steps = k / 4;
  const double* ap = a;
  const double* bp = b;
  if (steps > 0) {
#define ZMT_AVX_8X4_ASM(q)                                \
  "vmovupd " #q "*64(%[a]), %%ymm8\n\t"                    \
  "vmovupd " #q "*64+32(%[a]), %%ymm9\n\t"                 \
  "vbroadcastsd " #q "*32(%[b]), %%ymm10\n\t"              \
  "vmulpd %%ymm8, %%ymm10, %%ymm11\n\t"                     \
  "vmulpd %%ymm9, %%ymm10, %%ymm12\n\t"                     \
  "vaddpd %%ymm11, %[c0l], %[c0l]\n\t"                      \
  "vaddpd %%ymm12, %[c0h], %[c0h]\n\t"                      \
  "vbroadcastsd " #q "*32+8(%[b]), %%ymm10\n\t"            \
  "vmulpd %%ymm8, %%ymm10, %%ymm11\n\t"                     \
  "vmulpd %%ymm9, %%ymm10, %%ymm12\n\t"                     \
  "vaddpd %%ymm11, %[c1l], %[c1l]\n\t"                      \
  "vaddpd %%ymm12, %[c1h], %[c1h]\n\t"                      \
  "vbroadcastsd " #q "*32+16(%[b]), %%ymm10\n\t"           \
  "vmulpd %%ymm8, %%ymm10, %%ymm11\n\t"                     \
  "vmulpd %%ymm9, %%ymm10, %%ymm12\n\t"                     \
  "vaddpd %%ymm11, %[c2l], %[c2l]\n\t"                      \
  "vaddpd %%ymm12, %[c2h], %[c2h]\n\t"                      \
  "vbroadcastsd " #q "*32+24(%[b]), %%ymm10\n\t"           \
  "vmulpd %%ymm8, %%ymm10, %%ymm11\n\t"                     \
  "vmulpd %%ymm9, %%ymm10, %%ymm12\n\t"                     \
  "vaddpd %%ymm11, %[c3l], %[c3l]\n\t"                      \
  "vaddpd %%ymm12, %[c3h], %[c3h]\n\t"
    __asm__ volatile(
        "1:\n\t"
        "prefetcht0 448(%[b])\n\t"
        "prefetcht0 512(%[b])\n\t"
        "prefetcht0 768(%[a])\n\t"
        "prefetcht0 832(%[a])\n\t"
        "prefetcht0 896(%[a])\n\t"
        "prefetcht0 960(%[a])\n\t"
        ZMT_AVX_8X4_ASM(0) ZMT_AVX_8X4_ASM(1) ZMT_AVX_8X4_ASM(2) ZMT_AVX_8X4_ASM(3)
        "add $256, %[a]\n\t"
        "add $128, %[b]\n\t"
        "dec %[n]\n\t"
        "jnz 1b\n\t"
        : [a] "+r"(ap), [b] "+r"(bp), [n] "+r"(steps), [c0l] "+x"(c0l), [c0h] "+x"(c0h),
          [c1l] "+x"(c1l), [c1h] "+x"(c1h), [c2l] "+x"(c2l), [c2h] "+x"(c2h), [c3l] "+x"(c3l),
          [c3h] "+x"(c3h)
        :
        : "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "memory", "cc");
#undef ZMT_AVX_8X4_ASM
  }
  zmt_int p = k & ~zmt_int{3};
  pf2(next_strip + 18);
  for (; p < k; ++p) ZMT_AVX_8X4_STEP(p)
#undef ZMT_AVX_8X4_STEP
  if (PfC) pf(c + 2 * ldc + 15), pf(c + 3 * ldc + 15);
  pf2(next_strip + 26);
  pf2(next_strip + 34);
  put4<B0>(c, c0l);
  put4<B0>(c + 4, c0h);
  put4<B0>(c + ldc, c1l);
  put4<B0>(c + ldc + 4, c1h);
  put4<B0>(c + 2 * ldc, c2l);
  put4<B0>(c + 2 * ldc + 4, c2h);
  put4<B0>(c + 3 * ldc, c3l);
  put4<B0>(c + 3 * ldc + 4, c3h);
}

// Two-row tiles of 4 or 2 columns: 128-bit sums, B duplicated.
template <int NR, bool B0>
inline void tile_2(zmt_int k, const double* a, const double* b, double* c, zmt_int ldc) {
  __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
  for (zmt_int p = 0; p < k; ++p) {
    if ((p & 3) == 0) pf(b + p * NR + 56);
    const __m128d av = _mm_loadu_pd(a + 2 * p);
    const double* bp = b + p * NR;
    s0 = _mm_add_pd(s0, _mm_mul_pd(av, _mm_loaddup_pd(bp)));
    s1 = _mm_add_pd(s1, _mm_mul_pd(av, _mm_loaddup_pd(bp + 1)));
    if (NR > 2) {
      s2 = _mm_add_pd(s2, _mm_mul_pd(av, _mm_loaddup_pd(bp + 2)));
      s3 = _mm_add_pd(s3, _mm_mul_pd(av, _mm_loaddup_pd(bp + 3)));
    }
  }
  put2<B0>(c, s0);
  put2<B0>(c + ldc, s1);
  if (NR > 2) {
    put2<B0>(c + 2 * ldc, s2);
    put2<B0>(c + 3 * ldc, s3);
  }
}

// One-row tiles of 4 or 2 columns: the columns side by side, A broadcast.
template <int NR, bool B0>
inline void tile_1(zmt_int k, const double* a, const double* b, double* c, zmt_int ldc) {
  if constexpr (NR == 4) {
    __m256d acc = _mm256_setzero_pd();
    for (zmt_int p = 0; p < k; ++p) {
      if ((p & 3) == 0) pf(b + p * 4 + 56), pf(b + p * 4 + 64);
      acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_broadcast_sd(a + p), _mm256_loadu_pd(b + 4 * p)));
    }
    alignas(32) double s[4];
    _mm256_store_pd(s, acc);
    for (int j = 0; j < 4; ++j) put1<B0>(c + j * ldc, s[j]);
  } else {
    __m128d acc = _mm_setzero_pd();
    for (zmt_int p = 0; p < k; ++p) {
      if ((p & 3) == 0) pf(b + p * 2 + 56);
      acc = _mm_add_pd(acc, _mm_mul_pd(_mm_loaddup_pd(a + p), _mm_loadu_pd(b + 2 * p)));
    }
    put1<B0>(c, _mm_cvtsd_f64(acc));
    put1<B0>(c + ldc, _mm_cvtsd_f64(_mm_unpackhi_pd(acc, acc)));
  }
}

// One-column tiles of 4, 2 and 1 rows: even and odd depth indices of the
// first 4*floor(k/4) apart, then their sum, then the rest one by one.
template <class V, class Ops>
inline V split_sum(zmt_int k, Ops ops) {
  V even = ops.zero(), odd = ops.zero();
  const zmt_int k4 = k & ~zmt_int{3};
  for (zmt_int p = 0; p < k4; p += 2) {
    if ((p & 3) == 0) ops.prefetch(p);
    even = ops.add(even, ops.prod(p));
    odd = ops.add(odd, ops.prod(p + 1));
  }
  V s = ops.add(even, odd);
  for (zmt_int p = k4; p < k; ++p) s = ops.add(s, ops.prod(p));
  return s;
}

template <int MR, bool B0>
inline void tile_col(zmt_int k, const double* a, const double* b, double* c) {
  if constexpr (MR == 4) {
    struct {
      const double *a, *b;
      __m256d zero() const { return _mm256_setzero_pd(); }
      __m256d add(__m256d x, __m256d y) const { return _mm256_add_pd(x, y); }
      __m256d prod(zmt_int p) const { return _mm256_mul_pd(_mm256_loadu_pd(a + 4 * p), _mm256_broadcast_sd(b + p)); }
      void prefetch(zmt_int p) const { pf(b + p + 56), pf(b + p + 64); }
    } ops{a, b};
    put4<B0>(c, split_sum<__m256d>(k, ops));
  } else if constexpr (MR == 2) {
    struct {
      const double *a, *b;
      __m128d zero() const { return _mm_setzero_pd(); }
      __m128d add(__m128d x, __m128d y) const { return _mm_add_pd(x, y); }
      __m128d prod(zmt_int p) const { return _mm_mul_pd(_mm_loadu_pd(a + 2 * p), _mm_loaddup_pd(b + p)); }
      void prefetch(zmt_int p) const { pf(b + p + 56); }
    } ops{a, b};
    put2<B0>(c, split_sum<__m128d>(k, ops));
  } else {
    struct {
      const double *a, *b;
      double zero() const { return 0.0; }
      double add(double x, double y) const { return x + y; }
      double prod(zmt_int p) const { return a[p] * b[p]; }
      void prefetch(zmt_int p) const { pf(b + p + 56); }
    } ops{a, b};
    put1<B0>(c, split_sum<double>(k, ops));
  }
}

template <int MR, int NR, bool B0, bool PfC>
inline void tile(zmt_int k, const double* a, const double* b, double* c, zmt_int ldc) {
  if constexpr (NR == 1 && MR != 8)
    tile_col<MR, B0>(k, a, b, c);
  else if constexpr (MR >= 4)
    tile_vec<MR, NR, B0, PfC>(k, a, b, c, ldc);
  else if constexpr (MR == 2)
    tile_2<NR, B0>(k, a, b, c, ldc);
  else
    tile_1<NR, B0>(k, a, b, c, ldc);
}

// Row strips follow the packed A block (8, then 4, 2, 1 rows); within a
// strip the column strips follow the packed B block (4, then 2, 1).
template <bool B0, bool PfC>
void packed(const zmt_int* pm, const zmt_int* pn, const zmt_int* pk, const double* a,
            const double* b, double* c, zmt_int ldc) {
  const zmt_int m = *pm, n = *pn, k = *pk;
  const auto strip = [&](auto mr) {
    constexpr int MR = decltype(mr)::value;
    const double* bp = b;
    double* cp = c;
    zmt_int tiles = 0;
    for (zmt_int j = 0; j + 4 <= n; j += 4, bp += 4 * k, cp += 4 * ldc, ++tiles) {
      if constexpr (MR == 8)
        tile_8x4<B0, PfC>(k, a, bp, cp, ldc, a + 8 * k + 32 * tiles,
                          j + 8 <= n ? cp + 4 * ldc : c + 8);
      else
        tile<MR, 4, B0, PfC>(k, a, bp, cp, ldc);
    }
    if (n & 2) {
      tile<MR, 2, B0, PfC>(k, a, bp, cp, ldc);
      bp += 2 * k;
      cp += 2 * ldc;
    }
    if (n & 1) tile<MR, 1, B0, PfC>(k, a, bp, cp, ldc);
    a += MR * k;
    c += MR;
  };
  for (zmt_int i = 0; i + 8 <= m; i += 8) strip(ic<8>{});
  if (m & 4) strip(ic<4>{});
  if (m & 2) strip(ic<2>{});
  if (m & 1) strip(ic<1>{});
}

}  // namespace
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS;

extern "C" {

void zmt_blas_avx_dgemm_kernel_0(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                 const double*, const double* a, const double* b, double* c,
                                 zmt_int ldc) {
  packed<false, false>(m, n, k, a, b, c, ldc);
}
void zmt_blas_avx_dgemm_kernel_0_b0(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                    const double*, const double* a, const double* b, double* c,
                                    zmt_int ldc) {
  packed<true, false>(m, n, k, a, b, c, ldc);
}
void zmt_blas_avx_dgemm_kernel_1_0(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                   const double*, const double* a, const double* b, double* c,
                                   zmt_int ldc) {
  packed<false, true>(m, n, k, a, b, c, ldc);
}
void zmt_blas_avx_dgemm_kernel_1_0_b0(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                      const double*, const double* a, const double* b, double* c,
                                      zmt_int ldc) {
  packed<true, true>(m, n, k, a, b, c, ldc);
}

// Picks the kernel by depth (64 and more: no C prefetches) and beta (0:
// overwrite); nothing else of beta, and none of the other arguments, is used.
void zmt_blas_avx_dgemm_ker0(const char*, const char*, const zmt_int* m, const zmt_int* n,
                             const zmt_int* k, const double* alpha, const double* a,
                             const zmt_int*, const double* b, const zmt_int*, const double* beta,
                             double* c, const zmt_int* ldc, double*, std::int32_t) {
  const bool zero = *beta == 0.0;
  if (*k >= 64)
    (zero ? zmt_blas_avx_dgemm_kernel_0_b0 : zmt_blas_avx_dgemm_kernel_0)(m, n, k, alpha, a, b, c, *ldc);
  else
    (zero ? zmt_blas_avx_dgemm_kernel_1_0_b0 : zmt_blas_avx_dgemm_kernel_1_0)(m, n, k, alpha, a, b, c, *ldc);
}

}  // extern "C"

#endif  // ZMT_BITS == 64
