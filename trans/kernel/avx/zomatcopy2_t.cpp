// The avx set's transposing strided copy of zmt_trans_z16: the cache-blocked path
// for alpha exactly 1 + 0i with unit strides, the shared recursion
// (rounded complex products) otherwise.
#if ZMT_PREV_RELEASE && ZMT_BITS == 64

#include "trans/kernel/avx/blocked_t.h"
#include "trans/kernel/omatcopy2.h"

ZMT_TRANS_BLOCKED_T_(z, zmt_trans_z16, avx_blocked)

#endif
