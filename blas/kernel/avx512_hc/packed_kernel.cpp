// Packed GEMM micro-kernels of the avx512_hc set: C (+)= A*B on packed
// blocks (layout of pack_panels.cpp) on an 8 x 28 register tile: 28
// accumulators (one tile column each), the A values of four k steps in
// rotation, B only as broadcast memory operands, so the tile takes all 32
// vector registers and nothing goes to the stack. Every element of C is the
// fused chain acc = +0, acc = fma(A(i,l), B(l,j), acc) for l = 0..k-1, then
// one addition into C (kernel_0) or a plain store (kernel_0_b0).
//
// Row forms (8, 4, 2, 1 rows: A repeated across the lanes, load_a of the
// AVX-512 sets' packed_tile.h); the column forms (28, 16, 8, 4, 2, 1) are
// instantiations of one k loop; the walk over strips and blocks is shared
// with the other sets (packed_gemm_walk.h).
//
// The k loop (update_loop.h) is shared with the set's packed triangular
// kernels.
#include <cstdint>
#include <type_traits>
#include <utility>

#include "blas/kernel/avx512_hc/avx512_hc_kernels.h"
#include "blas/kernel/avx512_hc/update_loop.h"
#include "blas/kernel/common/gemm/packed_gemm_walk.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace {

// One tile of H rows and W columns over the depth k. next: the walk's
// cursor over the following strip (prefetched to L2 from 896 bytes on).
template <int H, int W, bool Beta0>
void tile(zmt_int k, const double* a, const double* b, double* c, zmt_int ldc,
          std::uintptr_t& next) {
  // Each accumulator cleared by an instruction of its own: one zero shared
  // by all of them would enter the loop as copies the register allocator
  // places badly.
  __m512d acc[W][1];
  each<W>([&](auto j) __attribute__((always_inline)) {
    asm volatile("vpxord %0, %0, %0" : "=v"(acc[j][0]));
  });
  update_steps<H, W>(acc, k, a, b, c, ldc, next);
  store_tile<H, W, Beta0>(acc, c, ldc);
}

struct hc_tiles {
  // The head of packed B at the start of every strip.
  [[gnu::always_inline]] static void strip_start(const double* b) { prefetch_b_head(b); }
  template <int H, int W, bool Beta0, class Idx>
  [[gnu::always_inline]] static void tile(Idx k, const double* pa, const double* pb, double* c,
                                          Idx ldc, std::uintptr_t& next) {
    ZMT_KSET_NS::tile<H, W, Beta0>(k, pa, pb, c, ldc, next);
  }
};

template <bool Beta0>
void packed_gemm(const zmt_int* m, const zmt_int* n, const zmt_int* k, const double* a,
                 const double* b, double* c, zmt_int ldc) {
#pragma GCC unroll 28
  for (int t = 0; t < 28; ++t) pf0(b, 64 * t);
  packed_gemm_walk<hc_tiles, 8, 28, Beta0>(m, n, k, a, b, c, ldc);
  _mm256_zeroupper();
}

}  // namespace
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS;

extern "C" void ZMT_BLAS_KSET(dgemm_kernel_0)(const zmt_int* m, const zmt_int* n,
                                              const zmt_int* k, const double* /*alpha*/,
                                              const double* a, const double* b, double* c,
                                              zmt_int ldc) {
  packed_gemm<false>(m, n, k, a, b, c, ldc);
}

extern "C" void ZMT_BLAS_KSET(dgemm_kernel_0_b0)(const zmt_int* m, const zmt_int* n,
                                                 const zmt_int* k, const double* /*alpha*/,
                                                 const double* a, const double* b, double* c,
                                                 zmt_int ldc) {
  packed_gemm<true>(m, n, k, a, b, c, ldc);
}
