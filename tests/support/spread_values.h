// Operands for tests that compare bit for bit with a scalar model of a fixed
// order of operations. Each value has a full 53-bit significand and an
// exponent between -12 and 11, so products round and a partial sum taken in
// another order (reversed, in several chains, blocked at another depth)
// almost always ends in other bits. Short dyadic values such as
// hashed_value() (blas_values.h) sum exactly in any order and would let a
// wrong order pass.
//
// spread_value is a pure function of (i, salt) built from integer
// operations only: the emulated 32-bit runs pay for every math-library
// call. spread_values_test checks that the data keeps showing the order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "blas/kernel/common/kset_interface.h"

namespace zmt_test {

// Lowest binade and the number of binades the values cover.
constexpr int kSpreadLowExponent = -12;
constexpr int kSpreadBinades = 24;

inline std::uint64_t spread_mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// ±[1, 2) * 2^e with e in [-12, 11], random sign and significand.
inline double spread_value(zmt_int i, int salt) {
  const std::uint64_t h = spread_mix(static_cast<std::uint64_t>(static_cast<std::int64_t>(i)) ^
                                     spread_mix(static_cast<std::uint64_t>(
                                         static_cast<std::uint32_t>(salt)) << 1));
  const std::uint64_t e =
      static_cast<std::uint64_t>(1023 + kSpreadLowExponent) + ((h >> 52) & 0x7FF) % kSpreadBinades;
  const std::uint64_t u = (h & 0x8000000000000000ULL) | (e << 52) | (h & 0x000FFFFFFFFFFFFFULL);
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

// count values spread_value(0, seed), spread_value(1, seed), ...
inline std::vector<double> spread_values(std::size_t count, unsigned seed) {
  std::vector<double> v(count);
  for (std::size_t i = 0; i < count; ++i)
    v[i] = spread_value(static_cast<zmt_int>(i), static_cast<int>(seed));
  return v;
}

}  // namespace zmt_test
