// The page geometry the SSE4.2-level and AVX blocked kernels share: how
// many lines of the strided operand one 4096-byte page holds, the block
// size that follows from it, and the single precision line group.
#pragma once

#include <type_traits>

#include "trans/kernel/trans_kset.h"

namespace ZMT_KSET_NS {
namespace trans {
namespace {

struct page_blocks {
  u64 pages;  // p: lines of the strided operand per page (at least 1)
  u64 size;   // lines (or positions) of one block
  int group;  // 16: single precision staged in line groups, else 1
};

// span_ld: the leading dimension walked across pages; other_ld: the one
// whose pitch above a page selects the larger block. A zero pitch counts
// as one page unit. Double precision at a pitch of a multiple of 32 KiB
// keeps at most 8 lines per page unit.
template <class T>
page_blocks page_blocks_for(u64 span_ld, u64 other_ld) {
  constexpr u64 e = sizeof(T), l = 64 / e;
  const u64 span = span_ld * e;
  const u64 p = span == 0 ? 1 : (span + 4095) / span;
  u64 size = other_ld * e > 4096 ? (62 - l) * p : l * p;
  const u64 t = (span * p % 32768) / 8;
  int group = 1;
  if constexpr (std::is_same_v<T, float>) {
    if (t == 0 || t == 4 || t == 60) group = 16;
  } else {
    if (t == 0 && size > 8 * p) size = 8 * p;
  }
  return {p, size, group};
}

}  // namespace
}  // namespace trans
}  // namespace ZMT_KSET_NS
