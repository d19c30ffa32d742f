// The thirteen inner kernels of the tx set's GEMM, all one template over
// where B comes from, how the sums meet C, how many steps the depth chain
// runs and whether the row and column tails exist (tx_gemm.h has the
// family table). A C block is walked in column blocks of four, each over
// its rows in 4-row tiles (3 leftover rows run as a 4-row tile that stores
// three) and at most one 2-row tile (storing one or two rows); a last
// column block of 1 to 3 columns does the same with narrower tiles.
#if ZMT_BITS == 64

#include <pmmintrin.h>

#include <cstdint>
#include <type_traits>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/tx/chain_4x4.h"
#include "blas/kernel/tx/tx_gemm.h"

namespace ZMT_KSET_NS {
namespace tx {
namespace {

enum class Rule { add, set, scale };
enum class Chain { fixed, padded, exact };

constexpr BFrom packed = BFrom::packed;
constexpr BFrom bn = BFrom::bn;
constexpr BFrom bt = BFrom::bt;
constexpr Rule add = Rule::add;
constexpr Rule set = Rule::set;
constexpr Rule scale = Rule::scale;
constexpr Chain fixed = Chain::fixed;
constexpr Chain padded = Chain::padded;
constexpr Chain exact = Chain::exact;

// B(s, j) of a column block: packed (W values a step), in place (columns
// ld apart) or in place transposed (steps ld apart).
template <BFrom B, int W>
struct b_view {
  const double* p;
  zmt_int ld;
  const double* at(zmt_int s, int j) const {
    if constexpr (B == BFrom::packed) return p + W * s + j;
    else if constexpr (B == BFrom::bn) return p + s + j * ld;
    else return p + j + s * ld;
  }
};

// Steps s0 to s1-1 of an R x W tile (R = 2 or 4): per step, per A pair, each
// column's B value broadcast, times the pair, added to its accumulator.
template <int R, int W, BFrom B>
[[gnu::always_inline]] inline void steps(const double* a, const b_view<B, W>& b, zmt_int s0,
                                         zmt_int s1, __m128d (&lo)[4], __m128d (&hi)[4]) {
  for (zmt_int s = s0; s < s1; ++s) {
    // Reach A ahead with a prefetch once a group (64 bytes of a 2-row
    // panel, 128 of a 4-row one).
    if ((s & 3) == 0) _mm_prefetch(reinterpret_cast<const char*>(a + R * s) + 64, _MM_HINT_T2);
    const __m128d a01 = _mm_load_pd(a + R * s);
#pragma GCC unroll 4
    for (int j = 0; j < W; ++j) lo[j] = _mm_add_pd(lo[j], _mm_mul_pd(_mm_loaddup_pd(b.at(s, j)), a01));
    if constexpr (R == 4) {
      const __m128d a23 = _mm_load_pd(a + R * s + 2);
#pragma GCC unroll 4
      for (int j = 0; j < W; ++j)
        hi[j] = _mm_add_pd(hi[j], _mm_mul_pd(_mm_loaddup_pd(b.at(s, j)), a23));
    }
  }
}

// The sums meeting C: v the accumulator pair, x the C pair (or single in the
// low lane).
template <Rule S>
inline __m128d meet(__m128d v, __m128d x, __m128d beta) {
  if constexpr (S == Rule::add) return _mm_add_pd(v, x);
  else if constexpr (S == Rule::scale) return _mm_add_pd(v, _mm_mul_pd(x, beta));
  else return v;
}

// Two rows of one column: one aligned 16-byte access, or two 8-byte halves.
template <Rule S>
inline void pair(double* c, __m128d v, bool aligned, __m128d beta) {
  if (aligned) {
    if constexpr (S != Rule::set) v = meet<S>(v, _mm_load_pd(c), beta);
    _mm_store_pd(c, v);
  } else {
    if constexpr (S != Rule::set) v = meet<S>(v, _mm_loadh_pd(_mm_load_sd(c), c + 1), beta);
    _mm_storel_pd(c, v);
    _mm_storeh_pd(c + 1, v);
  }
}

// One row of one column (the low lane), with one 8-byte access.
template <Rule S>
inline void single(double* c, __m128d v, __m128d beta) {
  if constexpr (S != Rule::set) v = meet<S>(v, _mm_load_sd(c), beta);
  _mm_storel_pd(c, v);
}

// Everything one call needs to know.
struct block {
  zmt_int m, ldc;
  zmt_int steps;      // depth steps of a tile
  zmt_int exact_end;  // steps run by whole groups (a multiple of 4)
  zmt_int strip;      // doubles from one 4-row A panel to the next
  __m128d beta;
};

// One R x W tile at c from the A panel at a; `rows` (1 to R) of it stored.
template <BFrom B, Rule S, int R, int W>
[[gnu::always_inline]] inline void tile(const block& k, const double* a, const b_view<B, W>& b,
                                        double* c, int rows) {
  const zmt_int ldc = k.ldc;
#pragma GCC unroll 4
  for (int j = 0; j < W; ++j)
    _mm_prefetch(reinterpret_cast<const char*>(c + j * ldc) + 32, _MM_HINT_NTA);
  __m128d lo[4], hi[4];
  zmt_int done = 0;
  if constexpr (R == 4 && W == 4) {
    if (k.exact_end > 0) {
      chain_4x4<B>(a, b.p, b.ld, k.exact_end / 4, lo, hi);
      done = k.exact_end;
    }
  }
  if (done == 0) {
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) lo[j] = hi[j] = _mm_setzero_pd();
  }
  steps<R, W, B>(a, b, done, k.steps, lo, hi);

  const bool aligned =
      rows >= 2 && (reinterpret_cast<std::uintptr_t>(c) & 15) + ((ldc * 8) & 15) == 0;
#pragma GCC unroll 4
  for (int j = 0; j < W; ++j) {
    if (rows >= 2) pair<S>(c + j * ldc, lo[j], aligned, k.beta);
    else single<S>(c + j * ldc, lo[j], k.beta);
  }
  if constexpr (R == 4) {
#pragma GCC unroll 4
    for (int j = 0; j < W; ++j) {
      if (rows == 4) pair<S>(c + 2 + j * ldc, hi[j], aligned, k.beta);
      else single<S>(c + 2 + j * ldc, hi[j], k.beta);
    }
  }
}

// All rows of one column block of width W.
template <BFrom B, Rule S, bool Tails, int W>
inline void rows(const block& k, const double* a, const b_view<B, W>& b, double* c) {
  zmt_int r = k.m;
  if constexpr (!Tails) {
    for (; r >= 4; r -= 4, a += k.strip, c += 4) tile<B, S, 4, W>(k, a, b, c, 4);
    return;
  }
  for (; r >= 3; r -= 4, a += k.strip, c += 4) {
    tile<B, S, 4, W>(k, a, b, c, r == 3 ? 3 : 4);
    if (r == 3) return;
  }
  if (r == 1 || r == 2) tile<B, S, 2, W>(k, a, b, c, static_cast<int>(r));
}

template <BFrom B, Rule S, Chain K, bool Tails>
void inner(ZMT_TX_INNER_ARGS) {
  (void)scratch;
  const zmt_int mm = *m, nn = *n, kk = *k, ldcv = *ldc;
  const zmt_int kr = (kk % 4) != 0 ? kk % 4 : 4;
  const zmt_int kp = kk + 4 - kr;
  block blk;
  blk.m = mm;
  blk.ldc = ldcv;
  blk.strip = 4 * kp;
  if constexpr (K == Chain::fixed) blk.steps = 112;
  else if constexpr (K == Chain::padded) blk.steps = kp < 112 ? kp : 112;
  else blk.steps = kk;
  blk.exact_end = blk.steps & ~zmt_int{3};
  if constexpr (S == Rule::scale) blk.beta = _mm_load_pd(beta);
  else blk.beta = _mm_setzero_pd();
  zmt_int ld = 0;
  if constexpr (B != BFrom::packed) ld = *ldb;
  // Packed B: a 4-column panel holds the chain's steps (448 doubles in
  // the fixed chain); in place, the next four columns.
  const zmt_int b_step = B == BFrom::packed ? 4 * (K == Chain::fixed ? 112 : kp)
                         : B == BFrom::bn   ? 4 * ld
                                            : 4;
  zmt_int j = 0;
  for (; nn - j >= 4; j += 4, b += b_step)
    rows<B, S, Tails, 4>(blk, a, b_view<B, 4>{b, ld}, c + j * ldcv);
  if constexpr (Tails) {
    double* cj = c + j * ldcv;
    switch (nn - j) {
      case 3: rows<B, S, Tails, 3>(blk, a, b_view<B, 3>{b, ld}, cj); break;
      case 2: rows<B, S, Tails, 2>(blk, a, b_view<B, 2>{b, ld}, cj); break;
      case 1: rows<B, S, Tails, 1>(blk, a, b_view<B, 1>{b, ld}, cj); break;
      default: break;
    }
  }
}

}  // namespace
}  // namespace tx
}  // namespace ZMT_KSET_NS

extern "C" {

#define ZMT_TX_DEFINE_(name, from, rule, chain, tails)                                  \
  void name(ZMT_TX_INNER_ARGS) {                                                        \
    using namespace ZMT_KSET_NS::tx;                                                    \
    inner<from, rule, chain, tails != 0>(m, n, k, a, b, ldb, c, ldc, scratch, beta);    \
  }
ZMT_TX_INNER_FAMILY(ZMT_TX_DEFINE_)
#undef ZMT_TX_DEFINE_

// The transposed in-place kernel named for full-depth blocks is the same
// routine: its chain already runs exactly k steps.
void zmt_blas_tx_dgemm_inner_general_bt(ZMT_TX_INNER_ARGS)
    __attribute__((alias("zmt_blas_tx_dgemm_inner_bt")));

}  // extern "C"

#endif  // ZMT_BITS == 64
