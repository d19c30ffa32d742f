// Micro-kernels of the plain descriptor: 4x4 tiles of C from a packed A
// block and a B work buffer that holds every B value twice (one aligned
// load gives the value in both lanes, so the inner loop has no shuffles).
// Each element of C has one running sum from +0.0 over the kpad steps in
// increasing order; C is added once, after the sum (or not read at all by
// the beta-zero forms).
#if ZMT_BITS == 64

#include <pmmintrin.h>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/sx/sx_gemm.h"
#include "blas/kernel/sx/tile_io.h"

namespace ZMT_KSET_NS {
namespace {

using sx::meet_c;

// Fill of the B work buffer for a group of W columns from the caller's B:
// step s holds the pairs (b(s, j), b(s, j)) of the group's columns, each
// value read once by a duplicating load; op(B)(s, j) is at b + s*rs + j*cs.
template <int W>
void fill_from_stored(double* work, const double* b, zmt_int rs, zmt_int cs, zmt_int k,
                      zmt_int kpad) {
  zmt_int s = 0;
  for (; s < k; ++s, b += rs, work += 2 * W) {
    // B as stored: the next group's columns a line at a time, one group ahead.
    if (rs == 1 && (s & 7) == 0)
      for (int j = 4; j < 8; ++j) _mm_prefetch(reinterpret_cast<const char*>(b + j * cs), _MM_HINT_T0);
#pragma GCC unroll 4
    for (int j = 0; j < W; ++j) _mm_store_pd(work + 2 * j, _mm_loaddup_pd(b + j * cs));
  }
  for (; s < kpad; ++s, work += 2 * W)
    for (int j = 0; j < W; ++j) _mm_store_pd(work + 2 * j, _mm_setzero_pd());
}

// Fill from a full group of the packed B panel, four steps per pass.
void fill_from_packed4(double* work, const double* b, zmt_int kpad) {
  for (zmt_int s = 0; s < kpad; s += 4) {
    const double* src = b + 4 * s;
    double* dst = work + 8 * s;
    _mm_prefetch(reinterpret_cast<const char*>(src) + 512, _MM_HINT_NTA);
    _mm_prefetch(reinterpret_cast<const char*>(src) + 576, _MM_HINT_NTA);
    for (int off = 1152; off <= 1344; off += 64)
      _mm_prefetch(reinterpret_cast<const char*>(dst) + off, _MM_HINT_T0);
    for (int e = 0; e < 16; e += 2) {
      const __m128d v = _mm_load_pd(src + e);
      _mm_store_pd(dst + 2 * e, _mm_unpacklo_pd(v, v));
      _mm_store_pd(dst + 2 * e + 2, _mm_unpackhi_pd(v, v));
    }
  }
}

// Fill from the packed panel's last, narrower group (w values a step).
void fill_from_packed_narrow(double* work, const double* b, zmt_int w, zmt_int kpad) {
  for (zmt_int e = 0; e < w * kpad; ++e) _mm_store_pd(work + 2 * e, _mm_load1_pd(b + e));
}

// One step of a 4 x W tile: the step's two A pairs times each column's
// duplicated B value, one product and one addition per accumulator.
template <int W>
inline void step(const double* a, const double* work, zmt_int s, __m128d* lo, __m128d* hi) {
  const __m128d a01 = _mm_load_pd(a + 4 * s);
  const __m128d a23 = _mm_load_pd(a + 4 * s + 2);
#pragma GCC unroll 4
  for (int j = 0; j < W; ++j) {
    const __m128d bj = _mm_load_pd(work + 2 * (W * s + j));
    lo[j] = _mm_add_pd(lo[j], _mm_mul_pd(a01, bj));
    hi[j] = _mm_add_pd(hi[j], _mm_mul_pd(a23, bj));
  }
}

// One 4 x W tile: rows of panel a, the group's duplicated B in work.
template <int W, bool Aligned, bool Zero>
inline void tile(const double* a, const double* work, zmt_int kpad, double* c, zmt_int ldc) {
#pragma GCC unroll 4
  for (int j = 0; j < W; ++j)
    _mm_prefetch(reinterpret_cast<const char*>(c + j * ldc) + 40, _MM_HINT_T0);
  __m128d lo[W], hi[W];
  if constexpr (W == 4) {
    // Four steps a pass. Per step the two A pairs, then per column its
    // duplicated B value: columns 0 to 2 loaded once and met by A01 through
    // a register copy and by A23 in place; column 3 met straight from memory
    // by both A pairs, which are dead after it. One product and one
    // addition per accumulator, 24 instructions and 7 loads a step.
    sx::k_loop_4x4(a, work, kpad, lo, hi);
  } else {
#pragma GCC unroll 4
    for (int j = 0; j < W; ++j) lo[j] = hi[j] = _mm_setzero_pd();
    zmt_int s = 0;
    for (; s + 8 <= kpad; s += 8) {
#pragma GCC unroll 8
      for (int u = 0; u < 8; ++u) step<W>(a, work, s + u, lo, hi);
    }
    if (s < kpad) {  // the closing four steps
#pragma GCC unroll 4
      for (int u = 0; u < 4; ++u) step<W>(a, work, s + u, lo, hi);
    }
  }
#pragma GCC unroll 4
  for (int j = 0; j < W; ++j) {
    meet_c<Aligned, Zero>(c + j * ldc, lo[j]);
    meet_c<Aligned, Zero>(c + j * ldc + 2, hi[j]);
  }
}

template <int W, bool Aligned, bool Zero>
void panels(zmt_int m, const double* a, zmt_int astride, const double* work, zmt_int kpad,
            double* c, zmt_int ldc) {
  for (zmt_int i = 0; i < m; i += 4) tile<W, Aligned, Zero>(a + i / 4 * astride, work, kpad, c + i, ldc);
}

template <bool Aligned, bool Zero>
void group(zmt_int w, zmt_int m, const double* a, zmt_int astride, const double* work,
           zmt_int kpad, double* c, zmt_int ldc) {
  sx::by_width(w, [&](auto W) { panels<W(), Aligned, Zero>(m, a, astride, work, kpad, c, ldc); });
}

// Packed: B arrives as the packed B panel (k is kpad); otherwise as stored.
template <bool Packed, bool Zero>
void micro(const char* transb, const zmt_int* m, const zmt_int* n, const zmt_int* k,
           const double* a, const zmt_int* astride, const double* b, const zmt_int* ldb, double* c,
           const zmt_int* ldc, double* work) {
  const zmt_int mm = *m, nn = *n, kk = *k, ld = *ldb, lc = *ldc, as = *astride;
  const zmt_int kpad = Packed ? kk : sx::round_up4(kk);
  const bool notrans = Packed || sx::b_not_transposed(transb);
  const bool aligned = sx::c_aligned(c, lc);
  // The rows in passes whose packed A stays in the second-level cache while
  // every column group meets it; each pass refills the B work buffer.
  const zmt_int rows = sx::rows_per_pass(kpad);
  for (zmt_int i = 0; i < mm; i += rows) {
    const zmt_int mr = mm - i < rows ? mm - i : rows;
    const double* ai = a + i / 4 * as;
    for (zmt_int j = 0; j < nn; j += 4) {
      const zmt_int w = nn - j < 4 ? nn - j : 4;
      if constexpr (Packed) {
        if (w == 4)
          fill_from_packed4(work, b + j / 4 * ld, kpad);
        else
          fill_from_packed_narrow(work, b + j / 4 * ld, w, kpad);
      } else {
        const sx::stored_b bj = sx::stored_b_at(b, ld, j, notrans);
        sx::by_width(w, [&](auto W) { fill_from_stored<W()>(work, bj.p, bj.rs, bj.cs, kk, kpad); });
      }
      if (aligned)
        group<true, Zero>(w, mr, ai, as, work, kpad, c + i + j * lc, lc);
      else
        group<false, Zero>(w, mr, ai, as, work, kpad, c + i + j * lc, lc);
    }
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS;

#define ZMT_SX_PLAIN(name, packed, zero)                                                       \
  void name(const char*, const char* transb, const zmt_int* m, const zmt_int* n,              \
            const zmt_int* k, const double*, const double* a, const zmt_int* astride,         \
            const double* b, const zmt_int* ldb, const double*, double* c, const zmt_int* ldc, \
            double* work) {                                                                   \
    micro<packed, zero>(transb, m, n, k, a, astride, b, ldb, c, ldc, work);                   \
  }

extern "C" {
ZMT_SX_PLAIN(zmt_blas_sx_dgemm_ker0_0, true, false)
ZMT_SX_PLAIN(zmt_blas_sx_dgemm_ker0_0_b0, true, true)
ZMT_SX_PLAIN(zmt_blas_sx_dgemm_ker0_1, false, false)
ZMT_SX_PLAIN(zmt_blas_sx_dgemm_ker0_1_b0, false, true)
}

#endif  // ZMT_BITS == 64
