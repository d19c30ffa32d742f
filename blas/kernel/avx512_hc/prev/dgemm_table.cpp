// The earlier program's many-core kernel table (one 8x30 entry, versions 2,
// 8 and 32 in its mask) and its descriptor routines: fixed blocks of 4096
// rows, 120 columns and 336 steps, areas with 512 bytes of slack, one
// allocation carrying them in the order A, work, B.
#include "blas/kernel/avx512_hc/prev/desc_hc.h"
#include "blas/kernel/common/desc/desc_blocks.h"
#include "blas/kernel/common/desc/desc_scheme.h"

using namespace ZMT_KSET_NS;

extern "C" {

// Mask 42 is 2 + 8 + 32, so bit 4, which xdtrsm tests before choosing version 4, is clear here.
// Each transposed packing routine fills two neighbouring slots.
const gemm_ker_entry zmt_avx512_hc_d_all_gemm_ker[] = {
    {8, 30, 8, 4, 8, 30, 8, 42,
     zmt_blas_avx512_hc_dgemm_get_blks_size,
     zmt_blas_avx512_hc_dgemm_get_bufs_size,
     zmt_blas_avx512_hc_dgemm_get_bufs,
     zmt_blas_avx512_hc_dgemm_copyan, zmt_blas_avx512_hc_dgemm_copyat,
     zmt_blas_avx512_hc_dgemm_copyat,
     zmt_blas_avx512_hc_dgemm_copybn, zmt_blas_avx512_hc_dgemm_copybt,
     zmt_blas_avx512_hc_dgemm_copybt,
     zmt_blas_avx512_hc_dgemm_ker0,
     // The slot's type has no alpha; a caller through it passes one as a
     // twelfth argument.
     reinterpret_cast<gemm_ker_copya_ext_fn>(
         reinterpret_cast<void (*)(void)>(zmt_blas_avx512_hc_dgemm_copya_ext)),
     zmt_blas_avx512_hc_dgemm_copyb_ext},
};
// Index into the table above; with a single entry, 0 is the one valid value.
const std::int32_t zmt_avx512_hc_d_opt_gemm_ker = 0;

// Comes first for a new descriptor: xdtrsm zeroes its stack copy here, then picks the kernel, sets
// the blocks, sizes the buffers and obtains them.
void zmt_blas_avx512_hc_dgemm_zero_desc(gemm_kernel_desc* desc) { desc_scheme::zero_desc(desc); }

void zmt_blas_avx512_hc_dgemm_get_optimal_kernel(gemm_kernel_desc* desc) {
  // The descriptor's routine pointers must be in place after this, since xdtrsm goes on to call
  // get_bufs_size and get_bufs through them.
  desc_scheme::get_optimal_kernel(zmt_avx512_hc_d_all_gemm_ker, zmt_avx512_hc_d_opt_gemm_ker,
                                  desc);
}

void zmt_blas_avx512_hc_dgemm_set_blks_size(zmt_int mb, zmt_int nb, zmt_int kb,
                                            gemm_kernel_desc* desc) {
  // xdtrsm passes its own blocks here in place of the fixed ones below: an inner block of 128
  // gives mb = 128 / 2 + 2 = 66, nb = 128 and kb = 128.
  desc_scheme::set_blks_size(mb, nb, kb, desc);
}

void zmt_blas_avx512_hc_dgemm_get_blks_size(const zmt_int*, const zmt_int*, const zmt_int*,
                                            gemm_kernel_desc* desc) {
  // The problem size is ignored. 4096 is 512 groups of 8 rows and 120 is 4 groups of 30 columns,
  // so a full block splits evenly into the entry's 8x30 tiles.
  desc->mb = 4096;
  desc->nb = 120;
  desc->kb = 336;
}

int zmt_blas_avx512_hc_dgemm_get_bufs_size(int request, int size_mode, const zmt_int* m,
                                           const zmt_int* n, const zmt_int* k,
                                           gemm_kernel_desc* desc) {
  return desc_scheme::get_bufs_size(request, size_mode, m, n, k, desc, 512, 12);
}

// xdtrsm passes a null block and judges success by the block afterwards, not by this return value.
int zmt_blas_avx512_hc_dgemm_get_bufs(int request, void** block, gemm_kernel_desc* desc) {
  return desc_blocks::place_buffers(request, block, desc);
}

// One call releases every area, so the descriptor's buffer pointers must not be used afterwards.
void zmt_blas_avx512_hc_dgemm_free_bufs(void* block) { desc_scheme::free_bufs(block); }

int zmt_blas_avx512_hc_dgemm_get_kernel_version(ZMT_KSET_GEMM_PARAMS, gemm_kernel_desc*) {
  return 2;
}

int zmt_blas_avx512_hc_dgemm_api_support(void) { return 1; }

// By the BLAS rule C may be unset on entry when beta is zero, so that case has its own kernel.
// Negative zero also compares equal and takes it, while a NaN beta goes to the general one.
void zmt_blas_avx512_hc_dgemm_ker0(const char* transa, const char* transb, const zmt_int* m,
                                   const zmt_int* n, const zmt_int* k, const double* alpha,
                                   const double* a, const zmt_int* a_len, const double* b,
                                   const zmt_int* b_len, const double* beta, double* c,
                                   const zmt_int* ldc, double* work, std::int32_t mode) {
  (*beta == 0.0 ? zmt_blas_avx512_hc_dgemm_kernel_0_b0 : zmt_blas_avx512_hc_dgemm_kernel_0)(
      transa, transb, m, n, k, alpha, a, a_len, b, b_len, beta, c, ldc, work, mode);
}

}  // extern "C"
