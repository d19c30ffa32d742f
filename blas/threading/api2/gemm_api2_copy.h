// Pieces the GEMM copy schemes of kernel API 2 share: block arithmetic,
// the call's failure flag, packing one member's share of a block into a
// shared packed panel, and reshaping a packed panel. Internal to the BLAS
// layer.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "blas/threading/api2/gemm_api2.h"

namespace zmt_gemm_api2 {

inline zmt_int ceil_div(zmt_int a, zmt_int b) { return (a + b - 1) / b; }
inline zmt_int round_up(zmt_int a, zmt_int u) { return ceil_div(a, u) * u; }

inline const double kOne = 1.0;
inline const std::int64_t kZeroWord = 0;

inline void flag_failure(const thread_info* info) {
  std::atomic_ref<std::int32_t>(*info->failure).store(1, std::memory_order_release);
}
inline bool failed(const thread_info* info) {
  return std::atomic_ref<std::int32_t>(*info->failure).load(std::memory_order_acquire) != 0;
}

// Rows or columns member `t` of `used` packers handles out of `extent`:
// equal shares of whole register tiles.
inline Share pack_share(zmt_int extent, zmt_int used, zmt_int t, zmt_int tile) {
  if (t >= used) return {0, 0};
  const zmt_int share = round_up(ceil_div(extent, used), tile), first = t * share;
  return {first, std::max<zmt_int>(0, std::min(share, extent - first))};
}

// Packs member t's rows of the block src of A into the panel P.
inline void pack_a_share(const blas_matrix_desc& src, const blas_matrix_desc& P, zmt_int t,
                         zmt_int used, const double* alpha, kernel_info* kinfo) {
  const Share s = pack_share(src.rows, used, t, kinfo->strategy.mr);
  if (s.count == 0) return;
  const blas_matrix_desc part = zmt_sub_desc(src, s.first, 0, s.count, src.columns);
  blas_matrix_desc dst = P;
  dst.data = P.address(0, s.first, &P);
  kinfo->copy_a(&part, &dst, alpha, &kZeroWord);
}

// Packs member t's columns of the block src of B into the panel P.
inline void pack_b_share(const blas_matrix_desc& src, const blas_matrix_desc& P, zmt_int t,
                         zmt_int used, kernel_info* kinfo) {
  const Share s = pack_share(src.columns, used, t, kinfo->strategy.nr);
  if (s.count == 0) return;
  const blas_matrix_desc part = zmt_sub_desc(src, 0, s.first, src.rows, s.count);
  blas_matrix_desc dst = P;
  dst.data = P.address(0, s.first, &P);
  kinfo->copy_b(&part, &dst, &kOne, &kZeroWord);
}

// A packed panel descriptor shaped depth x extent.
inline blas_matrix_desc shaped(const blas_matrix_desc& panel, zmt_int depth, zmt_int extent) {
  blas_matrix_desc d = panel;
  d.rows = depth;
  d.columns = extent;
  return d;
}

// Share of slice s of kp in `extent` items: q = max(1, extent / kp) each,
// one more for the first extent - q kp; nothing from a start at or past the
// end, and a count cut there.
inline Share slice_share(zmt_int extent, zmt_int kp, zmt_int s) {
  const zmt_int q = std::max<zmt_int>(1, extent / kp);
  const zmt_int r = std::max<zmt_int>(0, extent - q * kp);
  const zmt_int first = s < r ? s * (q + 1) : s * q + r;
  if (first >= extent) return {extent, 0};
  const zmt_int count = s < r ? q + 1 : q;
  return {first, std::min(count, extent - first)};
}

}  // namespace zmt_gemm_api2
