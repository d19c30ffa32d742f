// The avx512_hc set's packed triangular kernels of kind ll (TRSM and
// TRMM) on the 8x28 tile.
#include "blas/kernel/avx512_hc/trxm_kind.h"

ZMT_TRX_KERNEL(dtrsm_kernel_ll_0, true, true, true)
ZMT_TRX_KERNEL(dtrmm_kernel_ll_0, false, true, true)
