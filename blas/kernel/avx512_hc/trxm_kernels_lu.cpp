// The avx512_hc set's packed triangular kernels of kind lu (TRSM and
// TRMM) on the 8x28 tile.
#include "blas/kernel/avx512_hc/trxm_kind.h"

ZMT_TRX_KERNEL(dtrsm_kernel_lu_0, true, true, false)
ZMT_TRX_KERNEL(dtrmm_kernel_lu_0, false, true, false)
