// Test-only instance of the sx set's level-1 routines as the 32-bit program
// builds them (blas/kernel/sx/level1.cpp with 32-bit integers and the
// 32-bit program's orders), in the 64-bit tests under the names
// zmt_blas_test_sx32_<routine>.
#undef ZMT_BITS
#define ZMT_BITS 32
#undef ZMT_KSET
#define ZMT_KSET test_sx32
// Declares the entries of this set code, as for the library's sets.
#define ZMT_KSET_DECLARE_FOR_test_sx32_(d, n, r, p, a, f) \
  ZMT_KSET_DECLARE_ONE_(test_sx32, d, n, r, p)

#include "blas/kernel/sx/level1.cpp"
