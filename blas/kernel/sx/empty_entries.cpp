// Entries of the kernel-set interface that the sx set answers with an empty
// routine (the strategy framework and team GEMM of the later design, the
// other maker's bdz and brc GEMM paths, the buffer entries of other
// designs), and the empty names it exports outside the dispatched list.
// Each reads none of its arguments and returns at once (0 where a result
// is read). The 32-bit program has the framework and bdz groups only.
#if ZMT_BITS == 64 || !ZMT_PREV_RELEASE

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

ZMT_EMPTY_ENTRY(xdgemm_internal_team)
ZMT_EMPTY_ENTRY(dgemm_map_thread_to_kernel)
ZMT_EMPTY_ENTRY(dgemm_initialize_kernel_info)
ZMT_EMPTY_ENTRY(dgemm_initialize_buffers)
#if !(ZMT_PREV_RELEASE && ZMT_BITS == 64)  // the earlier 64-bit program carries the bdz strategy
ZMT_EMPTY_ENTRY(dgemm_blk_info_bdz)
ZMT_EMPTY_ENTRY(dgemm_blk_info_hi_thr_bdz)
ZMT_EMPTY_ENTRY(xdgemm_bdz)
ZMT_EMPTY_ENTRY(xdgemm_hi_thr_bdz)
#endif
#if ZMT_BITS == 64
ZMT_EMPTY_ENTRY(dgemm_blk_info_0_brc)
ZMT_EMPTY_ENTRY(dgemm_blk_info_1_brc)
ZMT_EMPTY_ENTRY(xdgemm1_1_brc)
ZMT_EMPTY_ENTRY(xdgemm0_brc)
#endif

#define ZMT_SX_EMPTY(name) \
  extern "C" void ZMT_BLAS_KSET(name)(void) {}
ZMT_SX_EMPTY(xdgemm_internal)
#if !(ZMT_PREV_RELEASE && ZMT_BITS == 64)  // the earlier 64-bit program carries the bdz strategy
ZMT_SX_EMPTY(dgemm_getbufs_bdz)
#endif
ZMT_SX_EMPTY(dgemm_kernel_0_bdz)
#if ZMT_BITS == 64
ZMT_SX_EMPTY(xdgemm0_1_brc)
ZMT_SX_EMPTY(dgemm_mscale_brc)
ZMT_SX_EMPTY(xsgemm0_brc)
ZMT_SX_EMPTY(dgemm_getbufs)
ZMT_SX_EMPTY(dgemm_freebufs)
#endif
#undef ZMT_SX_EMPTY

#endif  // ZMT_BITS == 64 || !ZMT_PREV_RELEASE
