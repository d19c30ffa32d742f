// The set's mixed matrix sum C := alpha*A + beta*B^T of zmt_trans_z16.
#if ZMT_PREV_RELEASE && ZMT_BITS == 64

#include "trans/kernel/omatadd_sum.h"

ZMT_TRANS_SUM_NT_KERNEL_(z, zmt_trans_z16)

#endif
