// The 32-bit baseline GEMM's packers and C zeroing. Packed A block:
// ceil(rows/4) strips of four rows, 4*k2 doubles each (k2 = k rounded up to
// even), step p of strip s holding alpha*op(A)(4s..4s+3, p); missing rows
// and the pad step are zero. Packed B panel: column pairs of 2*k2 doubles,
// step p of pair t holding op(B)(p, 2t), op(B)(p, 2t+1); a pad step of
// zeros for odd k.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "blas/kernel/common/desc/kernels32.h"

#if ZMT_KERNELS32

namespace ZMT_KSET_NS {
namespace pack32 {
namespace {

typedef std::int32_t i32;

inline double load(const double* p) {
  double v;  // the caller's matrices need not be 8-byte aligned
  std::memcpy(&v, p, sizeof v);
  return v;
}

// at(i, p) = element (i, p) of op(A).
template <typename At>
void pack_a(i32 rows, i32 k, double* dst, double alpha, At at) {
  const i32 k2 = k + (k & 1);
  for (i32 s = 0; s < (rows + 3) / 4; ++s) {
    double* strip = dst + 4 * k2 * s;
    for (i32 p = 0; p < k2; ++p) {
      alignas(16) double v[4];
      for (i32 r = 0; r < 4; ++r) {
        const i32 i = 4 * s + r;
        v[r] = i < rows && p < k ? alpha * at(i, p) : 0.0;
      }
      _mm_store_pd(strip + 4 * p, _mm_load_pd(v));
      _mm_store_pd(strip + 4 * p + 2, _mm_load_pd(v + 2));
    }
  }
}

// at(p, j) = element (p, j) of op(B); pairs whose second column is missing
// get zeros there.
template <typename At>
void pack_b(i32 k, i32 n, i32 pairs, double* dst, At at) {
  const i32 k2 = k + (k & 1);
  for (i32 t = 0; t < pairs; ++t) {
    double* pair = dst + 2 * k2 * t;
    for (i32 p = 0; p < k2; ++p) {
      const bool in = p < k;
      const double b0 = in ? at(p, 2 * t) : 0.0;
      const double b1 = in && 2 * t + 1 < n ? at(p, 2 * t + 1) : 0.0;
      _mm_stream_pd(pair + 2 * p, _mm_set_pd(b1, b0));
    }
  }
  _mm_sfence();
}

}  // namespace
}  // namespace pack32
}  // namespace ZMT_KSET_NS

using ZMT_KSET_NS::pack32::i32;
using ZMT_KSET_NS::pack32::load;

extern "C" {

void ZMT_K32(dgemm_copyan)(const i32* rows, const i32* k, const double* a, const i32* lda,
                                 double* dst, const double* alpha) {
  const i32 ld = *lda;
  ZMT_KSET_NS::pack32::pack_a(*rows, *k, dst, *alpha,
                              [=](i32 i, i32 p) { return load(a + i + p * ld); });
}

void ZMT_K32(dgemm_copyat)(const i32* rows, const i32* k, const double* a, const i32* lda,
                                 double* dst, const double* alpha) {
  const i32 ld = *lda;
  ZMT_KSET_NS::pack32::pack_a(*rows, *k, dst, *alpha,
                              [=](i32 i, i32 p) { return load(a + p + i * ld); });
}

// n at least 2; an odd last column is not packed.
void ZMT_K32(dgemm_copybn)(const i32* k, const i32* n, const double* b, const i32* ldb,
                                 double* dst) {
  const i32 ld = *ldb;
  ZMT_KSET_NS::pack32::pack_b(*k, *n, *n / 2, dst,
                              [=](i32 p, i32 j) { return load(b + p + j * ld); });
}

// Pairs while the pair's first column is within n (callers pass an even n).
void ZMT_K32(dgemm_copybt)(const i32* k, const i32* n, const double* b, const i32* ldb,
                                 double* dst) {
  const i32 ld = *ldb;
  ZMT_KSET_NS::pack32::pack_b(*k, *n, (*n + 1) / 2, dst,
                              [=](i32 p, i32 j) { return load(b + j + p * ld); });
}

// C(0:m-1, 0:n-1) := +0.0 without reading C.
void ZMT_K32(dgemm_zerom)(const i32* m, const i32* n, double* c, const i32* ldc) {
  const i32 rows = *m, cols = *n, ld = *ldc;
  for (i32 j = 0; j < cols; ++j) {
    double* cj = c + j * ld;
    for (i32 i = 0; i < rows; ++i) cj[i] = 0.0;
  }
}

}  // extern "C"

#endif  // ZMT_KERNELS32
