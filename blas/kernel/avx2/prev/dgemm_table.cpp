// The earlier programs' avx2 kernel table (one 12x4 entry) and its
// descriptor routines: block sizes, buffer sizes and the one allocation
// that carries the buffers (B 768 bytes past a 4096-byte boundary, A 1664
// bytes past a 2 MiB one, the extension buffer on 128 bytes).
//
// The 32-bit earlier program's entry is the avx set's 4x4 one over 4-wide
// panels (unrolls 4, minima 4, orders 2, 8, 32 and 64, no extension
// packers, default order 2); its block sizes follow the third cache level,
// its buffers carry 512 bytes of slack each and start on their alignment
// (A on 4096 bytes).
#include "blas/kernel/avx2/prev/desc_avx2.h"
#include "blas/kernel/common/desc/desc_blocks.h"
#include "blas/kernel/common/desc/desc_scheme.h"

using namespace ZMT_KSET_NS;
using desc_scheme::round_up;

namespace {
#if ZMT_BITS == 64
constexpr zmt_int kBOffset = 768;
constexpr zmt_int kAOffset = 1664;
constexpr zmt_int kAShift = 21;
constexpr zmt_int kSlack = 0;
constexpr int kDefaultVersion = 128;
#else
constexpr zmt_int kBOffset = 0;
constexpr zmt_int kAOffset = 0;
constexpr zmt_int kAShift = 12;
constexpr zmt_int kSlack = 512;
constexpr int kDefaultVersion = 2;
#endif
}  // namespace

extern "C" {

const gemm_ker_entry zmt_avx2_d_all_gemm_ker[] = {
#if ZMT_BITS == 32
    {4, 4, 4, 1, 4, 4, 4, 106,
     zmt_blas_avx2_dgemm_get_blks_size,
     zmt_blas_avx2_dgemm_get_bufs_size,
     zmt_blas_avx2_dgemm_get_bufs,
     zmt_blas_avx2_dgemm_copyan, zmt_blas_avx2_dgemm_copyat, zmt_blas_avx2_dgemm_copyat,
     zmt_blas_avx2_dgemm_copybn, zmt_blas_avx2_dgemm_copybt, zmt_blas_avx2_dgemm_copybt,
     zmt_blas_avx2_dgemm_ker0, nullptr, nullptr},
#else
    {12, 4, 1, 1, 8, 4, 4, 170,
     zmt_blas_avx2_dgemm_get_blks_size,
     zmt_blas_avx2_dgemm_get_bufs_size,
     zmt_blas_avx2_dgemm_get_bufs,
     zmt_blas_avx2_dgemm_copyan, zmt_blas_avx2_dgemm_copyat, zmt_blas_avx2_dgemm_copyat,
     zmt_blas_avx2_dgemm_copybn, zmt_blas_avx2_dgemm_copybt, zmt_blas_avx2_dgemm_copybt,
     zmt_blas_avx2_dgemm_ker0, zmt_blas_avx2_dgemm_copya_ext, zmt_blas_avx2_dgemm_copyb_ext},
#endif
};
const std::int32_t zmt_avx2_d_opt_gemm_ker = 0;

void zmt_blas_avx2_dgemm_zero_desc(gemm_kernel_desc* desc) { desc_scheme::zero_desc(desc); }

void zmt_blas_avx2_dgemm_get_optimal_kernel(gemm_kernel_desc* desc) {
  desc_scheme::get_optimal_kernel(zmt_avx2_d_all_gemm_ker, zmt_avx2_d_opt_gemm_ker, desc);
}

void zmt_blas_avx2_dgemm_set_blks_size(zmt_int mb, zmt_int nb, zmt_int kb,
                                       gemm_kernel_desc* desc) {
  desc_scheme::set_blks_size(mb, nb, kb, desc);
}

// No slack behind the buffers; the A buffer on a 2 MiB boundary (32-bit:
// 512 bytes of slack, A on 4096 bytes).
int zmt_blas_avx2_dgemm_get_bufs_size(int request, int size_mode, const zmt_int* m,
                                      const zmt_int* n, const zmt_int* k,
                                      gemm_kernel_desc* desc) {
  return desc_scheme::get_bufs_size(request, size_mode, m, n, k, desc, kSlack, kAShift);
}

#if ZMT_BITS == 32
// Only the sizes still 0 are chosen; m is not read. 384 rows per block
// under a third cache level of up to 4 MiB, else (or with no cache level
// known) 640; the depth whole (at least 128) below 256, in halves from 257
// to 511, else 256; all columns up to 5000.
void zmt_blas_avx2_dgemm_get_blks_size(const zmt_int*, const zmt_int* n, const zmt_int* k,
                                       gemm_kernel_desc* desc) {
  desc_blocks::third_level_blocks(n, k, desc);
}
#else
// kb and nb only where they are 0, mb on every call: kb the whole depth (at
// least 128) up to 256, half of it below 384, else 192; mb all rows up to
// 5000; nb all columns up to 192 (24 for depths below 48).
void zmt_blas_avx2_dgemm_get_blks_size(const zmt_int* pm, const zmt_int* pn, const zmt_int* pk,
                                       gemm_kernel_desc* d) {
  const zmt_int m = *pm, n = *pn, k = *pk;
  const zmt_int um = d->unroll_m, un = d->unroll_n, uk = d->unroll_k;
  if (d->kb == 0) {
    if (k <= 256) {
      const zmt_int r = round_up(k, uk);
      d->kb = r < 128 ? 128 : r;
    } else if (k < 384) {
      d->kb = round_up(k / 2, uk);
    } else {
      d->kb = 192;
    }
  }
  zmt_int t = m > um ? m : um;
  if (t > 5000) t = 5000;
  d->mb = round_up(t, um);
  if (d->nb == 0) {
    zmt_int w = n > un ? n : un;
    const zmt_int cap = k >= 48 ? 192 : 24;
    if (w > cap) w = cap;
    d->nb = round_up(w, un);
  }
}
#endif

int zmt_blas_avx2_dgemm_get_bufs(int request, void** block, gemm_kernel_desc* d) {
  return desc_blocks::offset_buffers(request, block, d, kAOffset, kBOffset, false);
}

void zmt_blas_avx2_dgemm_free_bufs(void* block) { desc_scheme::free_bufs(block); }

int zmt_blas_avx2_dgemm_get_kernel_version(ZMT_KSET_GEMM_PARAMS, gemm_kernel_desc*) {
  return kDefaultVersion;
}

}  // extern "C"
