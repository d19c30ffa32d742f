// Block sizes and work buffers of the brc strategies.
//
// The 1_brc block-size routine always writes the register tile (mr, nr, kr)
// and fills mb, nb, kb where the slot holds 0; the 0_brc routine overwrites
// all three (its row block follows from its depth block). Each strategy
// call takes one aligned block from the memory manager and carves its
// packed A area, packed B area and kernel scratch out of it (the
// reproducible twin gives a zero-depth request the scratch alone).
#include <cstdint>

#include "blas/kernel/common/vendor_gemm/vendor_gemm.h"
#include "service/memory/memory.h"

#if ZMT_BITS == 64

namespace ZMT_KSET_NS {
namespace {

gemm_int brc_depth(gemm_int k) {
  if (k < 256) {
    if (k % 4 == 0) return vendor_max(k, 128);
    const gemm_int down = k / 4 * 4;
    return down < 124 ? 128 : down + 4;
  }
  if (k <= 511 && k != 256) return vendor_up(k / 2, 4);
  return 256;
}

void set_tile(gemm_int* mr, gemm_int* nr, gemm_int* kr, gemm_int r, gemm_int c, gemm_int d) {
  *mr = r;
  *nr = c;
  *kr = d;
}

}  // namespace
}  // namespace ZMT_KSET_NS

using ZMT_KSET_NS::gemm_int;
namespace vg = ZMT_KSET_NS;

extern "C" {

void ZMT_BLAS_KSET(dgemm_blk_info_1_brc)(const gemm_int* m, const gemm_int* n, const gemm_int* k,
                                         gemm_int* mb, gemm_int* nb, gemm_int* kb, gemm_int* mr,
                                         gemm_int* nr, gemm_int* kr) {
  vg::set_tile(mr, nr, kr, 4, 4, 4);
  vg::fill(mb, vg::vendor_min(vg::vendor_up(*m, 4), 128));
  vg::fill(nb, vg::vendor_min(vg::vendor_max(*n, 4), 384));
  vg::fill(kb, vg::brc_depth(*k));
}

void ZMT_BLAS_KSET(dgemm_blk_info_0_brc)(const gemm_int* m, const gemm_int* n, const gemm_int* k,
                                         gemm_int* mb, gemm_int* nb, gemm_int* kb, gemm_int* mr,
                                         gemm_int* nr, gemm_int* kr) {
  vg::set_tile(mr, nr, kr, 4, 4, 4);
  // Packed A of a row block stays within 61440 doubles (480 KiB).
  *kb = vg::brc_depth(*k);
  *mb = vg::vendor_min(61440 / *kb / 8 * 8, vg::vendor_max(*m, 4));
  *nb = vg::vendor_min(vg::vendor_max(*n, 4), 5000);
}

void ZMT_BLAS_KSET(dgemm_getbufs_brc)(const gemm_int* mb, const gemm_int* nb_b, const gemm_int* kb,
                                      void** buffer, double** a_area, double** b_area,
                                      void** scratch) {
  const gemm_int depth = *kb;
  const bool scratch_only = vg::kZeroDepthScratchOnly && depth == 0;
  const gemm_int rows = scratch_only ? 0 : *mb, cols = scratch_only ? 0 : *nb_b;
  *scratch = nullptr;
  std::size_t size = static_cast<std::size_t>(64 * depth + 0x1300);
  if (rows != 0 && cols != 0) {
    size = static_cast<std::size_t>(depth * (8 * (rows + cols) + 64) + 0x5500);
  } else if (rows != 0) {
    size = static_cast<std::size_t>(depth * (8 * rows + 64) + 0x3300);
  } else if (cols != 0) {
    size = static_cast<std::size_t>(depth * (8 * cols + 64) + 0x3500);
  }
  void* block = zmt_serv_allocate(size, 128);
  *buffer = block;
  if (!block) return;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  // The scratch follows packed A (or starts the block), 256 bytes into a
  // 128-aligned stretch; packed B comes after the scratch.
  std::uintptr_t q = vg::round_to(start, 128);
  if (rows != 0) {
    const std::uintptr_t a = vg::round_to(start, 4096);
    *a_area = reinterpret_cast<double*>(a);
    q = vg::round_to(a + static_cast<std::uintptr_t>(rows * depth * 8), 128);
  }
  *scratch = reinterpret_cast<void*>(q + 0x100);
  if (cols != 0)
    *b_area = reinterpret_cast<double*>(
        vg::round_to(q + 0x300 + static_cast<std::uintptr_t>(64 * depth), 4096));
}

void ZMT_BLAS_KSET(dgemm_freebufs_brc)(void* buffer) { zmt_serv_deallocate(buffer); }

}  // extern "C"

#endif  // ZMT_BITS == 64
