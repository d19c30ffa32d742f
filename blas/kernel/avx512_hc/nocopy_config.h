// The many-core set's configuration of the no-copy tile template
// (blas/kernel/common/gemm/nocopy_tile.h) over the avx512 set's vector
// policy: the 24x8 tile and phased schedule of the avx512 set's 64-bit
// kernels, with the many-core processor's prefetch distances and hints and
// B as a broadcast operand inside the fmas of the 8-step blocks. AVX-512F
// only (the set's flags hold no VL, BW or DQ).
#pragma once

#include <cstdint>

#include "blas/kernel/avx512/nocopy_isa.h"

namespace ZMT_KSET_NS {
namespace nocopy {
namespace {

struct cfg_24x8_hc : cfg_24x8 {
  // The copy path for n > 24 with A or its column stride off a 64-byte line.
  static constexpr std::uintptr_t copy_mask = 63;
  // A four columns (and the tile's last row) ahead, also while the first
  // column tile copies the panel; the panel 320 bytes ahead at every height.
  static constexpr int a_pf_cols = 4;
  static constexpr bool a_pf_copying = true;
  static constexpr long buffer_pf = 320;
  // The next row tile's panel into the outer levels; C of the closing
  // blocks with a read hint (the processor has no PREFETCHW).
  static constexpr bool np_outer = true;
  static constexpr bool c_pf_read = true;
  // {1to8} B in the blocks, one broadcast per column in remainder steps.
  static constexpr bool block_bcast = true;
  static constexpr bool embedded_broadcast = false;
  // b1 keeps round(alpha S) the addition's first source operand.
  static constexpr bool b1_first_source = true;
};

}  // namespace
}  // namespace nocopy
}  // namespace ZMT_KSET_NS
