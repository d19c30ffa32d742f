// The kernel-set interface: the one list of entries that every kernel set
// exports under its own names, and the generators built from it.
//
// Each entry is described once, as ZMT_KSIG_<name>(X), which calls
//     X(domain, name, result, (parameters), (arguments), flavours)
//   domain     blas or lapack_ps: the generic entry is zmt_<domain>_<name>,
//              a set's member zmt_<domain>_<set>_<name>
//   result     the C result type (void for none)
//   parameters the full C parameter list, every parameter named
//   arguments  the same names, for forwarding
//   flavours   ZMT_KF_ALL, or ZMT_KF_64 for entries the 32-bit programs lack
// and ZMT_KSET_ENTRIES(X) walks the whole list of the program being built
// (the earlier release has a shorter list of its own). From it come:
//   - the per-set prototypes (ZMT_KSET_DECLARE_SET(set); inside code compiled
//     per set, this header declares the current set's members itself),
//   - the empty entry of a set that does not implement an entry
//     (ZMT_EMPTY_ENTRY(name), used inside code compiled per set),
//   - the generic dispatch stubs (blas/dispatch/dispatch.cpp),
//   - the link test that takes the address of every member of every set.
//
// How a set declares what it implements: a set defines its real members with
// exactly the signatures below (the prototypes declared by this header make
// any mismatch a compile error), and lists every other entry of
// ZMT_KSET_ENTRIES once with ZMT_EMPTY_ENTRY in one file of its own, e.g.
//     #include "blas/kernel/common/kset_interface.h"
//     ZMT_EMPTY_ENTRY(xdgemm_internal_team)   // returns 0
//     ZMT_EMPTY_ENTRY(dgemm_zero_desc)
// An empty entry reads none of its arguments and returns at once, with 0 when
// the entry has a result. Constants such as get_kernel_api_version are real
// members, not empty ones. Every set must end up exporting every entry of
// the list for its flavour: the link test fails otherwise. Definitions are
// strong symbols (no weak aliases): a static archive would otherwise be free
// to keep an empty definition in place of a real one.
//
// Room blas/kernel/common (this interface, kset.h, shared sources in
// sub-folders): may include blas/kernel/common, blas/level3 and service/.
#pragma once

#include <cstddef>
#include <cstdint>

#if ZMT_BITS == 32
typedef std::int32_t zmt_int;  // integer arguments of the BLAS/LAPACK layers
#else
typedef std::int64_t zmt_int;
#endif
typedef std::size_t zmt_strlen;  // hidden character-length argument (callers pass 1)

// Records passed through the interface. thread_info, op_params and
// blas_matrix_desc are defined in blas/level3/thread_info.h; the others belong to the
// sets that implement the entries that use them.
struct thread_info;
struct op_params;
struct blas_matrix_desc;
struct gemm_kernel_desc;
struct gemm_strategy;
struct kernel_info;
struct gemm_buffers;
struct team_gemm_slot;
struct team_barrier;
typedef std::int32_t team_gemm_op;  // 0 init, 1 copy A, 2 compute, 3 reset, 4 free

#define ZMT_KF_ALL 1
#define ZMT_KF_64 2

// The thirteen GEMM arguments, shared by several entries.
#define ZMT_KSET_GEMM_PARAMS                                                      \
  const char *transa, const char *transb, const zmt_int *m, const zmt_int *n,     \
      const zmt_int *k, const double *alpha, const double *a, const zmt_int *lda, \
      const double *b, const zmt_int *ldb, const double *beta, double *c,         \
      const zmt_int *ldc
#define ZMT_KSET_GEMM_ARGS transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc

// ---- the entries -------------------------------------------------------

#define ZMT_KSIG_dgetrf_small(X)                                                \
  X(lapack_ps, dgetrf_small, void,                                              \
    (const zmt_int *m, const zmt_int *n, double *a, const zmt_int *lda,         \
     zmt_int *ipiv, zmt_int *info),                                             \
    (m, n, a, lda, ipiv, info), ZMT_KF_ALL)

#define ZMT_KSIG_dgetrs_small(X)                                                \
  X(lapack_ps, dgetrs_small, void,                                              \
    (const char *trans, const zmt_int *n, const zmt_int *nrhs, const double *a, \
     const zmt_int *lda, const zmt_int *ipiv, double *b, const zmt_int *ldb,    \
     zmt_int *info, zmt_strlen trans_len),                                      \
    (trans, n, nrhs, a, lda, ipiv, b, ldb, info, trans_len), ZMT_KF_ALL)

#define ZMT_KSIG_xdtrsv(X)                                                      \
  X(blas, xdtrsv, void,                                                         \
    (const char *uplo, const char *trans, const char *diag, const zmt_int *n,   \
     const double *a, const zmt_int *lda, double *x, const zmt_int *incx,       \
     zmt_strlen uplo_len, zmt_strlen trans_len, zmt_strlen diag_len),           \
    (uplo, trans, diag, n, a, lda, x, incx, uplo_len, trans_len, diag_len),     \
    ZMT_KF_ALL)

#define ZMT_KSIG_xdtrsm(X)                                                      \
  X(blas, xdtrsm, void,                                                         \
    (const char *side, const char *uplo, const char *transa, const char *diag,  \
     const zmt_int *m, const zmt_int *n, const double *alpha, const double *a,  \
     const zmt_int *lda, double *b, const zmt_int *ldb, zmt_strlen side_len,    \
     zmt_strlen uplo_len, zmt_strlen transa_len, zmt_strlen diag_len),          \
    (side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb, side_len, uplo_len, \
     transa_len, diag_len),                                                     \
    ZMT_KF_ALL)

#define ZMT_KSIG_xdgemv(X)                                                      \
  X(blas, xdgemv, void,                                                         \
    (const char *trans, const zmt_int *m, const zmt_int *n, const double *alpha,\
     const double *a, const zmt_int *lda, const double *x, const zmt_int *incx, \
     const double *beta, double *y, const zmt_int *incy, zmt_strlen trans_len), \
    (trans, m, n, alpha, a, lda, x, incx, beta, y, incy, trans_len), ZMT_KF_ALL)

#define ZMT_KSIG_xdgemm(X)                                                      \
  X(blas, xdgemm, void,                                                         \
    (ZMT_KSET_GEMM_PARAMS, zmt_strlen transa_len, zmt_strlen transb_len),       \
    (ZMT_KSET_GEMM_ARGS, transa_len, transb_len), ZMT_KF_ALL)

// kernel_version by value; result 0 when done.
#define ZMT_KSIG_xdgemm_par(X)                                                  \
  X(blas, xdgemm_par, int,                                                      \
    (ZMT_KSET_GEMM_PARAMS, int kernel_version, gemm_kernel_desc *desc,          \
     zmt_strlen transa_len, zmt_strlen transb_len),                             \
    (ZMT_KSET_GEMM_ARGS, kernel_version, desc, transa_len, transb_len),         \
    ZMT_KF_ALL)

// The GEMM of an LU thread team; result 0 when done.
#define ZMT_KSIG_xdgemm_internal_team(X)                                        \
  X(blas, xdgemm_internal_team, int,                                            \
    (ZMT_KSET_GEMM_PARAMS, const team_gemm_op *op, team_gemm_slot **slots,      \
     const zmt_int *slot, const zmt_int *count, const zmt_int *team,            \
     const zmt_int *teams, const zmt_int *rank, const zmt_int *nthreads,        \
     team_barrier *barrier, zmt_strlen transa_len, zmt_strlen transb_len),      \
    (ZMT_KSET_GEMM_ARGS, op, slots, slot, count, team, teams, rank, nthreads,   \
     barrier, transa_len, transb_len),                                          \
    ZMT_KF_ALL)

#define ZMT_KSET_GEMM13_ENTRY_(X, name)                                         \
  X(blas, name, void,                                                           \
    (ZMT_KSET_GEMM_PARAMS, zmt_strlen transa_len, zmt_strlen transb_len),       \
    (ZMT_KSET_GEMM_ARGS, transa_len, transb_len), ZMT_KF_64)
#define ZMT_KSIG_xdgemm_hi_thr_bdz(X) ZMT_KSET_GEMM13_ENTRY_(X, xdgemm_hi_thr_bdz)
#define ZMT_KSIG_xdgemm_bdz(X) ZMT_KSET_GEMM13_ENTRY_(X, xdgemm_bdz)
#define ZMT_KSIG_xdgemm1_1_brc(X) ZMT_KSET_GEMM13_ENTRY_(X, xdgemm1_1_brc)
#define ZMT_KSIG_xdgemm0_brc(X) ZMT_KSET_GEMM13_ENTRY_(X, xdgemm0_brc)

// m, n, k in; mb, nb, kb and three words of the kernel descriptor out.
#define ZMT_KSET_BLK_INFO_ENTRY_(X, name)                                       \
  X(blas, name, void,                                                           \
    (const zmt_int *m, const zmt_int *n, const zmt_int *k, zmt_int *mb,         \
     zmt_int *nb, zmt_int *kb, zmt_int *kd0, zmt_int *kd1, zmt_int *kd2),       \
    (m, n, k, mb, nb, kb, kd0, kd1, kd2), ZMT_KF_64)
#define ZMT_KSIG_dgemm_blk_info_hi_thr_bdz(X) ZMT_KSET_BLK_INFO_ENTRY_(X, dgemm_blk_info_hi_thr_bdz)
#define ZMT_KSIG_dgemm_blk_info_bdz(X) ZMT_KSET_BLK_INFO_ENTRY_(X, dgemm_blk_info_bdz)
#define ZMT_KSIG_dgemm_blk_info_1_brc(X) ZMT_KSET_BLK_INFO_ENTRY_(X, dgemm_blk_info_1_brc)
#define ZMT_KSIG_dgemm_blk_info_0_brc(X) ZMT_KSET_BLK_INFO_ENTRY_(X, dgemm_blk_info_0_brc)

// C := alpha·op(x)·op(y) + beta·C for a rank-one product (k = 1).
#define ZMT_KSIG_xdgemmger(X)                                                   \
  X(blas, xdgemmger, void,                                                      \
    (const char *transa, const char *transb, const zmt_int *m, const zmt_int *n,\
     const double *alpha, const double *x, const zmt_int *incx,                 \
     const double *y, const zmt_int *incy, const double *beta, double *c,       \
     const zmt_int *ldc, zmt_strlen transa_len, zmt_strlen transb_len),         \
    (transa, transb, m, n, alpha, x, incx, y, incy, beta, c, ldc, transa_len,   \
     transb_len),                                                               \
    ZMT_KF_ALL)

#define ZMT_KSIG_dgemm_mscale(X)                                                \
  X(blas, dgemm_mscale, void,                                                   \
    (const zmt_int *m, const zmt_int *n, const double *beta, double *c,         \
     const zmt_int *ldc),                                                       \
    (m, n, beta, c, ldc), ZMT_KF_ALL)

#define ZMT_KSIG_xdcopy(X)                                                      \
  X(blas, xdcopy, void,                                                         \
    (const zmt_int *n, const double *x, const zmt_int *incx, double *y,         \
     const zmt_int *incy),                                                      \
    (n, x, incx, y, incy), ZMT_KF_ALL)

#define ZMT_KSIG_xdswap(X)                                                      \
  X(blas, xdswap, void,                                                         \
    (const zmt_int *n, double *x, const zmt_int *incx, double *y,               \
     const zmt_int *incy),                                                      \
    (n, x, incx, y, incy), ZMT_KF_ALL)

#define ZMT_KSIG_xddot(X)                                                       \
  X(blas, xddot, double,                                                        \
    (const zmt_int *n, const double *x, const zmt_int *incx, const double *y,   \
     const zmt_int *incy),                                                      \
    (n, x, incx, y, incy), ZMT_KF_ALL)

// 1-based index of the first element of largest magnitude.
#define ZMT_KSIG_xidamax(X)                                                     \
  X(blas, xidamax, std::int64_t,                                                \
    (const zmt_int *n, const double *x, const zmt_int *incx), (n, x, incx),     \
    ZMT_KF_ALL)

#define ZMT_KSIG_xdscal(X)                                                      \
  X(blas, xdscal, void,                                                         \
    (const zmt_int *n, const double *alpha, double *x, const zmt_int *incx),    \
    (n, alpha, x, incx), ZMT_KF_ALL)

#define ZMT_KSIG_xdger(X)                                                       \
  X(blas, xdger, void,                                                          \
    (const zmt_int *m, const zmt_int *n, const double *alpha, const double *x,  \
     const zmt_int *incx, const double *y, const zmt_int *incy, double *a,      \
     const zmt_int *lda),                                                       \
    (m, n, alpha, x, incx, y, incy, a, lda), ZMT_KF_64)

// The earlier programs' level-1 members behind the zmt_blas_dscal and
// zmt_blas_idamax stubs (the current programs thread those entries
// themselves over xdscal and xidamax).
#define ZMT_KSIG_dscal(X)                                                       \
  X(blas, dscal, void,                                                          \
    (const zmt_int *n, const double *alpha, double *x, const zmt_int *incx),    \
    (n, alpha, x, incx), ZMT_KF_ALL)
#define ZMT_KSIG_idamax(X)                                                      \
  X(blas, idamax, std::int64_t,                                                 \
    (const zmt_int *n, const double *x, const zmt_int *incx), (n, x, incx),     \
    ZMT_KF_ALL)

// Constants: 1 for the descriptor-design sets, 2 for the strategy design.
#define ZMT_KSIG_get_kernel_api_version(X)                                      \
  X(blas, get_kernel_api_version, int, (void), (), ZMT_KF_ALL)
// Constants: 0 baseline sets, 1 descriptor sets, 4 strategy sets.
#define ZMT_KSIG_dgemm_api_support(X)                                           \
  X(blas, dgemm_api_support, int, (void), (), ZMT_KF_ALL)

#define ZMT_KSIG_dgemm_zero_desc(X)                                             \
  X(blas, dgemm_zero_desc, void, (gemm_kernel_desc * desc), (desc), ZMT_KF_ALL)
#define ZMT_KSIG_dgemm_get_optimal_kernel(X)                                    \
  X(blas, dgemm_get_optimal_kernel, void, (gemm_kernel_desc * desc), (desc),    \
    ZMT_KF_ALL)
#define ZMT_KSIG_dgemm_set_blks_size(X)                                         \
  X(blas, dgemm_set_blks_size, void,                                            \
    (zmt_int mb, zmt_int nb, zmt_int kb, gemm_kernel_desc *desc),               \
    (mb, nb, kb, desc), ZMT_KF_ALL)
#define ZMT_KSIG_dgemm_get_bufs_size(X)                                         \
  X(blas, dgemm_get_bufs_size, int,                                             \
    (int request, int size_mode, const zmt_int *m, const zmt_int *n,            \
     const zmt_int *k, gemm_kernel_desc *desc),                                 \
    (request, size_mode, m, n, k, desc), ZMT_KF_ALL)

#define ZMT_KSIG_dgemm_map_thread_to_kernel(X)                                  \
  X(blas, dgemm_map_thread_to_kernel, int,                                      \
    (thread_info * info, gemm_strategy *strategy), (info, strategy), ZMT_KF_ALL)
#define ZMT_KSIG_dgemm_initialize_kernel_info(X)                                \
  X(blas, dgemm_initialize_kernel_info, void,                                   \
    (op_params * op, blas_matrix_desc *a, blas_matrix_desc *b,                  \
     blas_matrix_desc *c, gemm_strategy *strategy, kernel_info *kinfo),         \
    (op, a, b, c, strategy, kinfo), ZMT_KF_ALL)
#define ZMT_KSIG_dgemm_initialize_buffers(X)                                    \
  X(blas, dgemm_initialize_buffers, void,                                       \
    (blas_matrix_desc * a, blas_matrix_desc *b, gemm_strategy *strategy,        \
     gemm_buffers *buffers),                                                    \
    (a, b, strategy, buffers), ZMT_KF_ALL)

// ---- the list ----------------------------------------------------------

#define ZMT_KSET_ENTRIES_ALL_(X)                                                \
  ZMT_KSIG_dgetrf_small(X) ZMT_KSIG_dgetrs_small(X) ZMT_KSIG_xdtrsv(X)         \
  ZMT_KSIG_xdtrsm(X) ZMT_KSIG_xdgemv(X) ZMT_KSIG_xdgemm(X)                     \
  ZMT_KSIG_xdgemm_par(X) ZMT_KSIG_xdgemm_internal_team(X)                      \
  ZMT_KSIG_xdgemmger(X) ZMT_KSIG_dgemm_mscale(X) ZMT_KSIG_xdcopy(X)            \
  ZMT_KSIG_xdswap(X) ZMT_KSIG_xddot(X) ZMT_KSIG_xidamax(X) ZMT_KSIG_xdscal(X)  \
  ZMT_KSIG_get_kernel_api_version(X) ZMT_KSIG_dgemm_api_support(X)             \
  ZMT_KSIG_dgemm_zero_desc(X) ZMT_KSIG_dgemm_get_optimal_kernel(X)             \
  ZMT_KSIG_dgemm_set_blks_size(X) ZMT_KSIG_dgemm_get_bufs_size(X)              \
  ZMT_KSIG_dgemm_map_thread_to_kernel(X)                                       \
  ZMT_KSIG_dgemm_initialize_kernel_info(X)                                     \
  ZMT_KSIG_dgemm_initialize_buffers(X)

// Entries only the 64-bit programs have.
#define ZMT_KSET_ENTRIES_64_(X)                                                 \
  ZMT_KSIG_xdgemm_hi_thr_bdz(X) ZMT_KSIG_xdgemm_bdz(X)                         \
  ZMT_KSIG_xdgemm1_1_brc(X) ZMT_KSIG_xdgemm0_brc(X)                            \
  ZMT_KSIG_dgemm_blk_info_hi_thr_bdz(X) ZMT_KSIG_dgemm_blk_info_bdz(X)         \
  ZMT_KSIG_dgemm_blk_info_1_brc(X) ZMT_KSIG_dgemm_blk_info_0_brc(X)            \
  ZMT_KSIG_xdger(X)

// The earlier programs' list: the descriptor design only (no team GEMM,
// kernel API version or strategy entries), no small-matrix LU, copy, dot,
// rank-one or xdger members, and dscal and idamax under their plain names.
#define ZMT_KSET_ENTRIES_PREV_(X)                                               \
  ZMT_KSIG_xdtrsv(X) ZMT_KSIG_xdtrsm(X) ZMT_KSIG_xdgemv(X) ZMT_KSIG_xdgemm(X)  \
  ZMT_KSIG_xdgemm_par(X) ZMT_KSIG_dgemm_mscale(X) ZMT_KSIG_xdswap(X)           \
  ZMT_KSIG_dscal(X) ZMT_KSIG_idamax(X) ZMT_KSIG_dgemm_api_support(X)           \
  ZMT_KSIG_dgemm_zero_desc(X) ZMT_KSIG_dgemm_get_optimal_kernel(X)             \
  ZMT_KSIG_dgemm_set_blks_size(X) ZMT_KSIG_dgemm_get_bufs_size(X)
// ... and the other vendor's strategies in the 64-bit one.
#define ZMT_KSET_ENTRIES_PREV_64_(X)                                            \
  ZMT_KSIG_xdgemm_hi_thr_bdz(X) ZMT_KSIG_xdgemm_bdz(X)                         \
  ZMT_KSIG_xdgemm1_1_brc(X) ZMT_KSIG_xdgemm0_brc(X)                            \
  ZMT_KSIG_dgemm_blk_info_hi_thr_bdz(X) ZMT_KSIG_dgemm_blk_info_bdz(X)         \
  ZMT_KSIG_dgemm_blk_info_1_brc(X) ZMT_KSIG_dgemm_blk_info_0_brc(X)

#if ZMT_PREV_RELEASE && ZMT_BITS == 32
#define ZMT_KSET_ENTRIES(X) ZMT_KSET_ENTRIES_PREV_(X)
#elif ZMT_PREV_RELEASE
#define ZMT_KSET_ENTRIES(X) ZMT_KSET_ENTRIES_PREV_(X) ZMT_KSET_ENTRIES_PREV_64_(X)
#elif ZMT_BITS == 32
#define ZMT_KSET_ENTRIES(X) ZMT_KSET_ENTRIES_ALL_(X)
#else
#define ZMT_KSET_ENTRIES(X) ZMT_KSET_ENTRIES_ALL_(X) ZMT_KSET_ENTRIES_64_(X)
#endif

// What a set's members may be: both releases' lists, in every program of
// the width. The sets' routines are one source for both releases, so an
// earlier program's set still defines (and its tests call) members such as
// xdcopy that no stub of that program binds; and a source that does not read
// the release switch then compiles to the same object in both releases.
#if ZMT_BITS == 32
#define ZMT_KSET_DECLARED(X) ZMT_KSET_ENTRIES_ALL_(X) ZMT_KSET_ENTRIES_PREV_(X)
#else
#define ZMT_KSET_DECLARED(X)                                                    \
  ZMT_KSET_ENTRIES_ALL_(X) ZMT_KSET_ENTRIES_64_(X) ZMT_KSET_ENTRIES_PREV_(X)   \
  ZMT_KSET_ENTRIES_PREV_64_(X)
#endif

// ---- generators --------------------------------------------------------

#define ZMT_KSET_PASTE5_(a, b, c, d, e) a##b##c##d##e
#define ZMT_KSET_PASTE5(a, b, c, d, e) ZMT_KSET_PASTE5_(a, b, c, d, e)

// zmt_<domain>_<set>_<name> and the generic zmt_<domain>_<name>.
#define ZMT_KSET_MEMBER(domain, set, name) ZMT_KSET_PASTE5(zmt_, domain, _, set, _##name)
#define ZMT_KSET_GENERIC(domain, name) ZMT_KSET_PASTE5(zmt_, domain, _, name, )

// Function type of an entry: ZMT_KSET_FN_T(xdgemm) is zmt_kset_fn_xdgemm.
#define ZMT_KSET_FN_T(name) zmt_kset_fn_##name
#define ZMT_KSET_TYPEDEF_(domain, name, result, params, args, flavours) \
  typedef result ZMT_KSET_FN_T(name) params;
ZMT_KSET_DECLARED(ZMT_KSET_TYPEDEF_)

// Prototypes of one set's members: ZMT_KSET_DECLARE_SET(def).
#define ZMT_KSET_DECLARE_ONE_(set, domain, name, result, params)   \
  extern "C" result ZMT_KSET_MEMBER(domain, set, name) params;
#define ZMT_KSET_DECLARE_SET(set) ZMT_KSET_DECLARED(ZMT_KSET_DECLARE_FOR_##set##_)

// A set's empty member; only in code compiled per set (ZMT_KSET defined).
#define ZMT_KSET_EMPTY_DEF_(domain, name, result, params, args, flavours) \
  extern "C" result ZMT_KSET_MEMBER(domain, ZMT_KSET, name) params {      \
    return result();                                                      \
  }
#define ZMT_EMPTY_ENTRY(name) ZMT_KSIG_##name(ZMT_KSET_EMPTY_DEF_)

// Set-specific declaration helpers (one per set code, so the list macro can
// be walked with the set fixed).
#define ZMT_KSET_DECLARE_FOR_def_(d, n, r, p, a, f) ZMT_KSET_DECLARE_ONE_(def, d, n, r, p)
#define ZMT_KSET_DECLARE_FOR_cnr_def_(d, n, r, p, a, f) ZMT_KSET_DECLARE_ONE_(cnr_def, d, n, r, p)
#define ZMT_KSET_DECLARE_FOR_tx_(d, n, r, p, a, f) ZMT_KSET_DECLARE_ONE_(tx, d, n, r, p)
#define ZMT_KSET_DECLARE_FOR_sx_(d, n, r, p, a, f) ZMT_KSET_DECLARE_ONE_(sx, d, n, r, p)
#define ZMT_KSET_DECLARE_FOR_sx3_(d, n, r, p, a, f) ZMT_KSET_DECLARE_ONE_(sx3, d, n, r, p)
#define ZMT_KSET_DECLARE_FOR_avx_(d, n, r, p, a, f) ZMT_KSET_DECLARE_ONE_(avx, d, n, r, p)
#define ZMT_KSET_DECLARE_FOR_avx2_(d, n, r, p, a, f) ZMT_KSET_DECLARE_ONE_(avx2, d, n, r, p)
#define ZMT_KSET_DECLARE_FOR_avx512_(d, n, r, p, a, f) ZMT_KSET_DECLARE_ONE_(avx512, d, n, r, p)
#define ZMT_KSET_DECLARE_FOR_avx512_hc_(d, n, r, p, a, f) ZMT_KSET_DECLARE_ONE_(avx512_hc, d, n, r, p)

// Inside code compiled per set, declare that set's members so every
// definition is checked against the list.
#ifdef ZMT_KSET
#define ZMT_KSET_DECLARE_CURRENT_(set) ZMT_KSET_DECLARE_SET(set)
#define ZMT_KSET_DECLARE_CURRENT(set) ZMT_KSET_DECLARE_CURRENT_(set)
ZMT_KSET_DECLARE_CURRENT(ZMT_KSET)
#endif
