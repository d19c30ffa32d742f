// Symmetric panel copies of the DSYMM blocked driver, one template over the
// register tile and packers (Tile: mr, nr, pack_a_n, pack_a_t, pack_b_n,
// pack_b_t). A copy packs a block of a symmetric matrix M of which only one
// triangle S is stored into exactly the panel the ordinary packer builds
// from the explicitly mirrored block, every element times alpha; the other
// triangle of S is never read.
//
// The block: side right (B operand) M(kk + p, j0 + e), depth p < rows,
// extent e < columns, with the source data at S(kk, j0); side left (A
// operand, which the driver reads transposed) M(i0 + e, kk + p), extent
// e < rows, depth p < columns, with the source data at S(kk, i0). The
// offset d (null: 0) is kk - j0 (right) or kk - i0 (left).
//
// The extent goes in groups of the packers' panel cut (W = nr or mr, then
// the powers of two below W). Within a group the depth falls into a run on
// one side of the diagonal, a band the diagonal crosses (fewer than W depth
// indices) and a run on the other side: both runs go to a packer straight
// from S, in the orientation that reads the stored triangle, only the band
// is gathered element by element into a stack tile and packed from there.
// Consecutive groups that lie wholly on one side go to one packer call.
#pragma once

#include <algorithm>
#include <cstdint>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/trsm/tri_copy.h"
#include "blas/level3/level3.h"

namespace ZMT_KSET_NS {
namespace symm_copies {
namespace {

template <class Tile, bool Left, bool Upper>
void symm_copy(const blas_matrix_desc* src, blas_matrix_desc* dst, const double* alpha,
               const std::int64_t* offset) {
  constexpr zmt_int W = Left ? Tile::mr : Tile::nr;
  const zmt_int K = Left ? src->columns : src->rows;
  const zmt_int N = Left ? src->rows : src->columns;
  dst->rows = K;
  dst->columns = N;
  const zmt_int d = offset ? static_cast<zmt_int>(*offset) : 0;
  const zmt_int ld = src->ld;
  const double* s = src->data;
  double* out = dst->data;
  if (K <= 0 || N <= 0) return;
  // Element (p, e) is read at s + p + e·ld by the "across" packer and at
  // s + (e - d) + (p + d)·ld by the "down" packer; the stored triangle holds
  // the across position for small p when Upper, for large p otherwise.
  const auto across = Left ? Tile::pack_a_t : Tile::pack_b_n;
  const auto down = Left ? Tile::pack_a_n : Tile::pack_b_t;
  auto pack_run = [&](bool across_run, zmt_int p0, zmt_int p1, zmt_int e0, zmt_int e1) {
    const zmt_int depth = p1 - p0, extent = e1 - e0;
    if (depth <= 0 || extent <= 0) return;
    double* to = out + e0 * K + p0 * (e1 - e0);
    if (across_run)
      across(&depth, &extent, s + p0 + e0 * ld, &ld, alpha, to, nullptr);
    else
      down(&depth, &extent, s + (e0 - d) + (p0 + d) * ld, &ld, alpha, to, nullptr);
  };
  // The value of M at (p, e), from the stored triangle.
  auto at = [&](zmt_int p, zmt_int e) {
    const zmt_int u = Left ? e - d : p, v = Left ? p : e - d;
    const bool stored = u == v || (u < v) == Upper;
    return stored ? s[u + (v + d) * ld] : s[v + (u + d) * ld];
  };
  // Groups wholly in the leading run (all depth indices) or wholly in the
  // trailing run wait here to go to one call together.
  int pending = 0;  // 1 leading run, 2 trailing run
  zmt_int pending_from = 0;
  auto flush = [&](zmt_int e_end) {
    if (pending) pack_run(pending == 1 ? Upper : !Upper, 0, K, pending_from, e_end);
    pending = 0;
  };
  alignas(64) double tile[W * W];
  for (zmt_int e0 = 0; e0 < N;) {
    const zmt_int w = tri_copies::group_width(N - e0, W);
    const zmt_int lo = std::clamp<zmt_int>(e0 - d + 1, 0, K);
    const zmt_int hi = std::clamp<zmt_int>(e0 + w - 1 - d, lo, K);
    const int whole = lo == K ? 1 : (hi == 0 ? 2 : 0);
    if (whole != pending || !whole) flush(e0);
    if (whole) {
      if (!pending) pending_from = e0;
      pending = whole;
      e0 += w;
      continue;
    }
    pack_run(Upper, 0, lo, e0, e0 + w);
    if (hi > lo) {
      const zmt_int band = hi - lo;
      for (zmt_int p = 0; p < band; ++p)
        for (zmt_int i = 0; i < w; ++i) tile[i + p * w] = at(lo + p, e0 + i);
      down(&band, &w, tile, &w, alpha, out + e0 * K + lo * w, nullptr);
    }
    pack_run(!Upper, hi, K, e0, e0 + w);
    e0 += w;
  }
  flush(N);
}

}  // namespace
}  // namespace symm_copies
}  // namespace ZMT_KSET_NS
