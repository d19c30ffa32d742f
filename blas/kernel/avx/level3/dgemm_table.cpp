// The avx set's kernel table (one 8x4 entry; in the 32-bit program one 4x4
// entry over 4-wide panels, without extension packers) and its descriptor
// routines.

#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/common/desc/desc_scheme.h"

using namespace ZMT_KSET_NS;

extern "C" {

// Initialised by position, so the order here must follow the members of gemm_ker_entry. The
// packers copyat and copybt each fill two neighbouring slots. In the 32-bit program the last two
// slots are null, so they must not be called through there.
const gemm_ker_entry zmt_avx_d_all_gemm_ker[] = {
#if ZMT_BITS == 64
    {8, 4, 1, 4, 2, 2, 2, 0xAA,
     zmt_blas_avx_dgemm_get_blks_size,
     ZMT_BLAS_KSET(dgemm_get_bufs_size),
     zmt_blas_avx_dgemm_get_bufs,
     zmt_blas_avx_dgemm_copyan, zmt_blas_avx_dgemm_copyat, zmt_blas_avx_dgemm_copyat,
     zmt_blas_avx_dgemm_copybn, zmt_blas_avx_dgemm_copybt, zmt_blas_avx_dgemm_copybt,
     zmt_blas_avx_dgemm_ker0, zmt_blas_avx_dgemm_copya_ext, zmt_blas_avx_dgemm_copyb_ext},
#else
    {4, 4, 4, 1, 4, 4, 4, 0x6A,
     zmt_blas_avx_dgemm_get_blks_size,
     ZMT_BLAS_KSET(dgemm_get_bufs_size),
     zmt_blas_avx_dgemm_get_bufs,
     zmt_blas_avx_dgemm_copyan, zmt_blas_avx_dgemm_copyat, zmt_blas_avx_dgemm_copyat,
     zmt_blas_avx_dgemm_copybn, zmt_blas_avx_dgemm_copybt, zmt_blas_avx_dgemm_copybt,
     zmt_blas_avx_dgemm_ker0, nullptr, nullptr},
#endif
};
// Passed along with the table to desc_scheme::get_optimal_kernel. The table holds a single element
// in either build, so 0 is the only position that exists.
const std::int32_t zmt_avx_d_opt_gemm_ker = 0;

void ZMT_BLAS_KSET(dgemm_zero_desc)(gemm_kernel_desc* desc) { desc_scheme::zero_desc(desc); }

void ZMT_BLAS_KSET(dgemm_get_optimal_kernel)(gemm_kernel_desc* desc) {
  desc_scheme::get_optimal_kernel(zmt_avx_d_all_gemm_ker, zmt_avx_d_opt_gemm_ker, desc);
}

// The three sizes share one type, so swapped arguments would compile unnoticed; keep the order mb,
// nb, kb.
void ZMT_BLAS_KSET(dgemm_set_blks_size)(zmt_int mb, zmt_int nb, zmt_int kb,
                                        gemm_kernel_desc* desc) {
  desc_scheme::set_blks_size(mb, nb, kb, desc);
}

// The table above stores this function's address, so its signature has to stay in step with the
// matching member of gemm_ker_entry.
int ZMT_BLAS_KSET(dgemm_get_bufs_size)(int request, int size_mode, const zmt_int* m,
                                       const zmt_int* n, const zmt_int* k,
                                       gemm_kernel_desc* desc) {
  return desc_scheme::get_bufs_size(request, size_mode, m, n, k, desc);
}

// Ignores its arguments: the result depends on ZMT_BITS alone and is settled at compile time, 128
// in the 64-bit program and 2 otherwise.
int zmt_blas_avx_dgemm_get_kernel_version(const char*, const char*, const zmt_int*,
                                          const zmt_int*, const zmt_int*, const double*,
                                          const double*, const zmt_int*, const double*,
                                          const zmt_int*, const double*, double*, const zmt_int*,
                                          gemm_kernel_desc*) {
  return ZMT_BITS == 64 ? 128 : 2;
}

void zmt_blas_avx_dgemm_free_bufs(void* block) { desc_scheme::free_bufs(block); }

}  // extern "C"
