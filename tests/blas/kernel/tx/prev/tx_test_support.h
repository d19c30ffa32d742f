// What the SSE3-level set's tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "blas/kernel/common/kset_interface.h"
#include "support/host_cpu.h"

namespace tx_test {

using i64 = zmt_int;

// The bits of a double, for exact comparisons.
inline std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

}  // namespace tx_test

#define TX_NEEDS_SSE3() \
  if (!zmt_test::host_cpu().sse3) GTEST_SKIP() << "this processor lacks SSE3"
