// The 32-bit programs have no other-vendor GEMM strategies; the current
// release's baseline set and its reproducible twin still export six of the
// bdz names there, as entries that read none of their arguments and return at
// once. The earlier release has none of them and does not compile this file
// (cmake/Layers.cmake).
#include "blas/kernel/common/kset.h"

#if ZMT_BITS == 32

#define ZMT_VENDOR_EMPTY(name) \
  extern "C" void ZMT_BLAS_KSET(name)(void) {}

ZMT_VENDOR_EMPTY(xdgemm_bdz)
ZMT_VENDOR_EMPTY(xdgemm_hi_thr_bdz)
ZMT_VENDOR_EMPTY(dgemm_blk_info_bdz)
ZMT_VENDOR_EMPTY(dgemm_blk_info_hi_thr_bdz)
ZMT_VENDOR_EMPTY(dgemm_getbufs_bdz)
ZMT_VENDOR_EMPTY(dgemm_kernel_0_bdz)

#endif  // ZMT_BITS == 32
