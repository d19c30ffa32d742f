// The working kernel descriptor of the descriptor-design kernel sets: one
// GEMM (or threaded GEMM) call fills it from the set's static table and
// reads block sizes, buffer sizes and routines from it.
#pragma once

#include <cstdint>

#include "blas/kernel/common/kset_interface.h"

extern "C" {

struct gemm_kernel_desc;

// Routine slots, all sizes by address unless said otherwise.
typedef void (*gemm_desc_blks_size_fn)(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                       gemm_kernel_desc* desc);
typedef int (*gemm_desc_bufs_size_fn)(int request, int size_mode,
                                      const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                      gemm_kernel_desc* desc);
typedef int (*gemm_desc_get_bufs_fn)(int request, void** raw, gemm_kernel_desc* desc);
// (extent, depth, source, leading dimension, destination, packed distance,
// scale factor or null)
typedef void (*gemm_desc_copy_fn)(const zmt_int* extent, const zmt_int* depth,
                                  const double* src, const zmt_int* ld, double* dst,
                                  const zmt_int* distance, const double* scale);
typedef void (*gemm_desc_kernel_fn)(void);
// The packed kernel entry: (transa, transb, m, n, k, alpha, A panel, its
// layout, B panel, its layout, beta, C, ldc, extension buffer, mode). Mode 2:
// both operands packed; 3: the B position holds an unpacked op(B) block and
// the address of its leading dimension.
typedef void (*gemm_desc_ker0_fn)(const char* transa, const char* transb, const zmt_int* m,
                                  const zmt_int* n, const zmt_int* k, const double* alpha,
                                  const double* a, const zmt_int* a_layout, const double* b,
                                  const zmt_int* b_layout, const double* beta, double* c,
                                  const zmt_int* ldc, double* ext, std::int32_t mode);

// Extension packing of A: (split code, trans, -, -, -, m, k, a, lda,
// three output buffers, panel stride) -> 0 served, 1 refused.
typedef int (*gemm_ker_copya_ext_fn)(std::int32_t split, const char* trans, const void*,
                                     const void*, const void*, const zmt_int* m, const zmt_int* k,
                                     const double* a, const zmt_int* lda, double* const* bufs,
                                     const zmt_int* stride);
// Extension packing of B: as for A with (k, n, b, ldb) and a complex alpha.
typedef int (*gemm_ker_copyb_ext_fn)(std::int32_t split, const char* trans, const void*,
                                     const void*, const void*, const zmt_int* k, const zmt_int* n,
                                     const double* b, const zmt_int* ldb, double* const* bufs,
                                     const zmt_int* stride, const double* alpha);

struct gemm_kernel_desc {
  std::int32_t kernel_index;
  std::int32_t version_mask;
  std::int32_t kernel_version;
  zmt_int mb, nb, kb;
  zmt_int unroll_m, unroll_n, unroll_k;
  zmt_int min_m, min_n, min_k;
  double* a_buffer;
  zmt_int a_panel_distance;
  zmt_int a_buffer_size;
  zmt_int a_align_shift;
  double* b_buffer;
  zmt_int b_panel_distance;
  zmt_int b_buffer_size;
  zmt_int b_align_shift;
  gemm_desc_blks_size_fn get_blks_size;
  gemm_desc_bufs_size_fn get_bufs_size;
  gemm_desc_get_bufs_fn get_bufs;
  gemm_desc_copy_fn copyan, copyat, copyac;
  gemm_desc_copy_fn copybn, copybt, copybc;
  gemm_ker_copya_ext_fn copya_ext;
  gemm_ker_copyb_ext_fn copyb_ext;
  std::int32_t b_buffer_count;
  gemm_desc_kernel_fn kernel;
  double* ext_buffer;
  zmt_int ext_buffer_size;
  zmt_int ext_align_shift;
};

// Buffer request codes and the size mode the threading driver asks with.
enum { ZMT_GEMM_BUF_A = 101, ZMT_GEMM_BUF_B = 102, ZMT_GEMM_BUF_SIZE_MODE = 107 };

}  // extern "C"
