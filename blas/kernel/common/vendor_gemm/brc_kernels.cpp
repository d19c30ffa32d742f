// The 4x4 SSE2 tile kernels of the brc strategies: C block += brc packed A *
// op(B), where op(B) is read in place from the caller's matrix (kernels *_1)
// or from a brc packed B block (kernels *_0). Compiled with SSE3 (MOVDDUP
// broadcasts) and PREFETCHW: the strategies run only on processors that have
// both.
//
// Every element of C gets the same order whatever the tile, the kernel or
// the placement of C: s = (((+0 + p_0) + p_1) + ...) + p_{K-1}, p_t the
// rounded product A(i, t) * B(t, j) over the padded depth K (the padding
// steps multiply zeros), then C := C + s with one rounding. The two variants
// differ only in who finishes a partial last 4-row panel: variant 1 packs it
// with zero rows and stores the real rows; variant 0 is handed whole panels.
//
// Work area: the 4-column panel of op(B) in hand (kernels reading B in place,
// 32 bytes per depth step) or the last n mod 4 columns expanded to
// duplicated pairs (16 bytes per value); 48*K bytes at most, 16-aligned.
#include <x86intrin.h>

#include "blas/kernel/common/vendor_gemm/vendor_gemm.h"

#if ZMT_BITS == 64

namespace ZMT_KSET_NS {
namespace {

// B of a 4-column tile, broadcast from a column panel (4 doubles per step).
struct broadcast_b {
  const double* p;
  __m128d get(gemm_int t, int c) const { return _mm_loaddup_pd(p + 4 * t + c); }
};

// B of a tile as duplicated pairs, W pairs per depth step.
template <int W>
struct pair_b {
  const double* p;
  __m128d get(gemm_int t, int c) const { return _mm_load_pd(p + 2 * (W * t + c)); }
};

// One 4 x W tile: rows i..i+3 of the panel `a`, `rows` of them stored.
template <int W, class B>
inline void tile(const double* a, const B& b, gemm_int K, double* c, gemm_int ldc,
                 gemm_int rows) {
#pragma GCC unroll 4
  for (int j = 0; j < W; ++j) _m_prefetchw(c + j * ldc + 5);
  __m128d lo[W], hi[W];
#pragma GCC unroll 4
  for (int j = 0; j < W; ++j) lo[j] = hi[j] = _mm_setzero_pd();
#pragma GCC unroll 4
  for (gemm_int t = 0; t < K; ++t) {
    const __m128d a01 = _mm_load_pd(a + 4 * t);
    const __m128d a23 = _mm_load_pd(a + 4 * t + 2);
#pragma GCC unroll 4
    for (int j = 0; j < W; ++j) {
      const __m128d x = b.get(t, j);
      lo[j] = _mm_add_pd(lo[j], _mm_mul_pd(a01, x));
      hi[j] = _mm_add_pd(hi[j], _mm_mul_pd(x, a23));
    }
  }
#pragma GCC unroll 4
  for (int j = 0; j < W; ++j) {
    double* cj = c + j * ldc;
    if (rows >= 2) {
      _mm_storeu_pd(cj, _mm_add_pd(_mm_loadu_pd(cj), lo[j]));
      if (rows == 4) {
        _mm_storeu_pd(cj + 2, _mm_add_pd(_mm_loadu_pd(cj + 2), hi[j]));
      } else if (rows == 3) {
        _mm_store_sd(cj + 2, _mm_add_sd(_mm_load_sd(cj + 2), hi[j]));
      }
    } else {
      _mm_store_sd(cj, _mm_add_sd(_mm_load_sd(cj), lo[j]));
    }
  }
}

// Every 4-row panel of the block against one group of W columns.
template <int W, class B>
void panel_rows(const double* a, gemm_int sa, const B& b, gemm_int K, double* c, gemm_int ldc,
                gemm_int m) {
  gemm_int i = 0;
  for (; i + 4 <= m; i += 4) tile<W>(a + (i / 4) * sa, b, K, c + i, ldc, 4);
  if (i < m) tile<W>(a + (i / 4) * sa, b, K, c + i, ldc, m - i);
}

// Source of op(B): the caller's matrix (real depth k) or a brc packed block.
struct b_in_place {
  const double* b;
  gemm_int ldb;
  bool plain;
  gemm_int k;
  double at(gemm_int t, gemm_int j) const { return plain ? b[t + j * ldb] : b[j + t * ldb]; }
};

struct b_packed {
  const double* b;
  gemm_int stride;
};

inline gemm_int up4(gemm_int x) { return (x + 3) & ~gemm_int{3}; }

// The last w columns of op(B) as duplicated pairs in `work`, K steps.
template <class Value>
void expand_pairs(double* work, gemm_int w, gemm_int K, gemm_int k, Value value) {
  for (gemm_int t = 0; t < K; ++t)
    for (gemm_int j = 0; j < w; ++j) {
      const __m128d x = t < k ? _mm_loaddup_pd(value(t, j)) : _mm_setzero_pd();
      _mm_store_pd(work + 2 * (w * t + j), x);
    }
}

template <class Value>
void tail_columns(const double* a, gemm_int sa, double* work, gemm_int w, gemm_int K, gemm_int k,
                  Value value, double* c, gemm_int ldc, gemm_int m) {
  expand_pairs(work, w, K, k, value);
  switch (w) {
    case 1: panel_rows<1>(a, sa, pair_b<1>{work}, K, c, ldc, m); break;
    case 2: panel_rows<2>(a, sa, pair_b<2>{work}, K, c, ldc, m); break;
    case 3: panel_rows<3>(a, sa, pair_b<3>{work}, K, c, ldc, m); break;
    default: break;
  }
}

void block_in_place(const b_in_place& src, gemm_int m, gemm_int n, const double* a, gemm_int sa,
                    double* c, gemm_int ldc, double* work) {
  const gemm_int k = src.k, K = up4(k), n4 = n & ~gemm_int{3};
  for (gemm_int j0 = 0; j0 < n4; j0 += 4) {
    // The column panel: four values per depth step, zero steps after k.
    for (gemm_int t = 0; t < K; ++t)
      for (int j = 0; j < 4; ++j) work[4 * t + j] = t < k ? src.at(t, j0 + j) : +0.0;
    panel_rows<4>(a, sa, broadcast_b{work}, K, c + j0 * ldc, ldc, m);
  }
  if (n4 < n)
    tail_columns(a, sa, work, n - n4, K, k,
                 [&](gemm_int t, gemm_int j) {
                   return src.plain ? src.b + t + (n4 + j) * src.ldb : src.b + (n4 + j) + t * src.ldb;
                 },
                 c + n4 * ldc, ldc, m);
}

void block_packed(const b_packed& src, gemm_int m, gemm_int n, gemm_int K, const double* a,
                  gemm_int sa, double* c, gemm_int ldc, double* work) {
  const gemm_int n4 = n & ~gemm_int{3};
  for (gemm_int j0 = 0; j0 < n4; j0 += 4)
    panel_rows<4>(a, sa, broadcast_b{src.b + (j0 / 4) * src.stride}, K, c + j0 * ldc, ldc, m);
  if (n4 < n) {
    const gemm_int w = n - n4;
    const double* tail = src.b + (n4 / 4) * src.stride;
    tail_columns(a, sa, work, w, K, K, [&](gemm_int t, gemm_int j) { return tail + w * t + j; },
                 c + n4 * ldc, ldc, m);
  }
}

inline bool plain_letter(const char* t) { return (*t & 0x4E) == 0x4E; }

}  // namespace
}  // namespace ZMT_KSET_NS

using ZMT_KSET_NS::gemm_int;
namespace vg = ZMT_KSET_NS;

extern "C" {

ZMT_VENDOR_BRC_KERNEL(dgemm_kernel1_1_brc) {
  if (*n <= 0) return;
  vg::block_in_place({b, *ldb, vg::plain_letter(transb), *k}, *m, *n, a, *lda, c, *ldc,
                     static_cast<double*>(work));
}

ZMT_VENDOR_BRC_KERNEL(dgemm_kernel0_1_brc) {
  if (*n <= 0) return;
  vg::block_in_place({b, *ldb, vg::plain_letter(transb), *k}, *m & ~gemm_int{3}, *n, a, *lda, c,
                     *ldc, static_cast<double*>(work));
}

ZMT_VENDOR_BRC_KERNEL(dgemm_kernel1_0_brc) {
  if (*n <= 0) return;
  vg::block_packed({b, *ldb}, *m, *n, *k, a, *lda, c, *ldc, static_cast<double*>(work));
}

ZMT_VENDOR_BRC_KERNEL(dgemm_kernel0_0_brc) {
  if (*n <= 0) return;
  vg::block_packed({b, *ldb}, *m & ~gemm_int{3}, *n, *k, a, *lda, c, *ldc,
                   static_cast<double*>(work));
}

}  // extern "C"

#endif  // ZMT_BITS == 64
