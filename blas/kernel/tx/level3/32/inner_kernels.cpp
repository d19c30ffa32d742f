// The four inner kernels of the earlier 32-bit program's tx GEMM, one
// template over the depth loop (128 steps written out, or rolled by four
// over any multiple of four) and the update of C (add, beta, zero); layouts
// and results in blas/kernel/tx/tx_gemm.h.
//
// Per column quad the four columns' B values are first written twice over
// into the work area (one 16-byte pair per step and column, so the depth
// loop needs only aligned loads); then every row pair runs a 2x4 tile of
// four column accumulators, each one running sum in increasing depth, and
// meets C with unaligned 16-byte accesses. Eight vector registers: four
// accumulators, the A pair and the product, two for the update.
#if ZMT_BITS == 32

#include <pmmintrin.h>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/tx/tx_gemm.h"

namespace ZMT_KSET_NS {
namespace tx32 {
namespace {

enum class Update { add, scale, zero };

inline void touch(const void* p, int bytes) {
  _mm_prefetch(static_cast<const char*>(p) + bytes, _MM_HINT_T0);
}

// Ends a depth step for the scheduler: with eight vector registers it would
// otherwise hoist the A loads of later steps and spill them.
#define ZMT_TX32_KEEP(c0, c1, c2, c3) __asm__("" : "+x"(c0), "+x"(c1), "+x"(c2), "+x"(c3));

// One depth step s of the tile: the A pair of s times each column's
// duplicated B value, added to the column's accumulator.
#define ZMT_TX32_STEP(s)                                                   \
  {                                                                        \
    if (((s) & 3) == 0) touch(ap + 2 * (s), 64);                           \
    const __m128d av = _mm_load_pd(ap + 2 * (s));                          \
    c0 = _mm_add_pd(c0, _mm_mul_pd(av, _mm_load_pd(w + 8 * (s))));         \
    c1 = _mm_add_pd(c1, _mm_mul_pd(av, _mm_load_pd(w + 8 * (s) + 2)));     \
    c2 = _mm_add_pd(c2, _mm_mul_pd(av, _mm_load_pd(w + 8 * (s) + 4)));     \
    c3 = _mm_add_pd(c3, _mm_mul_pd(av, _mm_load_pd(w + 8 * (s) + 6)));     \
    ZMT_TX32_KEEP(c0, c1, c2, c3)                                          \
  }

template <Update U>
inline void meet(double* c, __m128d sum, __m128d beta) {
  if constexpr (U == Update::add) sum = _mm_add_pd(sum, _mm_loadu_pd(c));
  else if constexpr (U == Update::scale) sum = _mm_add_pd(sum, _mm_mul_pd(beta, _mm_loadu_pd(c)));
  _mm_storeu_pd(c, sum);
}

template <bool Fixed128, Update U>
void inner(ZMT_TX_INNER32_ARGS) {
  (void)unused;
  const zmt_int mm = *m, nn = *n, kk = Fixed128 ? 128 : *k, ld = *ldc;
  const __m128d be = U == Update::scale ? _mm_load_pd(beta) : _mm_setzero_pd();
  const double* bq = b;
  for (zmt_int q = 0; q < nn / 4; ++q, bq += 4 * kk) {
    // The quad's B values, each twice, at work[8s + 2c].
    for (zmt_int s = 0; s < kk; s += 4) {
      touch(bq + 4 * s, 128);
#pragma GCC unroll 16
      for (int e = 0; e < 16; ++e) {
        if (e == 8) touch(bq + 4 * s, 192);
        _mm_store_pd(work + 8 * s + 2 * e, _mm_loaddup_pd(bq + 4 * s + e));
      }
    }
    const double* ap = a;
    double* cq = c + 4 * q * ld;
    for (zmt_int p = 0; p < mm / 2; ++p, ap += 2 * kk) {
      double* cp = cq + 2 * p;
      for (int j = 0; j < 4; ++j) _mm_prefetch(reinterpret_cast<const char*>(cp + j * ld), _MM_HINT_NTA);
      __m128d c0 = _mm_setzero_pd(), c1 = c0, c2 = c0, c3 = c0;
      const double* w = work;
      if constexpr (Fixed128) {
#define ZMT_TX32_4(s) ZMT_TX32_STEP(s) ZMT_TX32_STEP(s + 1) ZMT_TX32_STEP(s + 2) ZMT_TX32_STEP(s + 3)
#define ZMT_TX32_16(s) ZMT_TX32_4(s) ZMT_TX32_4(s + 4) ZMT_TX32_4(s + 8) ZMT_TX32_4(s + 12)
#define ZMT_TX32_64(s) ZMT_TX32_16(s) ZMT_TX32_16(s + 16) ZMT_TX32_16(s + 32) ZMT_TX32_16(s + 48)
        ZMT_TX32_64(0) ZMT_TX32_64(64)
#undef ZMT_TX32_64
#undef ZMT_TX32_16
      } else {
        const double* a0 = ap;
        for (zmt_int s = 0; s < kk; s += 4, ap += 8, w += 32) {
          ZMT_TX32_4(0)
        }
        ap = a0;
#undef ZMT_TX32_4
      }
      meet<U>(cp, c0, be);
      meet<U>(cp + ld, c1, be);
      meet<U>(cp + 2 * ld, c2, be);
      meet<U>(cp + 3 * ld, c3, be);
    }
  }
}
#undef ZMT_TX32_STEP
#undef ZMT_TX32_KEEP

}  // namespace
}  // namespace tx32
}  // namespace ZMT_KSET_NS

extern "C" {

using ZMT_KSET_NS::tx32::inner;
using ZMT_KSET_NS::tx32::Update;

void zmt_blas_tx_dinner(ZMT_TX_INNER32_ARGS) {
  inner<true, Update::add>(m, n, k, a, b, unused, c, ldc, work, beta);
}
void zmt_blas_tx_dinner_roll(ZMT_TX_INNER32_ARGS) {
  inner<false, Update::add>(m, n, k, a, b, unused, c, ldc, work, beta);
}
void zmt_blas_tx_dinnerb_roll(ZMT_TX_INNER32_ARGS) {
  inner<false, Update::scale>(m, n, k, a, b, unused, c, ldc, work, beta);
}
void zmt_blas_tx_dinnerz_roll(ZMT_TX_INNER32_ARGS) {
  inner<false, Update::zero>(m, n, k, a, b, unused, c, ldc, work, beta);
}

}  // extern "C"

#endif  // ZMT_BITS == 32
