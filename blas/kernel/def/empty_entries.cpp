// Entries of the kernel-set interface that the baseline set does not
// implement (the kernel-descriptor GEMM scheme, the strategy framework and
// the team GEMM), the two constants that report the set's level, and the
// further names the set exports for routines of other precisions and
// operations. Each empty
// entry reads none of its arguments and returns at once, with 0 where its
// caller reads a result.
#include "blas/kernel/common/kset_interface.h"
#include "blas/kernel/common/kset.h"

ZMT_EMPTY_ENTRY(xdgemm_par)            // returns 0
ZMT_EMPTY_ENTRY(xdgemm_internal_team)  // returns 0
ZMT_EMPTY_ENTRY(dgemm_zero_desc)
ZMT_EMPTY_ENTRY(dgemm_get_optimal_kernel)
ZMT_EMPTY_ENTRY(dgemm_set_blks_size)
ZMT_EMPTY_ENTRY(dgemm_get_bufs_size)  // returns 0
ZMT_EMPTY_ENTRY(dgemm_map_thread_to_kernel)
ZMT_EMPTY_ENTRY(dgemm_initialize_kernel_info)
ZMT_EMPTY_ENTRY(dgemm_initialize_buffers)

// The set's level: kernel API 1 (descriptor design), API support level 0.
extern "C" int ZMT_BLAS_KSET(get_kernel_api_version)(void) { return 1; }
extern "C" int ZMT_BLAS_KSET(dgemm_api_support)(void) { return 0; }

// Names outside the dispatched list. Their callers pass arguments; none is
// read, so they are declared without parameters.
#define ZMT_DEF_EMPTY_VOID(name) \
  extern "C" void ZMT_BLAS_KSET(name)(void) {}
#define ZMT_DEF_EMPTY_ZERO(name) \
  extern "C" int ZMT_BLAS_KSET(name)(void) { return 0; }

ZMT_DEF_EMPTY_VOID(xdgemm_internal)
extern "C" int ZMT_BLAS_KSET(get_ikernel_api_version)(void) { return 1; }

#if ZMT_BITS == 64
ZMT_DEF_EMPTY_VOID(dsyrk_4k)
ZMT_DEF_EMPTY_VOID(ssyrk_4k)
ZMT_DEF_EMPTY_VOID(ssyrk_pst)
ZMT_DEF_EMPTY_VOID(dsyrk_pst)
ZMT_DEF_EMPTY_VOID(cherk_pst)
ZMT_DEF_EMPTY_VOID(csyrk_pst)
ZMT_DEF_EMPTY_VOID(zherk_pst)
ZMT_DEF_EMPTY_VOID(zsyrk_pst)
#endif

ZMT_DEF_EMPTY_VOID(xdtrmv_in_thread)
ZMT_DEF_EMPTY_VOID(xstrmv_in_thread)
ZMT_DEF_EMPTY_VOID(xctrmv_in_thread)
ZMT_DEF_EMPTY_VOID(xztrmv_in_thread)
ZMT_DEF_EMPTY_VOID(xdsyr_in_thread)
ZMT_DEF_EMPTY_VOID(xdsyr2_in_thread)
ZMT_DEF_EMPTY_VOID(xssyr_in_thread)
ZMT_DEF_EMPTY_VOID(xssyr2_in_thread)

ZMT_DEF_EMPTY_VOID(dgemm_get_blks_size)
ZMT_DEF_EMPTY_VOID(dgemm_num_kernels)
ZMT_DEF_EMPTY_VOID(dgemm_free_bufs)
ZMT_DEF_EMPTY_ZERO(dgemm_get_kernel)
ZMT_DEF_EMPTY_ZERO(dgemm_get_bufs)

// Single, complex and double-complex GEMM descriptor schemes.
#define ZMT_DEF_EMPTY_GEMM_FAMILY(p)              \
  ZMT_DEF_EMPTY_VOID(p##gemm_zero_desc)           \
  ZMT_DEF_EMPTY_VOID(p##gemm_get_optimal_kernel)  \
  ZMT_DEF_EMPTY_VOID(p##gemm_get_blks_size)       \
  ZMT_DEF_EMPTY_VOID(p##gemm_set_blks_size)       \
  ZMT_DEF_EMPTY_VOID(p##gemm_num_kernels)         \
  ZMT_DEF_EMPTY_VOID(p##gemm_free_bufs)           \
  ZMT_DEF_EMPTY_ZERO(x##p##gemm_par)              \
  ZMT_DEF_EMPTY_ZERO(p##gemm_get_bufs_size)       \
  ZMT_DEF_EMPTY_ZERO(p##gemm_get_kernel)          \
  ZMT_DEF_EMPTY_ZERO(p##gemm_get_bufs)
ZMT_DEF_EMPTY_GEMM_FAMILY(s)
ZMT_DEF_EMPTY_GEMM_FAMILY(c)
ZMT_DEF_EMPTY_GEMM_FAMILY(z)
