// The avx set's mixed matrix sum C := alpha*A + beta*B^T of zmt_trans_z16.
#if ZMT_PREV_RELEASE && ZMT_BITS == 64

#include "trans/kernel/nt_blocked.h"

ZMT_TRANS_BLOCKED_SUM_NT_(z, zmt_trans_z16)

#endif
