// Entries of the kernel-set interface that the avx2 set does not implement
// (the descriptor GEMM scheme of kernel API 1 and the other vendor's
// strategies; the earlier 64-bit program has the bdz strategy of
// blas/kernel/common/vendor_gemm/) and names that no caller reaches: each
// returns at once (0 where there is a result). The 32-bit program's interface has no other
// vendor's strategies; their names stay as plain empty functions there.
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

// The earlier programs' set has the descriptor routines
// (blas/kernel/avx2/prev/).
#define ZMT_AVX2_DESC_REAL ZMT_PREV_RELEASE
#if !ZMT_AVX2_DESC_REAL
ZMT_EMPTY_ENTRY(xdgemm_par)
ZMT_EMPTY_ENTRY(dgemm_zero_desc)
ZMT_EMPTY_ENTRY(dgemm_get_optimal_kernel)
ZMT_EMPTY_ENTRY(dgemm_set_blks_size)
ZMT_EMPTY_ENTRY(dgemm_get_bufs_size)
#endif

#define ZMT_AVX2_EMPTY(name) \
  extern "C" void ZMT_BLAS_KSET(name)(void) {}

#if ZMT_BITS == 64
#if !ZMT_PREV_RELEASE  // the earlier 64-bit program carries the bdz strategy
ZMT_EMPTY_ENTRY(xdgemm_bdz)
ZMT_EMPTY_ENTRY(xdgemm_hi_thr_bdz)
ZMT_EMPTY_ENTRY(dgemm_blk_info_bdz)
ZMT_EMPTY_ENTRY(dgemm_blk_info_hi_thr_bdz)
#endif
ZMT_EMPTY_ENTRY(xdgemm0_brc)
ZMT_EMPTY_ENTRY(xdgemm1_1_brc)
ZMT_EMPTY_ENTRY(dgemm_blk_info_0_brc)
ZMT_EMPTY_ENTRY(dgemm_blk_info_1_brc)
#else
ZMT_AVX2_EMPTY(xdgemm_bdz)
ZMT_AVX2_EMPTY(xdgemm_hi_thr_bdz)
ZMT_AVX2_EMPTY(dgemm_blk_info_bdz)
ZMT_AVX2_EMPTY(dgemm_blk_info_hi_thr_bdz)
#endif

// Names without a caller anywhere.
#if !(ZMT_PREV_RELEASE && ZMT_BITS == 64)  // the earlier 64-bit program carries the bdz strategy
ZMT_AVX2_EMPTY(dgemm_getbufs_bdz)
#endif
ZMT_AVX2_EMPTY(dgemm_kernel_0_bdz)
ZMT_AVX2_EMPTY(dgemm_get_kernel)
ZMT_AVX2_EMPTY(dgemm_num_kernels)
#if !ZMT_AVX2_DESC_REAL
ZMT_AVX2_EMPTY(dgemm_get_kernel_version)
ZMT_AVX2_EMPTY(dgemm_get_blks_size)
#endif
#if ZMT_BITS == 64
ZMT_AVX2_EMPTY(xdgemm_1)
ZMT_AVX2_EMPTY(xdgemm0_1_brc)
ZMT_AVX2_EMPTY(dgemm_mscale_brc)
#if !ZMT_PREV_RELEASE  // the earlier program's is real (common/gemm/prev/pst_brc.kset.cpp)
ZMT_AVX2_EMPTY(dgemm_pst_brc)
#endif
ZMT_AVX2_EMPTY(xsgemm0_brc)
ZMT_AVX2_EMPTY(sgemm_pst_brc)
#define ZMT_AVX2_EMPTY_COPIES(p)                                           \
  ZMT_AVX2_EMPTY(p##gemm_copyan_qtw) ZMT_AVX2_EMPTY(p##gemm_copyat_qtw)    \
  ZMT_AVX2_EMPTY(p##gemm_copybn_qtw) ZMT_AVX2_EMPTY(p##gemm_copybt_qtw)
ZMT_AVX2_EMPTY_COPIES(d)
ZMT_AVX2_EMPTY_COPIES(s)
ZMT_AVX2_EMPTY_COPIES(z)
ZMT_AVX2_EMPTY_COPIES(c)
ZMT_AVX2_EMPTY(zgemm_copyac_qtw)
ZMT_AVX2_EMPTY(zgemm_copybc_qtw)
ZMT_AVX2_EMPTY(cgemm_copyac_qtw)
ZMT_AVX2_EMPTY(cgemm_copybc_qtw)
ZMT_AVX2_EMPTY(cgemm_getbufs)
ZMT_AVX2_EMPTY(cgemm_freebufs)
ZMT_AVX2_EMPTY(zgemm_getbufs)
ZMT_AVX2_EMPTY(zgemm_freebufs)
#endif
