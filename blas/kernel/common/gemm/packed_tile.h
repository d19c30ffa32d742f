// The register tiles of the AVX-512 sets' packed kernels: loop shapes,
// prefetches, A loads and fused steps, the write-back into C, and the k loop
// that runs acc(i, j) = fma(A(i, l), B(l, j), acc(i, j)) over a run of k steps
// of a packed A strip and a packed B strip. The avx512 set's packed GEMM
// kernel and the packed triangular kernels (packed_trxm.h) run their
// products through it; the avx512_hc set takes its A loads and tile shapes
// and brings its own update loop.
//
// Nothing is read outside the run: the A look-ahead of the last group and of
// the single steps stops at its last step; only prefetches reach further.
//
// Internal linkage in the set's namespace: every source that includes this
// gets its own copies.
#pragma once

#include <cstdint>
#include <type_traits>

#include "blas/kernel/common/gemm/packed_kernel_intrin.h"
#include "blas/kernel/common/kset.h"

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

[[gnu::always_inline]] inline void prefetch_t0(const void* p, long off) {
  _mm_prefetch(static_cast<const char*>(p) + off, _MM_HINT_T0);
}
[[gnu::always_inline]] inline void prefetch_line(std::uintptr_t p, int hint) {
  if (hint == 1)
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T1);
  else
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T2);
}
[[gnu::always_inline]] inline void prefetch_write(const double* p, int off) {
  // PREFETCHW by hand: the set's flags do not include the instruction group.
  asm volatile("prefetchw %0" ::"m"(*reinterpret_cast<const char*>(
      reinterpret_cast<std::uintptr_t>(p) + off)));
}

// One k step of A for an H-row part: 8-row slices, or 4/2/1 rows repeated
// across the vector.
template <int H>
[[gnu::always_inline]] inline void load_a(__m512d (&v)[slices<H>], const double* a) {
  if constexpr (H >= 8) {
#pragma GCC unroll 3
    for (int s = 0; s < slices<H>; ++s) v[s] = _mm512_loadu_pd(a + 8 * s);
  } else if constexpr (H == 4) {
    v[0] = _mm512_broadcast_f64x4(_mm256_loadu_pd(a));
  } else if constexpr (H == 2) {
#ifdef __AVX512DQ__
    v[0] = _mm512_broadcast_f64x2(_mm_loadu_pd(a));
#else
    v[0] = _mm512_castps_pd(_mm512_broadcast_f32x4(_mm_castpd_ps(_mm_loadu_pd(a))));
#endif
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
[[gnu::always_inline]] inline void fma_step(__m512d (&acc)[W][slices<H>], const __m512d (&va)[slices<H>],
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
[[gnu::always_inline]] inline void prefetch_group(const double* pa, const double* pb, std::uintptr_t next) {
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
[[gnu::always_inline]] inline void prefetch_c(const double* c) {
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
[[gnu::always_inline]] inline void write_back(const __m512d (&acc)[W][slices<H>], double* c, Idx ldc) {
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
  /* head of a group: B two groups ahead, 3 lines of the following A panel */  \
  ".macro zk_pref\n\t"                                                          \
  "prefetcht0 512(%[b])\n\t"                                                    \
  "prefetcht0 576(%[b])\n\t"                                                    \
  "prefetcht0 640(%[b])\n\t"                                                    \
  "prefetcht0 704(%[b])\n\t"                                                    \
  "prefetcht2 (%[next])\n\t"                                                    \
  "prefetcht2 64(%[next])\n\t"                                                  \
  "prefetcht2 128(%[next])\n\t"                                                 \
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
  "add $192, %[next]\n\t"                                                       \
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

// Flags of a k loop in one register, tested bit by bit: how many of the
// first two steps exist (A is loaded ahead), whether there is a group of 4
// and how many single steps (0-3) follow the groups.
inline std::int64_t k24_flags(std::int64_t k) {
  constexpr std::int64_t kf_rem1 = 1, kf_rem2 = 2, kf_rem3 = 4, kf_last = 8, kf_k1 = 16,
                         kf_k2 = 32;
  const std::int64_t rem = k % 4;
  return (rem >= 1 ? kf_rem1 : 0) | (rem >= 2 ? kf_rem2 : 0) | (rem >= 3 ? kf_rem3 : 0) |
         (k >= 4 ? kf_last : 0) | (k >= 1 ? kf_k1 : 0) | (k >= 2 ? kf_k2 : 0);
}

#define ZMT_K24_ZERO                                                             \
  ".irp r, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23\n\t"   \
  "vpxord %%zmm\\r, %%zmm\\r, %%zmm\\r\n\t"                                      \
  ".endr\n\t"

// Loads of the first two steps, then n1 plain groups.
#define ZMT_K24_HEAD                                                             \
  "test $16, %[fl]\n\t"                                                          \
  "jz 9f\n\t"                                                                    \
  "zk_loada 0, 24, 25, 26\n\t"                                                   \
  "test $32, %[fl]\n\t"                                                          \
  "jz 1f\n\t"                                                                    \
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
  "2:\n\t"

// GEMM only: n2 groups that prefetch one column of C each for writing, then
// n3 plain groups.
#define ZMT_K24_MID                                                              \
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
  "3:\n\t"                                                                       \
  "test %[n3], %[n3]\n\t"                                                        \
  "jz 4f\n\t"                                                                    \
  "30:\n\t"                                                                      \
  "zk_pref\n\t"                                                                  \
  "zk_group\n\t"                                                                 \
  "dec %[n3]\n\t"                                                                \
  "jnz 30b\n\t"                                                                  \
  "4:\n\t"

// The last group, whose A look-ahead reaches only into the single steps,
// then the single steps (at most 3).
#define ZMT_K24_TAIL                                                             \
  "test $8, %[fl]\n\t"                                                           \
  "jz 5f\n\t"                                                                    \
  "zk_pref\n\t"                                                                  \
  "zk_step 0, 24, 25, 26\n\t"                                                    \
  "zk_loada 384, 24, 25, 26\n\t"                                                 \
  "zk_step 64, 27, 28, 29\n\t"                                                   \
  "zk_loada 576, 27, 28, 29\n\t"                                                 \
  "zk_step 128, 24, 25, 26\n\t"                                                  \
  "test $1, %[fl]\n\t"                                                           \
  "jz 41f\n\t"                                                                   \
  "zk_loada 768, 24, 25, 26\n\t"                                                 \
  "41:\n\t"                                                                      \
  "zk_step 192, 27, 28, 29\n\t"                                                  \
  "test $2, %[fl]\n\t"                                                           \
  "jz 42f\n\t"                                                                   \
  "zk_loada 960, 27, 28, 29\n\t"                                                 \
  "42:\n\t"                                                                      \
  "add $768, %[a]\n\t"                                                           \
  "add $256, %[b]\n\t"                                                           \
  "add $192, %[next]\n\t"                                                        \
  "5:\n\t"                                                                       \
  "test $1, %[fl]\n\t"                                                           \
  "jz 9f\n\t"                                                                    \
  "zk_single 24, 25, 26\n\t"                                                     \
  "test $2, %[fl]\n\t"                                                           \
  "jz 9f\n\t"                                                                    \
  "zk_single 27, 28, 29\n\t"                                                     \
  "test $4, %[fl]\n\t"                                                           \
  "jz 9f\n\t"                                                                    \
  "zk_loada 0, 24, 25, 26\n\t"                                                   \
  "zk_single 24, 25, 26\n\t"                                                     \
  "9:\n\t"

// Accumulators of a 24x8 tile in the registers the assembly loop uses:
// column j, rows 8s..8s+7 in zmm(3j+s).
#define ZMT_K24_ACC_REGS(X)                                                        \
  X(0, 0, 0) X(1, 0, 1) X(2, 0, 2) X(3, 1, 0) X(4, 1, 1) X(5, 1, 2) X(6, 2, 0)      \
  X(7, 2, 1) X(8, 2, 2) X(9, 3, 0) X(10, 3, 1) X(11, 3, 2) X(12, 4, 0) X(13, 4, 1)  \
  X(14, 4, 2) X(15, 5, 0) X(16, 5, 1) X(17, 5, 2) X(18, 6, 0) X(19, 6, 1)           \
  X(20, 6, 2) X(21, 7, 0) X(22, 7, 1) X(23, 7, 2)

// count k steps of a 24-row strip (a) and an 8-column strip (b) into zeroed
// accumulators; next is the T2 prefetch walk. An asm statement takes at
// most 30 operands, an in-out one counting twice: the accumulators are
// outputs only, and the pointers and the group count come in through
// memory.
[[gnu::always_inline]] inline void k_steps_24x8(__m512d (&acc)[8][3], std::int64_t count,
                                                const double* a, const double* b,
                                                std::uintptr_t& next) {
#define ZMT_K24_PIN(r, j, s) register __m512d z##r asm("zmm" #r);
#define ZMT_K24_OPND(r, j, s) "=v"(z##r),
#define ZMT_K24_BACK(r, j, s) acc[j][s] = z##r;
  ZMT_K24_ACC_REGS(ZMT_K24_PIN)
  struct {
    const double *a, *b;
    std::uintptr_t next;
    std::int64_t n1;
  } const in = {a, b, next, count >= 4 ? count / 4 - 1 : 0};
  const std::int64_t fl = k24_flags(count);
  const double *pa, *pb;
  std::uintptr_t nx;
  std::int64_t n1;
  asm volatile(ZMT_K24_ZERO "mov (%[in]), %[a]\n\t"
               "mov 8(%[in]), %[b]\n\t"
               "mov 16(%[in]), %[next]\n\t"
               "mov 24(%[in]), %[n1]\n\t" ZMT_K24_MACROS ZMT_K24_HEAD ZMT_K24_TAIL ZMT_K24_PURGE
               : ZMT_K24_ACC_REGS(ZMT_K24_OPND)[a] "=&r"(pa), [b] "=&r"(pb), [next] "=&r"(nx),
                 [n1] "=&r"(n1)
               : [in] "r"(&in), [fl] "r"(fl)
               : "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31", "cc",
                 "memory");
  ZMT_K24_ACC_REGS(ZMT_K24_BACK)
#undef ZMT_K24_PIN
#undef ZMT_K24_OPND
#undef ZMT_K24_BACK
  next = nx;
}

// count k steps of a 24-row strip (a) and an 8-column strip (b) added into
// acc as it stands, then the tile stored over C: the tail of a TRMM tile
// whose product part comes after its diagonal block. The accumulators go
// into the assembly in zmm0-23 as inputs (24 operands; in-out ones would
// need 48 of the 30 an asm statement takes) and never pass through memory.
// The assembly changes those inputs, which is sound only because nothing
// reads a vector register after it: it stores the tile and is the last
// vector work of its caller, and the empty statement behind it tells the
// compiler the registers hold new values.
[[gnu::always_inline]] inline void k_steps_24x8_store(const __m512d (&acc)[8][3],
                                                      std::int64_t count, const double* a,
                                                      const double* b, double* c,
                                                      std::int64_t ldc, std::uintptr_t& next) {
#define ZMT_K24_PIN(r, j, s) register __m512d z##r asm("zmm" #r) = acc[j][s];
#define ZMT_K24_IN(r, j, s) , "v"(z##r)
#define ZMT_K24_NEW(r, j, s) "=v"(z##r),
  ZMT_K24_ACC_REGS(ZMT_K24_PIN)
  struct {
    const double *a, *b;
    std::uintptr_t next;
    std::int64_t n1;
    double* c;
    std::int64_t ldc8;
  } const in = {a, b, next, count >= 4 ? count / 4 - 1 : 0, c, ldc * 8};
  const std::int64_t fl = k24_flags(count);
  const double *pa, *pb;
  std::uintptr_t nx;
  std::int64_t n1;
  // After the k steps the pointer registers are free: C's column pointer
  // goes in a, the column stride in b.
#define ZMT_K24_STORE_COL_AB(c0, c1, c2)                                \
  "vmovupd %%zmm" #c0 ", (%[a])\n\t"                                  \
  "vmovupd %%zmm" #c1 ", 64(%[a])\n\t"                                \
  "vmovupd %%zmm" #c2 ", 128(%[a])\n\t"                               \
  "add %[b], %[a]\n\t"
  asm volatile("mov (%[in]), %[a]\n\t"
               "mov 8(%[in]), %[b]\n\t"
               "mov 16(%[in]), %[next]\n\t"
               "mov 24(%[in]), %[n1]\n\t" ZMT_K24_MACROS ZMT_K24_HEAD ZMT_K24_TAIL
               "mov 32(%[in]), %[a]\n\t"
               "mov 40(%[in]), %[b]\n\t"
               ZMT_K24_STORE_COL_AB(0, 1, 2) ZMT_K24_STORE_COL_AB(3, 4, 5)
               ZMT_K24_STORE_COL_AB(6, 7, 8) ZMT_K24_STORE_COL_AB(9, 10, 11)
               ZMT_K24_STORE_COL_AB(12, 13, 14) ZMT_K24_STORE_COL_AB(15, 16, 17)
               ZMT_K24_STORE_COL_AB(18, 19, 20) ZMT_K24_STORE_COL_AB(21, 22, 23) ZMT_K24_PURGE
               : [a] "=&r"(pa), [b] "=&r"(pb), [next] "=&r"(nx), [n1] "=&r"(n1)
               : [in] "r"(&in), [fl] "r"(fl) ZMT_K24_ACC_REGS(ZMT_K24_IN)
               : "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31", "cc",
                 "memory");
  [[maybe_unused]] int after;
  asm volatile("" : ZMT_K24_ACC_REGS(ZMT_K24_NEW) "=r"(after));
#undef ZMT_K24_STORE_COL_AB
#undef ZMT_K24_PIN
#undef ZMT_K24_IN
#undef ZMT_K24_NEW
  next = nx;
}
#endif

// count k steps of an H-row strip (pa) and a W-column strip (pb) added into
// acc, in ascending order. Always inlined: out of line, acc would live in
// memory (__m512d may alias the panels). PfC: the loop shape's C-prefetch groups, column
// by column from c (the GEMM's and the 8x6 tile's write prefetch).
template <class Shape, int MR, int H, int W, bool PfC, class Idx>
[[gnu::always_inline]] inline void k_steps(__m512d (&acc)[W][slices<H>], Idx count,
                                           const double* pa, const double* pb, const double* c,
                                           Idx ldc, std::uintptr_t& next) {
  constexpr int G = Shape::group, AD = Shape::a_steps, S = slices<H>;
  __m512d va[AD][S] = {};
#pragma GCC unroll 2
  for (int t = 0; t < AD; ++t)
    if (t < count) load_a<H>(va[t], pa + t * H);

  // The groups: steady ones (A look-ahead always inside the run), and the
  // last one, whose look-ahead stops at the run's last step.
  auto group = [&](auto pf_c, const double* ccol, Idx ahead) __attribute__((always_inline)) {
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

  const Idx q = count / G, rem = count - q * G;
  if (q > 0) {
    if constexpr (PfC) {
      if (Shape::wide && q < Shape::pattern(0, W) + Shape::pattern(1, W)) {
        // A short tile prefetches C from its first group, as the full tile
        // does.
        const Idx pf = q - 1 < W ? q - 1 : W;
        for (Idx g = 0; g < pf; ++g) group(pfc_t{}, c + g * ldc, 0);
        for (Idx g = q - 1 - pf; g > 0; --g) group(plain_t{}, nullptr, 0);
      } else {
        // Group counts of the pattern from the end; what is left runs plain
        // first.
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
      }
    } else {
      for (Idx g = q - 1; g > 0; --g) group(plain_t{}, nullptr, 0);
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
}

}  // namespace
}  // namespace ZMT_KSET_NS
