// The avx512_hc set's packed triangular kernels of kind rl (TRSM and
// TRMM) on the 8x28 tile.
#include "blas/kernel/avx512_hc/trxm_kind.h"

ZMT_TRX_KERNEL(dtrsm_kernel_rl_0, true, false, false)
ZMT_TRX_KERNEL(dtrmm_kernel_rl_0, false, false, false)
