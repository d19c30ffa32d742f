// The set's transposing strided copy of zmt_trans_c8: the shared recursion.
#if ZMT_PREV_RELEASE && ZMT_BITS == 64

#include "trans/kernel/omatcopy2.h"
#include "trans/kernel/omatcopy2_rec.h"

ZMT_TRANS_COPY_T_KERNEL_(c, zmt_trans_c8)

#endif
