// The earlier many-core set's packers: A times alpha into 8-row
// micro-panels (8 values per step), B unscaled into 30-column micro-panels
// (30 values per step), the depth padded with zero steps to a multiple of 8
// and the last micro-panel with zero rows or columns. The A packers form
// their padding rows as alpha times zero (the transposed one its padding
// steps too); the B packers store plain zeros. The four slot packers forward
// to vector copy routines: 8-lane vectors with masks for every partial
// vector, 8 x 8 in-register transposes for the transposing cases, streaming
// stores for the plain A packer (the largest block, up to 4096 x 336) and L2
// fetches ahead in the non-transposing A and transposed B copies. The extended copies (code
// 4096): A through the same packers, a complex B times a complex alpha into
// a real and an imaginary plane of B micro-panels.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "blas/kernel/avx512_hc/prev/desc_hc.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace {

constexpr zmt_int kA = 8, kB = 30;

inline zmt_int pad8(zmt_int k) { return (k + 7) / 8 * 8; }

// The low r lanes (r clamped to 0..8).
inline __mmask8 lanes(zmt_int r) {
  return r >= 8 ? __mmask8(0xFF) : r <= 0 ? __mmask8(0) : __mmask8((1u << r) - 1);
}

// In-register transpose: on return v[l] holds lane l of the eight inputs.
inline void transpose8(__m512d v[8]) {
  // Pairs of inputs interleaved: t0 = (v0[0], v1[0], v0[2], v1[2], ...).
  const __m512d t0 = _mm512_shuffle_pd(v[0], v[1], 0x00), t1 = _mm512_shuffle_pd(v[0], v[1], 0xFF);
  const __m512d t2 = _mm512_shuffle_pd(v[2], v[3], 0x00), t3 = _mm512_shuffle_pd(v[2], v[3], 0xFF);
  const __m512d t4 = _mm512_shuffle_pd(v[4], v[5], 0x00), t5 = _mm512_shuffle_pd(v[4], v[5], 0xFF);
  const __m512d t6 = _mm512_shuffle_pd(v[6], v[7], 0x00), t7 = _mm512_shuffle_pd(v[6], v[7], 0xFF);
  // Four inputs of lanes l and l + 4: s0 lanes 0/4, s1 1/5, s2 2/6, s3 3/7.
  const __m512i lo2 = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
  const __m512i hi2 = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  const __m512d s0 = _mm512_permutex2var_pd(t0, lo2, t2), s1 = _mm512_permutex2var_pd(t1, lo2, t3);
  const __m512d s2 = _mm512_permutex2var_pd(t0, hi2, t2), s3 = _mm512_permutex2var_pd(t1, hi2, t3);
  const __m512d s4 = _mm512_permutex2var_pd(t4, lo2, t6), s5 = _mm512_permutex2var_pd(t5, lo2, t7);
  const __m512d s6 = _mm512_permutex2var_pd(t4, hi2, t6), s7 = _mm512_permutex2var_pd(t5, hi2, t7);
  const __m512i lo4 = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
  const __m512i hi4 = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
  v[0] = _mm512_permutex2var_pd(s0, lo4, s4);
  v[4] = _mm512_permutex2var_pd(s0, hi4, s4);
  v[1] = _mm512_permutex2var_pd(s1, lo4, s5);
  v[5] = _mm512_permutex2var_pd(s1, hi4, s5);
  v[2] = _mm512_permutex2var_pd(s2, lo4, s6);
  v[6] = _mm512_permutex2var_pd(s2, hi4, s6);
  v[3] = _mm512_permutex2var_pd(s3, lo4, s7);
  v[7] = _mm512_permutex2var_pd(s3, hi4, s7);
}

// Loads of 8 steps from the stored columns src + c·ld (c < have, zero
// vectors for the rest), masked to the steps that exist.
inline void load_columns(__m512d v[8], const double* src, zmt_int ld, int have, __mmask8 km) {
  for (int c = 0; c < 8; ++c)
    v[c] = c < have ? _mm512_maskz_loadu_pd(km, src + c * ld) : _mm512_setzero_pd();
}

}  // namespace
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS;

extern "C" {

// A, columns contiguous: per micro-panel, one masked 8-row vector per step
// times alpha; eight steps a pass with the next micro-panel's lines of those
// columns fetched into L2; zero steps to the multiple of 8.
void zmt_blas_avx512_hc_dcopy_down8x8zzai(const zmt_int* rows, const zmt_int* cols,
                                          const double* alpha, const double* src,
                                          const zmt_int* ld, double* dst, const zmt_int*) {
  const zmt_int m = *rows, k = *cols, lda = *ld;
  if (m <= 0 || k <= 0) return;
  const zmt_int k8 = pad8(k);
  const __m512d al = _mm512_set1_pd(*alpha), zero = _mm512_setzero_pd();
  // The packed A block is the largest: streamed past the caches when aligned.
  const bool stream = reinterpret_cast<std::uintptr_t>(dst) % 64 == 0;
  auto put = [stream](double* d, __m512d v) {
    if (stream)
      _mm512_stream_pd(d, v);
    else
      _mm512_storeu_pd(d, v);
  };
  for (zmt_int p = 0; p * kA < m; ++p) {
    const double* s = src + kA * p;
    double* const d = dst + kA * k8 * p;
    const __mmask8 rm = lanes(m - kA * p);
    const bool more = kA * (p + 1) < m;
    zmt_int l = 0;
    for (; k - l >= 8; l += 8)
      for (int c = 0; c < 8; ++c) {
        const double* col = s + (l + c) * lda;
        if (more) _mm_prefetch(reinterpret_cast<const char*>(col + kA), _MM_HINT_T1);
        put(d + kA * (l + c), _mm512_mul_pd(al, _mm512_maskz_loadu_pd(rm, col)));
      }
    for (; l < k; ++l) put(d + kA * l, _mm512_mul_pd(al, _mm512_maskz_loadu_pd(rm, s + l * lda)));
    for (; l < k8; ++l) put(d + kA * l, zero);
  }
  if (stream) _mm_sfence();
}

// A transposed (row i of op(A) the stored column i): 8 x 8 blocks of
// (rows, steps) transposed in registers, times alpha, the missing rows as
// zero vectors and the missing steps masked to zero.
void zmt_blas_avx512_hc_dcopy_right8x8zzai(const zmt_int* rows, const zmt_int* cols,
                                           const double* alpha, const double* src,
                                           const zmt_int* ld, double* dst, const zmt_int*) {
  const zmt_int k = *rows, m = *cols, lda = *ld;
  if (m <= 0 || k <= 0) return;
  const zmt_int k8 = pad8(k);
  const __m512d al = _mm512_set1_pd(*alpha);
  for (zmt_int p = 0; p * kA < m; ++p) {
    const int have = static_cast<int>(m - kA * p < kA ? m - kA * p : kA);
    double* const d = dst + kA * k8 * p;
    for (zmt_int l = 0; l < k8; l += 8) {
      __m512d v[8];
      load_columns(v, src + kA * p * lda + l, lda, have, lanes(k - l));
      transpose8(v);
      for (int t = 0; t < 8; ++t) _mm512_storeu_pd(d + kA * (l + t), _mm512_mul_pd(al, v[t]));
    }
  }
}

// B, columns contiguous along the steps: per micro-panel and 8 steps, four
// groups of 8, 8, 8 and 6 columns transposed in registers and stored into
// the step rows (the last group with a 6-lane mask); groups past the last
// column are zeros.
void zmt_blas_avx512_hc_dcopy_right30x8zzoi(const zmt_int* rows, const zmt_int* cols,
                                            const double*, const double* src, const zmt_int* ld,
                                            double* dst, const zmt_int*) {
  const zmt_int k = *rows, n = *cols, ldb = *ld;
  if (n <= 0 || k <= 0) return;
  const zmt_int k8 = pad8(k);
  for (zmt_int q = 0; q * kB < n; ++q) {
    double* const d = dst + kB * k8 * q;
    for (zmt_int l = 0; l < k8; l += 8) {
      const __mmask8 km = lanes(k - l);
      for (int g = 0; g < 4; ++g) {
        const zmt_int first = kB * q + 8 * g, width = g < 3 ? 8 : 6;
        const zmt_int left = n - first;
        const int have = static_cast<int>(left <= 0 ? 0 : left < width ? left : width);
        __m512d v[8];
        if (have > 0) {
          load_columns(v, src + first * ldb + l, ldb, have, km);
          transpose8(v);
        } else {
          for (__m512d& x : v) x = _mm512_setzero_pd();
        }
        for (int t = 0; t < 8; ++t) {
          double* row = d + kB * (l + t) + 8 * g;
          if (g < 3)
            _mm512_storeu_pd(row, v[t]);
          else
            _mm512_mask_storeu_pd(row, 0x3F, v[t]);
        }
      }
    }
  }
}

// B transposed (the 30 values of a step contiguous in its stored column):
// four masked vectors per step; eight steps a pass, each fetching into L2
// the lines of the stored column eight steps ahead; zero rows to the
// multiple of 8.
void zmt_blas_avx512_hc_dcopy_down30x8zzoi(const zmt_int* rows, const zmt_int* cols,
                                           const double*, const double* src, const zmt_int* ld,
                                           double* dst, const zmt_int*) {
  const zmt_int n = *rows, k = *cols, ldb = *ld;
  if (n <= 0 || k <= 0) return;
  const zmt_int k8 = pad8(k);
  const __m512d zero = _mm512_setzero_pd();
  for (zmt_int q = 0; q * kB < n; ++q) {
    const double* s = src + kB * q;
    double* const d = dst + kB * k8 * q;
    __mmask8 cm[4];
    for (int g = 0; g < 4; ++g) {
      const zmt_int left = n - kB * q - 8 * g;
      cm[g] = lanes(g < 3 ? left : (left < 6 ? left : 6));
    }
    auto step = [&](zmt_int l) {
      const double* col = s + l * ldb;
      double* row = d + kB * l;
      _mm512_storeu_pd(row, _mm512_maskz_loadu_pd(cm[0], col));
      _mm512_storeu_pd(row + 8, _mm512_maskz_loadu_pd(cm[1], col + 8));
      _mm512_storeu_pd(row + 16, _mm512_maskz_loadu_pd(cm[2], col + 16));
      _mm512_mask_storeu_pd(row + 24, 0x3F, _mm512_maskz_loadu_pd(cm[3], col + 24));
    };
    zmt_int l = 0;
    for (; k - l >= 8; l += 8)
      for (int t = 0; t < 8; ++t) {
        const char* ahead = reinterpret_cast<const char*>(s + (l + t + 8) * ldb);
        for (int line = 0; line < 4; ++line) _mm_prefetch(ahead + 64 * line, _MM_HINT_T1);
        step(l + t);
      }
    for (; l < k; ++l) step(l);
    for (; l < k8; ++l) {
      double* row = d + kB * l;
      _mm512_storeu_pd(row, zero);
      _mm512_storeu_pd(row + 8, zero);
      _mm512_storeu_pd(row + 16, zero);
      _mm512_mask_storeu_pd(row + 24, 0x3F, zero);
    }
  }
}

void zmt_blas_avx512_hc_dgemm_copyan(const zmt_int* m, const zmt_int* k, const double* a,
                                     const zmt_int* lda, double* dst, const zmt_int*,
                                     const double* alpha) {
  const zmt_int len = kA * *k;
  zmt_blas_avx512_hc_dcopy_down8x8zzai(m, k, alpha, a, lda, dst, &len);
}

void zmt_blas_avx512_hc_dgemm_copyat(const zmt_int* m, const zmt_int* k, const double* a,
                                     const zmt_int* lda, double* dst, const zmt_int*,
                                     const double* alpha) {
  const zmt_int len = kA * *k;
  zmt_blas_avx512_hc_dcopy_right8x8zzai(k, m, alpha, a, lda, dst, &len);
}

void zmt_blas_avx512_hc_dgemm_copybn(const zmt_int* k, const zmt_int* n, const double* b,
                                     const zmt_int* ldb, double* dst, const zmt_int*,
                                     const double*) {
  const zmt_int len = kB * *k;
  zmt_blas_avx512_hc_dcopy_right30x8zzoi(k, n, nullptr, b, ldb, dst, &len);
}

void zmt_blas_avx512_hc_dgemm_copybt(const zmt_int* k, const zmt_int* n, const double* b,
                                     const zmt_int* ldb, double* dst, const zmt_int*,
                                     const double*) {
  const zmt_int len = kB * *k;
  zmt_blas_avx512_hc_dcopy_down30x8zzoi(n, k, nullptr, b, ldb, dst, &len);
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
