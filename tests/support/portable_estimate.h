// A portable stand-in for the many-core processors' 28-bit reciprocal
// estimate, so the small-matrix LU arithmetic of that set can be tested on
// processors without it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace zmt_test {

// 1/y truncated to 29 fraction bits: relative error below 2^-28, like the
// processor's estimate.
struct PortableEstimate {
  static double reciprocal(double y) {
    double r = 1.0 / y;
    uint64_t bits;
    std::memcpy(&bits, &r, sizeof bits);
    if (std::isfinite(r)) bits &= ~((uint64_t{1} << 23) - 1);
    std::memcpy(&r, &bits, sizeof r);
    return r;
  }
};

}  // namespace zmt_test
