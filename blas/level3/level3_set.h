// The level-3 framework as compiled for one strategy-design kernel set:
// the set's constants and the framework's routines under the set's names.
#pragma once

#include <cstdint>

#include "blas/kernel/common/kset.h"
#include "blas/level3/level3.h"
#include "blas/level3/level3_types.h"
#include ZMT_KSET_STR(blas/kernel/ZMT_KSET/level3_config.h)

namespace ZMT_KSET_NS {
namespace level3 {
using cfg = set_config;

// Element address in a packed panel: i steps of depth, j the first row (or
// column) of a panel.
double* getPointer_buffer(zmt_int i, zmt_int j, const blas_matrix_desc* d);
int check_strategy(gemm_strategy* s);

inline bool letter_is(const char* t, char c) { return t && (*t & ~0x20) == c; }

// The packed panel of a record as a descriptor of a kcur-deep block with
// the given extent, starting at extent index `first`.
inline blas_matrix_desc panel_at(const blas_matrix_desc& panel, zmt_int kcur, zmt_int extent,
                                 zmt_int first) {
  blas_matrix_desc d = panel;
  d.rows = kcur;
  d.columns = extent;
  d.data = panel.address(0, first, &d);
  return d;
}

// What a blocked driver packs from: the operation (alpha), the A- and
// B-role operands, its buffers and callbacks. pack_b: kcur steps from kk of
// op(B)'s columns j .. j + ncur - 1; pack_a: of op(A)'s rows ii .. ii + rows
// - 1 into the A panel from its row `panel_row`.
struct block_packing {
  op_params* op;
  const blas_matrix_desc* a;
  const blas_matrix_desc* b;
  gemm_buffers* buf;
  kernel_info* kinfo;

  // The offset tells a triangle's packer where the diagonal lies.
  blas_matrix_desc pack_b(zmt_int kk, zmt_int kcur, zmt_int j, zmt_int ncur) const {
    static const double one = 1.0;
    blas_matrix_desc dst = panel_at(buf->b_panel, kcur, ncur, 0);
    const blas_matrix_desc src = zmt_sub_desc(*b, kk, j, kcur, ncur);
    const std::int64_t offset = static_cast<std::int64_t>(kk) - j;
    kinfo->copy_b(&src, &dst, &one, &offset);
    return dst;
  }
  blas_matrix_desc pack_a(zmt_int ii, zmt_int rows, zmt_int kk, zmt_int kcur,
                          zmt_int panel_row) const {
    blas_matrix_desc dst = panel_at(buf->a_panel, kcur, rows, panel_row);
    const blas_matrix_desc src = zmt_sub_desc(*a, ii, kk, rows, kcur);
    const std::int64_t offset = static_cast<std::int64_t>(kk) - ii;
    kinfo->copy_a(&src, &dst, &op->alpha, &offset);
    return dst;
  }
};

// The operation record of a plain GEMM call.
inline op_params gemm_op(const char* transa, const char* transb, double alpha, double beta) {
  const auto code = [](const char* letter) { return letter ? zmt_trans_code(letter) : 3; };
  op_params op;
  op.side = op.uplo = op.diag = nullptr;
  op.transa = transa;
  op.transb = transb;
  op.alpha = alpha;
  op.beta = beta;
  op.side_code = op.uplo_code = op.diag_code = 2;
  op.transa_code = code(transa);
  op.transb_code = code(transb);
  op.operation = ZMT_OP_GEMM;
  return op;
}
}  // namespace level3
}  // namespace ZMT_KSET_NS

extern "C" {
// The set's routines behind the framework's slots: the packed kernel entry
// (ker0 slot), C scaling through a descriptor, the unbuffered fallback and
// the no-copy kernels (sizes and leading dimensions by value).
void ZMT_BLAS_KSET(dgemm_ker0)(const double* alpha, const blas_matrix_desc* a,
                               const blas_matrix_desc* b, const double* beta,
                               const blas_matrix_desc* c, const std::int64_t* offset);
void ZMT_BLAS_KSET(dgemm_mscale_wrapper)(const blas_matrix_desc* c, const double* factor);
void ZMT_BLAS_KSET(d_pst_wrapper)(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                  blas_matrix_desc* c);
#define ZMT_L3_NOCOPY(name)                                                                 \
  void ZMT_BLAS_KSET(dgemm_kernel_nocopy_##name)(zmt_int m, zmt_int n, zmt_int k,           \
                                                 const double* alpha, const double* a,      \
                                                 zmt_int lda, const double* b, zmt_int ldb, \
                                                 const double* beta, double* c, zmt_int ldc);
ZMT_L3_NOCOPY(NN_b0) ZMT_L3_NOCOPY(NN_b1) ZMT_L3_NOCOPY(NN_bn)
ZMT_L3_NOCOPY(NT_b0) ZMT_L3_NOCOPY(NT_b1) ZMT_L3_NOCOPY(NT_bn)
ZMT_L3_NOCOPY(TN_b0) ZMT_L3_NOCOPY(TN_b1) ZMT_L3_NOCOPY(TN_bn)
ZMT_L3_NOCOPY(TT_b0) ZMT_L3_NOCOPY(TT_b1) ZMT_L3_NOCOPY(TT_bn)
#undef ZMT_L3_NOCOPY

void ZMT_BLAS_KSET(dgemm_initialize_strategy)(gemm_strategy* s);
void ZMT_BLAS_KSET(dtrxm_initialize_buffers)(int side, blas_matrix_desc* a, blas_matrix_desc* b,
                                             gemm_strategy* s, gemm_buffers* buf);
int ZMT_BLAS_KSET(dgemm_get_bufs)(gemm_buffers* buf);
int ZMT_BLAS_KSET(dgemm_get_bufs_pack)(gemm_buffers* buf);
int ZMT_BLAS_KSET(dgemm_set_bufs_pack)(void* memory, gemm_buffers* buf);
void ZMT_BLAS_KSET(dgemm_free_bufs)(gemm_buffers* buf);
void ZMT_BLAS_KSET(dgemm_copyan)(const blas_matrix_desc* src, blas_matrix_desc* dst,
                                 const double* alpha, const std::int64_t* offset);
void ZMT_BLAS_KSET(dgemm_copyat)(const blas_matrix_desc* src, blas_matrix_desc* dst,
                                 const double* alpha, const std::int64_t* offset);
void ZMT_BLAS_KSET(dgemm_copybn)(const blas_matrix_desc* src, blas_matrix_desc* dst,
                                 const double* alpha, const std::int64_t* offset);
void ZMT_BLAS_KSET(dgemm_copybt)(const blas_matrix_desc* src, blas_matrix_desc* dst,
                                 const double* alpha, const std::int64_t* offset);
int ZMT_BLAS_KSET(d_generic_fullacopybcopy)(op_params* op, blas_matrix_desc* a,
                                            blas_matrix_desc* b, blas_matrix_desc* c,
                                            gemm_buffers* buf, kernel_info* kinfo);
int ZMT_BLAS_KSET(xdgemm_acopiedbcopy)(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                       blas_matrix_desc* c, gemm_buffers* buf,
                                       kernel_info* kinfo);
int ZMT_BLAS_KSET(xdgemm_nocopy_driver)(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                        blas_matrix_desc* c, gemm_buffers* buf,
                                        kernel_info* kinfo);
// Triangular solves and products (TRSM, TRMM): blocked drivers, triangle
// copies, diagonal scalings and the triangular-kernel wrappers.
#define ZMT_L3_TRX_DRIVER(name)                                                            \
  int ZMT_BLAS_KSET(name)(op_params * op, blas_matrix_desc * a, blas_matrix_desc * b,     \
                          blas_matrix_desc * c, gemm_buffers * buf, kernel_info * kinfo);
ZMT_L3_TRX_DRIVER(xdtrsm_left_lower_fullacopybcopy)
ZMT_L3_TRX_DRIVER(xdtrsm_left_upper_fullacopybcopy)
ZMT_L3_TRX_DRIVER(xdtrsm_right_upper_fullacopybcopy)
ZMT_L3_TRX_DRIVER(xdtrsm_right_lower_fullacopybcopy)
ZMT_L3_TRX_DRIVER(xdtrmm_left_lower_fullacopybcopy)
ZMT_L3_TRX_DRIVER(xdtrmm_left_upper_fullacopybcopy)
ZMT_L3_TRX_DRIVER(xdtrmm_right_upper_fullacopybcopy)
ZMT_L3_TRX_DRIVER(xdtrmm_right_lower_fullacopybcopy)
#undef ZMT_L3_TRX_DRIVER
#define ZMT_L3_TRX_COPY(name)                                                               \
  void ZMT_BLAS_KSET(name)(const blas_matrix_desc* src, blas_matrix_desc* dst,              \
                           const double* alpha, const std::int64_t* offset);
ZMT_L3_TRX_COPY(dtrxm_copy_left_lower)
ZMT_L3_TRX_COPY(dtrxm_copy_left_upper)
ZMT_L3_TRX_COPY(dtrxm_copy_right_upper)
ZMT_L3_TRX_COPY(dtrxm_copy_right_lower)
#define ZMT_L3_TRX_SCALE(name) void ZMT_BLAS_KSET(name)(blas_matrix_desc * panel, std::int64_t offset);
ZMT_L3_TRX_SCALE(dtrsm_scale_left)
ZMT_L3_TRX_SCALE(dtrsm_scale_right)
ZMT_L3_TRX_SCALE(dtrsm_scale_left_unit)
ZMT_L3_TRX_SCALE(dtrsm_scale_right_unit)
ZMT_L3_TRX_SCALE(dtrmm_scale_left_unit)
ZMT_L3_TRX_SCALE(dtrmm_scale_right_unit)
#undef ZMT_L3_TRX_SCALE
#define ZMT_L3_TRX_WRAPPER(name)                                                            \
  void ZMT_BLAS_KSET(name)(const double* alpha, const blas_matrix_desc* a,                  \
                           const blas_matrix_desc* b, const double* beta,                   \
                           const blas_matrix_desc* c, const std::int64_t* offset);
ZMT_L3_TRX_WRAPPER(dtrsm_kernel_left_lower)
ZMT_L3_TRX_WRAPPER(dtrsm_kernel_left_upper)
ZMT_L3_TRX_WRAPPER(dtrsm_kernel_right_upper)
ZMT_L3_TRX_WRAPPER(dtrsm_kernel_right_lower)
ZMT_L3_TRX_WRAPPER(dtrmm_kernel_left_lower)
ZMT_L3_TRX_WRAPPER(dtrmm_kernel_left_upper)
ZMT_L3_TRX_WRAPPER(dtrmm_kernel_right_upper)
ZMT_L3_TRX_WRAPPER(dtrmm_kernel_right_lower)
// Rank-k updates of one triangle (DSYRK, DSYR2K, DGEMMT): the drivers, the
// ker0 adapters, the triangle kernels and the triangle scaling; the
// symmetric copies of DSYMM.
int ZMT_BLAS_KSET(xdsyrk_fullacopybcopy)(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                         blas_matrix_desc* c, const std::int64_t* offset,
                                         gemm_buffers* buf, kernel_info* kinfo);
int ZMT_BLAS_KSET(xdsyrk_acopiedbcopy)(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                       blas_matrix_desc* c, const std::int64_t* offset,
                                       gemm_buffers* buf, kernel_info* kinfo);
ZMT_L3_TRX_WRAPPER(dsyrk_upper_ker0)
ZMT_L3_TRX_WRAPPER(dsyrk_lower_ker0)
#define ZMT_L3_SYRK_KERNEL(name)                                                           \
  void ZMT_BLAS_KSET(name)(const zmt_int* m, const zmt_int* n, const zmt_int* k,           \
                           const double* a, const double* b, double* c, const zmt_int* ldc, \
                           const std::int64_t* offset);
ZMT_L3_SYRK_KERNEL(dsyrk_kernel_upper)
ZMT_L3_SYRK_KERNEL(dsyrk_kernel_upper_b0)
ZMT_L3_SYRK_KERNEL(dsyrk_kernel_lower)
ZMT_L3_SYRK_KERNEL(dsyrk_kernel_lower_b0)
#undef ZMT_L3_SYRK_KERNEL
void ZMT_BLAS_KSET(dsyrk_mscale)(const blas_matrix_desc* c, const double* beta,
                                 const std::int64_t* offset);
ZMT_L3_TRX_COPY(dsymm_copy_upper_left)
ZMT_L3_TRX_COPY(dsymm_copy_lower_left)
ZMT_L3_TRX_COPY(dsymm_copy_upper_right)
ZMT_L3_TRX_COPY(dsymm_copy_lower_right)
#undef ZMT_L3_TRX_COPY
#undef ZMT_L3_TRX_WRAPPER
}

namespace ZMT_KSET_NS {
namespace level3 {
// The records of one DGEMM entry call (on the entry's stack): operation,
// descriptors and the kernel_info filled for the given strategy kind.
struct gemm_call {
  op_params op;
  blas_matrix_desc a, b, c;
  kernel_info kinfo{};

  gemm_call(const char* transa, const char* transb, zmt_int m, zmt_int n, zmt_int k,
            double alpha, const double* ad, zmt_int lda, const double* bd, zmt_int ldb,
            double beta, double* cd, zmt_int ldc, std::uint32_t kind) {
    op = gemm_op(transa, transb, alpha, beta);
    blas_initialize_matrix(transa, m, k, const_cast<double*>(ad), lda, &a);
    blas_initialize_matrix(transb, k, n, const_cast<double*>(bd), ldb, &b);
    blas_initialize_matrix(nullptr, m, n, cd, ldc, &c);
    ZMT_BLAS_KSET(dgemm_initialize_strategy)(&kinfo.strategy);
    kinfo.strategy.kind = kind;
    ZMT_BLAS_KSET(dgemm_initialize_kernel_info)(&op, &a, &b, &c, &kinfo.strategy, &kinfo);
  }
  void drive() { kinfo.driver(&op, &a, &b, &c, nullptr, &kinfo); }
};
}  // namespace level3
}  // namespace ZMT_KSET_NS
