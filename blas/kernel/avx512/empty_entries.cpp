// Entries of the kernel-set interface that this set does not implement
// (the descriptor GEMM scheme of kernel API 1 and the other vendor's
// strategies) and names that no caller reaches.
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

ZMT_EMPTY_ENTRY(xdgemm_par)  // returns 0
ZMT_EMPTY_ENTRY(dgemm_zero_desc)
ZMT_EMPTY_ENTRY(dgemm_get_optimal_kernel)
ZMT_EMPTY_ENTRY(dgemm_set_blks_size)
ZMT_EMPTY_ENTRY(dgemm_get_bufs_size)  // returns 0

#define ZMT_AVX512_EMPTY(name) \
  extern "C" void ZMT_BLAS_KSET(name)(void) {}

#if ZMT_BITS == 64
ZMT_EMPTY_ENTRY(xdgemm_bdz)
ZMT_EMPTY_ENTRY(xdgemm_hi_thr_bdz)
ZMT_EMPTY_ENTRY(dgemm_blk_info_bdz)
ZMT_EMPTY_ENTRY(dgemm_blk_info_hi_thr_bdz)
ZMT_EMPTY_ENTRY(xdgemm0_brc)
ZMT_EMPTY_ENTRY(xdgemm1_1_brc)
ZMT_EMPTY_ENTRY(dgemm_blk_info_0_brc)
ZMT_EMPTY_ENTRY(dgemm_blk_info_1_brc)
#else
ZMT_AVX512_EMPTY(xdgemm_bdz)
ZMT_AVX512_EMPTY(xdgemm_hi_thr_bdz)
ZMT_AVX512_EMPTY(dgemm_blk_info_bdz)
ZMT_AVX512_EMPTY(dgemm_blk_info_hi_thr_bdz)
#endif

// Names without a caller anywhere.
ZMT_AVX512_EMPTY(dgemm_getbufs_bdz)
ZMT_AVX512_EMPTY(dgemm_kernel_0_bdz)
ZMT_AVX512_EMPTY(dgemm_get_kernel)
ZMT_AVX512_EMPTY(dgemm_get_kernel_version)
ZMT_AVX512_EMPTY(dgemm_num_kernels)
ZMT_AVX512_EMPTY(dgemm_get_blks_size)
#if ZMT_BITS == 64
ZMT_AVX512_EMPTY(xdgemm_1)
ZMT_AVX512_EMPTY(xdgemm0_1_brc)
ZMT_AVX512_EMPTY(dgemm_mscale_brc)
ZMT_AVX512_EMPTY(xsgemm0_brc)
#define ZMT_AVX512_EMPTY_COPIES(p) \
  ZMT_AVX512_EMPTY(p##gemm_copyan_qtw) ZMT_AVX512_EMPTY(p##gemm_copyat_qtw) \
  ZMT_AVX512_EMPTY(p##gemm_copybn_qtw) ZMT_AVX512_EMPTY(p##gemm_copybt_qtw)
ZMT_AVX512_EMPTY_COPIES(d)
ZMT_AVX512_EMPTY_COPIES(s)
ZMT_AVX512_EMPTY_COPIES(z)
ZMT_AVX512_EMPTY_COPIES(c)
ZMT_AVX512_EMPTY(zgemm_copyac_qtw)
ZMT_AVX512_EMPTY(zgemm_copybc_qtw)
ZMT_AVX512_EMPTY(cgemm_copyac_qtw)
ZMT_AVX512_EMPTY(cgemm_copybc_qtw)
ZMT_AVX512_EMPTY(cgemm_getbufs)
ZMT_AVX512_EMPTY(cgemm_freebufs)
ZMT_AVX512_EMPTY(zgemm_getbufs)
ZMT_AVX512_EMPTY(zgemm_freebufs)
#endif
