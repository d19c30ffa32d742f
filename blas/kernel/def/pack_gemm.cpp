// Packing of GEMM operands for the baseline inner kernels.
//
// Packed A: alpha*op(A) in row pairs; pair q holds rows 2q and 2q+1 side by
// side, step after step, in 2*kpad doubles (kpad = depth rounded up to a
// multiple of 4, the padding steps zero). A last odd row is not packed.
// Packed B: op(B) in panels of 12 columns, then one tail panel 8 or 4 wide;
// a panel of width w holds its w values of step p at w*p, kpad steps, the
// padding steps zero. Columns beyond the tail width are not packed.
//
// Each packed value is a single product (A side) or a copy (B side), so the
// result never depends on the source alignment.
// 64-bit programs; the 32-bit ones pack in their own layouts:
// gemm32_pack.cpp.
#if ZMT_BITS == 64

#include <emmintrin.h>

#include <cstring>

#include "blas/kernel/def/def_internal.h"

namespace ZMT_KSET_NS {
namespace {

inline gemm_int round_up4(gemm_int k) { return (k + 3) & ~gemm_int{3}; }

// Width of the tail panel for the columns left after the 12-wide panels.
inline gemm_int tail_width(gemm_int rest) { return rest >= 8 ? 8 : (rest >= 4 ? 4 : 0); }

// Packs columns [c0, c0+w) of op(B) as one panel; elem(p, j) reads op(B).
template <typename Elem>
inline void pack_b_panel(double* dst, gemm_int w, gemm_int k, gemm_int kpad, Elem elem) {
  for (gemm_int p = 0; p < k; ++p) {
    for (gemm_int j = 0; j < w; ++j) dst[w * p + j] = elem(p, j);
  }
  std::memset(dst + w * k, 0, sizeof(double) * static_cast<std::size_t>(w * (kpad - k)));
}

template <typename Elem>
inline void pack_b(double* dst, gemm_int k, gemm_int n, Elem elem) {
  if (k <= 0 || n <= 0) return;
  const gemm_int kpad = round_up4(k);
  const gemm_int n12 = n / 12 * 12;
  for (gemm_int c0 = 0; c0 < n12; c0 += 12) {
    pack_b_panel(dst + c0 * kpad, 12, k, kpad,
                 [&](gemm_int p, gemm_int j) { return elem(p, c0 + j); });
  }
  const gemm_int w = tail_width(n - n12);
  if (w > 0) {
    pack_b_panel(dst + n12 * kpad, w, k, kpad,
                 [&](gemm_int p, gemm_int j) { return elem(p, n12 + j); });
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

using ZMT_KSET_NS::gemm_int;
using ZMT_KSET_NS::round_up4;

extern "C" void ZMT_BLAS_KSET(dgemm_copyan)(const gemm_int* m, const gemm_int* k, const double* a,
                                            const gemm_int* lda, double* p, const double* alpha) {
  const gemm_int pairs = *m / 2, kk = *k, ld = *lda, kpad = round_up4(kk);
  if (pairs <= 0 || kk <= 0) return;
  const __m128d al = _mm_set1_pd(*alpha);
  // Four pairs (eight rows, one cache line of a column) at a time, walking
  // the depth: each pair's panel is written front to back.
  for (gemm_int q0 = 0; q0 < pairs; q0 += 4) {
    const gemm_int qn = q0 + 4 <= pairs ? 4 : pairs - q0;
    for (gemm_int s = 0; s < kk; ++s) {
      const double* col = a + 2 * q0 + s * ld;
      double* dst = p + 2 * (q0 * kpad + s);
      for (gemm_int q = 0; q < qn; ++q) {
        _mm_storeu_pd(dst + 2 * q * kpad, _mm_mul_pd(_mm_loadu_pd(col + 2 * q), al));
      }
    }
  }
  for (gemm_int q = 0; q < pairs; ++q) {
    std::memset(p + 2 * (q * kpad + kk), 0, sizeof(double) * static_cast<std::size_t>(2 * (kpad - kk)));
  }
}

extern "C" void ZMT_BLAS_KSET(dgemm_copyat)(const gemm_int* m, const gemm_int* k, const double* a,
                                            const gemm_int* lda, double* p, const double* alpha) {
  const gemm_int pairs = *m / 2, kk = *k, ld = *lda, kpad = round_up4(kk);
  if (pairs <= 0 || kk <= 0) return;
  const double al = *alpha;
  // Rows 2q and 2q+1 of op(A) are stored columns: interleave them.
  for (gemm_int q = 0; q < pairs; ++q) {
    const double* c0 = a + 2 * q * ld;
    const double* c1 = c0 + ld;
    double* dst = p + 2 * q * kpad;
    for (gemm_int s = 0; s < kk; ++s) {
      dst[2 * s] = c0[s] * al;
      dst[2 * s + 1] = c1[s] * al;
    }
    std::memset(dst + 2 * kk, 0, sizeof(double) * static_cast<std::size_t>(2 * (kpad - kk)));
  }
}

extern "C" void ZMT_BLAS_KSET(dgemm_copybn)(const gemm_int* k, const gemm_int* n, const double* b,
                                            const gemm_int* ldb, double* p, const void*) {
  const gemm_int ld = *ldb;
  ZMT_KSET_NS::pack_b(p, *k, *n, [=](gemm_int s, gemm_int j) { return b[s + j * ld]; });
}

extern "C" void ZMT_BLAS_KSET(dgemm_copybt)(const gemm_int* k, const gemm_int* n, const double* b,
                                            const gemm_int* ldb, double* p, const void*) {
  const gemm_int ld = *ldb;
  ZMT_KSET_NS::pack_b(p, *k, *n, [=](gemm_int s, gemm_int j) { return b[j + s * ld]; });
}

#endif  // ZMT_BITS == 64
