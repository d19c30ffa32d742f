// The panel packing of the other vendor's GEMM strategies (bdz_pack.cpp,
// brc_pack.cpp).
//
// Every format is a row of panels, each panel depth-major: panel q holds its
// R values of depth step p side by side at R*p (R = 12 for bdz A, 4 for the
// others), and depth steps from the real depth up to the padded one are
// +0.0. A values are alpha*op(A), one rounding each; B values are copies.
// bdz panels follow one another (stride R times the depth padded to even);
// brc panels start at multiples of the caller's stride, the last A panel of
// a partial row count is filled with zero rows, and the last B panel of a
// partial column count is only as wide as its columns.
#pragma once

#include "blas/kernel/common/vendor_gemm/vendor_gemm.h"

#if ZMT_BITS == 64

namespace ZMT_KSET_NS {
namespace {

enum class last_panel { none, zero_filled, narrow };

// Packs `count` rows (or columns) of an operand, elem(i, p) reading value i
// of depth step p, scaled by *scale when given.
template <int R, typename Elem>
void pack_panels(gemm_int count, gemm_int k, gemm_int kpad, double* dst, gemm_int ldp,
                 last_panel last, const double* scale, Elem elem) {
  if (count <= 0 || k <= 0) return;
  const gemm_int full = count / R, rest = count - full * R;
  const double s = scale ? *scale : 1.0;
  for (gemm_int q = 0; q < full; ++q) {
    double* d = dst + q * ldp;
    const gemm_int i0 = q * R;
    for (gemm_int p = 0; p < k; ++p)
      for (int r = 0; r < R; ++r) d[R * p + r] = scale ? s * elem(i0 + r, p) : elem(i0 + r, p);
    for (gemm_int p = k; p < kpad; ++p)
      for (int r = 0; r < R; ++r) d[R * p + r] = +0.0;
  }
  if (rest == 0 || last == last_panel::none) return;
  double* d = dst + full * ldp;
  const gemm_int i0 = full * R;
  const gemm_int w = last == last_panel::narrow ? rest : R;
  for (gemm_int p = 0; p < kpad; ++p)
    for (gemm_int r = 0; r < w; ++r)
      d[w * p + r] = (p < k && r < rest) ? (scale ? s * elem(i0 + r, p) : elem(i0 + r, p)) : +0.0;
}

struct plain_a {
  const double* a;
  gemm_int ld;
  double operator()(gemm_int i, gemm_int p) const { return a[i + p * ld]; }
};
struct trans_a {
  const double* a;
  gemm_int ld;
  double operator()(gemm_int i, gemm_int p) const { return a[p + i * ld]; }
};
// B seen column-first: elem(j, p) is op(B)(p, j).
using plain_b = trans_a;
using trans_b = plain_a;

}  // namespace
}  // namespace ZMT_KSET_NS

#endif  // ZMT_BITS == 64
