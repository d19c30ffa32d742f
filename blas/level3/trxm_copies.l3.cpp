// Triangular panel copies and diagonal scalings of the blocked TRSM and
// TRMM drivers. A copy packs one block of a triangle into the packed panel
// layout with the set's ordinary panel packers, but only the part the
// triangle can hold: leading kind (effectively lower on the left, upper on
// the right), entry (p, e) non-zero only for depth p <= o + e; trailing
// kind, only for p >= o + e; o is the depth of extent index 0's diagonal
// element. Positions the triangle cannot hold are not written. Whole
// rectangles go to the packer in one call, the triangular part in groups
// of one panel each (W wide, then the powers of two below W), which is the
// packers' own panel cut.
//
// The scalings prepare the packed diagonal: -1/x for the TRSM drivers,
// whose copies negate (so the solve kernels only multiply and add), or 1.0
// for a unit triangle.
#include "blas/level3/level3_set.h"

namespace ZMT_KSET_NS {
namespace level3 {
namespace {

zmt_int group_width(zmt_int n, zmt_int w) {
  if (n >= w) return w;
  zmt_int g = 1;
  while (g * 2 <= n) g *= 2;
  return g;
}

zmt_int round_up_to(zmt_int x, zmt_int u) { return (x + u - 1) / u * u; }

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

template <zmt_int W, bool Unit>
void diag_scale(blas_matrix_desc* panel, std::int64_t offset) {
  zmt_int o = static_cast<zmt_int>(offset), N = panel->columns;
  const zmt_int K = panel->rows;
  double* d = panel->data;
  if (o <= -N) return;
  if (o <= -W) {
    const zmt_int h = (-o) / W * W;
    d += h * K;
    N -= h;
    o += h;
  }
  while (N > 0 && o < K) {
    const zmt_int w = group_width(N, W);
    if (o >= 0) {
      const zmt_int c = std::min(K - o, w);
      for (zmt_int t = 0; t < c; ++t) {
        double& x = d[(o + t) * w + t];
        x = Unit ? 1.0 : -1.0 / x;
      }
    }
    d += K * w;
    o += w;
    N -= w;
  }
}

}  // namespace
}  // namespace level3
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::level3;

#define ZMT_TRI_COPY(name, left, leading)                                                 \
  extern "C" void ZMT_BLAS_KSET(name)(const blas_matrix_desc* src, blas_matrix_desc* dst, \
                                      const double* alpha, const std::int64_t* offset) {  \
    tri_copy<cfg, left, leading>(src, dst, alpha, offset);                                \
  }
ZMT_TRI_COPY(dtrxm_copy_left_lower, true, true)
ZMT_TRI_COPY(dtrxm_copy_left_upper, true, false)
ZMT_TRI_COPY(dtrxm_copy_right_upper, false, true)
ZMT_TRI_COPY(dtrxm_copy_right_lower, false, false)
#undef ZMT_TRI_COPY

#define ZMT_DIAG_SCALE(name, w, unit)                                                  \
  extern "C" void ZMT_BLAS_KSET(name)(blas_matrix_desc * panel, std::int64_t offset) { \
    diag_scale<w, unit>(panel, offset);                                                \
  }
ZMT_DIAG_SCALE(dtrsm_scale_left, cfg::mr, false)
ZMT_DIAG_SCALE(dtrsm_scale_right, cfg::nr, false)
ZMT_DIAG_SCALE(dtrsm_scale_left_unit, cfg::mr, true)
ZMT_DIAG_SCALE(dtrsm_scale_right_unit, cfg::nr, true)
#undef ZMT_DIAG_SCALE

// The TRMM drivers' unit scalings are the same routines.
extern "C" void ZMT_BLAS_KSET(dtrmm_scale_left_unit)(blas_matrix_desc* panel, std::int64_t offset) {
  diag_scale<cfg::mr, true>(panel, offset);
}
extern "C" void ZMT_BLAS_KSET(dtrmm_scale_right_unit)(blas_matrix_desc* panel,
                                                      std::int64_t offset) {
  diag_scale<cfg::nr, true>(panel, offset);
}

#if ZMT_BITS == 64 && defined(ZMT_KSET_IS_avx512)
// Test-only exports of the 64-bit program: the copies and scalings on the
// 32-bit build's tile (8-row strips, 6-column panels, its packers), so that
// configuration of the drivers runs natively.
#include "blas/kernel/avx512/packed_kernel_tile8x6.h"

namespace {
#define ZMT_TILE8X6_PACKER(name)                                                                 \
  void tile8x6_##name(const zmt_int* k, const zmt_int* n, const double* src, const zmt_int* ld,  \
                      const double* alpha, double* dst, const zmt_int*) {                        \
    const std::int32_t k32 = static_cast<std::int32_t>(*k), n32 = static_cast<std::int32_t>(*n); \
    const std::int32_t ld32 = static_cast<std::int32_t>(*ld);                                    \
    zmt_blas_avx512_tile8x6_dgemm_##name(&k32, &n32, src, &ld32, alpha, dst, nullptr);           \
  }
ZMT_TILE8X6_PACKER(dcopy_down8_ea)
ZMT_TILE8X6_PACKER(dcopy_right8_ea)
ZMT_TILE8X6_PACKER(dcopy_right6_ea)
ZMT_TILE8X6_PACKER(dcopy_down6_ea)
#undef ZMT_TILE8X6_PACKER

struct tile8x6 {
  static constexpr zmt_int mr = 8, nr = 6;
  static constexpr packer_fn pack_a_n = &tile8x6_dcopy_down8_ea;
  static constexpr packer_fn pack_a_t = &tile8x6_dcopy_right8_ea;
  static constexpr packer_fn pack_b_n = &tile8x6_dcopy_right6_ea;
  static constexpr packer_fn pack_b_t = &tile8x6_dcopy_down6_ea;
};
}  // namespace

#define ZMT_TRI_COPY(name, left, leading)                                                    \
  extern "C" void zmt_blas_avx512_tile8x6_##name(const blas_matrix_desc* src,                \
                                                 blas_matrix_desc* dst, const double* alpha, \
                                                 const std::int64_t* offset) {               \
    tri_copy<tile8x6, left, leading>(src, dst, alpha, offset);                               \
  }
ZMT_TRI_COPY(dtrxm_copy_left_lower, true, true)
ZMT_TRI_COPY(dtrxm_copy_left_upper, true, false)
ZMT_TRI_COPY(dtrxm_copy_right_upper, false, true)
ZMT_TRI_COPY(dtrxm_copy_right_lower, false, false)
#undef ZMT_TRI_COPY

#define ZMT_DIAG_SCALE(name, w, unit)                                                            \
  extern "C" void zmt_blas_avx512_tile8x6_##name(blas_matrix_desc* panel, std::int64_t offset) { \
    diag_scale<w, unit>(panel, offset);                                                          \
  }
ZMT_DIAG_SCALE(dtrsm_scale_left, 8, false)
ZMT_DIAG_SCALE(dtrsm_scale_right, 6, false)
ZMT_DIAG_SCALE(dtrsm_scale_left_unit, 8, true)
ZMT_DIAG_SCALE(dtrsm_scale_right_unit, 6, true)
#undef ZMT_DIAG_SCALE
#endif
