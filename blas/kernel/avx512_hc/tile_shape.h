// The avx512_hc set's 8x28 register tile in the terms of the avx512 set's
// tile code (blas/kernel/avx512/packed_tile.h): groups of 8 k steps, A of
// four steps in rotation. The packed triangular kernels run their product
// parts through that header's generic k loop on this shape; the GEMM kernel
// has a k loop of its own (packed_kernel.cpp).
#pragma once

#include "blas/kernel/avx512/packed_tile.h"

namespace ZMT_KSET_NS {
namespace {

// From the end: 8 plain groups, then w groups that prefetch one column of C
// each; every group prefetches one line of the following A strip.
template <>
struct tile_shape<8, 28> {
  static constexpr int group = 8, a_steps = 4;
  static constexpr bool wide = false;
  static constexpr int pattern_len = 2;
  static constexpr int pattern(int i, int w) { return i == 0 ? 8 : w; }
};

}  // namespace
}  // namespace ZMT_KSET_NS
