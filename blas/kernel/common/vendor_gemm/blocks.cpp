// Block sizes and work buffers of the other vendor's GEMM strategies.
//
// The block-size routines always write the register tile (mr, nr, kr) and
// fill mb, nb, kb where the slot holds 0 (the 0_brc routine overwrites all
// three: its row block follows from its depth block). Each strategy call
// takes one aligned block from the memory manager and carves its packed A
// area, packed B area and kernel scratch out of it (the reproducible twin
// gives a zero-depth request the scratch alone).
#include <cstdint>

#include "blas/kernel/common/vendor_gemm/vendor_gemm.h"
#include "service/memory/memory.h"

#if ZMT_BITS == 64

namespace ZMT_KSET_NS {
namespace {

inline gemm_int min_of(gemm_int x, gemm_int y) { return x < y ? x : y; }
inline gemm_int max_of(gemm_int x, gemm_int y) { return x > y ? x : y; }
inline gemm_int up(gemm_int x, gemm_int to) { return (x + to - 1) / to * to; }

// Depth blocks: below the full block the whole depth (padded, at least a
// minimum), up to twice the block two halves, beyond that the full block.
gemm_int bdz_depth(gemm_int k) {
  if (k < 256) return max_of(up(k, 2), 128);
  if (k <= 511 && k != 256) return up(k / 2, 2);
  return 256;
}

gemm_int bdz_depth_hi_thr(gemm_int k) {
  if (k < 80) return 128;
  if (k <= 159 && k != 80) return up(k / 2, 2);
  return 80;
}

gemm_int brc_depth(gemm_int k) {
  if (k < 256) {
    if (k % 4 == 0) return max_of(k, 128);
    const gemm_int down = k / 4 * 4;
    return down < 124 ? 128 : down + 4;
  }
  if (k <= 511 && k != 256) return up(k / 2, 4);
  return 256;
}

void set_tile(gemm_int* mr, gemm_int* nr, gemm_int* kr, gemm_int r, gemm_int c, gemm_int d) {
  *mr = r;
  *nr = c;
  *kr = d;
}

inline void fill(gemm_int* slot, gemm_int value) {
  if (*slot == 0) *slot = value;
}

inline std::uintptr_t round_to(std::uintptr_t x, std::uintptr_t to) {
  return (x + to - 1) & ~(to - 1);
}

}  // namespace
}  // namespace ZMT_KSET_NS

using ZMT_KSET_NS::gemm_int;
namespace vg = ZMT_KSET_NS;

extern "C" {

void ZMT_BLAS_KSET(dgemm_blk_info_bdz)(const gemm_int* m, const gemm_int* n, const gemm_int* k,
                                       gemm_int* mb, gemm_int* nb, gemm_int* kb, gemm_int* mr,
                                       gemm_int* nr, gemm_int* kr) {
  vg::set_tile(mr, nr, kr, 12, 4, 2);
  vg::fill(mb, vg::min_of(vg::up(*m, 12), 504));
  vg::fill(nb, vg::min_of(vg::max_of(*n, 4), 5000));
  vg::fill(kb, vg::bdz_depth(*k));
}

void ZMT_BLAS_KSET(dgemm_blk_info_hi_thr_bdz)(const gemm_int* m, const gemm_int* n,
                                              const gemm_int* k, gemm_int* mb, gemm_int* nb,
                                              gemm_int* kb, gemm_int* mr, gemm_int* nr,
                                              gemm_int* kr) {
  vg::set_tile(mr, nr, kr, 12, 4, 2);
  vg::fill(mb, vg::min_of(vg::up(*m, 12), 504));
  vg::fill(nb, vg::min_of(vg::max_of(*n, 4), 5000));
  vg::fill(kb, vg::bdz_depth_hi_thr(*k));
}

void ZMT_BLAS_KSET(dgemm_blk_info_1_brc)(const gemm_int* m, const gemm_int* n, const gemm_int* k,
                                         gemm_int* mb, gemm_int* nb, gemm_int* kb, gemm_int* mr,
                                         gemm_int* nr, gemm_int* kr) {
  vg::set_tile(mr, nr, kr, 4, 4, 4);
  vg::fill(mb, vg::min_of(vg::up(*m, 4), 128));
  vg::fill(nb, vg::min_of(vg::max_of(*n, 4), 384));
  vg::fill(kb, vg::brc_depth(*k));
}

void ZMT_BLAS_KSET(dgemm_blk_info_0_brc)(const gemm_int* m, const gemm_int* n, const gemm_int* k,
                                         gemm_int* mb, gemm_int* nb, gemm_int* kb, gemm_int* mr,
                                         gemm_int* nr, gemm_int* kr) {
  vg::set_tile(mr, nr, kr, 4, 4, 4);
  // Packed A of a row block stays within 61440 doubles (480 KiB).
  *kb = vg::brc_depth(*k);
  *mb = vg::min_of(61440 / *kb / 8 * 8, vg::max_of(*m, 4));
  *nb = vg::min_of(vg::max_of(*n, 4), 5000);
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
