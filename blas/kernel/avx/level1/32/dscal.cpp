// DSCAL of the earlier 32-bit program's avx and avx2 sets (the avx2 set
// builds this file as its own): x := alpha*x, one multiplication per
// element, alpha = 0 and 1 included. A negative stride scales the elements
// its absolute value names from x(1); stride 0 multiplies x(1) n times.
//
// Unit stride, n >= 16, x on an 8-byte boundary: the 1 to 3 elements before
// the next 32-byte boundary one at a time, then sixteen per step in four
// 256-bit vectors, then the rest one at a time (all one at a time when the
// peel leaves fewer than 16). Other strides: two elements per step. The
// sets differ only in how alpha fills the vector: avx2 broadcasts it from a
// register, avx duplicates it into a 128-bit half and inserts that as the
// upper half.
#if ZMT_BITS == 32 && ZMT_PREV_RELEASE

#include <immintrin.h>

#include <cstdint>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

namespace ZMT_KSET_NS {
namespace dscal32 {
namespace {

inline __m256d broadcast(double alpha) {
#if defined(ZMT_KSET_IS_avx2)
  return _mm256_broadcastsd_pd(_mm_set_sd(alpha));
#else
  const __m128d half = _mm_movedup_pd(_mm_set_sd(alpha));
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(half), half, 1);
#endif
}

void scal(zmt_int n, double alpha, double* x, zmt_int incx) {
  if (n <= 0) return;
  if (incx < 0) incx = -incx;
  if (incx == 1) {
    zmt_int p = 0;
    bool vector = n >= 16;
    if (vector) {
      const auto rem = reinterpret_cast<std::uintptr_t>(x) & 31;
      if (rem % 8 != 0) vector = false;
      else if (rem != 0) p = static_cast<zmt_int>((32 - rem) / 8);
      if (p + 16 > n) vector = false;
    }
    if (!vector) {
      for (zmt_int i = 0; i < n; ++i) x[i] = alpha * x[i];
      _mm256_zeroupper();
      return;
    }
    for (zmt_int i = 0; i < p; ++i) x[i] = alpha * x[i];
    const __m256d va = broadcast(alpha);
    const zmt_int end = n - (n - p) % 16;
    for (zmt_int i = p; i < end; i += 16) {
      _mm256_store_pd(x + i, _mm256_mul_pd(va, _mm256_load_pd(x + i)));
      _mm256_store_pd(x + i + 4, _mm256_mul_pd(va, _mm256_load_pd(x + i + 4)));
      _mm256_store_pd(x + i + 8, _mm256_mul_pd(va, _mm256_load_pd(x + i + 8)));
      _mm256_store_pd(x + i + 12, _mm256_mul_pd(va, _mm256_load_pd(x + i + 12)));
    }
    for (zmt_int i = end; i < n; ++i) x[i] = alpha * x[i];
    _mm256_zeroupper();
    return;
  }
  zmt_int k = 0;
  for (; k + 2 <= n; k += 2) {
    double* x0 = x + k * incx;
    double* x1 = x0 + incx;
    *x0 = alpha * *x0;
    *x1 = alpha * *x1;
  }
  if (k < n) x[k * incx] = alpha * x[k * incx];
  _mm256_zeroupper();
}

}  // namespace
}  // namespace dscal32
}  // namespace ZMT_KSET_NS

extern "C" void ZMT_BLAS_KSET(dscal)(const zmt_int* n, const double* alpha, double* x,
                                     const zmt_int* incx) {
  ZMT_KSET_NS::dscal32::scal(*n, *alpha, x, *incx);
}

#endif  // ZMT_BITS == 32 && ZMT_PREV_RELEASE
