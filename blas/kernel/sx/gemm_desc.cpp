// The sx set's two kernel descriptors: the table the GEMM entry fills its
// working descriptor from, the block sizes of each descriptor, and the one
// allocation that carries a call's A buffer, B buffer and B work buffer.
#if ZMT_BITS == 64

#include <cstddef>
#include <cstdint>

#include "blas/kernel/desc/desc_scheme.h"
#include "blas/kernel/sx/sx_gemm.h"
#include "service/cache_size.h"
#include "service/memory.h"

namespace {

zmt_int round_up(zmt_int x, zmt_int u) { return (x + u - 1) / u * u; }

// Depth block: short depths whole (at least 128), 257..511 in two halves,
// otherwise 256.
zmt_int depth_block(zmt_int k, zmt_int u) {
  if (k < 256) {
    const zmt_int kb = round_up(k, u);
    return kb < 128 ? 128 : kb;
  }
  if (k >= 257 && k <= 511) return round_up(k / 2, u);
  return 256;
}

zmt_int column_block(zmt_int n, zmt_int v) {
  if (n < v) return v;
  if (n > 10000) return 10000;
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
    int64_t info[5] = {};
    zmt_serv_cache_info(info);
    // Rows of a block that, with the packed B panel, fit a second level of
    // up to 3 MiB; larger (or unknown) caches take more rows.
    desc->mb = info[0] >= 1 && info[2] <= 3145728 ? 448 : 1000;
  }
  if (desc->nb == 0) desc->nb = round_up(column_block(*n, desc->unroll_n), desc->unroll_n);
}

int zmt_blas_sx_dgemm_get_bufs_size(int code, int how, const zmt_int* m, const zmt_int* n,
                                    const zmt_int* k, gemm_kernel_desc* desc) {
  return ZMT_KSET_NS::desc_scheme::get_bufs_size(code, how, m, n, k, desc, 4096);
}

int zmt_blas_sx_dgemm_get_bufs(int code, void** raw, gemm_kernel_desc* desc) {
  *raw = nullptr;
  enum { A, W, B };
  int order[3];
  int count = 0;
  switch (code) {
    case 100: order[0] = A, order[1] = W, order[2] = B, count = 3; break;
    case 101: order[0] = A, count = 1; break;
    case 102: order[0] = B, count = 1; break;
    case 104: order[0] = W, order[1] = B, count = 2; break;
    case 105: order[0] = A, order[1] = W, count = 2; break;
    case 106: order[0] = W, count = 1; break;
    default: return 1;
  }
  const std::uintptr_t size[3] = {static_cast<std::uintptr_t>(desc->a_buffer_size),
                                  static_cast<std::uintptr_t>(desc->ext_buffer_size),
                                  static_cast<std::uintptr_t>(desc->b_buffer_size)};
  const std::uintptr_t align[3] = {
      std::uintptr_t{1} << static_cast<std::uint32_t>(desc->a_align_shift),
      std::uintptr_t{1} << static_cast<std::uint32_t>(desc->ext_align_shift),
      std::uintptr_t{1} << static_cast<std::uint32_t>(desc->b_align_shift)};
  std::uintptr_t total = 0;
  for (int i = 0; i < count; ++i) total += size[order[i]] + 2 * align[order[i]];
  *raw = zmt_serv_allocate(total, 128);
  std::uintptr_t at = reinterpret_cast<std::uintptr_t>(*raw);
  std::uintptr_t start[3] = {};
  for (int i = 0; i < count; ++i) {
    const int b = order[i];
    // The B buffer behind a lone B work buffer keeps a further two lines of
    // distance from it.
    if (code == 104 && b == B) at += 2 * align[W];
    start[b] = (at + align[b] - 1) / align[b] * align[b];
    at = start[b] + size[b];
  }
  for (int i = 0; i < count; ++i) {
    const int b = order[i];
    if (b == A) desc->a_buffer = reinterpret_cast<double*>(start[A]);
    if (b == W) desc->ext_buffer = reinterpret_cast<double*>(start[W]);
    if (b == B) desc->b_buffer = reinterpret_cast<double*>(start[B]);
  }
  return 0;
}

void zmt_blas_sx_dgemm_free_bufs(void* raw) { zmt_serv_deallocate(raw); }

// Entry 0: the plain descriptor (SSSE3 processors); entry 1: the qtw
// descriptor (processors with the SSE4.1 group).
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

const std::int32_t zmt_sx_d_opt_gemm_ker[2] = {0, 1};

}  // extern "C"

#endif  // ZMT_BITS == 64
