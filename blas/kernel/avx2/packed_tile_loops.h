// The unrolled iterations of the avx2 set's full GEMM tiles in assembly:
// g++ 12 rotates the accumulators of the intrinsics loop through spare
// registers and reloads A for every column (12x4 tile of the 64-bit
// build), or spills an accumulator (12x2 tile of the 32-bit build). Each
// iteration is four k steps after its prefetches (Build: the plan), every
// element one chain; the accumulators stay in the registers the compiler
// gives them, a and b move on by the iterations run.
//
// Internal linkage in the set's namespace.
#pragma once

#include <immintrin.h>

#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace packed {
namespace {

#if ZMT_BITS == 64
// 12x4 (64-bit mode only): twelve accumulators, the A step in ymm12-14, the
// broadcast B value in ymm15: all sixteen vector registers. An asm
// statement takes at most 30 operands (an in-out one counting twice), so
// the scratch registers are named and the prefetch distances written out.
// B's prefetch: the earlier program's tile uses the non-temporal hint.
#if ZMT_PREV_RELEASE
#define ZMT_AVX2_B_PREFETCH "prefetchnta"
#else
#define ZMT_AVX2_B_PREFETCH "prefetcht0"
#endif
template <class Build, class Idx>
[[gnu::always_inline]] inline void full_iterations(__m256d (&acc)[4][3], Idx count,
                                                   const double*& a, const double*& b) {
  static_assert(Build::a_ahead == 704 && Build::b_ahead == 640 && Build::b_ahead4 == 704,
                "the loop below prefetches A 704 and B 640 and 704 bytes ahead");
  if (count <= 0) return;
  asm volatile(
      // One column of a step: B value at byte offset ob of b.
      ".macro t12_col ob, c0, c1, c2\n\t"
      "vbroadcastsd \\ob(%[b]), %%ymm15\n\t"
      "vfmadd231pd %%ymm12, %%ymm15, \\c0\n\t"
      "vfmadd231pd %%ymm13, %%ymm15, \\c1\n\t"
      "vfmadd231pd %%ymm14, %%ymm15, \\c2\n\t"
      ".endm\n\t"
      ".macro t12_step oa, ob\n\t"
      "vmovupd \\oa(%[a]), %%ymm12\n\t"
      "vmovupd \\oa+32(%[a]), %%ymm13\n\t"
      "vmovupd \\oa+64(%[a]), %%ymm14\n\t"
      "t12_col \\ob, %[c00], %[c01], %[c02]\n\t"
      "t12_col \\ob+8, %[c10], %[c11], %[c12]\n\t"
      "t12_col \\ob+16, %[c20], %[c21], %[c22]\n\t"
      "t12_col \\ob+24, %[c30], %[c31], %[c32]\n\t"
      ".endm\n\t"
      "1:\n\t"
      "prefetcht0 704(%[a])\n\t"
      "prefetcht0 768(%[a])\n\t"
      "t12_step 0, 0\n\t"
      "prefetcht0 832(%[a])\n\t"
      "prefetcht0 896(%[a])\n\t"
      "t12_step 96, 32\n\t"
      "prefetcht0 960(%[a])\n\t"
      "prefetcht0 1024(%[a])\n\t"
      "t12_step 192, 64\n\t"
      ZMT_AVX2_B_PREFETCH " 640(%[b])\n\t"
      ZMT_AVX2_B_PREFETCH " 704(%[b])\n\t"
      "t12_step 288, 96\n\t"
      "add $384, %[a]\n\t"
      "add $128, %[b]\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n\t"
      ".purgem t12_col\n\t"
      ".purgem t12_step\n\t"
      : [c00] "+x"(acc[0][0]), [c01] "+x"(acc[0][1]), [c02] "+x"(acc[0][2]),
        [c10] "+x"(acc[1][0]), [c11] "+x"(acc[1][1]), [c12] "+x"(acc[1][2]),
        [c20] "+x"(acc[2][0]), [c21] "+x"(acc[2][1]), [c22] "+x"(acc[2][2]),
        [c30] "+x"(acc[3][0]), [c31] "+x"(acc[3][1]), [c32] "+x"(acc[3][2]), [a] "+r"(a),
        [b] "+r"(b), [n] "+r"(count)
      :
      : "xmm12", "xmm13", "xmm14", "xmm15", "cc", "memory");
}
#undef ZMT_AVX2_B_PREFETCH
#endif

// 12x2: six accumulators and the two broadcast B values in the eight
// vector registers; A straight from memory into the multiply-adds.
template <class Build, class Idx>
[[gnu::always_inline]] inline void full_iterations(__m256d (&acc)[2][3], Idx count,
                                                   const double*& a, const double*& b) {
  if (count <= 0) return;
  __m256d vb0, vb1;
  asm volatile(
      ".macro t12_step oa, ob\n\t"
      "vbroadcastsd \\ob(%[b]), %[vb0]\n\t"
      "vbroadcastsd \\ob+8(%[b]), %[vb1]\n\t"
      "vfmadd231pd \\oa(%[a]), %[vb0], %[c00]\n\t"
      "vfmadd231pd \\oa+32(%[a]), %[vb0], %[c01]\n\t"
      "vfmadd231pd \\oa+64(%[a]), %[vb0], %[c02]\n\t"
      "vfmadd231pd \\oa(%[a]), %[vb1], %[c10]\n\t"
      "vfmadd231pd \\oa+32(%[a]), %[vb1], %[c11]\n\t"
      "vfmadd231pd \\oa+64(%[a]), %[vb1], %[c12]\n\t"
      ".endm\n\t"
      "1:\n\t"
      "prefetcht0 %c[pb](%[b])\n\t"
      "t12_step 0, 0\n\t"
      "t12_step 96, 16\n\t"
      "t12_step 192, 32\n\t"
      "t12_step 288, 48\n\t"
      "add $384, %[a]\n\t"
      "add $64, %[b]\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n\t"
      ".purgem t12_step\n\t"
      : [c00] "+x"(acc[0][0]), [c01] "+x"(acc[0][1]), [c02] "+x"(acc[0][2]),
        [c10] "+x"(acc[1][0]), [c11] "+x"(acc[1][1]), [c12] "+x"(acc[1][2]), [vb0] "=&x"(vb0),
        [vb1] "=&x"(vb1), [a] "+r"(a), [b] "+r"(b), [n] "+r"(count)
      : [pb] "i"(Build::b_ahead)
      : "cc", "memory");
}

}  // namespace
}  // namespace packed
}  // namespace ZMT_KSET_NS
