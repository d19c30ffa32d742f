// SSE2 inner kernels of the baseline GEMM: C block += packed A * packed B.
//
// Register tile: two rows by w columns (w = 12, 8 or 4), one two-wide
// accumulator per column. Each column panel of packed B is first expanded
// into the scratch area with every value duplicated into a 16-byte pair, so
// the depth loop needs no shuffle: per depth step and column one aligned load
// of the pair, one multiply by the A pair of that step and one add.
//
// Every element of C is summed from +0 in ascending depth order, each
// multiply and add rounded separately, and the sum is added to C once; the
// write-back form (aligned or two 8-byte halves) never changes the values.
// 64-bit programs; the 32-bit ones have their own kernels:
// gemm32_inner.cpp.
#if ZMT_BITS == 64

#include <emmintrin.h>

#include "blas/kernel/def/def_internal.h"

namespace ZMT_KSET_NS {
namespace {

// Duplicates every value of a w-wide packed B panel of depth kp into pairs.
template <int W>
inline void expand_panel(const double* pb, __m128d* work, gemm_int kp) {
  const gemm_int count = W * kp;
  for (gemm_int e = 0; e < count; e += 8) {
    _mm_prefetch(reinterpret_cast<const char*>(pb + e) + 128, _MM_HINT_NTA);
#pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) work[e + u] = _mm_load1_pd(pb + e + u);
  }
}

#if ZMT_BITS == 64
// Depth loop of one tile in hand-scheduled SSE2: per depth step the A pair
// is loaded once into xmm15, and for each column in ascending order the
// expanded B pair is loaded into xmm14, multiplied by the A pair and added to
// that column's accumulator xmm<j>. Groups of four steps; the loop leaves
// after `groups` groups. Keeping the A pair in one register leaves room for
// twelve accumulators without spilling.
#define ZMT_DEF_STEP_ASM(COLS, W)                                     \
  "1:\n\t"                                                           \
  "prefetcht0 128(%[a])\n\t"                                         \
  ".irp tt,0,1,2,3\n\t"                                              \
  "movapd 16*\\tt(%[a]), %%xmm15\n\t"                                \
  ".irp jj," COLS "\n\t"                                             \
  "movapd 16*(" W "*\\tt+\\jj)(%[b]), %%xmm14\n\t"                 \
  "mulpd %%xmm15, %%xmm14\n\t"                                       \
  "addpd %%xmm14, %%xmm\\jj\n\t"                                     \
  ".endr\n\t"                                                        \
  ".endr\n\t"                                                        \
  "add $64, %[a]\n\t"                                                \
  "add $64*" W ", %[b]\n\t"                                         \
  "dec %[g]\n\t"                                                     \
  "jnz 1b\n\t"

template <int W>
inline void depth_loop(const double* pa, const __m128d* work, gemm_int groups, __m128d (&acc)[W]) {
  register __m128d r0 asm("xmm0") = acc[0];
  register __m128d r1 asm("xmm1") = acc[1];
  register __m128d r2 asm("xmm2") = acc[2];
  register __m128d r3 asm("xmm3") = acc[3];
  if constexpr (W == 4) {
    asm volatile(ZMT_DEF_STEP_ASM("0,1,2,3", "4")
                 : [a] "+r"(pa), [b] "+r"(work), [g] "+r"(groups), "+x"(r0), "+x"(r1), "+x"(r2),
                   "+x"(r3)
                 :
                 : "xmm14", "xmm15", "memory", "cc");
  } else {
    register __m128d r4 asm("xmm4") = acc[4];
    register __m128d r5 asm("xmm5") = acc[5];
    register __m128d r6 asm("xmm6") = acc[6];
    register __m128d r7 asm("xmm7") = acc[7];
    if constexpr (W == 8) {
      asm volatile(ZMT_DEF_STEP_ASM("0,1,2,3,4,5,6,7", "8")
                   : [a] "+r"(pa), [b] "+r"(work), [g] "+r"(groups), "+x"(r0), "+x"(r1),
                     "+x"(r2), "+x"(r3), "+x"(r4), "+x"(r5), "+x"(r6), "+x"(r7)
                     :
                     : "xmm14", "xmm15", "memory", "cc");
    } else {
      register __m128d r8 asm("xmm8") = acc[8];
      register __m128d r9 asm("xmm9") = acc[9];
      register __m128d r10 asm("xmm10") = acc[10];
      register __m128d r11 asm("xmm11") = acc[11];
      asm volatile(ZMT_DEF_STEP_ASM("0,1,2,3,4,5,6,7,8,9,10,11", "12")
                   : [a] "+r"(pa), [b] "+r"(work), [g] "+r"(groups), "+x"(r0), "+x"(r1),
                     "+x"(r2), "+x"(r3), "+x"(r4), "+x"(r5), "+x"(r6), "+x"(r7), "+x"(r8),
                     "+x"(r9), "+x"(r10), "+x"(r11)
                     :
                     : "xmm14", "xmm15", "memory", "cc");
      acc[8] = r8;
      acc[9] = r9;
      acc[10] = r10;
      acc[11] = r11;
    }
    acc[4] = r4;
    acc[5] = r5;
    acc[6] = r6;
    acc[7] = r7;
  }
  acc[0] = r0;
  acc[1] = r1;
  acc[2] = r2;
  acc[3] = r3;
}
#undef ZMT_DEF_STEP_ASM
#else
// The 32-bit build has eight vector registers: plain intrinsics, same order.
template <int W>
inline void depth_loop(const double* pa, const __m128d* work, gemm_int groups, __m128d (&acc)[W]) {
  for (gemm_int g = 0; g < groups; ++g) {
    const double* ag = pa + 8 * g;
    const __m128d* wg = work + 4 * W * g;
    _mm_prefetch(reinterpret_cast<const char*>(ag) + 128, _MM_HINT_T0);
    for (int t = 0; t < 4; ++t) {
      const __m128d av = _mm_load_pd(ag + 2 * t);
      for (int j = 0; j < W; ++j) acc[j] = _mm_add_pd(acc[j], _mm_mul_pd(wg[W * t + j], av));
    }
  }
}
#endif

// One two-row tile. The depth steps run in groups of four: with kFull all 32
// groups (128 steps), otherwise until the group that reaches kp.
template <int W, bool kFull>
inline void tile(const double* pa, const __m128d* work, gemm_int kp, double* c, gemm_int ldc) {
  __m128d acc[W];
  for (int j = 0; j < W; ++j) acc[j] = _mm_setzero_pd();
  for (int j = 0; j < W; ++j) _mm_prefetch(reinterpret_cast<const char*>(c + j * ldc), _MM_HINT_T0);

  const gemm_int groups = kFull ? 32 : kp / 4;
  if (groups > 0) depth_loop<W>(pa, work, groups, acc);

  const bool aligned =
      ((reinterpret_cast<std::uintptr_t>(c) | static_cast<std::uintptr_t>(8 * ldc)) & 15) == 0;
  if (aligned) {
    for (int j = 0; j < W; ++j) _mm_store_pd(c + j * ldc, _mm_add_pd(acc[j], _mm_load_pd(c + j * ldc)));
  } else {
    for (int j = 0; j < W; ++j) {
      double* cj = c + j * ldc;
      const __m128d old = _mm_loadh_pd(_mm_load_sd(cj), cj + 1);
      const __m128d sum = _mm_add_pd(acc[j], old);
      _mm_storel_pd(cj, sum);
      _mm_storeh_pd(cj + 1, sum);
    }
  }
}

template <int W, bool kFull>
inline void panel(gemm_int m, gemm_int kp, const double* pa, const double* pb, double* c,
                  gemm_int ldc, __m128d* work) {
  expand_panel<W>(pb, work, kp);
  for (gemm_int i = 0; i + 2 <= m; i += 2) {
    tile<W, kFull>(pa + 2 * kp * (i / 2), work, kp, c + i, ldc);
  }
}

template <bool kFull>
void inner(gemm_int m, gemm_int n, gemm_int kp, const double* pa, const double* pb, double* c,
           gemm_int ldc, void* scratch) {
  auto* work = static_cast<__m128d*>(scratch);
  gemm_int left = n;
  while (left >= 12) {
    panel<12, kFull>(m, kp, pa, pb, c, ldc, work);
    pb += 12 * kp;
    c += 12 * ldc;
    left -= 12;
  }
  if (left >= 8) {
    panel<8, kFull>(m, kp, pa, pb, c, ldc, work);
  } else if (left >= 4) {
    panel<4, kFull>(m, kp, pa, pb, c, ldc, work);
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

using ZMT_KSET_NS::gemm_int;

extern "C" void ZMT_BLAS_KSET(dgemm_inner)(const gemm_int* m, const gemm_int* n, const gemm_int* kp,
                                           const double* pa, const double* pb, const void*,
                                           double* c, const gemm_int* ldc, void* scratch,
                                           const void*) {
  ZMT_KSET_NS::inner<false>(*m, *n, *kp, pa, pb, c, *ldc, scratch);
}

extern "C" void ZMT_BLAS_KSET(dgemm_inner_general)(const gemm_int* m, const gemm_int* n,
                                                   const gemm_int* kp, const double* pa,
                                                   const double* pb, const void*, double* c,
                                                   const gemm_int* ldc, void* scratch,
                                                   const void*) {
  ZMT_KSET_NS::inner<true>(*m, *n, *kp, pa, pb, c, *ldc, scratch);
}

#endif  // ZMT_BITS == 64
