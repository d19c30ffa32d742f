// The avx set's transposing strided copy of float: the cache-blocked path
// for alpha 1 with unit strides, the shared recursion otherwise.
#if ZMT_PREV_RELEASE && ZMT_BITS == 64

#include "trans/kernel/avx/blocked_t.h"
#include "trans/kernel/omatcopy2.h"

ZMT_TRANS_BLOCKED_T_(s, float, avx_blocked)

#endif
