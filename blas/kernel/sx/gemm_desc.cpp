// The sx set's two kernel descriptors: the table the GEMM entry fills its
// working descriptor from, the block sizes of each descriptor, and the one
// allocation that carries a call's A buffer, B buffer and B work buffer.
//
// The 32-bit program's descriptors have their own unrolls (plain 2x2 tiles,
// qtw 2-row tiles over 4-column panels), minima and block caps, no
// extension packers, and 512 bytes of slack per buffer.

#include <cstddef>
#include <cstdint>

#include "blas/kernel/common/desc/desc_blocks.h"
#include "blas/kernel/common/desc/desc_scheme.h"
#include "blas/kernel/sx/sx_gemm.h"
#include "service/memory/memory.h"

namespace {

using ZMT_KSET_NS::desc_blocks::depth_block;
using ZMT_KSET_NS::desc_blocks::round_up;

constexpr bool kWide = ZMT_BITS == 64;
constexpr zmt_int kColumnCap = kWide ? 10000 : 5000;

zmt_int column_block(zmt_int n, zmt_int v) {
  if (n < v) return v;
  if (n > kColumnCap) return kColumnCap;
  return n;
}

}  // namespace

extern "C" {

void zmt_blas_sx_dgemm_get_blks_size(const zmt_int*, const zmt_int* n, const zmt_int* k,
                                     gemm_kernel_desc* desc) {
  if (desc->kb == 0) desc->kb = depth_block(*k, desc->unroll_k);
  if (desc->mb == 0) desc->mb = 512;
  if (desc->nb == 0) desc->nb = column_block(*n, desc->unroll_n);
}

void zmt_blas_sx_dgemm_get_blks_size_qtw(const zmt_int*, const zmt_int* n, const zmt_int* k,
                                         gemm_kernel_desc* desc) {
  if (desc->kb == 0) desc->kb = depth_block(*k, desc->unroll_k);
  if (desc->mb == 0) {
    // Rows of a block that, with the packed B panel, fit a second level of
    // up to 3 MiB; larger (or unknown) caches take more rows.
    const ZMT_KSET_NS::desc_blocks::CacheLevel second = ZMT_KSET_NS::desc_blocks::cache_level(2);
    desc->mb = second.any && second.bytes <= 3145728 ? 448 : (kWide ? 1000 : 960);
  }
  if (desc->nb == 0) desc->nb = round_up(column_block(*n, desc->unroll_n), desc->unroll_n);
}

int zmt_blas_sx_dgemm_get_bufs_size(int code, int how, const zmt_int* m, const zmt_int* n,
                                    const zmt_int* k, gemm_kernel_desc* desc) {
  return ZMT_KSET_NS::desc_scheme::get_bufs_size(code, how, m, n, k, desc, kWide ? 4096 : 512);
}

int zmt_blas_sx_dgemm_get_bufs(int code, void** raw, gemm_kernel_desc* desc) {
  return ZMT_KSET_NS::desc_blocks::place_buffers(code, raw, desc);
}

void zmt_blas_sx_dgemm_free_bufs(void* raw) { zmt_serv_deallocate(raw); }

// Entry 0: the plain descriptor (SSSE3 processors); entry 1: the qtw
// descriptor (processors with the SSE4.1 group).
#if ZMT_BITS == 64
const gemm_ker_entry zmt_sx_d_all_gemm_ker[2] = {
    {4, 4, 4, 2, 2, 2, 2, 0x17e, zmt_blas_sx_dgemm_get_blks_size, zmt_blas_sx_dgemm_get_bufs_size,
     zmt_blas_sx_dgemm_get_bufs, zmt_blas_sx_dgemm_copyan, zmt_blas_sx_dgemm_copyat,
     zmt_blas_sx_dgemm_copyat, zmt_blas_sx_dgemm_copybn, zmt_blas_sx_dgemm_copybt,
     zmt_blas_sx_dgemm_copybt, zmt_blas_sx_dgemm_ker0, zmt_blas_sx_dgemm_copya_ext,
     zmt_blas_sx_dgemm_copyb_ext},
    {4, 4, 4, 1, 4, 4, 4, 0x7e, zmt_blas_sx_dgemm_get_blks_size_qtw,
     zmt_blas_sx_dgemm_get_bufs_size, zmt_blas_sx_dgemm_get_bufs, zmt_blas_sx_dgemm_copyan_qtw,
     zmt_blas_sx_dgemm_copyat_qtw, zmt_blas_sx_dgemm_copyat_qtw, zmt_blas_sx_dgemm_copybn_qtw,
     zmt_blas_sx_dgemm_copybt_qtw, zmt_blas_sx_dgemm_copybt_qtw, zmt_blas_sx_dgemm_ker0_qtw,
     zmt_blas_sx_dgemm_copya_ext_qtw, zmt_blas_sx_dgemm_copyb_ext_qtw}};
#else
const gemm_ker_entry zmt_sx_d_all_gemm_ker[2] = {
    {2, 2, 2, 4, 2, 8, 2, 0x7e, zmt_blas_sx_dgemm_get_blks_size, zmt_blas_sx_dgemm_get_bufs_size,
     zmt_blas_sx_dgemm_get_bufs, zmt_blas_sx_dgemm_copyan, zmt_blas_sx_dgemm_copyat,
     zmt_blas_sx_dgemm_copyat, zmt_blas_sx_dgemm_copybn, zmt_blas_sx_dgemm_copybt,
     zmt_blas_sx_dgemm_copybt, zmt_blas_sx_dgemm_ker0, nullptr, nullptr},
    {2, 4, 4, 1, 2, 4, 4, 0x7e, zmt_blas_sx_dgemm_get_blks_size_qtw,
     zmt_blas_sx_dgemm_get_bufs_size, zmt_blas_sx_dgemm_get_bufs, zmt_blas_sx_dgemm_copyan_qtw,
     zmt_blas_sx_dgemm_copyat_qtw, zmt_blas_sx_dgemm_copyat_qtw, zmt_blas_sx_dgemm_copybn_qtw,
     zmt_blas_sx_dgemm_copybt_qtw, zmt_blas_sx_dgemm_copybt_qtw, zmt_blas_sx_dgemm_ker0_qtw,
     nullptr, nullptr}};
#endif

const std::int32_t zmt_sx_d_opt_gemm_ker[2] = {0, 1};

}  // extern "C"

