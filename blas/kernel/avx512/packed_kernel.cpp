// Packed GEMM micro-kernels of the avx512 set: C (+)= A*B on packed blocks
// (layout of pack_panels.cpp). One template over the register tile and the
// integer type: 24x8 with 64-bit integers in the 64-bit build (24
// accumulators, A of two k steps, k in groups of 4), 8x6 with 32-bit
// integers in the 32-bit build (6 accumulators, A of one step, groups of 8).
//
// Every element of C is the fused chain acc = +0, acc = fma(A(i,l), B(l,j),
// acc) for l = 0..k-1, then one addition into C (kernel_0) or a plain store
// (kernel_0_b0). Narrow row parts (16, 8, 4, 2, 1 rows) and column tiles
// (4, 2, 1 columns) are separate instantiations of the same tile code; the
// full 24x8 tile, where the time goes, is written in assembly (tile24x8).
// The loop pieces are shared with the triangular kernels (packed_tile.h),
// the walk over strips and blocks with the other sets (packed_gemm_walk.h).
#include <cstdint>
#include <type_traits>

#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/avx512/packed_kernel_tile8x6.h"
#include "blas/kernel/common/gemm/packed_tile.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/gemm/packed_gemm_walk.h"
#include "blas/level3/thread_info.h"

namespace ZMT_KSET_NS {
namespace {

#if ZMT_BITS == 64
// Write-back of one column (accumulators c0..c2), then on to the next one.
#define ZMT_K24_ADD_COL(c0, c1, c2)                                  \
  "vaddpd (%[c]), %%zmm" #c0 ", %%zmm" #c0 "\n\t"                    \
  "vaddpd 64(%[c]), %%zmm" #c1 ", %%zmm" #c1 "\n\t"                  \
  "vaddpd 128(%[c]), %%zmm" #c2 ", %%zmm" #c2 "\n\t"                 \
  "vmovupd %%zmm" #c0 ", (%[c])\n\t"                                 \
  "vmovupd %%zmm" #c1 ", 64(%[c])\n\t"                               \
  "vmovupd %%zmm" #c2 ", 128(%[c])\n\t"                              \
  "add %[ldc8], %[c]\n\t"
#define ZMT_K24_STORE_COL(c0, c1, c2)                                \
  "vmovupd %%zmm" #c0 ", (%[c])\n\t"                                 \
  "vmovupd %%zmm" #c1 ", 64(%[c])\n\t"                               \
  "vmovupd %%zmm" #c2 ", 128(%[c])\n\t"                              \
  "add %[ldc8], %[c]\n\t"
#define ZMT_K24_WRITE(COL)                                                        \
  COL(0, 1, 2) COL(3, 4, 5) COL(6, 7, 8) COL(9, 10, 11) COL(12, 13, 14)            \
  COL(15, 16, 17) COL(18, 19, 20) COL(21, 22, 23)

template <bool Beta0>
void tile24x8(std::int64_t k, const double* a, const double* b, double* c, std::int64_t ldc,
              std::uintptr_t& next) {
  // Groups of 4 steps: the C prefetch sits at the head of the last 32. A
  // shorter tile prefetches C from its first group: counted from the end,
  // its prefetch would shrink to nothing below 100 steps, and the LU's
  // updates of depth 96 would wait on every column of C.
  const std::int64_t q = k / 4;
  std::int64_t n1, n2, n3;
  if (q >= 32) {
    n3 = 24;
    n2 = 8;
    n1 = q - 32;
  } else {
    n1 = 0;
    n2 = q < 8 ? q : 8;
    n3 = q - n2;
  }
  // The last group runs in the tail.
  if (n3 > 0)
    n3 -= 1;
  else if (n2 > 0)
    n2 -= 1;
  const std::int64_t fl = k24_flags(k);
  std::int64_t ldc8 = ldc * 8;
  const double* cp = c;
  std::uintptr_t nx = next;
#define ZMT_K24_ASM(COL)                                                                 \
  asm volatile(ZMT_K24_MACROS ZMT_K24_ZERO ZMT_K24_HEAD ZMT_K24_MID ZMT_K24_TAIL            \
                   ZMT_K24_WRITE(COL) ZMT_K24_PURGE                                          \
               : [a] "+r"(a), [b] "+r"(b), [c] "+r"(c), [cp] "+r"(cp), [next] "+r"(nx),    \
                 [n1] "+r"(n1), [n2] "+r"(n2), [n3] "+r"(n3)                               \
               : [fl] "r"(fl), [ldc8] "r"(ldc8)                                           \
               : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",   \
                 "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "xmm16",    \
                 "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24",   \
                 "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31", "cc",      \
                 "memory")
  if constexpr (Beta0)
    ZMT_K24_ASM(ZMT_K24_STORE_COL);
  else
    ZMT_K24_ASM(ZMT_K24_ADD_COL);
#undef ZMT_K24_ASM
  next = nx + 128;
}
#endif

// One tile of H rows and W columns over the whole depth k. next is the
// following-A prefetch pointer of the row part, advanced here.
template <class Shape, int MR, int H, int W, bool Beta0, class Idx>
void run_tile(Idx k, const double* pa, const double* pb, double* c, Idx ldc,
          std::uintptr_t& next) {
#if ZMT_BITS == 64
  if constexpr (Shape::wide && H == 24 && W == 8) {
    tile24x8<Beta0>(k, pa, pb, c, ldc, next);
    return;
  }
#endif
  __m512d acc[W][slices<H>];
#pragma GCC unroll 8
  for (int j = 0; j < W; ++j)
#pragma GCC unroll 3
    for (int s = 0; s < slices<H>; ++s) acc[j][s] = _mm512_setzero_pd();
  k_steps<Shape, MR, H, W, true>(acc, k, pa, pb, c, ldc, next);
  write_back<H, W, Beta0>(acc, c, ldc);
  next += 128;
}

// The register tiles of one configuration, for the shared panel walk.
template <int MR, int NR>
struct gemm_tiles {
  template <int H, int W, bool Beta0, class Idx>
  [[gnu::always_inline]] static void tile(Idx k, const double* pa, const double* pb, double* c,
                                          Idx ldc, std::uintptr_t& next) {
    run_tile<tile_shape<MR, NR>, MR, H, W, Beta0>(k, pa, pb, c, ldc, next);
  }
};

template <int MR, int NR, bool Beta0, class Idx>
void packed_gemm(const Idx* pm, const Idx* pn, const Idx* pk, const double* a, const double* b,
                 double* c, Idx ldc) {
  packed_gemm_walk<gemm_tiles<MR, NR>, MR, NR, Beta0>(pm, pn, pk, a, b, c, ldc);
}

}  // namespace
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS;

#if ZMT_BITS == 32
#define ZMT_TILE 8, 6
#else
#define ZMT_TILE 24, 8
#endif

extern "C" {

void zmt_blas_avx512_dgemm_kernel_0(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                    const double* /*alpha*/, const double* a, const double* b,
                                    double* c, zmt_int ldc) {
  packed_gemm<ZMT_TILE, false>(m, n, k, a, b, c, ldc);
}

void zmt_blas_avx512_dgemm_kernel_0_b0(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                       const double* /*alpha*/, const double* a, const double* b,
                                       double* c, zmt_int ldc) {
  packed_gemm<ZMT_TILE, true>(m, n, k, a, b, c, ldc);
}

#if ZMT_BITS == 64
void zmt_blas_avx512_tile8x6_dgemm_kernel_0(const std::int32_t* m, const std::int32_t* n,
                                            const std::int32_t* k, const double* /*alpha*/,
                                            const double* a, const double* b, double* c,
                                            std::int32_t ldc) {
  packed_gemm<8, 6, false>(m, n, k, a, b, c, ldc);
}

void zmt_blas_avx512_tile8x6_dgemm_kernel_0_b0(const std::int32_t* m, const std::int32_t* n,
                                               const std::int32_t* k, const double* /*alpha*/,
                                               const double* a, const double* b, double* c,
                                               std::int32_t ldc) {
  packed_gemm<8, 6, true>(m, n, k, a, b, c, ldc);
}
#endif

}  // extern "C"
