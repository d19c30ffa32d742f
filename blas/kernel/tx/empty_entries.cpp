// Entries of the kernel-set interface that the tx set answers with an empty
// routine (the descriptor GEMM scheme, the other maker's brc GEMM paths;
// its bdz paths are blas/kernel/common/vendor_gemm/'s), its API answer (0:
// the generic layer runs xdgemm on each thread's share), and the empty names it exports outside the dispatched list. Each
// reads none of its arguments and returns at once (0 where a result is
// read). The 32-bit earlier program's set has the descriptor group and the
// API answer only.
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

ZMT_EMPTY_ENTRY(xdgemm_par)  // returns 0
ZMT_EMPTY_ENTRY(dgemm_zero_desc)
ZMT_EMPTY_ENTRY(dgemm_get_optimal_kernel)
ZMT_EMPTY_ENTRY(dgemm_set_blks_size)
ZMT_EMPTY_ENTRY(dgemm_get_bufs_size)  // returns 0

extern "C" int ZMT_BLAS_KSET(dgemm_api_support)(void) { return 0; }

#if ZMT_BITS == 64
ZMT_EMPTY_ENTRY(dgemm_blk_info_0_brc)
ZMT_EMPTY_ENTRY(dgemm_blk_info_1_brc)
ZMT_EMPTY_ENTRY(xdgemm1_1_brc)
ZMT_EMPTY_ENTRY(xdgemm0_brc)

#define ZMT_TX_EMPTY_VOID(name) \
  extern "C" void ZMT_BLAS_KSET(name)(void) {}
#define ZMT_TX_EMPTY_ZERO(name) \
  extern "C" int ZMT_BLAS_KSET(name)(void) { return 0; }

ZMT_TX_EMPTY_VOID(dsyrk_4k)
ZMT_TX_EMPTY_VOID(ssyrk_4k)
ZMT_TX_EMPTY_VOID(ssyrk_pst)
ZMT_TX_EMPTY_VOID(dsyrk_pst)
ZMT_TX_EMPTY_VOID(cherk_pst)
ZMT_TX_EMPTY_VOID(csyrk_pst)
ZMT_TX_EMPTY_VOID(zherk_pst)
ZMT_TX_EMPTY_VOID(zsyrk_pst)
ZMT_TX_EMPTY_VOID(xdgemm0_1_brc)
ZMT_TX_EMPTY_VOID(dgemm_mscale_brc)
ZMT_TX_EMPTY_VOID(xsgemm0_brc)
ZMT_TX_EMPTY_VOID(xdtrmv_in_thread)
ZMT_TX_EMPTY_VOID(xstrmv_in_thread)
ZMT_TX_EMPTY_VOID(xctrmv_in_thread)
ZMT_TX_EMPTY_VOID(xztrmv_in_thread)
ZMT_TX_EMPTY_VOID(xdsyr_in_thread)
ZMT_TX_EMPTY_VOID(xdsyr2_in_thread)
ZMT_TX_EMPTY_VOID(xssyr_in_thread)
ZMT_TX_EMPTY_VOID(xssyr2_in_thread)
ZMT_TX_EMPTY_VOID(dgemm_get_blks_size)
ZMT_TX_EMPTY_VOID(dgemm_num_kernels)
ZMT_TX_EMPTY_VOID(dgemm_free_bufs)
ZMT_TX_EMPTY_ZERO(dgemm_get_kernel)
ZMT_TX_EMPTY_ZERO(dgemm_get_bufs)

// Single, complex and double-complex GEMM descriptor schemes.
#define ZMT_TX_EMPTY_GEMM_FAMILY(p)              \
  ZMT_TX_EMPTY_VOID(p##gemm_zero_desc)           \
  ZMT_TX_EMPTY_VOID(p##gemm_get_optimal_kernel)  \
  ZMT_TX_EMPTY_VOID(p##gemm_get_blks_size)       \
  ZMT_TX_EMPTY_VOID(p##gemm_set_blks_size)       \
  ZMT_TX_EMPTY_VOID(p##gemm_num_kernels)         \
  ZMT_TX_EMPTY_VOID(p##gemm_free_bufs)           \
  ZMT_TX_EMPTY_ZERO(x##p##gemm_par)              \
  ZMT_TX_EMPTY_ZERO(p##gemm_get_bufs_size)       \
  ZMT_TX_EMPTY_ZERO(p##gemm_get_kernel)          \
  ZMT_TX_EMPTY_ZERO(p##gemm_get_bufs)
ZMT_TX_EMPTY_GEMM_FAMILY(s)
ZMT_TX_EMPTY_GEMM_FAMILY(c)
ZMT_TX_EMPTY_GEMM_FAMILY(z)

#endif  // ZMT_BITS == 64
