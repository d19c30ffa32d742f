// The static record with which a descriptor-design kernel set describes one
// of its kernel descriptors; a GEMM call copies one record of its set's
// table into its working descriptor (blas/kernel/common/desc/gemm_kernel_desc.h).
#pragma once

#include <cstdint>

#include "blas/kernel/common/desc/gemm_kernel_desc.h"

extern "C" {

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
  gemm_desc_ker0_fn kernel;
  gemm_ker_copya_ext_fn copya_ext;
  gemm_ker_copyb_ext_fn copyb_ext;
};

}  // extern "C"
