// Whether the set being compiled may let an operand's address shape its
// arithmetic.
//
// The baseline set starts its paired loops on a 16-byte boundary: single
// elements first until a pointer reaches one (or all single when it is not
// even 8-byte aligned), so which terms share a partial sum depends on where
// the caller's arrays lie. The reproducible set is compiled from the same
// sources with every such start at the first element: its loads accept any
// address and its partial sums are grouped by index alone, so its results do
// not depend on the operands' addresses.
#pragma once

#include <cstdint>

#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {

#if defined(ZMT_KSET_IS_cnr_def)
inline constexpr bool kAddressFreeOrder = true;
#else
inline constexpr bool kAddressFreeOrder = false;
#endif

// Offset of p from the 16-byte boundary below it, as the set's loops see it:
// always 0 in the reproducible set.
inline std::uintptr_t loop_offset16(const void* p) {
  if constexpr (kAddressFreeOrder) {
    (void)p;
    return 0;
  } else {
    return reinterpret_cast<std::uintptr_t>(p) % 16;
  }
}

}  // namespace ZMT_KSET_NS
