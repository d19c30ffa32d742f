// Diagonal scalings of the blocked TRSM and TRMM drivers: they prepare the
// packed diagonal, -1/x for the TRSM drivers, whose copies negate (so the
// solve kernels only multiply and add), or 1.0 for a unit triangle; -1/x is
// the set's quotient (cfg::trsm_division: the many-core set forms it from
// its 28-bit reciprocal estimate). The scaling itself is
// blas/kernel/common/trsm/diag_scale.h, the triangle copies
// blas/kernel/common/trsm/tri_copy.h, compiled for every set with such
// panels.
#include <type_traits>

#include "blas/kernel/common/gemm/symm_copy.h"
#include "blas/kernel/common/trsm/diag_scale.h"
#include "blas/kernel/common/trsm/tri_copy.h"
#include "blas/level3/level3_set.h"

namespace ZMT_KSET_NS {
namespace level3 {
namespace {

// The set's quotient for the non-unit diagonal (-1/x).
using reciprocal = tri_copies::negated_reciprocal<cfg::trsm_division>;
using unit = tri_copies::unit_diagonal;

template <zmt_int W, bool Unit>
void diag_scale(blas_matrix_desc* panel, std::int64_t offset) {
  tri_copies::diag_scale<W, std::conditional_t<Unit, unit, reciprocal>>(panel, offset);
}

}  // namespace
}  // namespace level3
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::level3;

#define ZMT_DIAG_SCALE(name, w, unit)                                                  \
  extern "C" void ZMT_BLAS_KSET(name)(blas_matrix_desc * panel, std::int64_t offset) { \
    diag_scale<w, unit>(panel, offset);                                                \
  }
ZMT_DIAG_SCALE(dtrsm_scale_left, cfg::mr, false)
ZMT_DIAG_SCALE(dtrsm_scale_right, cfg::nr, false)
ZMT_DIAG_SCALE(dtrsm_scale_left_unit, cfg::mr, true)
ZMT_DIAG_SCALE(dtrsm_scale_right_unit, cfg::nr, true)
#undef ZMT_DIAG_SCALE

// The TRMM drivers' unit scalings are the same routines.
extern "C" void ZMT_BLAS_KSET(dtrmm_scale_left_unit)(blas_matrix_desc* panel, std::int64_t offset) {
  diag_scale<cfg::mr, true>(panel, offset);
}
extern "C" void ZMT_BLAS_KSET(dtrmm_scale_right_unit)(blas_matrix_desc* panel,
                                                      std::int64_t offset) {
  diag_scale<cfg::nr, true>(panel, offset);
}

#if ZMT_BITS == 64 && defined(ZMT_KSET_IS_avx512)
// Test-only exports of the 64-bit program: the copies (triangular and
// symmetric) and scalings on the 32-bit build's tile (8-row strips,
// 6-column panels, its packers), so that configuration of the drivers runs
// natively.
#include "blas/kernel/avx512/packed_kernel_tile8x6.h"

namespace {
#define ZMT_TILE8X6_PACKER(name)                                                                 \
  void tile8x6_##name(const zmt_int* k, const zmt_int* n, const double* src, const zmt_int* ld,  \
                      const double* alpha, double* dst, const zmt_int*) {                        \
    const std::int32_t k32 = static_cast<std::int32_t>(*k), n32 = static_cast<std::int32_t>(*n); \
    const std::int32_t ld32 = static_cast<std::int32_t>(*ld);                                    \
    zmt_blas_avx512_tile8x6_dgemm_##name(&k32, &n32, src, &ld32, alpha, dst, nullptr);           \
  }
ZMT_TILE8X6_PACKER(dcopy_down8_ea)
ZMT_TILE8X6_PACKER(dcopy_right8_ea)
ZMT_TILE8X6_PACKER(dcopy_right6_ea)
ZMT_TILE8X6_PACKER(dcopy_down6_ea)
#undef ZMT_TILE8X6_PACKER

struct tile8x6 {
  static constexpr zmt_int mr = 8, nr = 6;
  static constexpr packer_fn pack_a_n = &tile8x6_dcopy_down8_ea;
  static constexpr packer_fn pack_a_t = &tile8x6_dcopy_right8_ea;
  static constexpr packer_fn pack_b_n = &tile8x6_dcopy_right6_ea;
  static constexpr packer_fn pack_b_t = &tile8x6_dcopy_down6_ea;
};
}  // namespace

#define ZMT_TRI_COPY(name, left, leading)                                                    \
  extern "C" void zmt_blas_avx512_tile8x6_##name(const blas_matrix_desc* src,                \
                                                 blas_matrix_desc* dst, const double* alpha, \
                                                 const std::int64_t* offset) {               \
    ZMT_KSET_NS::tri_copies::tri_copy<tile8x6, left, leading>(src, dst, alpha, offset);                               \
  }
ZMT_TRI_COPY(dtrxm_copy_left_lower, true, true)
ZMT_TRI_COPY(dtrxm_copy_left_upper, true, false)
ZMT_TRI_COPY(dtrxm_copy_right_upper, false, true)
ZMT_TRI_COPY(dtrxm_copy_right_lower, false, false)
#undef ZMT_TRI_COPY

#define ZMT_SYMM_COPY(name, left, upper)                                                      \
  extern "C" void zmt_blas_avx512_tile8x6_##name(const blas_matrix_desc* src,                 \
                                                 blas_matrix_desc* dst, const double* alpha,  \
                                                 const std::int64_t* offset) {                \
    ZMT_KSET_NS::symm_copies::symm_copy<tile8x6, left, upper>(src, dst, alpha, offset);        \
  }
ZMT_SYMM_COPY(dsymm_copy_upper_left, true, true)
ZMT_SYMM_COPY(dsymm_copy_lower_left, true, false)
ZMT_SYMM_COPY(dsymm_copy_upper_right, false, true)
ZMT_SYMM_COPY(dsymm_copy_lower_right, false, false)
#undef ZMT_SYMM_COPY

#define ZMT_DIAG_SCALE(name, w, unit)                                                            \
  extern "C" void zmt_blas_avx512_tile8x6_##name(blas_matrix_desc* panel, std::int64_t offset) { \
    diag_scale<w, unit>(panel, offset);                                                          \
  }
ZMT_DIAG_SCALE(dtrsm_scale_left, 8, false)
ZMT_DIAG_SCALE(dtrsm_scale_right, 6, false)
ZMT_DIAG_SCALE(dtrsm_scale_left_unit, 8, true)
ZMT_DIAG_SCALE(dtrsm_scale_right_unit, 6, true)
#undef ZMT_DIAG_SCALE
#endif
