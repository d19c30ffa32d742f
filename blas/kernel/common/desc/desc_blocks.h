// Block-size and buffer rules shared by the SSE-level descriptor sets: the
// depth block, and the one allocation that carries the buffers a request
// code names, each aligned by its own shift, in the order A, extension, B.
#pragma once

#include <cstdint>

#include "blas/kernel/common/desc/gemm_kernel_desc.h"
#include "blas/kernel/common/kset.h"
#include "service/cpu/cache_size.h"
#include "service/memory/memory.h"

namespace ZMT_KSET_NS {
namespace desc_blocks {

inline zmt_int round_up(zmt_int x, zmt_int u) { return (x + u - 1) / u * u; }

// Depth block: short depths whole (at least 128), 257..511 in two halves,
// otherwise 256.
inline zmt_int depth_block(zmt_int k, zmt_int u) {
  if (k < 256) {
    const zmt_int kb = round_up(k, u);
    return kb < 128 ? 128 : kb;
  }
  if (k >= 257 && k <= 511) return round_up(k / 2, u);
  return 256;
}

// What the cache query says of one data cache level (1 to 4): whether it
// found any level at all, and that level's size in bytes (0 when it found
// fewer levels). The earlier programs' query fills 32-bit words, which are
// read as such.
struct CacheLevel {
  bool any;
  zmt_int bytes;
};
inline CacheLevel cache_level(int level) {
  zmt_cache_word info[5] = {};
  zmt_serv_cache_info(info);
  return {info[0] >= 1, static_cast<zmt_int>(info[level])};
}

// The block sizes of the sets that size their row blocks by the third
// cache level (sx3; avx in the 32-bit program), each only while still 0:
// the depth block; fewer rows per block under a third level of up to 4 MiB
// (or none); all columns up to 5000, rounded up to the unroll.
inline void third_level_blocks(const zmt_int* n, const zmt_int* k, gemm_kernel_desc* desc) {
  if (desc->kb == 0) desc->kb = depth_block(*k, desc->unroll_k);
  if (desc->mb == 0) {
    const CacheLevel third = cache_level(3);
    desc->mb = third.any && third.bytes <= 4194304 ? 384 : 640;
  }
  if (desc->nb == 0) {
    zmt_int nb = *n > desc->unroll_n ? *n : desc->unroll_n;
    if (nb > 5000) nb = 5000;
    desc->nb = round_up(nb, desc->unroll_n);
  }
}

// Codes 100 (A, extension, B), 101 (A), 102 (B), 104 (extension, B), 105
// (A, extension), 106 (extension) -> 0 with *raw the block (null when the
// allocation failed); any other code -> 1 with *raw null. Each buffer takes
// its size plus two alignment units of the block.
inline int place_buffers(int code, void** raw, gemm_kernel_desc* desc) {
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
    // The B buffer behind a lone extension buffer keeps a further two
    // alignment units of distance from it.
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


// One block for the buffers a request names, each at its own offset past
// its alignment boundary (b_offset bytes for B, a_offset for A), so that the
// two panel streams do not meet the same cache sets: B first, then A, then
// the extension buffer (code 104: extension, then B). Codes 100, 101, 102,
// 104, 105, 106 -> 0 with *block the raw block (null when the allocation
// failed); any other code -> 1 with *block null. With `touch` and code 100
// the allocating thread touches every page of the A buffer.
inline int offset_buffers(int request, void** block, gemm_kernel_desc* d, zmt_int a_offset,
                          zmt_int b_offset, bool touch) {
  *block = nullptr;
  const bool has_a = request == 100 || request == 101 || request == 105;
  const bool has_b = request == 100 || request == 102 || request == 104;
  const bool has_e = request == 100 || request == 104 || request == 105 || request == 106;
  if (request < 100 || request > 106 || request == 103) return 1;
  const zmt_int sa = d->a_buffer_size, sb = d->b_buffer_size, se = d->ext_buffer_size;
  const zmt_int ea = d->a_align_shift, eb = d->b_align_shift, ee = d->ext_align_shift;
  zmt_int bytes = 0;
  if (has_a) bytes += sa + (zmt_int{2} << ea) + a_offset;
  if (has_b) bytes += sb + (zmt_int{2} << eb) + b_offset;
  if (has_e) bytes += se + (zmt_int{2} << ee);
  void* raw = zmt_serv_allocate(static_cast<size_t>(bytes), 128);
  *block = raw;
  const auto up = [](std::uintptr_t x, zmt_int e) {
    const std::uintptr_t u = std::uintptr_t{1} << e;
    return (x + u - 1) & ~(u - 1);
  };
  const auto at = [](std::uintptr_t x) { return reinterpret_cast<double*>(x); };
  const std::uintptr_t r = reinterpret_cast<std::uintptr_t>(raw);
  switch (request) {
    case 100: {
      const std::uintptr_t b = up(r, eb) + static_cast<std::uintptr_t>(b_offset);
      const std::uintptr_t a = up(b + sb, ea) + static_cast<std::uintptr_t>(a_offset);
      d->b_buffer = at(b);
      d->a_buffer = at(a);
      d->ext_buffer = at(up(a + sa, ee));
      if (touch && raw && sa >= 4096) {
        volatile char* page = reinterpret_cast<char*>(a);
        for (zmt_int i = 0; i < sa / 4096; ++i) page[i * 4096] = 0;
      }
      break;
    }
    case 101: d->a_buffer = at(up(r, ea) + static_cast<std::uintptr_t>(a_offset)); break;
    case 102: d->b_buffer = at(up(r, eb) + static_cast<std::uintptr_t>(b_offset)); break;
    case 104: {
      const std::uintptr_t e = up(r, ee);
      d->ext_buffer = at(e);
      d->b_buffer = at(up(e + se + (std::uintptr_t{2} << ee), eb) +
                       static_cast<std::uintptr_t>(b_offset));
      break;
    }
    case 105: {
      const std::uintptr_t a = up(r, ea) + static_cast<std::uintptr_t>(a_offset);
      d->a_buffer = at(a);
      d->ext_buffer = at(up(a + sa, ee));
      break;
    }
    default: d->ext_buffer = at(up(r, ee)); break;
  }
  return 0;
}

}  // namespace desc_blocks
}  // namespace ZMT_KSET_NS
