// Symmetric panel copies of the DSYMM drivers for one kernel-API-2 set: a
// block of a symmetric matrix of which one triangle is stored goes into the
// packed panel layout (the set's tile and packers, panel_config.h), every
// element times alpha, the unstored triangle read from its mirror.
//
// The source descriptor addresses the block's first element in the stored
// matrix (row R, column C) with the matrix's leading dimension; its rows and
// columns are the block's. The offset b (null counts as 0) is the depth
// index of the diagonal of the block's first row (side left: b = R - C) or
// first column (side right: b = C - R). Side left: extent = rows, depth =
// columns, A panels; side right: depth = rows, extent = columns, B panels.
//
// Each panel strip (W wide, then the powers of two below W) is gathered in
// chunks of depth steps into a small local strip, stored element or mirrored
// element as the triangle says, which the set's straight packer then writes
// into place with alpha applied; so the panel is exactly the packing of the
// explicitly mirrored block. Nothing is allocated.
#include <algorithm>
#include <cstdint>

#include "blas/kernel/kset.h"
#include "blas/kernel/tri_copy.h"
#include "blas/level3.h"
#include ZMT_KSET_STR(blas/kernel/ZMT_KSET/panel_config.h)

namespace ZMT_KSET_NS {
namespace {

constexpr zmt_int kChunk = 32;  // depth steps gathered at a time

template <bool Left, bool Upper>
void symm_copy(const blas_matrix_desc* src, blas_matrix_desc* dst, const double* alpha,
               const std::int64_t* offset) {
  using cfg = panel_config;
  constexpr zmt_int W = Left ? cfg::mr : cfg::nr;
  const zmt_int K = Left ? src->columns : src->rows;
  const zmt_int N = Left ? src->rows : src->columns;
  dst->rows = K;
  dst->columns = N;
  const zmt_int b = offset ? static_cast<zmt_int>(*offset) : 0;
  const zmt_int ld = src->ld;
  const double* s = src->data;
  // Element (depth p, extent e) of the symmetric block.
  auto at = [&](zmt_int p, zmt_int e) {
    // Left: row e, column p (stored when upper and p >= e + b); right: row
    // p, column e (stored when upper and p <= e + b).
    const bool in_upper = Left ? p >= e + b : p <= e + b;
    const bool diag = p == e + b;
    if (diag || in_upper == Upper) return Left ? s[e + p * ld] : s[p + e * ld];
    return Left ? s[(p - b) + (e + b) * ld] : s[(e + b) + (p - b) * ld];
  };
  const auto pack = Left ? cfg::pack_a_n : cfg::pack_b_t;  // width down a column
  double strip[W * kChunk];
  double* d = dst->data;
  for (zmt_int e0 = 0; e0 < N;) {
    const zmt_int t = tri_copies::group_width(N - e0, W);
    for (zmt_int p0 = 0; p0 < K; p0 += kChunk) {
      const zmt_int c = std::min(kChunk, K - p0);
      for (zmt_int p = 0; p < c; ++p)
        for (zmt_int i = 0; i < t; ++i) strip[i + p * t] = at(p0 + p, e0 + i);
      pack(&c, &t, strip, &t, alpha, d + p0 * t, nullptr);
    }
    d += K * t;
    e0 += t;
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

#define ZMT_SYMM_COPY(name, left, upper)                                                    \
  extern "C" void ZMT_BLAS_KSET(name)(const blas_matrix_desc* src, blas_matrix_desc* dst,   \
                                      const double* alpha, const std::int64_t* offset) {    \
    ZMT_KSET_NS::symm_copy<left, upper>(src, dst, alpha, offset);                           \
  }
ZMT_SYMM_COPY(dsymm_copy_upper_left, true, true)
ZMT_SYMM_COPY(dsymm_copy_lower_left, true, false)
ZMT_SYMM_COPY(dsymm_copy_upper_right, false, true)
ZMT_SYMM_COPY(dsymm_copy_lower_right, false, false)
#undef ZMT_SYMM_COPY
