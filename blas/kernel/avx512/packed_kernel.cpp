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
//
// Nothing is read past the packed blocks: the A look-ahead of the last group
// and of the single steps stops at step k-1; only prefetches reach further.
#include <cstdint>
#include <type_traits>

#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/avx512/packed_kernel_intrin.h"
#include "blas/kernel/avx512/packed_kernel_tile8x6.h"
#include "blas/kernel/kset.h"
#include "blas/thread_info.h"

namespace ZMT_KSET_NS {
namespace {

// Loop shape and prefetches of each tile.
template <int MR, int NR>
struct tile_shape;

// 24x8: groups of 4 steps, A of the next two steps in registers. The C block
// is prefetched for writing at the head of the last 32 groups, one column a
// group; B and the current or following A panel per the row part.
template <>
struct tile_shape<24, 8> {
  static constexpr int group = 4, a_steps = 2;
  static constexpr bool wide = true;
  // Group pattern counted from the end: plain groups, then C-prefetch groups.
  static constexpr int pattern_len = 2;
  static constexpr int pattern(int i, int w) { return i == 0 ? 32 - w : w; }
};

// 8x6 (eight vector registers): groups of 8 steps, one A step in registers.
// From the end: 8 plain groups, w groups prefetching C, 8 plain, w prefetching
// C again; every group prefetches one line of the following A panel.
template <>
struct tile_shape<8, 6> {
  static constexpr int group = 8, a_steps = 1;
  static constexpr bool wide = false;
  static constexpr int pattern_len = 4;
  static constexpr int pattern(int i, int w) { return i % 2 == 0 ? 8 : w; }
};

template <int H>
constexpr int slices = H >= 8 ? H / 8 : 1;

inline void prefetch_t0(const void* p, long off) {
  _mm_prefetch(static_cast<const char*>(p) + off, _MM_HINT_T0);
}
inline void prefetch_line(std::uintptr_t p, int hint) {
  if (hint == 1)
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T1);
  else
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T2);
}
inline void prefetch_write(const double* p, int off) {
  // PREFETCHW by hand: the set's flags do not include the instruction group.
  asm volatile("prefetchw %0" ::"m"(*reinterpret_cast<const char*>(
      reinterpret_cast<std::uintptr_t>(p) + off)));
}

// One k step of A for an H-row part: 8-row slices, or 4/2/1 rows repeated
// across the vector.
template <int H>
inline void load_a(__m512d (&v)[slices<H>], const double* a) {
  if constexpr (H >= 8) {
    for (int s = 0; s < slices<H>; ++s) v[s] = _mm512_loadu_pd(a + 8 * s);
  } else if constexpr (H == 4) {
    v[0] = _mm512_broadcast_f64x4(_mm256_loadu_pd(a));
  } else if constexpr (H == 2) {
    v[0] = _mm512_broadcast_f64x2(_mm_loadu_pd(a));
  } else {
    v[0] = _mm512_broadcastsd_pd(_mm_load_sd(a));
  }
}

template <int H, int W>
struct tile_regs {
  __m512d acc[W][slices<H>];
  __m512d a[2][slices<H>];
};

// One k step: column by column, each A slice times the broadcast B value.
template <int H, int W>
inline void fma_step(__m512d (&acc)[W][slices<H>], const __m512d (&va)[slices<H>],
                     const double* b) {
#pragma GCC unroll 8
  for (int j = 0; j < W; ++j) {
    const __m512d bj = _mm512_set1_pd(b[j]);
#pragma GCC unroll 3
    for (int s = 0; s < slices<H>; ++s) acc[j][s] = _mm512_fmadd_pd(va[s], bj, acc[j][s]);
  }
}

// Prefetches at the head of a group of steps; pa and pb are the group's first
// A and B elements, next the line of the following A panel.
template <class Shape, int MR, int H, int W>
inline void prefetch_group(const double* pa, const double* pb, std::uintptr_t next) {
  if constexpr (!Shape::wide) {
    prefetch_line(next, 1);
  } else {
    if constexpr (H == MR) {
      prefetch_line(next, 2);
    } else if constexpr (W == 8) {
#pragma GCC unroll 12
      for (int l = 0; l < 12; ++l) prefetch_t0(pa, 128 + 64 * l);
    } else if constexpr (W == 4) {
#pragma GCC unroll 4
      for (int l = 0; l < 4; ++l) {
        prefetch_t0(pa, 128 + 192 * l);
        prefetch_t0(pa, 192 + 192 * l);
      }
    } else {
#pragma GCC unroll 4
      for (int l = 0; l < 4; ++l) prefetch_t0(pa, 128 + 192 * l);
    }
    if constexpr (W > 1) {
      prefetch_t0(pb, 512);
      prefetch_t0(pb, 576);
      prefetch_t0(pb, 640);
      prefetch_t0(pb, 704);
    }
  }
}

// Column i of the tile's C block, ahead of the write-back.
template <class Shape>
inline void prefetch_c(const double* c) {
  if constexpr (Shape::wide) {
    prefetch_write(c, 56);
    prefetch_write(c, 120);
    prefetch_write(c, 184);
  } else {
    prefetch_t0(c, 56);
  }
}

// Write-back, column by column.
template <int H, int W, bool Beta0, class Idx>
inline void write_back(const __m512d (&acc)[W][slices<H>], double* c, Idx ldc) {
#pragma GCC unroll 8
  for (int j = 0; j < W; ++j) {
    double* cj = c + j * ldc;
    if constexpr (H >= 8) {
#pragma GCC unroll 3
      for (int s = 0; s < slices<H>; ++s) {
        __m512d v = acc[j][s];
        if constexpr (!Beta0) v = _mm512_add_pd(_mm512_loadu_pd(cj + 8 * s), v);
        _mm512_storeu_pd(cj + 8 * s, v);
      }
    } else if constexpr (H == 4) {
      __m256d v = _mm512_castpd512_pd256(acc[j][0]);
      if constexpr (!Beta0) v = _mm256_add_pd(_mm256_loadu_pd(cj), v);
      _mm256_storeu_pd(cj, v);
    } else if constexpr (H == 2) {
      __m128d v = _mm512_castpd512_pd128(acc[j][0]);
      if constexpr (!Beta0) v = _mm_add_pd(_mm_loadu_pd(cj), v);
      _mm_storeu_pd(cj, v);
    } else {
      __m128d v = _mm512_castpd512_pd128(acc[j][0]);
      if constexpr (!Beta0) v = _mm_add_sd(_mm_load_sd(cj), v);
      _mm_store_sd(cj, v);
    }
  }
}

#if ZMT_BITS == 64
// The full 24x8 tile in assembly: g++ 12 hoists the B broadcasts of the
// intrinsics version and spills. Registers: zmm0-23 the accumulators
// (column j, rows 8s..8s+7 in zmm(3j+s)), zmm24-26 A of the even steps,
// zmm27-29 A of the odd steps, zmm30/31 the alternating B broadcasts.
#define ZMT_K24_MACROS                                                          \
  ".macro zk_col bc, c0, c1, c2, a0, a1, a2\n\t"                                \
  "vfmadd231pd %%zmm\\a0, %%zmm\\bc, %%zmm\\c0\n\t"                             \
  "vfmadd231pd %%zmm\\a1, %%zmm\\bc, %%zmm\\c1\n\t"                             \
  "vfmadd231pd %%zmm\\a2, %%zmm\\bc, %%zmm\\c2\n\t"                             \
  ".endm\n\t"                                                                   \
  /* one k step: B values at byte offset off of b, A in a0..a2 */               \
  ".macro zk_step off, a0, a1, a2\n\t"                                          \
  "vbroadcastsd \\off(%[b]), %%zmm30\n\t"                                       \
  "vbroadcastsd \\off+8(%[b]), %%zmm31\n\t"                                     \
  "zk_col 30, 0, 1, 2, \\a0, \\a1, \\a2\n\t"                                    \
  "vbroadcastsd \\off+16(%[b]), %%zmm30\n\t"                                    \
  "zk_col 31, 3, 4, 5, \\a0, \\a1, \\a2\n\t"                                    \
  "vbroadcastsd \\off+24(%[b]), %%zmm31\n\t"                                    \
  "zk_col 30, 6, 7, 8, \\a0, \\a1, \\a2\n\t"                                    \
  "vbroadcastsd \\off+32(%[b]), %%zmm30\n\t"                                    \
  "zk_col 31, 9, 10, 11, \\a0, \\a1, \\a2\n\t"                                  \
  "vbroadcastsd \\off+40(%[b]), %%zmm31\n\t"                                    \
  "zk_col 30, 12, 13, 14, \\a0, \\a1, \\a2\n\t"                                 \
  "vbroadcastsd \\off+48(%[b]), %%zmm30\n\t"                                    \
  "zk_col 31, 15, 16, 17, \\a0, \\a1, \\a2\n\t"                                 \
  "vbroadcastsd \\off+56(%[b]), %%zmm31\n\t"                                    \
  "zk_col 30, 18, 19, 20, \\a0, \\a1, \\a2\n\t"                                 \
  "zk_col 31, 21, 22, 23, \\a0, \\a1, \\a2\n\t"                                 \
  ".endm\n\t"                                                                   \
  ".macro zk_loada off, a0, a1, a2\n\t"                                         \
  "vmovupd \\off(%[a]), %%zmm\\a0\n\t"                                          \
  "vmovupd \\off+64(%[a]), %%zmm\\a1\n\t"                                       \
  "vmovupd \\off+128(%[a]), %%zmm\\a2\n\t"                                      \
  ".endm\n\t"                                                                   \
  /* head of a group: B two groups ahead, a line of the following A panel */   \
  ".macro zk_pref\n\t"                                                          \
  "prefetcht0 512(%[b])\n\t"                                                    \
  "prefetcht0 576(%[b])\n\t"                                                    \
  "prefetcht0 640(%[b])\n\t"                                                    \
  "prefetcht0 704(%[b])\n\t"                                                    \
  "prefetcht2 (%[next])\n\t"                                                    \
  ".endm\n\t"                                                                   \
  /* four steps whose A look-ahead (steps +2, +3 of each) stays in the block */ \
  ".macro zk_group\n\t"                                                         \
  "zk_step 0, 24, 25, 26\n\t"                                                   \
  "zk_loada 384, 24, 25, 26\n\t"                                                \
  "zk_step 64, 27, 28, 29\n\t"                                                  \
  "zk_loada 576, 27, 28, 29\n\t"                                                \
  "zk_step 128, 24, 25, 26\n\t"                                                 \
  "zk_loada 768, 24, 25, 26\n\t"                                                \
  "zk_step 192, 27, 28, 29\n\t"                                                 \
  "zk_loada 960, 27, 28, 29\n\t"                                                \
  "add $768, %[a]\n\t"                                                          \
  "add $256, %[b]\n\t"                                                          \
  "add $64, %[next]\n\t"                                                        \
  ".endm\n\t"                                                                   \
  ".macro zk_single a0, a1, a2\n\t"                                             \
  "prefetcht0 128(%[a])\n\t"                                                    \
  "prefetcht0 192(%[a])\n\t"                                                    \
  "prefetcht0 256(%[a])\n\t"                                                    \
  "prefetcht0 512(%[b])\n\t"                                                    \
  "zk_step 0, \\a0, \\a1, \\a2\n\t"                                             \
  "add $192, %[a]\n\t"                                                          \
  "add $64, %[b]\n\t"                                                           \
  ".endm\n\t"

#define ZMT_K24_PURGE \
  ".purgem zk_col\n\t.purgem zk_step\n\t.purgem zk_loada\n\t.purgem zk_pref\n\t" \
  ".purgem zk_group\n\t.purgem zk_single\n\t"

#define ZMT_K24_BODY                                                             \
  ".irp r, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23\n\t"   \
  "vpxord %%zmm\\r, %%zmm\\r, %%zmm\\r\n\t"                                      \
  ".endr\n\t"                                                                    \
  "cmp $1, %[k2]\n\t"                                                            \
  "jl 9f\n\t"                                                                    \
  "zk_loada 0, 24, 25, 26\n\t"                                                   \
  "cmp $2, %[k2]\n\t"                                                            \
  "jl 1f\n\t"                                                                    \
  "zk_loada 192, 27, 28, 29\n\t"                                                 \
  "1:\n\t"                                                                       \
  /* phase 1: plain groups */                                                    \
  "test %[n1], %[n1]\n\t"                                                        \
  "jz 2f\n\t"                                                                    \
  "10:\n\t"                                                                      \
  "zk_pref\n\t"                                                                  \
  "zk_group\n\t"                                                                 \
  "dec %[n1]\n\t"                                                                \
  "jnz 10b\n\t"                                                                  \
  /* phase 2: one column of C prefetched for writing a group */                  \
  "2:\n\t"                                                                       \
  "test %[n2], %[n2]\n\t"                                                        \
  "jz 3f\n\t"                                                                    \
  "20:\n\t"                                                                      \
  "zk_pref\n\t"                                                                  \
  "prefetchw 56(%[cp])\n\t"                                                      \
  "prefetchw 120(%[cp])\n\t"                                                     \
  "prefetchw 184(%[cp])\n\t"                                                     \
  "add %[ldc8], %[cp]\n\t"                                                       \
  "zk_group\n\t"                                                                 \
  "dec %[n2]\n\t"                                                                \
  "jnz 20b\n\t"                                                                  \
  /* phase 3 but its last group */                                               \
  "3:\n\t"                                                                       \
  "test %[n3], %[n3]\n\t"                                                        \
  "jz 4f\n\t"                                                                    \
  "30:\n\t"                                                                      \
  "zk_pref\n\t"                                                                  \
  "zk_group\n\t"                                                                 \
  "dec %[n3]\n\t"                                                                \
  "jnz 30b\n\t"                                                                  \
  /* the last group: A look-ahead only into the rem single steps */              \
  "4:\n\t"                                                                       \
  "test %[last], %[last]\n\t"                                                    \
  "jz 5f\n\t"                                                                    \
  "zk_pref\n\t"                                                                  \
  "zk_step 0, 24, 25, 26\n\t"                                                    \
  "zk_loada 384, 24, 25, 26\n\t"                                                 \
  "zk_step 64, 27, 28, 29\n\t"                                                   \
  "zk_loada 576, 27, 28, 29\n\t"                                                 \
  "zk_step 128, 24, 25, 26\n\t"                                                  \
  "cmp $1, %[rem]\n\t"                                                           \
  "jl 41f\n\t"                                                                   \
  "zk_loada 768, 24, 25, 26\n\t"                                                 \
  "41:\n\t"                                                                      \
  "zk_step 192, 27, 28, 29\n\t"                                                  \
  "cmp $2, %[rem]\n\t"                                                           \
  "jl 42f\n\t"                                                                   \
  "zk_loada 960, 27, 28, 29\n\t"                                                 \
  "42:\n\t"                                                                      \
  "add $768, %[a]\n\t"                                                           \
  "add $256, %[b]\n\t"                                                           \
  "add $64, %[next]\n\t"                                                         \
  /* single steps (at most 3) */                                                 \
  "5:\n\t"                                                                       \
  "cmp $1, %[rem]\n\t"                                                           \
  "jl 9f\n\t"                                                                    \
  "zk_single 24, 25, 26\n\t"                                                     \
  "cmp $2, %[rem]\n\t"                                                           \
  "jl 9f\n\t"                                                                    \
  "zk_single 27, 28, 29\n\t"                                                     \
  "cmp $3, %[rem]\n\t"                                                           \
  "jl 9f\n\t"                                                                    \
  "zk_loada 0, 24, 25, 26\n\t"                                                   \
  "zk_single 24, 25, 26\n\t"                                                     \
  "9:\n\t"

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
  // Groups of 4 steps: the C prefetch sits at the head of the last 32.
  const std::int64_t q = k / 4, rem = k - 4 * q;
  std::int64_t n3 = q < 24 ? q : 24;
  std::int64_t n2 = q - n3 < 8 ? q - n3 : 8;
  std::int64_t n1 = q - n3 - n2;
  std::int64_t last = q > 0 ? 1 : 0;
  n3 -= last;
  std::int64_t k2 = k < 2 ? k : 2;
  std::int64_t ldc8 = ldc * 8;
  const double* cp = c;
  std::uintptr_t nx = next;
#define ZMT_K24_ASM(COL)                                                                 \
  asm volatile(ZMT_K24_MACROS ZMT_K24_BODY ZMT_K24_WRITE(COL) ZMT_K24_PURGE                \
               : [a] "+r"(a), [b] "+r"(b), [c] "+r"(c), [cp] "+r"(cp), [next] "+r"(nx),    \
                 [n1] "+r"(n1), [n2] "+r"(n2), [n3] "+r"(n3)                               \
               : [k2] "r"(k2), [last] "r"(last), [rem] "r"(rem), [ldc8] "r"(ldc8)          \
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
void tile(Idx k, const double* pa, const double* pb, double* c, Idx ldc,
          std::uintptr_t& next) {
  constexpr int G = Shape::group, AD = Shape::a_steps, S = slices<H>;
#if ZMT_BITS == 64
  if constexpr (Shape::wide && H == 24 && W == 8) {
    tile24x8<Beta0>(k, pa, pb, c, ldc, next);
    return;
  }
#endif
  __m512d acc[W][S];
#pragma GCC unroll 8
  for (int j = 0; j < W; ++j)
#pragma GCC unroll 3
    for (int s = 0; s < S; ++s) acc[j][s] = _mm512_setzero_pd();
  __m512d va[AD][S] = {};
#pragma GCC unroll 2
  for (int t = 0; t < AD; ++t)
    if (t < k) load_a<H>(va[t], pa + t * H);

  // The groups: steady ones (A look-ahead always inside the block), and the
  // last one, whose look-ahead stops at step k - 1.
  auto group = [&](auto pf_c, const double* ccol, Idx ahead) {
    constexpr bool last = decltype(pf_c)::value == 2;
    prefetch_group<Shape, MR, H, W>(pa, pb, next);
    if constexpr (decltype(pf_c)::value == 1) prefetch_c<Shape>(ccol);
#pragma GCC unroll 8
    for (int u = 0; u < G; ++u) {
      fma_step<H, W>(acc, va[u % AD], pb + u * W);
      if (!last || u + AD < G + ahead) load_a<H>(va[u % AD], pa + (u + AD) * H);
    }
    pa += G * H;
    pb += G * W;
    next += 64;
  };
  using plain_t = std::integral_constant<int, 0>;
  using pfc_t = std::integral_constant<int, 1>;
  using last_t = std::integral_constant<int, 2>;

  const Idx q = k / G, rem = k - q * G;
  if (q > 0) {
    // Group counts of the pattern from the end; what is left runs plain first.
    Idx len[Shape::pattern_len];
    Idx left = q;
    for (int i = 0; i < Shape::pattern_len; ++i) {
      const Idx want = Shape::pattern(i, W);
      len[i] = left < want ? left : want;
      left -= len[i];
    }
    len[0] -= 1;  // the last group runs separately
    for (; left > 0; --left) group(plain_t{}, nullptr, 0);
    for (int i = Shape::pattern_len - 1; i >= 0; --i) {
      if (i % 2 == 1)
        for (Idx g = 0; g < len[i]; ++g) group(pfc_t{}, c + g * ldc, 0);
      else
        for (Idx g = len[i]; g > 0; --g) group(plain_t{}, nullptr, 0);
    }
    group(last_t{}, nullptr, rem);
  }

  // Single steps.
#pragma GCC unroll 8
  for (int u = 0; u < G - 1; ++u) {
    if (u >= rem) break;
    if constexpr (Shape::wide) {
      prefetch_t0(pa, 128);
      prefetch_t0(pa, 192);
      prefetch_t0(pa, 256);
      prefetch_t0(pb, 512);
    }
    fma_step<H, W>(acc, va[u % AD], pb);
    if (u + AD < rem) load_a<H>(va[u % AD], pa + AD * H);
    pa += H;
    pb += W;
  }

  write_back<H, W, Beta0>(acc, c, ldc);
  next += 128;
}

// One row part of H rows against all of B.
template <class Shape, int MR, int NR, int H, bool Beta0, class Idx>
void row_part(Idx n, Idx k, const double* a, const double* b, double* c, Idx ldc) {
  std::uintptr_t next = reinterpret_cast<std::uintptr_t>(a + H * k);
  for (; n >= NR; n -= NR, b += NR * k, c += NR * ldc)
    tile<Shape, MR, H, NR, Beta0>(k, a, b, c, ldc, next);
  if constexpr (4 < NR)
    if (n & 4) {
      tile<Shape, MR, H, 4, Beta0>(k, a, b, c, ldc, next);
      b += 4 * k;
      c += 4 * ldc;
    }
  if (n & 2) {
    tile<Shape, MR, H, 2, Beta0>(k, a, b, c, ldc, next);
    b += 2 * k;
    c += 2 * ldc;
  }
  if (n & 1) tile<Shape, MR, H, 1, Beta0>(k, a, b, c, ldc, next);
}

// The row parts below MR: 16, 8, 4, 2, 1 rows for the bits of what is left.
template <class Shape, int MR, int NR, int H, bool Beta0, class Idx>
inline void row_rest(Idx m, Idx n, Idx k, const double* a, const double* b, double* c,
                     Idx ldc) {
  if constexpr (H >= 1) {
    if constexpr (H < MR) {
      if (m >= H) {
        row_part<Shape, MR, NR, H, Beta0>(n, k, a, b, c, ldc);
        a += H * k;
        c += H;
        m -= H;
      }
    }
    row_rest<Shape, MR, NR, H / 2, Beta0>(m, n, k, a, b, c, ldc);
  }
}

template <int MR, int NR, bool Beta0, class Idx>
void packed_gemm(const Idx* pm, const Idx* pn, const Idx* pk, const double* a, const double* b,
                 double* c, Idx ldc) {
  using Shape = tile_shape<MR, NR>;
  Idx m = *pm;
  const Idx n = *pn, k = *pk;
  if (m <= 0 || n <= 0) return;
  for (; m >= MR; m -= MR, a += MR * k, c += MR)
    row_part<Shape, MR, NR, MR, Beta0>(n, k, a, b, c, ldc);
  row_rest<Shape, MR, NR, 16, Beta0>(m, n, k, a, b, c, ldc);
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

void zmt_blas_avx512_dgemm_ker0(const double* alpha, const blas_matrix_desc* a,
                                const blas_matrix_desc* b, const double* beta,
                                const blas_matrix_desc* c, const std::int64_t* /*offset*/) {
  const zmt_int m = c->rows, n = c->columns, k = a->rows;
  if (*beta == 0.0)
    zmt_blas_avx512_dgemm_kernel_0_b0(&m, &n, &k, alpha, a->data, b->data, c->data, c->ld);
  else
    zmt_blas_avx512_dgemm_kernel_0(&m, &n, &k, alpha, a->data, b->data, c->data, c->ld);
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
