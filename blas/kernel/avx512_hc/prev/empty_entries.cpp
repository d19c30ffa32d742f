// Entries of the earlier program's kernel-set interface that the many-core
// set leaves empty: the other vendor's blocked (brc) strategies, which the
// host driver chooses only for that vendor's processors (its buffered bdz
// strategy is blas/kernel/common/vendor_gemm/'s).
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

ZMT_EMPTY_ENTRY(xdgemm0_brc)
ZMT_EMPTY_ENTRY(xdgemm1_1_brc)
ZMT_EMPTY_ENTRY(dgemm_blk_info_0_brc)
ZMT_EMPTY_ENTRY(dgemm_blk_info_1_brc)
