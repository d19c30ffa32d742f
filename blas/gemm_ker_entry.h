// The static record with which a descriptor-design kernel set describes one
// of its kernel descriptors; a GEMM call copies one record of its set's
// table into its working descriptor (blas/gemm_kernel_desc.h).
#pragma once

#include <cstdint>

#include "blas/gemm_kernel_desc.h"

extern "C" {

// Kernel entry: (transa, transb, m, n, k, alpha, packed A, A panel stride,
// b, ldb or B panel stride, beta, c, ldc, B work buffer, B packing code).
typedef void (*gemm_ker_entry_fn)(const char* transa, const char* transb, const zmt_int* m,
                                  const zmt_int* n, const zmt_int* k, const double* alpha,
                                  const double* a, const zmt_int* a_stride, const double* b,
                                  const zmt_int* ldb, const double* beta, double* c,
                                  const zmt_int* ldc, double* work, std::int32_t b_code);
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

struct gemm_ker_entry {
  zmt_int unroll_m, unroll_n, unroll_k;
  std::int32_t b_buffer_count;
  zmt_int min_m, min_n, min_k;  // smallest shape the blocked driver packs
  std::int32_t version_mask;    // bit v: kernel version v served
  gemm_desc_blks_size_fn get_blks_size;
  gemm_desc_bufs_size_fn get_bufs_size;
  gemm_desc_get_bufs_fn get_bufs;
  gemm_desc_copy_fn copyan, copyat, copyac;
  gemm_desc_copy_fn copybn, copybt, copybc;
  gemm_ker_entry_fn kernel;
  gemm_ker_copya_ext_fn copya_ext;
  gemm_ker_copyb_ext_fn copyb_ext;
};

}  // extern "C"
