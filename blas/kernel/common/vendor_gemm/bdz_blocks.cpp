// Block sizes and work buffer of the bdz strategy.
//
// The block-size routines always write the register tile (mr, nr, kr) and
// fill mb, nb, kb where the slot holds 0. Each strategy call takes one
// aligned block from the memory manager and carves its packed A and packed
// B areas out of it, each on a page boundary.
#include <cstdint>

#include "blas/kernel/common/vendor_gemm/vendor_gemm.h"
#include "service/memory/memory.h"

#if ZMT_BITS == 64

namespace ZMT_KSET_NS {
namespace {

// Depth blocks: below the full block the whole depth (padded, at least a
// minimum), up to twice the block two halves, beyond that the full block.
gemm_int bdz_depth(gemm_int k) {
  if (k < 256) return vendor_max(vendor_up(k, 2), 128);
  if (k <= 511 && k != 256) return vendor_up(k / 2, 2);
  return 256;
}

gemm_int bdz_depth_hi_thr(gemm_int k) {
  if (k < 80) return 128;
  if (k <= 159 && k != 80) return vendor_up(k / 2, 2);
  return 80;
}

// The tile and the blocks of rows and columns, the same in both routines.
void bdz_tile_and_panels(const gemm_int* m, const gemm_int* n, gemm_int* mb, gemm_int* nb,
                         gemm_int* mr, gemm_int* nr, gemm_int* kr) {
  *mr = 12;
  *nr = 4;
  *kr = 2;
  fill(mb, vendor_min(vendor_up(*m, 12), 504));
  fill(nb, vendor_min(vendor_max(*n, 4), 5000));
}

}  // namespace
}  // namespace ZMT_KSET_NS

using ZMT_KSET_NS::gemm_int;
namespace vg = ZMT_KSET_NS;

extern "C" {

void ZMT_BLAS_KSET(dgemm_blk_info_bdz)(const gemm_int* m, const gemm_int* n, const gemm_int* k,
                                       gemm_int* mb, gemm_int* nb, gemm_int* kb, gemm_int* mr,
                                       gemm_int* nr, gemm_int* kr) {
  vg::bdz_tile_and_panels(m, n, mb, nb, mr, nr, kr);
  vg::fill(kb, vg::bdz_depth(*k));
}

void ZMT_BLAS_KSET(dgemm_blk_info_hi_thr_bdz)(const gemm_int* m, const gemm_int* n,
                                              const gemm_int* k, gemm_int* mb, gemm_int* nb,
                                              gemm_int* kb, gemm_int* mr, gemm_int* nr,
                                              gemm_int* kr) {
  vg::bdz_tile_and_panels(m, n, mb, nb, mr, nr, kr);
  vg::fill(kb, vg::bdz_depth_hi_thr(*k));
}

void ZMT_BLAS_KSET(dgemm_getbufs_bdz)(const gemm_int* mb, const gemm_int* nb, const gemm_int* kd,
                                      void** buffer, double** a_area, double** b_area,
                                      void** spare) {
  *buffer = nullptr;
  *spare = nullptr;
  const gemm_int rows = *mb, cols = *nb, depth = *kd;
  if (rows == 0 || cols == 0 || depth == 0) return;
  const auto size = static_cast<std::size_t>(depth * (rows + cols) * 8 + 0x4200);
  void* block = zmt_serv_allocate(size, 128);
  *buffer = block;
  if (!block) return;
  const std::uintptr_t a = vg::round_to(reinterpret_cast<std::uintptr_t>(block), 4096);
  const std::uintptr_t b = vg::round_to(a + static_cast<std::uintptr_t>(rows * depth * 8), 4096);
  *a_area = reinterpret_cast<double*>(a);
  *b_area = reinterpret_cast<double*>(b);
}

void ZMT_BLAS_KSET(dgemm_freebufs_bdz)(void* buffer) { zmt_serv_deallocate(buffer); }

}  // extern "C"

#endif  // ZMT_BITS == 64
