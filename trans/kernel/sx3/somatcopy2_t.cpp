// The sx3 set's transposing strided copy of float: row blocks of page
// units for alpha 1 with unit strides (column groups through the stack on
// a critical pitch of A), the shared recursion otherwise.
#if ZMT_PREV_RELEASE && ZMT_BITS == 64

#include "trans/kernel/omatcopy2.h"
#include "trans/kernel/sx3/blocked_t.h"

ZMT_TRANS_SX3_BLOCKED_T_(s, float)

#endif
