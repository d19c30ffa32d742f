// Test-only instance of the avx set's packers as the 32-bit program builds
// them (blas/kernel/avx/level3/pack.cpp with 32-bit integers: 4-wide panels
// at the layout argument's distance), in the 64-bit tests under the names
// zmt_test32_avx_dgemm_copy<an, at, bn, bt>. Compiled in the object library
// of the set's other 32-bit kernels (ZMT_TEST_KERNELS32 names them).
#undef ZMT_BITS
#define ZMT_BITS 32

#include "blas/kernel/avx/level3/pack.cpp"
