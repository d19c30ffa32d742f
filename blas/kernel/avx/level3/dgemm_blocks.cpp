// Block sizes and packing buffers of the avx set's descriptor (the 32-bit
// program's block sizes are in blas/kernel/avx/gemm32_entry.cpp).
#if ZMT_BITS == 64 || !ZMT_PREV_RELEASE

#include <cstdint>

#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/common/desc/desc_scheme.h"
#include "service/memory/memory.h"

using namespace ZMT_KSET_NS;
using desc_scheme::round_up;

namespace {
// Bytes from an alignment boundary to the B and A panels, and whether the
// allocating thread touches the A panel's pages: the 32-bit program starts
// both panels at the boundary and leaves the pages alone.
constexpr zmt_int kBOffset = ZMT_BITS == 64 ? 768 : 0;
constexpr zmt_int kAOffset = ZMT_BITS == 64 ? 1664 : 0;
constexpr bool kTouchPages = ZMT_BITS == 64;
}  // namespace

extern "C" {

#if ZMT_BITS == 64
// kb and nb only where they are 0; mb on every call.
void zmt_blas_avx_dgemm_get_blks_size(const zmt_int* pm, const zmt_int* pn, const zmt_int* pk,
                                      gemm_kernel_desc* d) {
  const zmt_int m = *pm, n = *pn, k = *pk;
  const zmt_int um = d->unroll_m, un = d->unroll_n, uk = d->unroll_k;
  if (d->kb == 0) {
    if (k < 256) {
      const zmt_int r = round_up(k, uk);
      d->kb = r > 128 ? r : 128;
    } else if (k >= 257 && k <= 511) {
      d->kb = round_up(k / 2, uk);
    } else {
      d->kb = 256;
    }
  }
  if (d->nb == 0) {
    zmt_int t = n > un ? n : un;
    const zmt_int cap = k >= 32 ? 256 : 16;
    if (t > cap) t = cap;
    d->nb = round_up(t, un);
  }
  zmt_int t = m > um ? m : um;
  if (t > 5000) t = 5000;
  d->mb = round_up(t, um);
}
#endif

// One block for the panels a request names, each panel at its own offset
// from an alignment boundary (64-bit: B 768 bytes, A 1664 bytes past 4096)
// so the two streams do not meet the same cache sets; with request 100 the
// allocating thread of the 64-bit program touches every page of the A
// panel.
int zmt_blas_avx_dgemm_get_bufs(int request, void** block, gemm_kernel_desc* d) {
  *block = nullptr;
  if (request < desc_scheme::kReqAll || request > desc_scheme::kReqExt ||
      request == desc_scheme::kReqAB)
    return 1;
  const bool has_a = desc_scheme::request_has_a(request);
  const bool has_b = desc_scheme::request_has_b(request);
  const bool has_e = desc_scheme::request_has_ext(request);
  const zmt_int sa = d->a_buffer_size, sb = d->b_buffer_size, se = d->ext_buffer_size;
  const zmt_int ea = d->a_align_shift, eb = d->b_align_shift, ee = d->ext_align_shift;
  zmt_int bytes = 0;
  if (has_a) bytes += sa + (zmt_int{2} << ea) + kAOffset;
  if (has_b) bytes += sb + (zmt_int{2} << eb) + kBOffset;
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
    case desc_scheme::kReqAll: {
      const std::uintptr_t b = up(r, eb) + kBOffset;
      const std::uintptr_t a = up(b + sb, ea) + kAOffset;
      d->b_buffer = at(b);
      d->a_buffer = at(a);
      d->ext_buffer = at(up(a + sa, ee));
      if (kTouchPages && raw && sa >= 4096) {
        volatile char* touch = reinterpret_cast<char*>(a);
        for (zmt_int i = 0; i < sa / 4096; ++i) touch[i * 4096] = 0;
      }
      break;
    }
    case desc_scheme::kReqA: d->a_buffer = at(up(r, ea) + kAOffset); break;
    case desc_scheme::kReqB: d->b_buffer = at(up(r, eb) + kBOffset); break;
    case desc_scheme::kReqBExt: {
      const std::uintptr_t e = up(r, ee);
      d->ext_buffer = at(e);
      d->b_buffer = at(up(e + se + (std::uintptr_t{2} << ee), eb) + kBOffset);
      break;
    }
    case desc_scheme::kReqAExt: {
      const std::uintptr_t a = up(r, ea) + kAOffset;
      d->a_buffer = at(a);
      d->ext_buffer = at(up(a + sa, ee));
      break;
    }
    default: d->ext_buffer = at(up(r, ee)); break;
  }
  return 0;
}

}  // extern "C"

#endif  // ZMT_BITS == 64 || !ZMT_PREV_RELEASE
