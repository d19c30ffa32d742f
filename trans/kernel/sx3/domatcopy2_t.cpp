// The sx3 set's transposing strided copy of double: row blocks of page
// units for alpha 1 with unit strides, the shared recursion otherwise.
#if ZMT_PREV_RELEASE && ZMT_BITS == 64

#include "trans/kernel/omatcopy2.h"
#include "trans/kernel/sx3/blocked_t.h"

ZMT_TRANS_SX3_BLOCKED_T_(d, double)

#endif
