// Packing of alpha*op(A) into 4-row panels for the sx set's kernels (both
// descriptors write the same block). Panel p starts p*S doubles into the
// buffer; step s of it holds the four rows at 4s..4s+3; the steps k..kpad-1
// and rows beyond m hold 0.0 (stored, not computed as alpha*0); nothing from
// 4*kpad to S-1 of a panel is written.
#if ZMT_BITS == 64

#include <emmintrin.h>

#include <initializer_list>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/sx/sx_gemm.h"

namespace ZMT_KSET_NS {
namespace {

// Two rows of one column: one aligned load, or two 8-byte halves.
template <bool Aligned>
inline __m128d load_pair(const double* p) {
  if constexpr (Aligned) return _mm_load_pd(p);
  return _mm_loadh_pd(_mm_load_sd(p), p + 1);
}

// The whole panels of op(A) = A: m (low two bits ignored) rows, k steps.
// Each pass takes four columns and walks down the rows, eight at a time
// (two panels), then one more panel when four rows are left.
template <bool Qtw, bool Aligned>
void copyan_panels(zmt_int m, zmt_int k, const double* a, zmt_int lda, double* buf, zmt_int S,
                   double alpha) {
  const __m128d al = _mm_set1_pd(alpha);
  const zmt_int m4 = m & ~zmt_int{3};
  const zmt_int full = k / 4 * 4, tail = k - full;
  for (zmt_int kk0 = 0; kk0 < full; kk0 += 4) {
    const double* col = a + kk0 * lda;
    double* dst = buf + 4 * kk0;
    zmt_int i = 0;
    for (; i + 8 <= m4; i += 8) {
      const zmt_int p = i / 4;
      double* d0 = dst + p * S;
      double* d1 = d0 + S;
      for (int c = 0; c < 4; ++c) {
        const double* src = col + c * lda + i;
        _mm_prefetch(reinterpret_cast<const char*>(src) + (Qtw ? 128 : 256), _MM_HINT_NTA);
        _mm_store_pd(d0 + 4 * c, _mm_mul_pd(load_pair<Aligned>(src), al));
        _mm_store_pd(d0 + 4 * c + 2, _mm_mul_pd(load_pair<Aligned>(src + 2), al));
        _mm_store_pd(d1 + 4 * c, _mm_mul_pd(load_pair<Aligned>(src + 4), al));
        _mm_store_pd(d1 + 4 * c + 2, _mm_mul_pd(load_pair<Aligned>(src + 6), al));
      }
      if constexpr (Qtw) {
        for (double* d : {d0, d1}) {
          _mm_prefetch(reinterpret_cast<const char*>(d) + 256, _MM_HINT_T0);
          _mm_prefetch(reinterpret_cast<const char*>(d) + 320, _MM_HINT_T0);
        }
      }
    }
    if (i < m4) {
      double* d0 = dst + i / 4 * S;
      for (int c = 0; c < 4; ++c) {
        const double* src = col + c * lda + i;
        _mm_store_pd(d0 + 4 * c, _mm_mul_pd(load_pair<Aligned>(src), al));
        _mm_store_pd(d0 + 4 * c + 2, _mm_mul_pd(load_pair<Aligned>(src + 2), al));
      }
      if constexpr (Qtw) {
        _mm_prefetch(reinterpret_cast<const char*>(d0) + 256, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(d0) + 320, _MM_HINT_T0);
      }
    }
  }
  if (tail > 0) {
    // The last group of four steps: the tail's real columns, then zero
    // steps, so every panel ends on a whole group.
    const double* col = a + full * lda;
    const __m128d zero = _mm_setzero_pd();
    for (zmt_int i = 0; i < m4; i += 4) {
      double* d = buf + i / 4 * S + 4 * full;
      for (int c = 0; c < 4; ++c) {
        if (c < tail) {
          const double* src = col + c * lda + i;
          _mm_store_pd(d + 4 * c, _mm_mul_pd(load_pair<Aligned>(src), al));
          _mm_store_pd(d + 4 * c + 2, _mm_mul_pd(load_pair<Aligned>(src + 2), al));
        } else {
          _mm_store_pd(d + 4 * c, zero);
          _mm_store_pd(d + 4 * c + 2, zero);
        }
      }
    }
  }
}

template <bool Qtw>
void copyan_worker(const zmt_int* m, const zmt_int* k, const double* a, const zmt_int* lda,
                   double* buf, const zmt_int* S, const double* alpha) {
  if (*k < 1 || *m < 4) return;
  const bool aligned = (reinterpret_cast<std::uintptr_t>(a) & 15) + ((*lda * 8) & 15) == 0;
  if (aligned)
    copyan_panels<Qtw, true>(*m, *k, a, *lda, buf, *S, *alpha);
  else
    copyan_panels<Qtw, false>(*m, *k, a, *lda, buf, *S, *alpha);
}

inline zmt_int round_up4(zmt_int k) { return (k + 3) & ~zmt_int{3}; }

// The partial last panel of rem rows (1 to 3); elem(r, s) reads op(A).
template <typename Elem>
void last_panel(double* d, zmt_int rem, zmt_int k, double alpha, Elem elem) {
  const zmt_int kpad = round_up4(k);
  for (zmt_int s = 0; s < k; ++s)
    for (zmt_int r = 0; r < 4; ++r) d[4 * s + r] = r < rem ? alpha * elem(r, s) : 0.0;
  for (zmt_int e = 4 * k; e < 4 * kpad; ++e) d[e] = 0.0;
}

template <bool Qtw>
void copyan(const zmt_int* m, const zmt_int* k, const double* a, const zmt_int* lda, double* buf,
            const zmt_int* S, const double* alpha) {
  const zmt_int mm = *m, kk = *k, ld = *lda;
  if (kk < 1 || mm < 1) return;
  const zmt_int m4 = mm / 4 * 4, rem = mm - m4;
  if (m4 > 0) copyan_worker<Qtw>(&m4, k, a, lda, buf, S, alpha);
  if (rem > 0)
    last_panel(buf + m4 / 4 * *S, rem, kk, *alpha,
               [&](zmt_int r, zmt_int s) { return a[m4 + r + s * ld]; });
}

}  // namespace
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS;

extern "C" {

void zmt_blas_sx_dgemm_copyan_ker0(const zmt_int* m, const zmt_int* k, const double* a,
                                   const zmt_int* lda, double* buf, const zmt_int* S,
                                   const double* alpha) {
  copyan_worker<false>(m, k, a, lda, buf, S, alpha);
}

void zmt_blas_sx_dgemm_copyan_qtw_ker0(const zmt_int* m, const zmt_int* k, const double* a,
                                       const zmt_int* lda, double* buf, const zmt_int* S,
                                       const double* alpha) {
  copyan_worker<true>(m, k, a, lda, buf, S, alpha);
}

void zmt_blas_sx_dgemm_copyan(const zmt_int* m, const zmt_int* k, const double* a,
                              const zmt_int* lda, double* buf, const zmt_int* S,
                              const double* alpha) {
  copyan<false>(m, k, a, lda, buf, S, alpha);
}

void zmt_blas_sx_dgemm_copyan_qtw(const zmt_int* m, const zmt_int* k, const double* a,
                                  const zmt_int* lda, double* buf, const zmt_int* S,
                                  const double* alpha) {
  copyan<true>(m, k, a, lda, buf, S, alpha);
}

// op(A) = A^T: row i of op(A) is column i of the stored A, so each panel
// reads four adjacent columns step by step.
void zmt_blas_sx_dgemm_copyat(const zmt_int* m, const zmt_int* k, const double* a,
                              const zmt_int* lda, double* buf, const zmt_int* S,
                              const double* alpha) {
  const zmt_int mm = *m, kk = *k, ld = *lda, stride = *S;
  if (kk < 1 || mm < 1) return;
  const double al = *alpha;
  const zmt_int kpad = round_up4(kk);
  zmt_int i = 0;
  for (; i + 4 <= mm; i += 4) {
    double* d = buf + i / 4 * stride;
    const double* c0 = a + i * ld;
    for (zmt_int s = 0; s < kk; ++s) {
      d[4 * s] = al * c0[s];
      d[4 * s + 1] = al * c0[s + ld];
      d[4 * s + 2] = al * c0[s + 2 * ld];
      d[4 * s + 3] = al * c0[s + 3 * ld];
    }
    for (zmt_int e = 4 * kk; e < 4 * kpad; ++e) d[e] = 0.0;
  }
  if (i < mm)
    last_panel(buf + i / 4 * stride, mm - i, kk, al,
               [&](zmt_int r, zmt_int s) { return a[s + (i + r) * ld]; });
}

void zmt_blas_sx_dgemm_copyat_qtw(const zmt_int* m, const zmt_int* k, const double* a,
                                  const zmt_int* lda, double* buf, const zmt_int* S,
                                  const double* alpha) {
  zmt_blas_sx_dgemm_copyat(m, k, a, lda, buf, S, alpha);
}

}  // extern "C"

#endif  // ZMT_BITS == 64
