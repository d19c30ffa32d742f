// Triangle kernels of the rank-k drivers (DSYRK, DSYR2K, DGEMMT), one
// template over the register tile (Tile: mr, nr and the packed micro-kernels
// kernel_0, C += A·B, and kernel_0_b0, C = A·B). A kernel updates only one
// triangle of an m x n block of C from a packed A block (strips of mr rows)
// and a packed B block (panels of nr columns), both of depth k; the rest of
// C is neither read nor written.
//
// The block sits at diagonal offset `off` in the whole matrix: element
// (i, j) is on the diagonal when i + off == j, upper when i + off <= j,
// lower when i + off >= j. Strips wholly off the triangle are skipped,
// tiles wholly inside go straight to the micro-kernel, and the groups of nr
// columns that the diagonal crosses are computed into a scratch tile by
// kernel_0_b0 and merged column by column, the diagonal element once. Hence
// every element of the triangle holds exactly what the micro-kernel would
// give for its whole tile.
#pragma once

#include <algorithm>
#include <cstdint>

#include "blas/kernel/common/kset.h"
#include "blas/level3/level3.h"

namespace ZMT_KSET_NS {
namespace syrk_tri {
namespace {

typedef void (*packed_kernel_fn)(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                 const double* alpha, const double* a, const double* b,
                                 double* c, zmt_int ldc);

inline std::int64_t clamp64(std::int64_t x, std::int64_t hi) {
  return x < 0 ? 0 : (x > hi ? hi : x);
}

// Truncating division, as the block bounds are defined with it (every use
// is clamped at 0, so the rounding of negative values does not matter).
inline std::int64_t round_down(std::int64_t x, std::int64_t u) { return x / u * u; }

// Merge column jj of the h-row scratch tile into C's column for the rows
// [r0, r1).
template <bool B0>
inline void merge_rows(const double* t, double* c, std::int64_t r0, std::int64_t r1) {
  // The scratch tile and C never overlap.
  if (B0) {
#pragma omp simd
    for (std::int64_t i = r0; i < r1; ++i) c[i] = t[i];
  } else {
#pragma omp simd
    for (std::int64_t i = r0; i < r1; ++i) c[i] += t[i];
  }
}

template <class Tile, bool Upper, bool B0>
void kernel(zmt_int m_in, zmt_int n_in, zmt_int k_in, const double* a, const double* b, double* c,
            zmt_int ldc, std::int64_t off) {
  constexpr std::int64_t MR = Tile::mr, NR = Tile::nr;
  const packed_kernel_fn direct = B0 ? Tile::kernel_0_b0 : Tile::kernel_0;
  std::int64_t m = m_in;
  const std::int64_t n = n_in, k = k_in;
  if (m <= 0 || n <= 0) return;
  const zmt_int kk = k_in;
  auto run = [&](packed_kernel_fn f, std::int64_t rows, std::int64_t col0, std::int64_t cols,
                 const double* ap, double* cp) {
    const zmt_int r = static_cast<zmt_int>(rows), w = static_cast<zmt_int>(cols);
    f(&r, &w, &kk, nullptr, ap, b + col0 * k, cp + col0 * ldc, ldc);
  };

  // Leading strips wholly above the diagonal.
  const std::int64_t lead = clamp64(round_down(-off, MR), m);
  if (lead > 0) {
    if (Upper) run(direct, lead, 0, n, a, c);
    a += lead * k;
    c += lead;
    m -= lead;
    off += lead;
  }
  // Trailing rows wholly below it: m - trail is m or a multiple of MR.
  const std::int64_t trail = m - clamp64(round_down(n - off + MR - 1, MR), m);

  alignas(64) double tile[MR * NR];
  while (m > trail) {
    const std::int64_t h = std::min(MR, m);
    const std::int64_t j_lo = clamp64(round_down(off, NR), n);
    const std::int64_t j_hi = clamp64(round_down(off + h + NR - 1, NR), n);
    if (!Upper && j_lo > 0) run(direct, h, 0, j_lo, a, c);
    for (std::int64_t j0 = j_lo; j0 < j_hi; j0 += NR) {
      const std::int64_t w = std::min(NR, j_hi - j0);
      const zmt_int hh = static_cast<zmt_int>(h), ww = static_cast<zmt_int>(w);
      Tile::kernel_0_b0(&hh, &ww, &kk, nullptr, a, b + j0 * k, tile, hh);
      for (std::int64_t q = 0; q < w; ++q) {
        const std::int64_t d = j0 + q - off;  // row of the diagonal element in this column
        const double* t = tile + q * h;
        double* col = c + (j0 + q) * ldc;
        if (Upper) {
          if (d >= 0) merge_rows<B0>(t, col, 0, std::min(d + 1, h));
        } else if (d < h) {
          merge_rows<B0>(t, col, std::max<std::int64_t>(d, 0), h);
        }
      }
    }
    if (Upper && j_hi < n) run(direct, h, j_hi, n - j_hi, a, c);
    a += h * k;
    c += h;
    m -= h;
    off += h;
  }
  if (!Upper && trail > 0) run(direct, trail, 0, n, a, c);
}

// C's triangle (flag ZMT_MAT_UPPER: upper, else lower) times beta, or
// cleared to +0.0 without being read when beta is 0.
template <class Sweep>
void mscale(const blas_matrix_desc* c, const double* beta, const std::int64_t* offset,
            Sweep sweep) {
  const std::int64_t m = c->rows, n = c->columns;
  const std::int64_t off = offset ? *offset : 0;
  const bool upper = c->flags & ZMT_MAT_UPPER;
  for (std::int64_t j = 0; j < n; ++j) {
    const std::int64_t d = j - off;
    std::int64_t r0, r1;
    if (upper) {
      if (d < 0) continue;
      r0 = 0;
      r1 = std::min(d + 1, m);
    } else {
      if (d >= m) continue;
      r0 = std::max<std::int64_t>(d, 0);
      r1 = m;
    }
    double* col = c->address(static_cast<zmt_int>(r0), static_cast<zmt_int>(j), c);
    sweep(r1 - r0, *beta, col);
  }
}

}  // namespace
}  // namespace syrk_tri
}  // namespace ZMT_KSET_NS
