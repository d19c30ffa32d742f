// The avx set's constant entries, the entries of the interface it does not
// implement (the level-3 framework of the strategy sets, the other vendor's
// buffered strategies) and names that no caller reaches: each empty one
// returns at once (0 where there is a result). The 32-bit program has the
// constants, the framework and bdz groups and the names without a caller
// but for the _brc, qtw and other-precision ones; the earlier 32-bit one
// the API support level and the names without a caller but for
// xdgemm_internal and the bdz ones.
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

// Kernel API 1: the API-1 GEMM and TRSM drivers, the descriptor GEMM; the
// LU does not take its team road on this set. The earlier 64-bit program
// asks no kernel API version and has no team GEMM or framework entries,
// nor has the earlier 32-bit one.
#if !ZMT_PREV_RELEASE
extern "C" int ZMT_BLAS_KSET(get_kernel_api_version)(void) { return 1; }
extern "C" int ZMT_BLAS_KSET(get_ikernel_api_version)(void) { return 1; }
ZMT_EMPTY_ENTRY(xdgemm_internal_team)
ZMT_EMPTY_ENTRY(dgemm_map_thread_to_kernel)
ZMT_EMPTY_ENTRY(dgemm_initialize_kernel_info)
ZMT_EMPTY_ENTRY(dgemm_initialize_buffers)
#endif
extern "C" int ZMT_BLAS_KSET(dgemm_api_support)(void) { return 1; }
#if !ZMT_PREV_RELEASE  // the earlier 64-bit program carries the bdz strategy
ZMT_EMPTY_ENTRY(xdgemm_bdz)
ZMT_EMPTY_ENTRY(xdgemm_hi_thr_bdz)
ZMT_EMPTY_ENTRY(dgemm_blk_info_bdz)
ZMT_EMPTY_ENTRY(dgemm_blk_info_hi_thr_bdz)
#endif
#if ZMT_BITS == 64
ZMT_EMPTY_ENTRY(xdgemm0_brc)
ZMT_EMPTY_ENTRY(xdgemm1_1_brc)
ZMT_EMPTY_ENTRY(dgemm_blk_info_0_brc)
ZMT_EMPTY_ENTRY(dgemm_blk_info_1_brc)
#endif

// Names without a caller anywhere.
#define ZMT_AVX_EMPTY(name) \
  extern "C" void ZMT_BLAS_KSET(name)(void) {}
#if !ZMT_PREV_RELEASE
ZMT_AVX_EMPTY(xdgemm_internal)
#endif
ZMT_AVX_EMPTY(xdgemm_1)
#if !ZMT_PREV_RELEASE  // the earlier 64-bit program carries the bdz strategy
ZMT_AVX_EMPTY(dgemm_getbufs_bdz)
#endif
#if !(ZMT_PREV_RELEASE && ZMT_BITS == 32)
ZMT_AVX_EMPTY(dgemm_kernel_0_bdz)
#endif
#if ZMT_BITS == 64
ZMT_AVX_EMPTY(xdgemm0_1_brc)
ZMT_AVX_EMPTY(dgemm_mscale_brc)
ZMT_AVX_EMPTY(xsgemm0_brc)
#define ZMT_AVX_EMPTY_COPIES(p)                                          \
  ZMT_AVX_EMPTY(p##gemm_copyan_qtw) ZMT_AVX_EMPTY(p##gemm_copyat_qtw)    \
  ZMT_AVX_EMPTY(p##gemm_copybn_qtw) ZMT_AVX_EMPTY(p##gemm_copybt_qtw)
ZMT_AVX_EMPTY_COPIES(d)
ZMT_AVX_EMPTY_COPIES(s)
ZMT_AVX_EMPTY_COPIES(z)
ZMT_AVX_EMPTY_COPIES(c)
ZMT_AVX_EMPTY(zgemm_copyac_qtw)
ZMT_AVX_EMPTY(zgemm_copybc_qtw)
ZMT_AVX_EMPTY(cgemm_copyac_qtw)
ZMT_AVX_EMPTY(cgemm_copybc_qtw)
ZMT_AVX_EMPTY(cgemm_getbufs)
ZMT_AVX_EMPTY(cgemm_freebufs)
ZMT_AVX_EMPTY(zgemm_getbufs)
ZMT_AVX_EMPTY(zgemm_freebufs)
#endif
#undef ZMT_AVX_EMPTY_COPIES
#undef ZMT_AVX_EMPTY
