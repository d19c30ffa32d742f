// The set's mixed matrix sum C := alpha*A + beta*B^T of double.
#if ZMT_PREV_RELEASE && ZMT_BITS == 64

#include "trans/kernel/omatadd_sum.h"

ZMT_TRANS_SUM_NT_KERNEL_(d, double)

#endif
