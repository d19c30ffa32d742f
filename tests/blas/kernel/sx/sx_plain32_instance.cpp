// Test-only instance of the 32-bit program's plain-descriptor packers and
// kernels (blas/kernel/sx/plain32.h) in the 64-bit tests: the sx set's flags,
// 32-bit integers, names zmt_test_sx32_<routine>.
#include <cstdint>

#include "blas/kernel/sx/plain32.h"

#define ZMT_TEST_SX32_NAME(x) zmt_test_sx32_##x
ZMT_SX_PLAIN32_DEFINE(std::int32_t, ZMT_TEST_SX32_NAME)
