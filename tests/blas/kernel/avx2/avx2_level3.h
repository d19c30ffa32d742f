// The avx2 set's level-3 framework routines, for its tests.
#pragma once

#include <cstdint>

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/gemm_paths.h"
#include "blas/kernel/avx2/trsm_small.h"
#include "blas/kernel/common/kset_interface.h"
#include "blas/level3/level3.h"

// Declares the avx2 routines that tests call directly or compare with the function addresses in a
// kernel_info record. A strategy fixes the tile, the buffer record takes its block sizes from
// that, the copy routines fill its panels, and a driver runs the kernels over them. The helper
// macros stamp out prototypes sharing a signature and are undefined again at once. The chain table
// at the end lets a model add in the kernel's order, which bit-for-bit comparison needs.
ZMT_KSET_DECLARE_SET(avx2)

extern "C" {
// Also installs s->check, which has to run again after kind changes: kind 16 turns the 12-row tile
// into 8x6 and makes check return 0 instead of 1.
void zmt_blas_avx2_dgemm_initialize_strategy(gemm_strategy* s);
// Side 0 rounds kb up to a multiple of 12, side 1 to the tile width, so inner blocks end on tile
// boundaries: on side 0, k = 100 gives 128, then 132.
void zmt_blas_avx2_dtrxm_initialize_buffers(int side, blas_matrix_desc* a, blas_matrix_desc* b,
                                            gemm_strategy* s, gemm_buffers* buf);
// Returns 0 on success; buf->kind picks the areas, and kind 0 returns 1 with allocation left null.
int zmt_blas_avx2_dgemm_get_bufs(gemm_buffers* buf);
int zmt_blas_avx2_dgemm_get_bufs_pack(gemm_buffers* buf);
int zmt_blas_avx2_dgemm_set_bufs_pack(void* memory, gemm_buffers* buf);
void zmt_blas_avx2_dgemm_free_bufs(gemm_buffers* buf);
#define ZMT_T_COPY(name)                                                               \
  void zmt_blas_avx2_##name(const blas_matrix_desc* src, blas_matrix_desc* dst,        \
                            const double* alpha, const std::int64_t* offset);
ZMT_T_COPY(dgemm_copyan)
ZMT_T_COPY(dgemm_copyat)
ZMT_T_COPY(dgemm_copybn)
ZMT_T_COPY(dgemm_copybt)
ZMT_T_COPY(dtrxm_copy_left_lower)
ZMT_T_COPY(dtrxm_copy_left_upper)
ZMT_T_COPY(dtrxm_copy_right_upper)
ZMT_T_COPY(dtrxm_copy_right_lower)
#undef ZMT_T_COPY
#define ZMT_T_DRIVER(name)                                                             \
  int zmt_blas_avx2_##name(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,   \
                           blas_matrix_desc* c, gemm_buffers* buf, kernel_info* kinfo);
ZMT_T_DRIVER(d_generic_fullacopybcopy)
ZMT_T_DRIVER(xdgemm_acopiedbcopy)
ZMT_T_DRIVER(xdgemm_nocopy_driver)
ZMT_T_DRIVER(xdtrsm_left_lower_fullacopybcopy)
ZMT_T_DRIVER(xdtrsm_left_upper_fullacopybcopy)
ZMT_T_DRIVER(xdtrsm_right_upper_fullacopybcopy)
ZMT_T_DRIVER(xdtrsm_right_lower_fullacopybcopy)
ZMT_T_DRIVER(xdtrmm_left_lower_fullacopybcopy)
ZMT_T_DRIVER(xdtrmm_left_upper_fullacopybcopy)
ZMT_T_DRIVER(xdtrmm_right_upper_fullacopybcopy)
ZMT_T_DRIVER(xdtrmm_right_lower_fullacopybcopy)
#undef ZMT_T_DRIVER
void zmt_blas_avx2_dgemm_ker0(const double* alpha, const blas_matrix_desc* a,
                              const blas_matrix_desc* b, const double* beta,
                              const blas_matrix_desc* c, const std::int64_t* offset);
void zmt_blas_avx2_dgemm_mscale_wrapper(const blas_matrix_desc* c, const double* factor);
void zmt_blas_avx2_d_pst_wrapper(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                 blas_matrix_desc* c);
#define ZMT_T_TRI(name)                                                                  \
  void zmt_blas_avx2_##name(const double* alpha, const blas_matrix_desc* a,              \
                            const blas_matrix_desc* b, const double* beta,               \
                            const blas_matrix_desc* c, const std::int64_t* offset);
// Lower and upper mean the triangle after transposition: a stored lower A with letter T on the
// left takes left_upper.
ZMT_T_TRI(dtrsm_kernel_left_lower)
ZMT_T_TRI(dtrsm_kernel_left_upper)
ZMT_T_TRI(dtrsm_kernel_right_upper)
ZMT_T_TRI(dtrsm_kernel_right_lower)
#undef ZMT_T_TRI
#define ZMT_T_SCALE(name) void zmt_blas_avx2_##name(blas_matrix_desc* p, std::int64_t offset);
ZMT_T_SCALE(dtrsm_scale_left)
ZMT_T_SCALE(dtrsm_scale_right)
ZMT_T_SCALE(dtrsm_scale_left_unit)
ZMT_T_SCALE(dtrsm_scale_right_unit)
#undef ZMT_T_SCALE
}

namespace zmt_test {
// The program's packed tile: 12x4, or 12x2 in the 32-bit program.
constexpr zmt_int kAvx2Mr = 12, kAvx2Nr = ZMT_BITS == 32 ? 2 : 4;

// Partial sums of the program's packed kernel by strip height (12, 8, 4,
// 2, 1) and block width (4, 2, 1): a fused chain, or 2 or 4 chains over the
// unrolled steps (step l into sum l mod chains). The 12x2 tile has no
// 4-wide blocks.
#if ZMT_BITS == 32
constexpr int kAvx2PackedChains[5][3] = {{0, 1, 1}, {0, 1, 1}, {0, 2, 1}, {0, 2, 1}, {0, 2, 1}};
#else
// Example: an 8-high, 1-wide block has 4 chains, so with 7 steps, steps 0 to 3 start the four sums
// and 4 to 6 are fused onto their total.
constexpr int kAvx2PackedChains[5][3] = {{1, 1, 1}, {1, 1, 4}, {2, 1, 4}, {1, 1, 2}, {2, 2, 2}};
#endif
inline int avx2_packed_chains(int h, int w) {
  const auto kind = [](int x) { return x == 12 ? 0 : x == 8 ? 1 : x == 4 ? 2 : x == 2 ? 3 : 4; };
  // Widths 4, 2 and 1 have kinds 2, 3 and 4, hence the minus 2; a width of 8 or 12 would index
  // before the row.
  return kAvx2PackedChains[kind(h)][kind(w) - 2];
}
}  // namespace zmt_test
