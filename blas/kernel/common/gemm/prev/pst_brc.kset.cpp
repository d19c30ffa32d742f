// The unpacked edge GEMM of the bdz path (blas/kernel/common/gemm/pst_brc.h)
// in the sets of the 64-bit earlier program that carry the path on their
// own: the avx, sx3 and sx sets add every product separately (sx with
// alignment peeling), the avx512_hc and avx2 sets fuse them. The tx set's
// entry is its unpacked GEMM (blas/kernel/sx/pst.cpp).
#include "blas/kernel/common/kset.h"

#if ZMT_BITS == 64 && (defined(ZMT_KSET_IS_avx) || defined(ZMT_KSET_IS_sx3) ||            \
                       defined(ZMT_KSET_IS_sx) || defined(ZMT_KSET_IS_avx512_hc) ||         \
                       defined(ZMT_KSET_IS_avx2))

#include "blas/kernel/common/gemm/pst_brc.h"

namespace {

using ZMT_KSET_NS::pst_brc::DotRule;
using ZMT_KSET_NS::pst_brc::Eight;

// Separate multiply and add: the eight terms in k order; the dot products
// of the TN row groups by one accumulator stepping V k values, of a pair
// by two accumulators for row i (vectors 0, 2 and 1, 3 of a 4V step) and
// one for row i+1, of a single row by four.
template <int Lanes, bool Peel>
struct Separate {
  static constexpr int V = Lanes;
  static constexpr bool fused = false;
  static constexpr bool peel = Peel;
  static constexpr int rows8 = Lanes;
  static constexpr Eight eight = Eight::chain;
  static constexpr DotRule group{1, 1, 0};
  static constexpr DotRule pair_first{4, 2, 0};
  static constexpr DotRule pair_second{4, 1, 0};
  static constexpr DotRule single{4, 4, 0};
};

// Eight-lane fused products, one accumulator for every dot product.
struct ManyCore {
  static constexpr int V = 8;
  static constexpr bool fused = true;
  static constexpr bool peel = false;
  static constexpr int rows8 = 8;
  static constexpr Eight eight = Eight::chain;
  static constexpr DotRule group{1, 1, 0};
  static constexpr DotRule pair_first{1, 1, 0};
  static constexpr DotRule pair_second{1, 1, 0};
  static constexpr DotRule single{1, 1, 0};
};

// Four-lane fused products: the eight terms as a tree of fused chains; a
// pair's rows by four accumulators over 16 k values, a single row by eight
// over 32 and then one over 4.
struct Fused4 {
  static constexpr int V = 4;
  static constexpr bool fused = true;
  static constexpr bool peel = false;
  static constexpr int rows8 = 4;
  static constexpr Eight eight = Eight::tree;
  static constexpr DotRule group{1, 1, 0};
  static constexpr DotRule pair_first{4, 4, 0};
  static constexpr DotRule pair_second{4, 4, 0};
  static constexpr DotRule single{8, 8, 1};
};

#if defined(ZMT_KSET_IS_avx)
using Policy = Separate<4, false>;
#elif defined(ZMT_KSET_IS_sx3)
using Policy = Separate<2, false>;
#elif defined(ZMT_KSET_IS_sx)
using Policy = Separate<2, true>;
#elif defined(ZMT_KSET_IS_avx512_hc)
using Policy = ManyCore;
#else
using Policy = Fused4;
#endif

}  // namespace

extern "C" void ZMT_BLAS_KSET(dgemm_pst_brc)(const char* transa, const char* transb,
                                             const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                             const double* alpha, const double* a,
                                             const zmt_int* lda, const double* b,
                                             const zmt_int* ldb, const double* beta, double* c,
                                             const zmt_int* ldc) {
  ZMT_KSET_NS::pst_brc::run<Policy>(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

#endif
