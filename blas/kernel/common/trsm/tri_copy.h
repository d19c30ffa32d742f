// Triangular panel copies of the blocked TRSM and TRMM drivers, one
// template over the register tile and packers (Tile: mr, nr and the four
// packers pack_a_n, pack_a_t, pack_b_n, pack_b_t). A copy packs one block of
// a triangle into the packed panel layout with the set's ordinary panel
// packers, but only the part the triangle can hold: leading kind
// (effectively lower on the left, upper on the right), entry (p, e)
// non-zero only for depth p <= o + e; trailing kind, only for p >= o + e; o
// is the depth of extent index 0's diagonal element. Positions the triangle
// cannot hold are not written. Whole rectangles go to the packer in one
// call, the triangular part in groups of one panel each (W wide, then the
// powers of two below W), which is the packers' own panel cut.
#pragma once

#include <algorithm>
#include <cstdint>

#include "blas/kernel/common/kset.h"
#include "blas/level3/level3.h"

namespace ZMT_KSET_NS {
namespace tri_copies {
namespace {

typedef void (*packer_fn)(const zmt_int* k, const zmt_int* n, const double* src,
                          const zmt_int* ld, const double* alpha, double* dst,
                          const zmt_int* stride);

inline zmt_int group_width(zmt_int n, zmt_int w) {
  if (n >= w) return w;
  zmt_int g = 1;
  while (g * 2 <= n) g *= 2;
  return g;
}

inline zmt_int round_up_to(zmt_int x, zmt_int u) { return (x + u - 1) / u * u; }

// One call of a copy: where the source moves per extent index and per depth
// position, and the packer for its orientation.
struct tri_source {
  packer_fn pack;
  const double* data;
  zmt_int ld, extent_step, depth_step;
};

template <class Tile, bool Left>
bool source_of(const blas_matrix_desc* src, tri_source* t) {
  const std::uint32_t f = src->flags;
  const bool plain = f & ZMT_MAT_NOTRANS, trans = f & (ZMT_MAT_TRANS | ZMT_MAT_CONJTRANS);
  // Left: extent = rows of op(A), depth = its columns; right: the reverse.
  // Stored element (r, c) of op(A) is data + r + c ld when not transposed.
  bool untransposed;
  if (Left) {
    if (plain)
      untransposed = true;
    else if (trans)
      untransposed = false;
    else
      return false;
  } else {
    if (trans)
      untransposed = false;
    else if (plain)
      untransposed = true;
    else
      return false;
  }
  t->data = src->data;
  t->ld = src->ld;
  const bool extent_unit = Left == untransposed;
  t->extent_step = extent_unit ? 1 : src->ld;
  t->depth_step = extent_unit ? src->ld : 1;
  if (Left)
    t->pack = untransposed ? Tile::pack_a_n : Tile::pack_a_t;
  else
    t->pack = untransposed ? Tile::pack_b_n : Tile::pack_b_t;
  return true;
}

// Tile: the register tile (mr, nr) and the packers (cfg, or a test tile).
template <class Tile, bool Left, bool Leading>
void tri_copy(const blas_matrix_desc* src, blas_matrix_desc* dst, const double* alpha,
              const std::int64_t* offset) {
  constexpr zmt_int W = Left ? Tile::mr : Tile::nr;
  const zmt_int K = Left ? src->columns : src->rows;
  zmt_int N = Left ? src->rows : src->columns;
  dst->rows = K;
  dst->columns = N;
  tri_source s;
  if (!source_of<Tile, Left>(src, &s)) return;
  zmt_int o = offset ? static_cast<zmt_int>(*offset) : 0;
  const double* from = s.data;
  double* to = dst->data;
  auto pack = [&](zmt_int depth, zmt_int extent, const double* a, double* d) {
    s.pack(&depth, &extent, a, &s.ld, alpha, d, nullptr);
  };
  if (o <= -W) {
    const zmt_int h = std::min((-o) / W * W, N);
    if (!Leading) pack(K, h, from, to);
    from += h * s.extent_step;
    to += h * K;
    o += h;
    N -= h;
  }
  const zmt_int edge = std::max<zmt_int>(0, round_up_to(K - o, W));
  if (N > edge) {
    if (Leading) pack(K, N - edge, from + edge * s.extent_step, to + edge * K);
    N = edge;
  }
  if (Leading) {
    while (N > 0 && o < K) {
      const zmt_int w = group_width(N, W);
      pack(std::min(o + w, K), w, from, to);
      to += K * w;
      from += w * s.extent_step;
      o += w;
      N -= w;
    }
  } else {
    if (o > 0) from += o * s.depth_step;
    while (N > 0 && o < K) {
      const zmt_int w = group_width(N, W);
      const zmt_int o0 = std::max<zmt_int>(o, 0);
      pack(K - o0, w, from, to + o0 * w);
      to += K * w;
      from += w * s.extent_step + (o + w > 0 ? (o + w) - o0 : 0) * s.depth_step;
      o += w;
      N -= w;
    }
  }
}

}  // namespace
}  // namespace tri_copies
}  // namespace ZMT_KSET_NS
