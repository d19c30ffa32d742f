// The earlier many-core set's packers: A times alpha into 8-row
// micro-panels (8 values per step), B unscaled into 30-column micro-panels
// (30 values per step), the depth padded with zero steps to a multiple of 8
// and the last micro-panel with zero rows or columns. The A packers form
// their padding rows as alpha times zero (the transposed one its padding
// steps too); the B packers store plain zeros. The extended copies (code
// 4096): A through the same packers, a complex B times a complex alpha into
// a real and an imaginary plane of B micro-panels.
#include <cmath>

#include "blas/kernel/avx512_hc/prev/desc_hc.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace {

constexpr zmt_int kA = 8, kB = 30;

inline zmt_int pad8(zmt_int k) { return (k + 7) / 8 * 8; }

// op(A)(r, l) = src[r * rs + l * ls]; padding steps alpha*0 (kScaledPad)
// or plain 0.
template <bool kScaledPad>
void pack_a(zmt_int m, zmt_int k, const double* src, zmt_int rs, zmt_int ls, double* dst,
            double alpha) {
  if (m <= 0 || k <= 0) return;
  const zmt_int k8 = pad8(k);
  const double zero_row = alpha * 0.0;
  for (zmt_int p = 0; p * kA < m; ++p) {
    double* const d = dst + kA * k8 * p;
    for (zmt_int l = 0; l < k8; ++l)
      for (zmt_int r = 0; r < kA; ++r) {
        const zmt_int i = kA * p + r;
        double v;
        if (l >= k)
          v = kScaledPad ? zero_row : 0.0;
        else
          v = i < m ? alpha * src[i * rs + l * ls] : zero_row;
        d[kA * l + r] = v;
      }
  }
}

// op(B)(l, c) = src[l * ls + c * cs].
void pack_b(zmt_int k, zmt_int n, const double* src, zmt_int ls, zmt_int cs, double* dst) {
  if (k <= 0 || n <= 0) return;
  const zmt_int k8 = pad8(k);
  for (zmt_int q = 0; q * kB < n; ++q) {
    double* const d = dst + kB * k8 * q;
    for (zmt_int l = 0; l < k8; ++l)
      for (zmt_int c = 0; c < kB; ++c) {
        const zmt_int j = kB * q + c;
        d[kB * l + c] = l < k && j < n ? src[l * ls + j * cs] : 0.0;
      }
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS;

extern "C" {

void zmt_blas_avx512_hc_dgemm_copyan(const zmt_int* m, const zmt_int* k, const double* a,
                                     const zmt_int* lda, double* dst, const zmt_int*,
                                     const double* alpha) {
  pack_a<false>(*m, *k, a, 1, *lda, dst, *alpha);
}

void zmt_blas_avx512_hc_dgemm_copyat(const zmt_int* m, const zmt_int* k, const double* a,
                                     const zmt_int* lda, double* dst, const zmt_int*,
                                     const double* alpha) {
  pack_a<true>(*m, *k, a, *lda, 1, dst, *alpha);
}

void zmt_blas_avx512_hc_dgemm_copybn(const zmt_int* k, const zmt_int* n, const double* b,
                                     const zmt_int* ldb, double* dst, const zmt_int*,
                                     const double*) {
  pack_b(*k, *n, b, 1, *ldb, dst);
}

void zmt_blas_avx512_hc_dgemm_copybt(const zmt_int* k, const zmt_int* n, const double* b,
                                     const zmt_int* ldb, double* dst, const zmt_int*,
                                     const double*) {
  pack_b(*k, *n, b, *ldb, 1, dst);
}

int zmt_blas_avx512_hc_dgemm_copya_ext(int code, const char* trans, const void*, const void*,
                                       const void*, const zmt_int* m, const zmt_int* k,
                                       const double* a, const zmt_int* lda, double* const* dests,
                                       const zmt_int* x11, const double* alpha) {
  if (code != 4096) return 1;
  static const double one = 1.0;
  const double* const s = alpha ? alpha : &one;
  if ((*trans & 0xDF) == 'N')
    zmt_blas_avx512_hc_dgemm_copyan(m, k, a, lda, dests[0], x11, s);
  else
    zmt_blas_avx512_hc_dgemm_copyat(m, k, a, lda, dests[0], x11, s);
  return 0;
}

// Re = fma(ar, xr, -(ai*xi)), Im = fma(ai, xr, ar*xi), x_im negated for the
// conjugated reading.
int zmt_blas_avx512_hc_dgemm_copyb_ext(int code, const char* trans, const void*, const void*,
                                       const void*, const zmt_int* pk, const zmt_int* pn,
                                       const double* b, const zmt_int* pldb, double* const* dests,
                                       const zmt_int*, const double* alpha) {
  if (code != 4096) return 1;
  const char t = static_cast<char>(*trans & 0xDF);
  const bool bn = t == 'N', conj = t != 'N' && t != 'T';
  const zmt_int k = *pk, n = *pn, ldb = *pldb, k8 = pad8(k);
  const double ar = alpha[0], ai = alpha[1];
  if (k <= 0 || n <= 0) return 0;
  for (zmt_int q = 0; q * kB < n; ++q) {
    double* const re = dests[0] + kB * k8 * q;
    double* const im = dests[1] + kB * k8 * q;
    for (zmt_int l = 0; l < k8; ++l)
      for (zmt_int c = 0; c < kB; ++c) {
        const zmt_int j = kB * q + c;
        double vr = 0.0, vi = 0.0;
        if (l < k && j < n) {
          const double* e = bn ? b + 2 * l + j * ldb : b + 2 * j + l * ldb;
          const double xr = e[0], xi = conj ? -e[1] : e[1];
          vr = std::fma(ar, xr, -(ai * xi));
          vi = std::fma(ai, xr, ar * xi);
        }
        re[kB * l + c] = vr;
        im[kB * l + c] = vi;
      }
  }
  return 0;
}

}  // extern "C"
