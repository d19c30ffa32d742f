// Entries of the kernel-set interface that the sx3 set answers with an empty
// routine (the team GEMM of the later design, the other maker's bdz and brc
// GEMM paths), and the empty names it exports outside the dispatched list:
// the buffered strategies, a second descriptor family (the qtw names) and
// single- and complex-precision GEMM pieces. Each reads none of its
// arguments and returns at once (0 where a result is read). The 32-bit
// current program has the framework and bdz groups only, the 32-bit
// earlier one none of them (its list has neither).
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

#if !(ZMT_PREV_RELEASE && ZMT_BITS == 32)
ZMT_EMPTY_ENTRY(xdgemm_internal_team)
ZMT_EMPTY_ENTRY(dgemm_map_thread_to_kernel)
ZMT_EMPTY_ENTRY(dgemm_initialize_kernel_info)
ZMT_EMPTY_ENTRY(dgemm_initialize_buffers)
#endif
#if !ZMT_PREV_RELEASE  // the earlier 64-bit program carries the bdz strategy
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

#define ZMT_SX3_EMPTY(name) \
  extern "C" void ZMT_BLAS_KSET(name)(void) {}
#define ZMT_SX3_EMPTY_QTW(p)   \
  ZMT_SX3_EMPTY(p##_copyan_qtw) \
  ZMT_SX3_EMPTY(p##_copyat_qtw) \
  ZMT_SX3_EMPTY(p##_copybn_qtw) \
  ZMT_SX3_EMPTY(p##_copybt_qtw)
#define ZMT_SX3_EMPTY_COMPLEX_QTW(p, x) \
  ZMT_SX3_EMPTY_QTW(p)                  \
  ZMT_SX3_EMPTY(p##_copyac_qtw)         \
  ZMT_SX3_EMPTY(p##_copybc_qtw)         \
  ZMT_SX3_EMPTY(p##_blk_info_qtw)       \
  ZMT_SX3_EMPTY(x##_acopied_qtw)        \
  ZMT_SX3_EMPTY(x##_bcopied_qtw)        \
  ZMT_SX3_EMPTY(x##_abcopied_qtw)
#define ZMT_SX3_EMPTY_STRATEGY0(p) \
  ZMT_SX3_EMPTY(p##_blk_info_0)    \
  ZMT_SX3_EMPTY(p##_copybn_0)      \
  ZMT_SX3_EMPTY(p##_copybt_0)      \
  ZMT_SX3_EMPTY(p##_getbufs_0)     \
  ZMT_SX3_EMPTY(p##_kernel_0)      \
  ZMT_SX3_EMPTY(p##_kernel_0_b0)

#if !(ZMT_PREV_RELEASE && ZMT_BITS == 32)
ZMT_SX3_EMPTY(xdgemm_internal)
ZMT_SX3_EMPTY(dgemm_kernel_0_bdz)
#endif
#if !ZMT_PREV_RELEASE  // the earlier 64-bit program carries the bdz strategy
ZMT_SX3_EMPTY(dgemm_getbufs_bdz)
#endif
#if ZMT_BITS == 64
ZMT_SX3_EMPTY(xdgemm0_1_brc)
ZMT_SX3_EMPTY(dgemm_mscale_brc)
ZMT_SX3_EMPTY(xsgemm0_brc)
ZMT_SX3_EMPTY_STRATEGY0(dgemm)
ZMT_SX3_EMPTY_STRATEGY0(sgemm)
ZMT_SX3_EMPTY(xdgemm_1_thr_qtw)
ZMT_SX3_EMPTY_QTW(dgemm)
ZMT_SX3_EMPTY(dgemm_blk_info_qtw)
ZMT_SX3_EMPTY(xdgemm_0_abcopied_qtw)
ZMT_SX3_EMPTY(xdgemm_1_acopied_qtw)
ZMT_SX3_EMPTY(xdgemm_0_bcopied_qtw)
ZMT_SX3_EMPTY_COMPLEX_QTW(zgemm, xzgemm)
ZMT_SX3_EMPTY_COMPLEX_QTW(cgemm, xcgemm)
ZMT_SX3_EMPTY_QTW(sgemm)
ZMT_SX3_EMPTY(sgemm_blk_info_qtw)
ZMT_SX3_EMPTY(xsgemm_1_thr_qtw)
ZMT_SX3_EMPTY(xsgemm_1_acopied_qtw)
ZMT_SX3_EMPTY(xsgemm_0_bcopied_qtw)
ZMT_SX3_EMPTY(xsgemm_0_abcopied_qtw)
ZMT_SX3_EMPTY(dgemm_getbufs)
ZMT_SX3_EMPTY(dgemm_freebufs)
ZMT_SX3_EMPTY(sgemm_getbufs)
ZMT_SX3_EMPTY(sgemm_freebufs)
#endif
#undef ZMT_SX3_EMPTY_STRATEGY0
#undef ZMT_SX3_EMPTY_COMPLEX_QTW
#undef ZMT_SX3_EMPTY_QTW
#undef ZMT_SX3_EMPTY
