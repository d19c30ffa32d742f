// The tx set's 4x4 depth chain: eight accumulators (rows 0-1 and rows 2-3 of
// four columns of C), each step one aligned load of each A pair and, for
// each pair, each column's B value broadcast from memory by MOVDDUP,
// multiplied by the pair (the B value the first operand) and added to its
// accumulator (the accumulator the first operand): 8 multiplies and 8 adds a
// step, every product and sum rounded by itself, steps in increasing order.
// A prefetch with the T2 hint runs 576 bytes ahead of A for every 64 bytes
// of A used. Only whole groups of four steps run here; nothing past the last
// group's A pairs or B values is loaded.
//
// Written in assembly: the compiler's version of the same loop held one
// value less in registers than it could and spilled an accumulator, or left
// the B broadcasts as separate moves. Eleven vector registers, no stack.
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
#define ZMT_TX_COL_(bop, x, acc) \
  "movddup " bop ", %[t]\n\tmulpd %[" #x "], %[t]\n\taddpd %[t], %[" #acc "]\n\t"
#define ZMT_TX_STEP_(ao, b0, b1, b2, b3, post)                                         \
  "movapd " ao "(%[a]), %[x]\n\t" ZMT_TX_COL_(b0, x, l0) ZMT_TX_COL_(b1, x, l1)       \
      ZMT_TX_COL_(b2, x, l2) ZMT_TX_COL_(b3, x, l3) "movapd " ao "+16(%[a]), %[y]\n\t" \
      ZMT_TX_COL_(b0, y, h0) ZMT_TX_COL_(b1, y, h1) ZMT_TX_COL_(b2, y, h2)             \
          ZMT_TX_COL_(b3, y, h3) post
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
#define ZMT_TX_GROUP(B)                                                                  \
  "prefetcht2 576(%[a])\n\t" ZMT_TX_STEP(B(0)) ZMT_TX_STEP(B(1)) "prefetcht2 640(%[a])\n\t" \
      ZMT_TX_STEP(B(2)) ZMT_TX_STEP(B(3))

// `groups` whole groups of four steps on a 4-row panel at a and B at b (for
// the in-place forms ld is the leading dimension in elements); the
// accumulators carry on from the values they hold.
template <BFrom B>
[[gnu::always_inline]] inline void chain_4x4(const double* a, const double* b, zmt_int ld,
                                             zmt_int groups, __m128d (&lo)[4], __m128d (&hi)[4]) {
  if (groups <= 0) return;
  __m128d x, y, t;
  const zmt_int ldbytes = ld * 8;
  const double* b3 = b + 3 * ld;
  if constexpr (B == BFrom::packed) {
    __asm__ volatile(
        ".p2align 5\n\t"
        "1:\n\t" ZMT_TX_GROUP(ZMT_TX_B_PACKED)
        "add $128, %[a]\n\t"
        "add $128, %[b]\n\t"
        "dec %[n]\n\t"
        "jnz 1b\n\t"
        : [a] "+r"(a), [b] "+r"(b), [n] "+r"(groups), [l0] "+x"(lo[0]), [l1] "+x"(lo[1]),
          [l2] "+x"(lo[2]), [l3] "+x"(lo[3]), [h0] "+x"(hi[0]), [h1] "+x"(hi[1]),
          [h2] "+x"(hi[2]), [h3] "+x"(hi[3]), [x] "=&x"(x), [y] "=&x"(y), [t] "=&x"(t)
        :
        : "memory", "cc");
  } else if constexpr (B == BFrom::bn) {
    __asm__ volatile(
        ".p2align 5\n\t"
        "1:\n\t" ZMT_TX_GROUP(ZMT_TX_B_BN)
        "add $128, %[a]\n\t"
        "add $32, %[b]\n\t"
        "add $32, %[b3]\n\t"
        "dec %[n]\n\t"
        "jnz 1b\n\t"
        : [a] "+r"(a), [b] "+r"(b), [b3] "+r"(b3), [n] "+r"(groups), [l0] "+x"(lo[0]),
          [l1] "+x"(lo[1]), [l2] "+x"(lo[2]), [l3] "+x"(lo[3]), [h0] "+x"(hi[0]),
          [h1] "+x"(hi[1]), [h2] "+x"(hi[2]), [h3] "+x"(hi[3]), [x] "=&x"(x), [y] "=&x"(y),
          [t] "=&x"(t)
        : [ld] "r"(ldbytes)
        : "memory", "cc");
  } else {
    __asm__ volatile(
        ".p2align 5\n\t"
        "1:\n\t" ZMT_TX_GROUP(ZMT_TX_B_BT)
        "add $128, %[a]\n\t"
        "dec %[n]\n\t"
        "jnz 1b\n\t"
        : [a] "+r"(a), [b] "+r"(b), [n] "+r"(groups), [l0] "+x"(lo[0]), [l1] "+x"(lo[1]),
          [l2] "+x"(lo[2]), [l3] "+x"(lo[3]), [h0] "+x"(hi[0]), [h1] "+x"(hi[1]),
          [h2] "+x"(hi[2]), [h3] "+x"(hi[3]), [x] "=&x"(x), [y] "=&x"(y), [t] "=&x"(t)
        : [ld] "r"(ldbytes)
        : "memory", "cc");
  }
  (void)b3;
}

#undef ZMT_TX_GROUP
#undef ZMT_TX_B_BT
#undef ZMT_TX_B_BN
#undef ZMT_TX_B_PACKED
#undef ZMT_TX_STEP
#undef ZMT_TX_STEP_
#undef ZMT_TX_COL_

}  // namespace tx
}  // namespace ZMT_KSET_NS
