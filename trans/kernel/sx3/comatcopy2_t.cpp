// The sx3 set's transposing strided copy of zmt_trans_c8: row blocks of
// page units for alpha exactly 1 + 0i with unit strides (elements as
// 64-bit patterns), the shared recursion (rounded complex products)
// otherwise.
#if ZMT_PREV_RELEASE && ZMT_BITS == 64

#include "trans/kernel/omatcopy2.h"
#include "trans/kernel/sx3/blocked_t.h"

ZMT_TRANS_SX3_BLOCKED_T_(c, zmt_trans_c8)

#endif
