// The level-3 framework as compiled for one strategy-design kernel set:
// the set's constants and the framework's routines under the set's names.
#pragma once

#include <cstdint>

#include "blas/kernel/kset.h"
#include "blas/level3.h"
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
}
