// The 12x4 tile of the avx2 set's packed GEMM kernel in assembly (64-bit
// build): g++ 12 rotates the accumulators of the intrinsics version through
// spare registers and loads A once per column, which costs a tenth of the
// speed. Same sums and prefetch plan as gemm_tile (packed_tile.h): one
// chain per element, k / 4 iterations of four steps split for the C
// prefetch Build::split iterations before their end, then the k mod 4
// single steps, then C.
//
// Registers: ymm0-11 the accumulators (column j, rows 4s..4s+3 in
// ymm(3j+s)), ymm12-14 the A values of a step, ymm15 the B value of a
// column broadcast.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "blas/kernel/kset.h"

#if ZMT_BITS == 64
namespace ZMT_KSET_NS {
namespace packed {
namespace {

// One column of a step (B value at byte offset ob), three fused steps.
#define ZMT_T12_MACROS                                                           \
  ".macro t12_col ob, c0, c1, c2\n\t"                                            \
  "vbroadcastsd \\ob(%[b]), %%ymm15\n\t"                                         \
  "vfmadd231pd %%ymm12, %%ymm15, %%ymm\\c0\n\t"                                  \
  "vfmadd231pd %%ymm13, %%ymm15, %%ymm\\c1\n\t"                                  \
  "vfmadd231pd %%ymm14, %%ymm15, %%ymm\\c2\n\t"                                  \
  ".endm\n\t"                                                                    \
  /* one k step: A at byte offset oa, B at ob */                                 \
  ".macro t12_step oa, ob\n\t"                                                   \
  "vmovupd \\oa(%[a]), %%ymm12\n\t"                                              \
  "vmovupd \\oa+32(%[a]), %%ymm13\n\t"                                           \
  "vmovupd \\oa+64(%[a]), %%ymm14\n\t"                                           \
  "t12_col \\ob, 0, 1, 2\n\t"                                                    \
  "t12_col \\ob+8, 3, 4, 5\n\t"                                                  \
  "t12_col \\ob+16, 6, 7, 8\n\t"                                                 \
  "t12_col \\ob+24, 9, 10, 11\n\t"                                               \
  ".endm\n\t"                                                                    \
  /* four steps; A one line per 64 bytes, B two lines, ahead */                  \
  ".macro t12_iter\n\t"                                                          \
  "prefetcht0 %c[pa](%[a])\n\t"                                                  \
  "prefetcht0 %c[pa]+64(%[a])\n\t"                                               \
  "t12_step 0, 0\n\t"                                                            \
  "prefetcht0 %c[pa]+128(%[a])\n\t"                                              \
  "prefetcht0 %c[pa]+192(%[a])\n\t"                                              \
  "t12_step 96, 32\n\t"                                                          \
  "prefetcht0 %c[pa]+256(%[a])\n\t"                                              \
  "prefetcht0 %c[pa]+320(%[a])\n\t"                                              \
  "t12_step 192, 64\n\t"                                                         \
  "prefetcht0 %c[pb](%[b])\n\t"                                                  \
  "prefetcht0 %c[pb4](%[b])\n\t"                                                 \
  "t12_step 288, 96\n\t"                                                         \
  "add $384, %[a]\n\t"                                                           \
  "add $128, %[b]\n\t"                                                           \
  ".endm\n\t"                                                                    \
  /* C column at cp: rows 0-11 plus the accumulators, then the next column */    \
  ".macro t12_add c0, c1, c2\n\t"                                                \
  "vmovupd (%[cp]), %%ymm12\n\t"                                                 \
  "vmovupd 32(%[cp]), %%ymm13\n\t"                                               \
  "vmovupd 64(%[cp]), %%ymm14\n\t"                                               \
  "vaddpd %%ymm\\c0, %%ymm12, %%ymm\\c0\n\t"                                     \
  "vaddpd %%ymm\\c1, %%ymm13, %%ymm\\c1\n\t"                                     \
  "vaddpd %%ymm\\c2, %%ymm14, %%ymm\\c2\n\t"                                     \
  "t12_store \\c0, \\c1, \\c2\n\t"                                               \
  ".endm\n\t"                                                                    \
  ".macro t12_store c0, c1, c2\n\t"                                              \
  "vmovupd %%ymm\\c0, (%[cp])\n\t"                                               \
  "vmovupd %%ymm\\c1, 32(%[cp])\n\t"                                             \
  "vmovupd %%ymm\\c2, 64(%[cp])\n\t"                                             \
  "add %[ldc8], %[cp]\n\t"                                                       \
  ".endm\n\t"

#define ZMT_T12_PURGE \
  ".purgem t12_col\n\t.purgem t12_step\n\t.purgem t12_iter\n\t.purgem t12_add\n\t.purgem t12_store\n\t"

// The tile from zeroing to the C update. n1 iterations, the split-point
// prefetches (C rows 3 and 11 of each column, two lines of the following
// strip), n2 iterations, r single steps.
#define ZMT_T12_BODY(COL)                                                        \
  ".irp r, 0,1,2,3,4,5,6,7,8,9,10,11\n\t"                                        \
  "vxorpd %%xmm\\r, %%xmm\\r, %%xmm\\r\n\t"                                      \
  ".endr\n\t"                                                                    \
  "test %[n1], %[n1]\n\t"                                                        \
  "jz 2f\n\t"                                                                    \
  "1:\n\t"                                                                       \
  "t12_iter\n\t"                                                                 \
  "dec %[n1]\n\t"                                                                \
  "jnz 1b\n\t"                                                                   \
  "2:\n\t"                                                                       \
  ".rept 4\n\t"                                                                  \
  "prefetcht0 24(%[cp])\n\t"                                                     \
  "prefetcht0 88(%[cp])\n\t"                                                     \
  "add %[ldc8], %[cp]\n\t"                                                       \
  ".endr\n\t"                                                                    \
  "prefetcht2 (%[next])\n\t"                                                     \
  "prefetcht2 64(%[next])\n\t"                                                   \
  "mov %[c], %[cp]\n\t"                                                          \
  "test %[n2], %[n2]\n\t"                                                        \
  "jz 4f\n\t"                                                                    \
  "3:\n\t"                                                                       \
  "t12_iter\n\t"                                                                 \
  "dec %[n2]\n\t"                                                                \
  "jnz 3b\n\t"                                                                   \
  "4:\n\t"                                                                       \
  "test %[r], %[r]\n\t"                                                          \
  "jz 6f\n\t"                                                                    \
  "5:\n\t"                                                                       \
  "t12_step 0, 0\n\t"                                                            \
  "add $96, %[a]\n\t"                                                            \
  "add $32, %[b]\n\t"                                                            \
  "dec %[r]\n\t"                                                                 \
  "jnz 5b\n\t"                                                                   \
  "6:\n\t"                                                                       \
  "prefetcht2 128(%[next])\n\t"                                                  \
  COL(0, 1, 2)                                                                   \
  "prefetcht2 192(%[next])\n\t"                                                  \
  COL(3, 4, 5)                                                                   \
  "prefetcht2 256(%[next])\n\t"                                                  \
  COL(6, 7, 8)                                                                   \
  COL(9, 10, 11)

#define ZMT_T12_ADD(c0, c1, c2) "t12_add " #c0 ", " #c1 ", " #c2 "\n\t"
#define ZMT_T12_STORE(c0, c1, c2) "t12_store " #c0 ", " #c1 ", " #c2 "\n\t"

template <class Build, bool Beta0>
void tile12x4(std::int64_t k, const double* a, const double* b, double* c, std::int64_t ldc,
              std::uintptr_t& next) {
  const std::int64_t ldc8 = ldc * 8;
  // C at the tile's start: row 3 of each column; one line of the following
  // strip.
  for (int j = 0; j < 4; ++j)
    _mm_prefetch(reinterpret_cast<const char*>(c + j * ldc) + 24, _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(next), _MM_HINT_T2);
  const std::int64_t iters = k / 4;
  std::int64_t n1 = iters > Build::split ? iters - Build::split : 0;
  std::int64_t n2 = iters - n1, r = k - 4 * iters;
  const double* cp = c;
  std::uintptr_t nx = next + 64;
#define ZMT_T12_ASM(COL)                                                                    \
  asm volatile(ZMT_T12_MACROS ZMT_T12_BODY(COL) ZMT_T12_PURGE                               \
               : [a] "+&r"(a), [b] "+&r"(b), [cp] "+&r"(cp), [n1] "+&r"(n1), [n2] "+&r"(n2), \
                 [r] "+&r"(r)                                                               \
               : [c] "r"(c), [ldc8] "r"(ldc8), [next] "r"(nx), [pa] "i"(Build::a_ahead),   \
                 [pb] "i"(Build::b_ahead), [pb4] "i"(Build::b_ahead4)                       \
               : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",   \
                 "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "cc",       \
                 "memory")
  if constexpr (Beta0)
    ZMT_T12_ASM(ZMT_T12_STORE);
  else
    ZMT_T12_ASM(ZMT_T12_ADD);
#undef ZMT_T12_ASM
  next = nx + 5 * 64;
}

#undef ZMT_T12_MACROS
#undef ZMT_T12_PURGE
#undef ZMT_T12_BODY
#undef ZMT_T12_ADD
#undef ZMT_T12_STORE

}  // namespace
}  // namespace packed
}  // namespace ZMT_KSET_NS
#endif
