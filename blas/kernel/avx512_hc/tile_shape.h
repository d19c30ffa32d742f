// The avx512_hc set's 8x28 register tile as a configuration of the AVX-512
// packed triangular template (blas/kernel/common/gemm/packed_trxm.h): the
// tile's own update loop (update_loop.h: groups of 8 k steps, A of four
// steps in rotation, B as broadcast operands, 28 accumulators in registers)
// runs the product parts, with its prefetch plan (B 3328 bytes on by column
// form, packed A 896, C in the groups before the closing part, the head of
// packed B at every row strip); the tiles' C blocks are read and written in
// AVX-512F full-vector forms, which take any of the 32 registers.
#pragma once

#include "blas/kernel/avx512_hc/update_loop.h"
#include "blas/kernel/common/gemm/packed_tile.h"

namespace ZMT_KSET_NS {
namespace {

template <>
struct tile_shape<8, 28> {
  static constexpr int group = 8, a_steps = 4;
  static constexpr bool wide = false;
  static constexpr int pattern_len = 2;
  static constexpr int pattern(int i, int w) { return i == 0 ? 8 : w; }

  // The configuration's own loop and C forms.
  static constexpr bool own_loop = true;
  template <int H, int W>
  [[gnu::always_inline]] static void zero(__m512d (&acc)[W][1]) {
    each<W>([&](auto j) __attribute__((always_inline)) { acc[j][0] = _mm512_setzero_pd(); });
  }
  // count steps into acc (zero on entry); update_store: into acc as it
  // stands, then the tile stored over C.
  template <int H, int W>
  [[gnu::always_inline]] static void update(__m512d (&acc)[W][1], zmt_int count, const double* a,
                                            const double* b, const double* c, zmt_int ldc,
                                            std::uintptr_t& next) {
    update_tile<H, W, true, false>(acc, count, a, b, const_cast<double*>(c), ldc, next);
  }
  template <int H, int W>
  [[gnu::always_inline]] static void update_store(__m512d (&acc)[W][1], zmt_int count,
                                                  const double* a, const double* b, double* c,
                                                  zmt_int ldc, std::uintptr_t& next) {
    update_tile<H, W, false, true>(acc, count, a, b, c, ldc, next);
  }
  template <int H, int W>
  [[gnu::always_inline]] static void store(const __m512d (&acc)[W][1], double* c, zmt_int ldc) {
    store_tile<H, W, true>(acc, c, ldc);
  }
  template <int H, int W>
  [[gnu::always_inline]] static void add_c(__m512d (&acc)[W][1], const double* c, zmt_int ldc) {
    each<W>([&](auto j) __attribute__((always_inline)) {
      acc[j][0] = _mm512_add_pd(acc[j][0], load_c<H>(c + j * ldc));
    });
  }
  // The h rows of one k step (lanes as load_a leaves them) into a panel.
  template <int H>
  [[gnu::always_inline]] static void store_rows(__m512d v, double* dst) {
    store_part<H>(v, dst);
  }
  // At the start of every row strip: the head of packed B.
  [[gnu::always_inline]] static void strip_start(const double* b) { prefetch_b_head(b); }
};

}  // namespace
}  // namespace ZMT_KSET_NS
