// Packers of a descriptor's extended interface (layout code 4096), one body
// for the sets that carry them: the depth padded with zeros to a multiple
// of 4; A in 4-row panels `stride` doubles apart, unscaled; a complex B
// (pairs of doubles) times a complex alpha into a real and an imaginary
// plane of 8-column panels (then one full and one zero-filled 4-column
// panel, each half a stride on). Fused: each part of alpha times B is one
// product and one fused multiply-add (re = fma(ar, br, -(ai*bi)),
// im = fma(ai, br, ar*bi) on the conjugated element); otherwise two
// products and a sum.
#pragma once

#include <cmath>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

namespace ZMT_KSET_NS {
namespace desc_copy_ext {

constexpr int kExtLayout = 4096;

inline zmt_int depth_fill(zmt_int k) { return (k / 4) * 4 + (k % 4 ? 4 : 0); }

inline int copya(int layout_code, const char* trans, const zmt_int* pm, const zmt_int* pk,
                 const double* a, const zmt_int* plda, double* const* dest,
                 const zmt_int* stride) {
  if (layout_code != kExtLayout) return 1;
  const bool an = (*trans & 0xDF) == 'N';
  const zmt_int m = *pm, k = *pk, lda = *plda, s = *stride, kp = depth_fill(k);
  double* const d0 = *dest;
  for (zmt_int q = 0; q * 4 < m; ++q) {
    double* d = d0 + q * s;
    for (zmt_int p = 0; p < kp; ++p)
      for (zmt_int r = 0; r < 4; ++r) {
        const zmt_int i = 4 * q + r;
        d[p * 4 + r] = (i < m && p < k) ? (an ? a[i + p * lda] : a[p + i * lda]) : 0.0;
      }
  }
  return 0;
}

template <bool Fused>
int copyb(int layout_code, const char* trans, const zmt_int* pk, const zmt_int* pn,
          const double* b, const zmt_int* pldb, double* const* dest, const zmt_int* stride,
          const double* alpha) {
  if (layout_code != kExtLayout) return 1;
  const char t = static_cast<char>(*trans & 0xDF);
  const bool bn = t == 'N', conj = t != 'N' && t != 'T';
  const zmt_int k = *pk, n = *pn, ldb = *pldb, s = *stride, kp = depth_fill(k);
  const double ar = alpha[0], ai = alpha[1];
  const bool plain = ar == 1.0 && ai == 0.0;
  double* const re0 = dest[0];
  double* const im0 = dest[1];
  const auto panel = [&](zmt_int j0, zmt_int width, zmt_int cols, zmt_int off) {
    for (zmt_int p = 0; p < kp; ++p)
      for (zmt_int c = 0; c < width; ++c) {
        double re = 0.0, im = 0.0;
        if (p < k && c < cols) {
          const double* e = bn ? b + 2 * p + (j0 + c) * ldb : b + 2 * (j0 + c) + p * ldb;
          const double br = e[0], bi = e[1];
          if (plain) {
            re = br;
            im = conj ? -bi : bi;
          } else if constexpr (Fused) {
            const double ci = conj ? -bi : bi;
            re = std::fma(ar, br, -(ai * ci));
            im = std::fma(ai, br, ar * ci);
          } else if (conj) {
            re = ar * br + ai * bi;
            im = ai * br - ar * bi;
          } else {
            re = ar * br - ai * bi;
            im = ai * br + ar * bi;
          }
        }
        re0[off + p * width + c] = re;
        im0[off + p * width + c] = im;
      }
  };
  zmt_int j = 0, off = 0;
  for (; j + 8 <= n; j += 8, off += s) panel(j, 8, 8, off);
  if (n - j >= 4) {
    panel(j, 4, 4, off);
    j += 4;
    off += s / 2;
  }
  if (j < n) panel(j, 4, n - j, off);
  return 0;
}

}  // namespace desc_copy_ext
}  // namespace ZMT_KSET_NS
