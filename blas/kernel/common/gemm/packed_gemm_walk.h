// The walk of a packed GEMM micro-kernel over its two panels, shared by the
// sets with packed kernels. The A panel holds strips of MR rows while at
// least MR rows remain, then one strip for each set bit of the rest, largest
// first; the B panel holds blocks of NR columns, then one block for each set
// bit of n mod NR (a block never as wide as NR). Every strip runs against
// the whole B panel, block by block, in panel order.
//
// The set supplies the register tiles: Tiles::template tile<H, W, Beta0>(k,
// a, b, c, ldc, next) runs one H x W tile over the depth k from the strip at
// a and the block at b into the C block at c. next is the strip's prefetch
// walk over the following strip: the tiles advance it as they like; after
// each full-width tile it starts over once it has covered that strip (going
// on would pull the strip after into the cache too and push B out).
//
// A set may also give Tiles::strip_start(b), run at the start of every
// strip (before its first tile) with the start of the B panel.
//
// Internal linkage in the including set's namespace: each set compiles its
// own copy with its own flags.
#pragma once

#include <cstdint>

#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace {

// The largest power of two below x (x >= 2).
constexpr int packed_walk_below(int x) {
  int p = 1;
  while (2 * p < x) p *= 2;
  return p;
}

// The narrow blocks of one strip: W columns if that bit of n is set, then
// the halves.
template <class Tiles, int H, int W, bool Beta0, class Idx>
[[gnu::always_inline]] inline void packed_walk_narrow(Idx n, Idx k, const double* a, const double* b,
                                                      double* c, Idx ldc, std::uintptr_t& next) {
  if constexpr (W >= 1) {
    if (n & W) {
      Tiles::template tile<H, W, Beta0>(k, a, b, c, ldc, next);
      b += W * k;
      c += W * ldc;
    }
    packed_walk_narrow<Tiles, H, W / 2, Beta0>(n, k, a, b, c, ldc, next);
  }
}

// One strip of H rows against all of B.
template <class Tiles, int MR, int NR, int H, bool Beta0, class Idx>
void packed_walk_strip(Idx n, Idx k, const double* a, const double* b, double* c, Idx ldc) {
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(a + H * k);
  const std::uintptr_t last = first + static_cast<std::uintptr_t>(H * k) * sizeof(double);
  std::uintptr_t next = first;
  if constexpr (requires { Tiles::strip_start(b); }) Tiles::strip_start(b);
  for (; n >= NR; n -= NR, b += NR * k, c += NR * ldc) {
    Tiles::template tile<H, NR, Beta0>(k, a, b, c, ldc, next);
    if (next >= last) next = first;
  }
  packed_walk_narrow<Tiles, H, packed_walk_below(NR), Beta0>(n, k, a, b, c, ldc, next);
}

// The strips below MR, H rows and then the halves, for the bits of what is
// left.
template <class Tiles, int MR, int NR, int H, bool Beta0, class Idx>
[[gnu::always_inline]] inline void packed_walk_rest(Idx m, Idx n, Idx k, const double* a,
                                                    const double* b, double* c, Idx ldc) {
  if constexpr (H >= 1) {
    if (m & H) {
      packed_walk_strip<Tiles, MR, NR, H, Beta0>(n, k, a, b, c, ldc);
      a += H * k;
      c += H;
    }
    packed_walk_rest<Tiles, MR, NR, H / 2, Beta0>(m, n, k, a, b, c, ldc);
  }
}

// The kernel body: m, n and k by address, read once; nothing happens for an
// empty block.
template <class Tiles, int MR, int NR, bool Beta0, class Idx>
void packed_gemm_walk(const Idx* pm, const Idx* pn, const Idx* pk, const double* a,
                      const double* b, double* c, Idx ldc) {
  Idx m = *pm;
  const Idx n = *pn, k = *pk;
  if (m <= 0 || n <= 0) return;
  for (; m >= MR; m -= MR, a += MR * k, c += MR)
    packed_walk_strip<Tiles, MR, NR, MR, Beta0>(n, k, a, b, c, ldc);
  packed_walk_rest<Tiles, MR, NR, packed_walk_below(MR), Beta0>(m, n, k, a, b, c, ldc);
}

}  // namespace
}  // namespace ZMT_KSET_NS
