// The unit-stride test of the vector update: both increments 1, or both -1
// (the same pairs of elements, walked upward from the given addresses).
// Their product is not tested: it can wrap to 1 for increments far from 1
// (3 times the inverse of 3 modulo the word size). Internal linkage: every
// set's object holds its own copy.
#pragma once

#include <cstdint>

namespace zmt_axpy_strides {

static constexpr bool unit_pair(std::int64_t incx, std::int64_t incy) {
  return (incx == 1 && incy == 1) || (incx == -1 && incy == -1);
}

}  // namespace zmt_axpy_strides
