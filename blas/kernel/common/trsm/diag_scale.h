// Diagonal scalings of the blocked TRSM and TRMM drivers' packed triangle
// blocks (the layout of blas/kernel/common/trsm/tri_copy.h, panels W wide,
// then the powers of two below W): every packed diagonal entry x becomes
// 1.0 (unit_diagonal) or Division::quotient(-1.0, x) (negated_reciprocal:
// the TRSM copies negate the triangle, so the solve kernels only multiply
// and add). o is the depth of extent index 0's diagonal entry; a negative o
// is a whole multiple of W. The set names its Division (level3_config.h):
// the ordinary quotient, or the many-core set's estimate-based one.
#pragma once

#include <algorithm>
#include <cstdint>

#include "blas/kernel/common/estimate_quotient.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/trsm/tri_copy.h"
#include "blas/level3/level3.h"

namespace ZMT_KSET_NS {
namespace tri_copies {

struct unit_diagonal {
  static double value(double) { return 1.0; }
};

template <class Division>
struct negated_reciprocal {
  static double value(double x) { return Division::quotient(-1.0, x); }
};

template <zmt_int W, class Diagonal>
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
        x = Diagonal::value(x);
      }
    }
    d += K * w;
    o += w;
    N -= w;
  }
}

}  // namespace tri_copies
}  // namespace ZMT_KSET_NS
