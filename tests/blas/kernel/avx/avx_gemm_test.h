// Shared helpers of the avx set's packed-GEMM tests: the set's routines, the
// skip rule, and scalar models of the packed layouts and kernel sums.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "blas/kernel/common/desc/gemm_kernel_desc.h"
#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/common/kset_interface.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"

ZMT_KSET_DECLARE_SET(avx)

#define AVX_OR_SKIP()                                                             \
  do {                                                                            \
    if (!zmt_test::host_cpu().avx)                                                \
      GTEST_SKIP() << "this processor has no AVX: the avx set cannot run here";  \
  } while (0)

namespace avx_gemm {

// A freshly built avx descriptor.
inline gemm_kernel_desc fresh_desc() {
  gemm_kernel_desc d{};
  zmt_blas_avx_dgemm_zero_desc(&d);
  zmt_blas_avx_dgemm_get_optimal_kernel(&d);
  return d;
}

// Widths of the strips a block of `extent` rows (wide 8) or columns (wide
// 4) is cut into, in order.
inline std::vector<zmt_int> strips(zmt_int extent, zmt_int wide) {
  std::vector<zmt_int> w(static_cast<std::size_t>(extent / wide), wide);
  for (zmt_int s = wide / 2; s >= 1; s /= 2)
    if (extent & s) w.push_back(s);
  return w;
}

// The packed block of an extent x k operand: strips back to back, each
// depth-major. value(r, p) gives row (or column) r at depth p.
template <class Value>
std::vector<double> packed_model(zmt_int extent, zmt_int k, zmt_int wide, Value value) {
  std::vector<double> out;
  zmt_int r0 = 0;
  for (zmt_int w : strips(extent, wide)) {
    for (zmt_int p = 0; p < k; ++p)
      for (zmt_int r = 0; r < w; ++r) out.push_back(value(r0 + r, p));
    r0 += w;
  }
  return out;
}

// Strip width holding row i of m (wide 8) or column j of n (wide 4).
inline zmt_int strip_of(zmt_int i, zmt_int extent, zmt_int wide) {
  zmt_int r0 = 0;
  for (zmt_int w : strips(extent, wide)) {
    if (i < r0 + w) return w;
    r0 += w;
  }
  return 0;
}

// One element of the packed kernels: a sum from +0 in depth order, except
// in the one-column tiles of 4, 2 and 1 rows (even and odd halves of the
// first 4*floor(k/4) products, added, then the rest); C + sum, or the sum
// alone in the overwriting forms.
inline double kernel_element(zmt_int k, const double* arow, zmt_int astep, const double* bcol,
                             zmt_int bstep, bool split, double c_old, bool overwrite) {
  double s;
  if (split) {
    const zmt_int k4 = k / 4 * 4;
    double even = 0.0, odd = 0.0;
    for (zmt_int p = 0; p < k4; p += 2) {
      even = even + arow[p * astep] * bcol[p * bstep];
      odd = odd + arow[(p + 1) * astep] * bcol[(p + 1) * bstep];
    }
    s = even + odd;
    for (zmt_int p = k4; p < k; ++p) s = s + arow[p * astep] * bcol[p * bstep];
  } else {
    s = 0.0;
    for (zmt_int p = 0; p < k; ++p) s = s + arow[p * astep] * bcol[p * bstep];
  }
  return overwrite ? s : c_old + s;
}

}  // namespace avx_gemm
