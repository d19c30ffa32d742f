// The 32-bit program's descriptor kernels as the tests call them: their
// own exports in the 32-bit build, the test-only native copies
// (zmt_test32_<set>_<name>, compiled from the same sources with 32-bit
// integers) in the 64-bit build.
#pragma once

#include <cstdint>

#if ZMT_BITS == 32
#define K32(set, name) zmt_blas_##set##_##name
#else
#define K32(set, name) zmt_test32_##set##_##name
#endif

namespace k32_test {
typedef std::int32_t i32;
}  // namespace k32_test

// The kernel entries' and tiles' argument lists.
#define K32_TILE_ARGS                                                                       \
  const char*, const char*, const k32_test::i32*, const k32_test::i32*, const k32_test::i32*, \
      const double*, const double*, const k32_test::i32*, const double*, const k32_test::i32*, \
      const double*, double*, const k32_test::i32*, double*
#define K32_EDGE_ARGS                                                                       \
  const char*, const char*, const k32_test::i32*, const k32_test::i32*, const k32_test::i32*, \
      const double*, const double*, const k32_test::i32*, const double*, const k32_test::i32*, \
      const double*, double*, const k32_test::i32*, std::int32_t
#define K32_ENTRY_ARGS K32_TILE_ARGS, std::int32_t
