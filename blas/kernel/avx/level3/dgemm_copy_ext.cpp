// Packers of the packed kernel's extended interface (layout code 4096): the
// depth padded with zeros to a multiple of 4; A in 4-row panels `stride`
// doubles apart, unscaled; a complex B (pairs of doubles) times a complex
// alpha into a real and an imaginary plane of 8-column panels (then one
// full and one zero-filled 4-column panel, each half a stride on). No path
// of the GEMM calls them; they are reached through the descriptor only.
#if ZMT_BITS == 64

#include "blas/kernel/avx/level3/avx_level3.h"

namespace {

constexpr int kExtLayout = 4096;

zmt_int depth_fill(zmt_int k) { return (k / 4) * 4 + (k % 4 ? 4 : 0); }

}  // namespace

extern "C" {

int zmt_blas_avx_dgemm_copya_ext(int layout_code, const char* trans, const void*, const void*,
                                 const void*, const zmt_int* pm, const zmt_int* pk,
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

int zmt_blas_avx_dgemm_copyb_ext(int layout_code, const char* trans, const void*, const void*,
                                 const void*, const zmt_int* pk, const zmt_int* pn,
                                 const double* b, const zmt_int* pldb, double* const* dest,
                                 const zmt_int* stride, const double* alpha) {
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

}  // extern "C"

#endif  // ZMT_BITS == 64
