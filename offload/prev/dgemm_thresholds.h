// The size test in front of the offload-aware DGEMM, shared with its tests.
#pragma once

#include <cstdint>

namespace zmt_ao_gemm {

// Threshold modes: default sizes, custom sizes, never, always.
enum Mode : std::int32_t { kDefault = 0, kCustom = 1, kNever = 2, kAlways = 3 };

// The mode of ZMT_HC_THRESHOLDS_DGEMM, read on the first call and kept.
std::int32_t threshold_mode();
// Tests only: forgets the mode so that the next call reads it again.
void forget_threshold_mode();

// Whether a product of this shape is offered to the cards (k > 0 and a
// non-zero alpha assumed).
bool try_offload(const char* transa, std::int64_t m, std::int64_t n, std::int64_t k);

}  // namespace zmt_ao_gemm
