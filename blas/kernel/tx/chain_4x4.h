// The tx set's 4x4 depth chain: eight accumulators (rows 0-1 and rows 2-3 of
// four columns of C). Each step loads the two A pairs (aligned), and for
// each column broadcasts its B value from memory with MOVDDUP, multiplies
// it by the rows-0-1 pair (through a register copy) and by the rows-2-3 pair
// (in place), the B value the first operand, and adds each product to its
// accumulator, the accumulator the first operand: 8 multiplies and 8 adds a
// step, every product and sum rounded by itself, steps in increasing order.
// A prefetch with the T2 hint runs 576 bytes ahead of A for every 64 bytes
// of A used. Only whole groups of four steps run here; nothing past the last
// group's A pairs or B values is loaded.
//
// One broadcast per column and step, not one per pair: a MOVDDUP from
// memory takes a shuffle slot beside its load on current cores, and with
// eight a step the chain ran at 58-65% of the SSE2 peak, with four at 75-80%
// (the sx tile, whose work panel holds every B value twice, needs none).
// Written in assembly so that nothing leaves the registers: thirteen vector
// registers, no stack.
#pragma once

#include <emmintrin.h>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

namespace ZMT_KSET_NS {
namespace tx {

// Where the chain reads B from.
enum class BFrom { packed, bn, bt };

// One step: A pairs at byte offset `ao` of the group, the four columns' B
// values at operands b0..b3, then `post` (the transposed B moves a row on).
#define ZMT_TX_COL_(bop, bj, lo, hi)                                                 \
  "movddup " bop ", %[" #bj "]\n\tmovapd %[" #bj "], %[t]\n\tmulpd %[x], %[t]\n\t"   \
  "addpd %[t], %[" #lo "]\n\tmulpd %[y], %[" #bj "]\n\taddpd %[" #bj "], %[" #hi "]\n\t"
#define ZMT_TX_STEP_(ao, b0, b1, b2, b3, post)                                          \
  "movapd " ao "(%[a]), %[x]\n\tmovapd " ao "+16(%[a]), %[y]\n\t"                     \
      ZMT_TX_COL_(b0, u, l0, h0) ZMT_TX_COL_(b1, v, l1, h1) ZMT_TX_COL_(b2, u, l2, h2)   \
          ZMT_TX_COL_(b3, v, l3, h3) post
#define ZMT_TX_STEP(...) ZMT_TX_STEP_(__VA_ARGS__)
// B operands of step s: packed panel (4 values a step), B in place (columns
// ld bytes apart, the fourth column's pointer in b3), B in place transposed
// (a step's four values adjacent, steps ld bytes apart).
#define ZMT_TX_B_PACKED(s) \
  #s "*32", #s "*32(%[b])", #s "*32+8(%[b])", #s "*32+16(%[b])", #s "*32+24(%[b])", ""
#define ZMT_TX_B_BN(s) \
  #s "*32", #s "*8(%[b])", #s "*8(%[b],%[ld],1)", #s "*8(%[b],%[ld],2)", #s "*8(%[b3])", ""
#define ZMT_TX_B_BT(s) \
  #s "*32", "(%[b])", "8(%[b])", "16(%[b])", "24(%[b])", "add %[ld], %[b]\n\t"
#define ZMT_TX_ZERO                                                                \
  "xorpd %[l0], %[l0]\n\txorpd %[l1], %[l1]\n\txorpd %[l2], %[l2]\n\t"               \
  "xorpd %[l3], %[l3]\n\txorpd %[h0], %[h0]\n\txorpd %[h1], %[h1]\n\t"               \
  "xorpd %[h2], %[h2]\n\txorpd %[h3], %[h3]\n\t"
#define ZMT_TX_GROUP(B)                                                                  \
  "prefetcht2 576(%[a])\n\t" ZMT_TX_STEP(B(0)) ZMT_TX_STEP(B(1)) "prefetcht2 640(%[a])\n\t" \
      ZMT_TX_STEP(B(2)) ZMT_TX_STEP(B(3))

// The sums of the first `groups` (at least 1) whole groups of four steps on
// a 4-row panel at a and B at b (for the in-place forms ld is the leading
// dimension in elements), from +0.0.
template <BFrom B>
[[gnu::always_inline]] inline void chain_4x4(const double* a, const double* b, zmt_int ld,
                                             zmt_int groups, __m128d (&lo)[4], __m128d (&hi)[4]) {
  __m128d x, y, t, u, v;
  const zmt_int ldbytes = ld * 8;
  const double* b3 = b + 3 * ld;
  if constexpr (B == BFrom::packed) {
    __asm__ volatile(
        ZMT_TX_ZERO ".p2align 5\n\t"
        "1:\n\t" ZMT_TX_GROUP(ZMT_TX_B_PACKED)
        "add $128, %[a]\n\t"
        "add $128, %[b]\n\t"
        "dec %[n]\n\t"
        "jnz 1b\n\t"
        : [a] "+r"(a), [b] "+r"(b), [n] "+r"(groups), [l0] "=&x"(lo[0]), [l1] "=&x"(lo[1]),
          [l2] "=&x"(lo[2]), [l3] "=&x"(lo[3]), [h0] "=&x"(hi[0]), [h1] "=&x"(hi[1]),
          [h2] "=&x"(hi[2]), [h3] "=&x"(hi[3]), [x] "=&x"(x), [y] "=&x"(y), [t] "=&x"(t), [u] "=&x"(u), [v] "=&x"(v)
        :
        : "memory", "cc");
  } else if constexpr (B == BFrom::bn) {
    __asm__ volatile(
        ZMT_TX_ZERO ".p2align 5\n\t"
        "1:\n\t" ZMT_TX_GROUP(ZMT_TX_B_BN)
        "add $128, %[a]\n\t"
        "add $32, %[b]\n\t"
        "add $32, %[b3]\n\t"
        "dec %[n]\n\t"
        "jnz 1b\n\t"
        : [a] "+r"(a), [b] "+r"(b), [b3] "+r"(b3), [n] "+r"(groups), [l0] "=&x"(lo[0]),
          [l1] "=&x"(lo[1]), [l2] "=&x"(lo[2]), [l3] "=&x"(lo[3]), [h0] "=&x"(hi[0]),
          [h1] "=&x"(hi[1]), [h2] "=&x"(hi[2]), [h3] "=&x"(hi[3]), [x] "=&x"(x), [y] "=&x"(y),
          [t] "=&x"(t), [u] "=&x"(u), [v] "=&x"(v)
        : [ld] "r"(ldbytes)
        : "memory", "cc");
  } else {
    __asm__ volatile(
        ZMT_TX_ZERO ".p2align 5\n\t"
        "1:\n\t" ZMT_TX_GROUP(ZMT_TX_B_BT)
        "add $128, %[a]\n\t"
        "dec %[n]\n\t"
        "jnz 1b\n\t"
        : [a] "+r"(a), [b] "+r"(b), [n] "+r"(groups), [l0] "=&x"(lo[0]), [l1] "=&x"(lo[1]),
          [l2] "=&x"(lo[2]), [l3] "=&x"(lo[3]), [h0] "=&x"(hi[0]), [h1] "=&x"(hi[1]),
          [h2] "=&x"(hi[2]), [h3] "=&x"(hi[3]), [x] "=&x"(x), [y] "=&x"(y), [t] "=&x"(t), [u] "=&x"(u), [v] "=&x"(v)
        : [ld] "r"(ldbytes)
        : "memory", "cc");
  }
  (void)b3;
}

#undef ZMT_TX_GROUP
#undef ZMT_TX_ZERO
#undef ZMT_TX_B_BT
#undef ZMT_TX_B_BN
#undef ZMT_TX_B_PACKED
#undef ZMT_TX_STEP
#undef ZMT_TX_STEP_
#undef ZMT_TX_COL_

}  // namespace tx
}  // namespace ZMT_KSET_NS
