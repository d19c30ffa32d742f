// The avx set's transposing strided copy of double: the cache-blocked path
// for alpha 1 with unit strides, the shared recursion otherwise.
#if ZMT_PREV_RELEASE && ZMT_BITS == 64

#include "trans/kernel/avx/blocked_t.h"
#include "trans/kernel/omatcopy2.h"

ZMT_TRANS_BLOCKED_T_(d, double, avx_blocked)

#endif
