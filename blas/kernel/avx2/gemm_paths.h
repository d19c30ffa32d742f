// The paths of the avx2 set's DGEMM entry, and the per-thread count of the
// calls that took each one (for the tests).
#pragma once

#include <cstdint>

extern "C" {

enum zmt_avx2_gemm_path {
  zmt_avx2_gemm_nothing = 0,   // m or n below 1
  zmt_avx2_gemm_small = 1,     // the small case (becomes fixed6 or nocopy)
  zmt_avx2_gemm_fixed6 = 2,    // the m = k = 6 kernels
  zmt_avx2_gemm_nocopy = 3,    // the no-copy driver
  zmt_avx2_gemm_scale = 4,     // packed path with alpha 0: C := beta C only
  zmt_avx2_gemm_unpacked = 5,  // packed path handed to the unpacked GEMM
  zmt_avx2_gemm_packed = 6,    // the packed blocked driver
  zmt_avx2_gemm_paths = 7
};

// Calls of the calling thread that took the path so far.
std::int64_t zmt_blas_avx2_gemm_path_count(int path);

}  // extern "C"
