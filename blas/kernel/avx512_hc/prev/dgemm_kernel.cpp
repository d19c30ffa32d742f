// The earlier many-core set's packed GEMM kernel step: the tile walk
// (kernel_0: C += A B; kernel_0_b0: C = A B) and its four micro-kernels,
// one body: `regular` for every tile of an 8-row band but the rightmost,
// `special` (the same arithmetic plus a stream of the next band's A panel
// into the second-level cache) for the rightmost one.
//
// A tile holds its up to 30 columns in 30 vector accumulators, one A vector
// per step and every B value as an embedded broadcast: per 8-step group 8 A
// loads and 240 fused multiply-adds. Per element the sum is a chain of fused
// multiply-adds from +0 over the padded depth in step order, then added to
// C with one rounding (or stored). The walk hands each tile the successor
// tile's panels, which the last 16 steps prefetch.
#include <immintrin.h>

#include "blas/kernel/avx512_hc/prev/desc_hc.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace {

constexpr int kRows = 8, kCols = 30;

inline void l1(const void* p) { _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0); }
inline void l2(const void* p) { _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T1); }

template <bool kStore, bool kStream>
inline void tile(const double* a, const double* b, double* c, const double* a_next,
                 const double* b_next, zmt_int ldc_bytes, zmt_int kpad, zmt_int n_cols,
                 zmt_int m_rows) {
  char* const cb = reinterpret_cast<char*>(c);
  __m512d acc[kCols];
#pragma GCC unroll 30
  for (int j = 0; j < kCols; ++j) acc[j] = _mm512_setzero_pd();
  const double* stream = a_next;
  for (zmt_int r = kpad; r > 0; r -= 8) {
    const bool ahead = r > 16;
#pragma GCC unroll 8
    for (int t = 0; t < 8; ++t) {
      const __m512d av = _mm512_load_pd(a + kRows * t);
      // Current panels 16 steps ahead, or the successor's first steps.
      if (ahead) {
        l1(a + 128 + kRows * t);
        l1(b + 480 + 32 * t);
      } else {
        l1(a_next - 128 + kRows * t);
        l1(b_next - 480 + 32 * t);
      }
      if (kStream) l2(stream + kRows * t);
#pragma GCC unroll 30
      for (int j = 0; j < kCols; ++j)
        acc[j] = _mm512_fmadd_pd(av, _mm512_set1_pd(b[kCols * t + j]), acc[j]);
    }
    a += kRows * 8;
    b += kCols * 8;
    if (kStream) stream += kRows * 8;
    if (r <= 32) {
      a_next += kRows * 8;
      b_next += kCols * 8;
    }
  }
  const __mmask8 mask = static_cast<__mmask8>((1u << m_rows) - 1);
#pragma GCC unroll 30
  for (int j = 0; j < kCols; ++j) {
    if (j >= n_cols) break;
    double* const cj = reinterpret_cast<double*>(cb + j * ldc_bytes);
    if (kStore)
      _mm512_mask_storeu_pd(cj, mask, acc[j]);
    else
      _mm512_mask_storeu_pd(cj, mask, _mm512_add_pd(_mm512_maskz_loadu_pd(mask, cj), acc[j]));
  }
}

template <bool kStore>
void walk(const zmt_int* pm, const zmt_int* pn, const zmt_int* pk, const double* a,
          const double* b, double* c, const zmt_int* pldc) {
  const zmt_int m = *pm, n = *pn;
  if (m == 0 || n == 0) return;
  const zmt_int ldc = *pldc, kpad = (*pk + 7) / 8 * 8;
  const auto kernel = [&](bool last, auto... args) {
    if (last)
      (kStore ? zmt_blas_avx512_hc_dgemm_kernel_special_b0
              : zmt_blas_avx512_hc_dgemm_kernel_special)(args...);
    else
      (kStore ? zmt_blas_avx512_hc_dgemm_kernel_regular_b0
              : zmt_blas_avx512_hc_dgemm_kernel_regular)(args...);
  };
  for (zmt_int i = 0; i < m; i += kRows) {
    const double* const ap = a + i * kpad;
    const zmt_int rows = m - i < kRows ? m - i : kRows;
    for (zmt_int j = 0; j < n; j += kCols) {
      const zmt_int cols = n - j < kCols ? n - j : kCols;
      const bool last = j + cols >= n;
      const double* an = ap;
      const double* bn = b + (j + cols) * kpad;
      if (last) {
        an = i + kRows < m ? ap + kRows * kpad : a;
        bn = b;
      }
      kernel(last, ap, b + j * kpad, c + i + j * ldc, an, bn, 8 * ldc, kpad, cols, rows);
    }
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

extern "C" {

#define ZMT_HC_MICRO_(name, store, stream)                                                  \
  void zmt_blas_avx512_hc_dgemm_##name(const double* a, const double* b, double* c,         \
                                       const double* a_next, const double* b_next,          \
                                       zmt_int ldc_bytes, zmt_int kpad, zmt_int n_cols,     \
                                       zmt_int m_rows) {                                    \
    ZMT_KSET_NS::tile<store, stream>(a, b, c, a_next, b_next, ldc_bytes, kpad, n_cols,      \
                                     m_rows);                                               \
  }
ZMT_HC_MICRO_(kernel_regular, false, false)
ZMT_HC_MICRO_(kernel_regular_b0, true, false)
ZMT_HC_MICRO_(kernel_special, false, true)
ZMT_HC_MICRO_(kernel_special_b0, true, true)
#undef ZMT_HC_MICRO_

void zmt_blas_avx512_hc_dgemm_kernel_0(const char*, const char*, const zmt_int* m,
                                       const zmt_int* n, const zmt_int* k, const double*,
                                       const double* a, const zmt_int*, const double* b,
                                       const zmt_int*, const double*, double* c,
                                       const zmt_int* ldc, double*, std::int32_t) {
  ZMT_KSET_NS::walk<false>(m, n, k, a, b, c, ldc);
}

void zmt_blas_avx512_hc_dgemm_kernel_0_b0(const char*, const char*, const zmt_int* m,
                                          const zmt_int* n, const zmt_int* k, const double*,
                                          const double* a, const zmt_int*, const double* b,
                                          const zmt_int*, const double*, double* c,
                                          const zmt_int* ldc, double*, std::int32_t) {
  ZMT_KSET_NS::walk<true>(m, n, k, a, b, c, ldc);
}

}  // extern "C"
