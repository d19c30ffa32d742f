// Packed GEMM micro-kernels of the avx2 set: C (+)= A*B on a packed A panel
// (strips of 12 rows, then 8, 4, 2, 1) and a packed B panel (blocks of 4
// columns, then 2, 1; in the 32-bit build blocks of 2, then 1), alpha
// already applied by the packers. kernel_0 adds the product to C,
// kernel_0_b0 stores it without reading C.
//
// The tiles (packed_tile.h) are one template over strip height and block
// width; what differs by build is one table below: the tile, the
// accumulation scheme of each tile kind and the prefetch plan. The 64-bit
// program also exports the 32-bit build's configuration for its tests
// (packed_kernel_tile12x2.h). The k loop
// of the full tile, where the time goes, is written in assembly
// (packed_tile_loops.h).
//
// The 32-bit earlier program's avx2 set runs the avx set's 4x4 design
// instead (blas/kernel/avx/gemm32_tile.cpp under this set's names).
#include <cstdint>

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/packed_kernel_tile12x2.h"
#include "blas/kernel/avx2/packed_tile.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/gemm/packed_gemm_walk.h"

namespace ZMT_KSET_NS {
namespace packed {
namespace {

// 12x4 tile (64-bit build) in the sixteen vector registers; A one line per
// 64 bytes of an iteration, 704 bytes ahead, in the tiles named below; B 640
// (and in 4-wide tiles 704) bytes ahead; C split 34 iterations (136 steps)
// before the end of the 12x4 tile.
// The earlier program's tile sums the 8x1 tile in one chain and the 4x1 and
// 2x4 tiles in two (no four-chain kind), prefetches B with the non-temporal
// hint and A in no 2x2 tile.
struct build_12x4 {
  static constexpr int mr = 12, nr = 4;
#if ZMT_PREV_RELEASE
  static constexpr chain_table chains{{{1, 1, 1}, {1, 1, 1}, {2, 1, 2}, {2, 1, 2}, {2, 2, 2}}};
  static constexpr bool b_nta = true;
#else
  static constexpr chain_table chains{{{1, 1, 1}, {1, 1, 4}, {2, 1, 4}, {1, 1, 2}, {2, 2, 2}}};
  static constexpr bool b_nta = false;
#endif
  static constexpr int split = 34;
  static constexpr bool split_all = false;
  static constexpr int a_ahead = 704, b_ahead = 640, b_ahead4 = 704;
  static constexpr bool prefetch_a(int h, int w) {
    return (w == 4 && h >= 2) || (w == 2 && (h == 12 || (h == 2 && !ZMT_PREV_RELEASE)));
  }
};

// 12x2 tile (32-bit build) in the eight vector registers; no A prefetch, B
// one line 512 bytes ahead per iteration, the C prefetch split in every
// 2-column tile.
struct build_12x2 {
  static constexpr int mr = 12, nr = 2;
  static constexpr chain_table chains{{{0, 1, 1}, {0, 1, 1}, {0, 2, 1}, {0, 2, 1}, {0, 2, 1}}};
  static constexpr int split = 32;
  static constexpr bool split_all = true;
  static constexpr int a_ahead = 0, b_ahead = 512, b_ahead4 = 0;
  static constexpr bool b_nta = false;
  static constexpr bool prefetch_a(int, int) { return false; }
};

template <class Build>
struct gemm_tiles {
  template <int H, int W, bool Beta0, class Idx>
  [[gnu::always_inline]] static void tile(Idx k, const double* a, const double* b, double* c,
                                          Idx ldc, std::uintptr_t& next) {
    gemm_tile<Build, H, W, Beta0>(k, a, b, c, ldc, next);
  }
};

template <class Build, bool Beta0, class Idx>
void packed_gemm(const Idx* m, const Idx* n, const Idx* k, const double* a, const double* b,
                 double* c, Idx ldc) {
  packed_gemm_walk<gemm_tiles<Build>, Build::mr, Build::nr, Beta0>(m, n, k, a, b, c, ldc);
}

#if ZMT_BITS == 32
using gemm_build = build_12x2;
#else
using gemm_build = build_12x4;
#endif

}  // namespace
}  // namespace packed
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::packed;

#if !(ZMT_PREV_RELEASE && ZMT_BITS == 32)
extern "C" {

void zmt_blas_avx2_dgemm_kernel_0(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                  const double* /*alpha*/, const double* a, const double* b,
                                  double* c, zmt_int ldc) {
  packed_gemm<gemm_build, false>(m, n, k, a, b, c, ldc);
}

void zmt_blas_avx2_dgemm_kernel_0_b0(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                     const double* /*alpha*/, const double* a, const double* b,
                                     double* c, zmt_int ldc) {
  packed_gemm<gemm_build, true>(m, n, k, a, b, c, ldc);
}

#if ZMT_BITS == 64
void zmt_blas_avx2_tile12x2_dgemm_kernel_0(const std::int32_t* m, const std::int32_t* n,
                                           const std::int32_t* k, const double* /*alpha*/,
                                           const double* a, const double* b, double* c,
                                           std::int32_t ldc) {
  packed_gemm<build_12x2, false>(m, n, k, a, b, c, ldc);
}

void zmt_blas_avx2_tile12x2_dgemm_kernel_0_b0(const std::int32_t* m, const std::int32_t* n,
                                              const std::int32_t* k, const double* /*alpha*/,
                                              const double* a, const double* b, double* c,
                                              std::int32_t ldc) {
  packed_gemm<build_12x2, true>(m, n, k, a, b, c, ldc);
}
#endif

}  // extern "C"
#endif  // !(ZMT_PREV_RELEASE && ZMT_BITS == 32)
