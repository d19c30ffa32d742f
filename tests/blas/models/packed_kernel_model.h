// Shared pieces of the packed GEMM micro-kernel tests: operands spread over
// many binades, the packed layout written from its definition, a scalar
// model of the kernels' accumulation schemes and the bitwise check of a C
// block with its guard cells.
//
// Layout: an A panel of m rows holds strips of mr rows while mr rows
// remain, then one strip for each set bit of the rest, largest first; a B
// panel of n columns holds blocks of nr columns, then one block for each set
// bit of n mod nr. Strip (block) after strip, step p of a strip holds its h
// (w) values in increasing row (column) order.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "support/blas_values.h"
#include "support/guarded_block.h"
#include "support/spread_values.h"

namespace zmt_test {
namespace packed {

using i64 = long long;

// A distinctive NaN for cells that must keep their bits.
constexpr double kGuard = std::bit_cast<double>(0x7ff4dead0000beefULL);

// Values spread over many binades, so another order of the sums almost
// always changes the last bits.
inline std::vector<double> random_values(i64 count, unsigned seed) {
  return zmt_test::spread_values(static_cast<std::size_t>(count), seed);
}

// Heights of the strips (or widths of the blocks) of a panel of `extent`
// rows (columns) whose full strips are `full` wide.
inline std::vector<int> panel_cuts(i64 extent, int full) {
  std::vector<int> cuts;
  for (; extent >= full; extent -= full) cuts.push_back(full);
  int bit = 1;
  while (2 * bit < full) bit *= 2;
  for (; bit >= 1; bit /= 2)
    if (extent & bit) cuts.push_back(bit);
  return cuts;
}

// The packed panel of x, where value (r, p) of the extent x depth grid is
// x[r * rs + p * ps] (rows r of A: rs 1, ps m; columns r of B: rs k, ps 1).
inline std::vector<double> pack_panel(const std::vector<double>& x, i64 extent, i64 depth,
                                      int full, i64 rs, i64 ps) {
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(extent * depth));
  i64 r0 = 0;
  for (int h : panel_cuts(extent, full)) {
    for (i64 p = 0; p < depth; ++p)
      for (i64 r = r0; r < r0 + h; ++r) out.push_back(x[static_cast<std::size_t>(r * rs + p * ps)]);
    r0 += h;
  }
  return out;
}

// A (m x k, ld m) and B (k x n, ld k) and the sums the kernels form.
struct product {
  i64 m, n, k;
  std::vector<double> a, b;
  product(i64 m_, i64 n_, i64 k_)
      : m(m_), n(n_), k(k_),
        a(random_values(m_ * k_, static_cast<unsigned>(1 + m_ * 131 + k_))),
        b(random_values(k_ * n_, static_cast<unsigned>(2 + n_ * 137 + k_))) {}

  // Element (i, j) in a scheme of `chains` partial sums: over the first
  // 4·floor(k/4) steps step l goes into sum l mod chains, each a fused chain
  // from +0 in ascending order; then s = s0 + s1, or (s0 + s1) + (s2 + s3);
  // the remaining steps go on into s. One chain is the plain fused chain.
  double sum(i64 i, i64 j, int chains) const {
    const i64 q = k / 4 * 4;
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    for (i64 l = 0; l < q; ++l) s[l % chains] = std::fma(a[i + l * m], b[l + j * k], s[l % chains]);
    double acc = chains == 1 ? s[0] : chains == 2 ? s[0] + s[1] : (s[0] + s[1]) + (s[2] + s[3]);
    for (i64 l = q; l < k; ++l) acc = std::fma(a[i + l * m], b[l + j * k], acc);
    return acc;
  }
};

// After a kernel ran on blk: every guard cell keeps its bits, and element
// (i, j) is want(i, j) (beta0) or c0[i + j·m] + want(i, j), bit for bit.
template <class Want>
void expect_block(const guarded_block& blk, const std::vector<double>& c0, bool beta0, Want want,
                  const char* what) {
  for (std::size_t s = 0; s < blk.store.size(); ++s) {
    const double* p = blk.store.data() + s;
    if (!blk.inside(p)) {
      ASSERT_TRUE(same_bits(*p, kGuard)) << what << ": cell outside the block changed";
      continue;
    }
    const i64 off = p - blk.c, i = off % blk.ldc, j = off / blk.ldc;
    const double w = want(i, j);
    const double expect = beta0 ? w : c0[static_cast<std::size_t>(i + j * blk.m)] + w;
    ASSERT_TRUE(same_bits(*p, expect)) << what << " m " << blk.m << " n " << blk.n << " at (" << i
                                       << ", " << j << "): " << *p << " != " << expect;
  }
}

// Kernel arguments as the set's integer type, sizes given as 64-bit values.
template <class Int, void (*F)(const Int*, const Int*, const Int*, const double*, const double*,
                               const double*, double*, Int)>
void kernel_as(i64 m, i64 n, i64 k, const double* a, const double* b, double* c, i64 ldc) {
  const Int mm = static_cast<Int>(m), nn = static_cast<Int>(n), kk = static_cast<Int>(k);
  F(&mm, &nn, &kk, nullptr, a, b, c, static_cast<Int>(ldc));
}

}  // namespace packed
}  // namespace zmt_test
