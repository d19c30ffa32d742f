// The level-3 framework routines of the avx512 set and of the many-core set
// (which shares its sources), for their tests.
#pragma once

#include <cstdint>

#include "blas/dispatch/kset_built.h"
#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/common/kset_interface.h"
#include "blas/level3/level3.h"
#if ZMT_KSET_BUILT_avx512_hc
#include "blas/kernel/avx512_hc/avx512_hc_kernels.h"
#endif

// The framework routines one set compiles, under its prefix.
#define ZMT_T_LEVEL3_DECLS(set)                                                             \
  void zmt_blas_##set##_dgemm_initialize_strategy(gemm_strategy* s);                        \
  void zmt_blas_##set##_dtrxm_initialize_buffers(int side, blas_matrix_desc* a,             \
                                                 blas_matrix_desc* b, gemm_strategy* s,     \
                                                 gemm_buffers* buf);                        \
  int zmt_blas_##set##_dgemm_get_bufs(gemm_buffers* buf);                                   \
  int zmt_blas_##set##_dgemm_get_bufs_pack(gemm_buffers* buf);                              \
  int zmt_blas_##set##_dgemm_set_bufs_pack(void* memory, gemm_buffers* buf);                \
  void zmt_blas_##set##_dgemm_free_bufs(gemm_buffers* buf);                                 \
  ZMT_T_COPY(set, dgemm_copyan)                                                             \
  ZMT_T_COPY(set, dgemm_copyat)                                                             \
  ZMT_T_COPY(set, dgemm_copybn)                                                             \
  ZMT_T_COPY(set, dgemm_copybt)                                                             \
  ZMT_T_DRIVER(set, d_generic_fullacopybcopy)                                               \
  ZMT_T_DRIVER(set, xdgemm_acopiedbcopy)                                                    \
  ZMT_T_DRIVER(set, xdgemm_nocopy_driver)                                                   \
  /* Triangular solves and products (TRSM, TRMM). */                                        \
  ZMT_T_DRIVER(set, xdtrsm_left_lower_fullacopybcopy)                                       \
  ZMT_T_DRIVER(set, xdtrsm_left_upper_fullacopybcopy)                                       \
  ZMT_T_DRIVER(set, xdtrsm_right_upper_fullacopybcopy)                                      \
  ZMT_T_DRIVER(set, xdtrsm_right_lower_fullacopybcopy)                                      \
  ZMT_T_DRIVER(set, xdtrmm_left_lower_fullacopybcopy)                                       \
  ZMT_T_DRIVER(set, xdtrmm_left_upper_fullacopybcopy)                                       \
  ZMT_T_DRIVER(set, xdtrmm_right_upper_fullacopybcopy)                                      \
  ZMT_T_DRIVER(set, xdtrmm_right_lower_fullacopybcopy)                                      \
  ZMT_T_COPY(set, dtrxm_copy_left_lower)                                                    \
  ZMT_T_COPY(set, dtrxm_copy_left_upper)                                                    \
  ZMT_T_COPY(set, dtrxm_copy_right_upper)                                                   \
  ZMT_T_COPY(set, dtrxm_copy_right_lower)                                                   \
  ZMT_T_SCALE(set, dtrsm_scale_left)                                                        \
  ZMT_T_SCALE(set, dtrsm_scale_right)                                                       \
  ZMT_T_SCALE(set, dtrsm_scale_left_unit)                                                   \
  ZMT_T_SCALE(set, dtrsm_scale_right_unit)                                                  \
  ZMT_T_SCALE(set, dtrmm_scale_left_unit)                                                   \
  ZMT_T_SCALE(set, dtrmm_scale_right_unit)
// The list above already names this macro and the two after it, which works because a macro body
// is expanded only where it is used, so they need to exist only by the first ZMT_T_LEVEL3_DECLS
// line below. ZMT_T_COPY(avx512, dgemm_copyan) declares zmt_blas_avx512_dgemm_copyan. The
// semicolon is part of the body, so the entries in the list carry none. The parameters must stay
// those of kinfo_copy_fn, since the tests store these routines in such slots.
#define ZMT_T_COPY(set, name)                                                               \
  void zmt_blas_##set##_##name(const blas_matrix_desc* src, blas_matrix_desc* dst,          \
                               const double* alpha, const std::int64_t* offset);
// GEMM, TRSM and TRMM drivers share one signature, so a single kernel_info driver slot can hold a
// driver of either kind. The tests pass a null buf to the generic and no-copy drivers, and a
// filled one to the driver that finds A already packed.
#define ZMT_T_DRIVER(set, name)                                                             \
  int zmt_blas_##set##_##name(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,      \
                              blas_matrix_desc* c, gemm_buffers* buf, kernel_info* kinfo);
// The scaling routines change the panel in place and take the offset by value, where the copy
// callbacks take a pointer to it.
#define ZMT_T_SCALE(set, name) \
  void zmt_blas_##set##_##name(blas_matrix_desc* p, std::int64_t offset);

// Each set is declared in two steps, its common interface here and its framework routines in the
// block below.
ZMT_KSET_DECLARE_SET(avx512)
extern "C" {
// C linkage keeps the pasted names unmangled, so they link only to definitions that have C linkage
// too. The set name reaches the inner macros as an ordinary argument and is macro-expanded on the
// way, so it must not itself be the name of a macro.
ZMT_T_LEVEL3_DECLS(avx512)
}
#if ZMT_KSET_BUILT_avx512_hc
// The condition is the one that guards the set's kernel header and its rows in the test tables. A
// build without the set therefore neither declares nor refers to its routines.
ZMT_KSET_DECLARE_SET(avx512_hc)
extern "C" {
// The same list with the other prefix, so a routine added to it must exist in both sets once a
// test refers to it.
ZMT_T_LEVEL3_DECLS(avx512_hc)
}
#endif
#undef ZMT_T_LEVEL3_DECLS
#undef ZMT_T_COPY
#undef ZMT_T_DRIVER
#undef ZMT_T_SCALE
