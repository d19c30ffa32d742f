// The kernel-descriptor routines of the descriptor-design sets (zero_desc,
// get_optimal_kernel, set_blks_size, get_bufs_size, free_bufs), written once
// over a set's static table. A set's sources include this header and
// instantiate the routines with its table and index; everything here lives
// in the set's own namespace.
#pragma once

#include <cstdint>

#include "blas/kernel/common/desc/gemm_ker_entry.h"
#include "blas/kernel/common/kset.h"
#include "service/memory/memory.h"

namespace ZMT_KSET_NS {
namespace desc_scheme {

// Buffer request codes and size modes.
enum : int {
  kReqAll = 100,      // A, B, extension
  kReqA = 101,
  kReqB = 102,
  kReqAB = 103,
  kReqBExt = 104,
  kReqAExt = 105,
  kReqExt = 106,
  kSizeFromDims = 107,
  kSizeFromBlocks = 108,
};

inline bool request_has_a(int r) { return r == kReqAll || r == kReqA || r == kReqAB || r == kReqAExt; }
inline bool request_has_b(int r) { return r == kReqAll || r == kReqB || r == kReqAB || r == kReqBExt; }
inline bool request_has_ext(int r) {
  return r == kReqAll || r == kReqBExt || r == kReqAExt || r == kReqExt;
}

// x rounded up to a multiple of u (x itself when it is one).
inline zmt_int round_up(zmt_int x, zmt_int u) { return x % u == 0 ? x : u * (x / u + 1); }

// Every field cleared except the minima and the extension strip count,
// which get_optimal_kernel always writes.
inline void zero_desc(gemm_kernel_desc* d) {
  const zmt_int mm = d->min_m, mn = d->min_n, mk = d->min_k;
  const std::int32_t strips = d->b_buffer_count;
  *d = gemm_kernel_desc{};
  d->min_m = mm;
  d->min_n = mn;
  d->min_k = mk;
  d->b_buffer_count = strips;
}

inline void get_optimal_kernel(const gemm_ker_entry* table, int index, gemm_kernel_desc* d) {
  const gemm_ker_entry& e = table[index];
  d->kernel_index = index;
  d->version_mask = static_cast<std::int32_t>(e.version_mask);
  d->unroll_m = e.unroll_m;
  d->unroll_n = e.unroll_n;
  d->unroll_k = e.unroll_k;
  d->min_m = e.min_m;
  d->min_n = e.min_n;
  d->min_k = e.min_k;
  d->get_blks_size = e.get_blks_size;
  d->get_bufs_size = e.get_bufs_size;
  d->get_bufs = e.get_bufs;
  d->copyan = e.copyan;
  d->copyat = e.copyat;
  d->copyac = e.copyac;
  d->copybn = e.copybn;
  d->copybt = e.copybt;
  d->copybc = e.copybc;
  d->copya_ext = e.copya_ext;
  d->copyb_ext = e.copyb_ext;
  d->b_buffer_count = e.b_buffer_count;
  d->kernel = reinterpret_cast<gemm_desc_kernel_fn>(e.kernel);
}

inline void set_blks_size(zmt_int mb, zmt_int nb, zmt_int kb, gemm_kernel_desc* d) {
  d->mb = mb;
  d->nb = nb;
  d->kb = kb;
}

// Panel sizes for a request: 0, or 1 (nothing written) for an unknown size
// mode or request code. `slack` bytes are added to every buffer; the A
// buffer is aligned to 2^a_shift bytes.
inline int get_bufs_size(int request, int size_mode, const zmt_int* m, const zmt_int* n,
                         const zmt_int* k, gemm_kernel_desc* d, zmt_int slack = 512,
                         zmt_int a_shift = 12) {
  zmt_int mp, np, kp;
  if (size_mode == kSizeFromDims) {
    mp = *m < d->mb ? *m : d->mb;
    np = *n < d->nb ? *n : d->nb;
    kp = *k < d->kb ? *k : d->kb;
  } else if (size_mode == kSizeFromBlocks) {
    mp = d->mb;
    np = d->nb;
    kp = d->kb;
  } else {
    return 1;
  }
  if (request < kReqAll || request > kReqExt) return 1;
  mp = round_up(mp, d->unroll_m);
  np = round_up(np, d->unroll_n);
  kp = round_up(kp, d->unroll_k);
  const zmt_int d8 = static_cast<zmt_int>(sizeof(double));
  if (request_has_a(request)) {
    d->a_panel_distance = d->unroll_m * kp;
    d->a_buffer_size = d8 * mp * kp + slack;
    d->a_align_shift = a_shift;
  }
  if (request_has_b(request)) {
    d->b_panel_distance = d->unroll_n * kp;
    d->b_buffer_size = d8 * np * kp + slack;
    d->b_align_shift = 12;
  }
  if (request_has_ext(request)) {
    d->ext_buffer_size = d8 * kp * d->unroll_n * d->b_buffer_count + slack;
    d->ext_align_shift = 7;
  }
  return 0;
}

inline void free_bufs(void* block) { zmt_serv_deallocate(block); }

}  // namespace desc_scheme
}  // namespace ZMT_KSET_NS
