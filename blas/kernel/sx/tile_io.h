// How the sx set's 4-row micro-kernels meet C and read the caller's B.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

namespace ZMT_KSET_NS {
namespace sx {

inline zmt_int round_up4(zmt_int k) { return (k + 3) & ~zmt_int{3}; }

// Rows of packed A (a multiple of 4) that one pass of a micro-kernel runs
// against every column group: a 4-row panel takes 32 bytes a step, and the
// pass's panels take at most kPassBytes, half the second-level cache of
// current cores (each pass refills the B work buffer of every group, so a
// longer pass saves fills: 256 KB passes ran about 2% slower).
inline zmt_int rows_per_pass(zmt_int kpad) {
  constexpr zmt_int kPassBytes = 512 * 1024;
  const zmt_int panels = kPassBytes / (32 * (kpad > 0 ? kpad : 1));
  return panels > 0 ? 4 * panels : 4;
}

// C at a 16-byte boundary with an even ldc: every column pair is aligned.
inline bool c_aligned(const double* c, zmt_int ldc) {
  return (reinterpret_cast<std::uintptr_t>(c) & 15) + ((ldc * 8) & 15) == 0;
}

// transb whose first character has all bits of 0x4E set ("N", "n") reads B
// as stored; any other character reads it transposed.
inline bool b_not_transposed(const char* transb) { return (*transb & 0x4E) == 0x4E; }

// Two rows of one column of C: C := v (Zero) or C := v + C, with one aligned
// 16-byte access (Aligned) or two 8-byte halves.
template <bool Aligned, bool Zero>
inline void meet_c(double* c, __m128d v) {
  if constexpr (Aligned) {
    if constexpr (!Zero) v = _mm_add_pd(v, _mm_load_pd(c));
    _mm_store_pd(c, v);
  } else {
    if constexpr (!Zero) v = _mm_add_pd(v, _mm_loadh_pd(_mm_load_sd(c), c + 1));
    _mm_storel_pd(c, v);
    _mm_storeh_pd(c + 1, v);
  }
}

// The k loop of both descriptors' 4x4 tiles, kpad a multiple of 4: per step
// the two A pairs (rows 0-1 and 2-3), then four pairs w0..w3 of the work
// panel (8 values a step): lo[j] += A01 * w_j and hi[j] += A23 * w_j, one
// product and one addition each. Pairs 0 and 1 are loaded once and met by
// A01 through a register copy and by A23 in place; pair 2 is loaded twice,
// a register for each product; pair 3 is met straight from memory by both A
// pairs, which are dead after it: 24 instructions, 8 loads and 2 register
// copies a step (current cores take two loads a cycle, while a third copy
// in place of the second load holds the loop near 90% of the multiply-add
// rate). The A pairs of each step are loaded one step early, after the
// previous step's first pair (two register sets taking turns), so the
// products never wait on them; the last step reads 32 bytes past the panel.
// Always inlined: called out of line, the accumulators went through the
// stack on every tile.
// The sums start from +0.0 (cleared inside, with the first A pairs loaded
// there too, so no accumulator or A pair passes through the stack between
// tiles).
[[gnu::always_inline]] inline void k_loop_4x4(const double* a, const double* w, zmt_int kpad,
                                              __m128d (&lo)[4], __m128d (&hi)[4]) {
  __m128d a01, a23, b01, b23, t, u;
  zmt_int iters = kpad / 4;
#define ZMT_SX_K44_COL(ow, l, h, x01, x23)                                             \
  "movapd " #ow "(%[w]), %[t]\n\tmovapd %[t], %[u]\n\t"                             \
  "mulpd %[" #x01 "], %[t]\n\taddpd %[t], %[" #l "]\n\t"                            \
  "mulpd %[" #x23 "], %[u]\n\taddpd %[u], %[" #h "]\n\t"
#define ZMT_SX_K44_COL_TWICE(ow, l, h, x01, x23)                                       \
  "movapd " #ow "(%[w]), %[t]\n\tmovapd " #ow "(%[w]), %[u]\n\t"                   \
  "mulpd %[" #x01 "], %[t]\n\taddpd %[t], %[" #l "]\n\t"                            \
  "mulpd %[" #x23 "], %[u]\n\taddpd %[u], %[" #h "]\n\t"
  // One step on the A pairs in x01/x23, loading the next step's (at byte
  // offset na of the panel) into y01/y23.
#define ZMT_SX_K44_STEP(na, na16, w0, w1, w2, w3, x01, x23, y01, y23)                 \
  ZMT_SX_K44_COL(w0, l0, h0, x01, x23)                                               \
  "movapd " #na "(%[a]), %[" #y01 "]\n\t"                                            \
  "movapd " #na16 "(%[a]), %[" #y23 "]\n\t"                                          \
  ZMT_SX_K44_COL(w1, l1, h1, x01, x23) ZMT_SX_K44_COL_TWICE(w2, l2, h2, x01, x23)     \
  "mulpd " #w3 "(%[w]), %[" #x01 "]\n\taddpd %[" #x01 "], %[l3]\n\t"                 \
  "mulpd " #w3 "(%[w]), %[" #x23 "]\n\taddpd %[" #x23 "], %[h3]\n\t"
  __asm__ volatile(
      "xorpd %[l0], %[l0]\n\txorpd %[l1], %[l1]\n\txorpd %[l2], %[l2]\n\t"
      "xorpd %[l3], %[l3]\n\txorpd %[h0], %[h0]\n\txorpd %[h1], %[h1]\n\t"
      "xorpd %[h2], %[h2]\n\txorpd %[h3], %[h3]\n\t"
      "movapd (%[a]), %[a01]\n\tmovapd 16(%[a]), %[a23]\n\t"
      ".p2align 5\n\t"
      "1:\n\t"
      "prefetcht0 1536(%[a])\n\t"
      "prefetcht0 1600(%[a])\n\t"
      ZMT_SX_K44_STEP(32, 48, 0, 16, 32, 48, a01, a23, b01, b23)
      ZMT_SX_K44_STEP(64, 80, 64, 80, 96, 112, b01, b23, a01, a23)
      ZMT_SX_K44_STEP(96, 112, 128, 144, 160, 176, a01, a23, b01, b23)
      ZMT_SX_K44_STEP(128, 144, 192, 208, 224, 240, b01, b23, a01, a23)
      "add $128, %[a]\n\t"
      "add $256, %[w]\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n\t"
      : [a] "+r"(a), [w] "+r"(w), [n] "+r"(iters), [l0] "=&x"(lo[0]), [l1] "=&x"(lo[1]),
        [l2] "=&x"(lo[2]), [l3] "=&x"(lo[3]), [h0] "=&x"(hi[0]), [h1] "=&x"(hi[1]),
        [h2] "=&x"(hi[2]), [h3] "=&x"(hi[3]), [a01] "=&x"(a01), [a23] "=&x"(a23),
        [b01] "=&x"(b01), [b23] "=&x"(b23), [t] "=&x"(t), [u] "=&x"(u)
      :
      : "memory", "cc");
#undef ZMT_SX_K44_STEP
#undef ZMT_SX_K44_COL_TWICE
#undef ZMT_SX_K44_COL
}

// B as stored, seen from column group j: the group's first element and the
// strides of its steps (rs) and columns (cs), by whether B is transposed.
struct stored_b {
  const double* p;
  zmt_int rs, cs;
};
inline stored_b stored_b_at(const double* b, zmt_int ld, zmt_int j, bool notrans) {
  return notrans ? stored_b{b + j * ld, 1, ld} : stored_b{b + j, ld, 1};
}

// Calls f with the group width w (1 to 4) as a compile-time constant.
template <class F>
inline void by_width(zmt_int w, F&& f) {
  switch (w) {
    case 4: f(std::integral_constant<int, 4>{}); break;
    case 3: f(std::integral_constant<int, 3>{}); break;
    case 2: f(std::integral_constant<int, 2>{}); break;
    default: f(std::integral_constant<int, 1>{}); break;
  }
}

}  // namespace sx
}  // namespace ZMT_KSET_NS
