// The sx3 set's two kernel descriptors, the same layout and sizes with the
// two kernel families (entry 1 on processors of microarchitecture code 66),
// and the buffer-size rule over them. The 32-bit program has one
// descriptor of its own: 2-row tiles over 4-column panels, no extension
// packers.

#include <cstdint>

#include "blas/kernel/common/desc/gemm_ker_entry.h"
#include "blas/kernel/common/desc/desc_scheme.h"
#include "blas/kernel/sx3/sx3_gemm.h"

extern "C" {

int zmt_blas_sx3_dgemm_get_bufs_size(int code, int how, const zmt_int* m, const zmt_int* n,
                                     const zmt_int* k, gemm_kernel_desc* desc) {
  return ZMT_KSET_NS::desc_scheme::get_bufs_size(code, how, m, n, k, desc, 512);
}

void zmt_blas_sx3_dgemm_free_bufs(void* raw) { ZMT_KSET_NS::desc_scheme::free_bufs(raw); }

#if ZMT_BITS == 64
#define ZMT_SX3_ENTRY_(kernel)                                                                  \
  {2, 8, 4, 1, 4, 4, 4, 126, zmt_blas_sx3_dgemm_get_blks_size, zmt_blas_sx3_dgemm_get_bufs_size, \
   zmt_blas_sx3_dgemm_get_bufs, zmt_blas_sx3_dgemm_copyan, zmt_blas_sx3_dgemm_copyat,           \
   zmt_blas_sx3_dgemm_copyat, zmt_blas_sx3_dgemm_copybn, zmt_blas_sx3_dgemm_copybt,             \
   zmt_blas_sx3_dgemm_copybt, kernel, zmt_blas_sx3_dgemm_copya_ext,                             \
   zmt_blas_sx3_dgemm_copyb_ext}
const gemm_ker_entry zmt_sx3_d_all_gemm_ker[2] = {ZMT_SX3_ENTRY_(zmt_blas_sx3_dgemm_ker0),
                                                  ZMT_SX3_ENTRY_(zmt_blas_sx3_dgemm_ker1)};
#undef ZMT_SX3_ENTRY_

const std::int32_t zmt_sx3_d_opt_gemm_ker[2] = {0, 1};
#else
const gemm_ker_entry zmt_sx3_d_all_gemm_ker[1] = {
    {2, 4, 4, 1, 2, 4, 4, 126, zmt_blas_sx3_dgemm_get_blks_size, zmt_blas_sx3_dgemm_get_bufs_size,
     zmt_blas_sx3_dgemm_get_bufs, zmt_blas_sx3_dgemm_copyan, zmt_blas_sx3_dgemm_copyat,
     zmt_blas_sx3_dgemm_copyat, zmt_blas_sx3_dgemm_copybn, zmt_blas_sx3_dgemm_copybt,
     zmt_blas_sx3_dgemm_copybt, zmt_blas_sx3_dgemm_ker0, nullptr, nullptr}};
const std::int32_t zmt_sx3_d_opt_gemm_ker[1] = {0};
#endif

}  // extern "C"
