// The triangle kernels and the triangle scaling of the rank-k drivers for
// one kernel-API-2 set: the templates of blas/kernel/common/gemm/syrk_tri.h on the set's
// tile and micro-kernels (blas/kernel/<set>/panel_config.h).
#include <cstdint>

#include "blas/kernel/common/api2/column_sweeps.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/gemm/syrk_tri.h"
#include ZMT_KSET_STR(blas/kernel/ZMT_KSET/panel_config.h)

// Both flags are template arguments, so each exported name gets its own instantiation with no
// runtime test of the triangle. A null offset counts as 0; m, n, k and ldc are dereferenced
// unconditionally and must not be null.
#define ZMT_SYRK_KERNEL(name, upper, b0)                                                       \
  extern "C" void ZMT_BLAS_KSET(name)(const zmt_int* m, const zmt_int* n, const zmt_int* k,     \
                                      const double* a, const double* b, double* c,             \
                                      const zmt_int* ldc, const std::int64_t* offset) {        \
    ZMT_KSET_NS::syrk_tri::kernel<ZMT_KSET_NS::panel_config, upper, b0>(*m, *n, *k, a, b, c,    \
                                                                       *ldc, offset ? *offset : 0); \
  }
// Name and flags are paired by hand here: the first flag is true for the upper names, the second
// for the _b0 names.
ZMT_SYRK_KERNEL(dsyrk_kernel_upper, true, false)
ZMT_SYRK_KERNEL(dsyrk_kernel_upper_b0, true, true)
ZMT_SYRK_KERNEL(dsyrk_kernel_lower, false, false)
ZMT_SYRK_KERNEL(dsyrk_kernel_lower_b0, false, true)
#undef ZMT_SYRK_KERNEL

extern "C" void ZMT_BLAS_KSET(dsyrk_mscale)(const blas_matrix_desc* c, const double* beta,
                                            const std::int64_t* offset) {
  // Here offset is handed on as a pointer, null included, unlike in the kernels above.
  ZMT_KSET_NS::syrk_tri::mscale(c, beta, offset, [](std::ptrdiff_t len, double f, double* y) {
    // A zero factor stores zeros instead of multiplying, because 0 times a NaN or infinity already
    // in y would leave NaN there.
    if (f == 0.0)
      ZMT_KSET_NS::sweeps::clear(len, y);
    else
      ZMT_KSET_NS::sweeps::scale(len, f, y);
  });
}

#if ZMT_BITS == 64 && defined(ZMT_KSET_IS_avx512)
// Test-only exports of the 64-bit program: the triangle kernels on the
// 32-bit build's tile (8x6, its micro-kernels with 32-bit integers), so
// that configuration runs natively against the same models.
#include "blas/kernel/avx512/packed_kernel_tile8x6.h"

namespace {
// F is a template argument, not a runtime one, so each instantiation is an ordinary function whose
// address can serve as a kernel pointer.
template <void (*F)(const std::int32_t*, const std::int32_t*, const std::int32_t*,
                    const double*, const double*, const double*, double*, std::int32_t)>
void tile8x6_kernel(const zmt_int* m, const zmt_int* n, const zmt_int* k, const double* alpha,
                    const double* a, const double* b, double* c, zmt_int ldc) {
  // F reads its sizes through 32-bit pointers, so they need 32-bit locals; a value beyond that
  // range would be cut by the cast.
  const std::int32_t m32 = static_cast<std::int32_t>(*m), n32 = static_cast<std::int32_t>(*n);
  const std::int32_t k32 = static_cast<std::int32_t>(*k);
  F(&m32, &n32, &k32, alpha, a, b, c, static_cast<std::int32_t>(ldc));
}

// Takes the place of panel_config as the first template argument of syrk_tri::kernel, so its
// member names must be the ones that template looks up.
struct tile8x6 {
  static constexpr zmt_int mr = 8, nr = 6;
  static constexpr auto kernel_0 = &tile8x6_kernel<zmt_blas_avx512_tile8x6_dgemm_kernel_0>;
  static constexpr auto kernel_0_b0 = &tile8x6_kernel<zmt_blas_avx512_tile8x6_dgemm_kernel_0_b0>;
};
}  // namespace

// Reuses the macro name undefined above, now with a fixed prefix and 32-bit sizes, which are
// converted to the template's integer type in the call.
#define ZMT_SYRK_KERNEL(name, upper, b0)                                                      \
  extern "C" void zmt_blas_avx512_tile8x6_##name(                                             \
      const std::int32_t* m, const std::int32_t* n, const std::int32_t* k, const double* a,   \
      const double* b, double* c, const std::int32_t* ldc, const std::int64_t* offset) {      \
    ZMT_KSET_NS::syrk_tri::kernel<tile8x6, upper, b0>(*m, *n, *k, a, b, c, *ldc,             \
                                                      offset ? *offset : 0);                  \
  }
ZMT_SYRK_KERNEL(dsyrk_kernel_upper, true, false)
ZMT_SYRK_KERNEL(dsyrk_kernel_upper_b0, true, true)
ZMT_SYRK_KERNEL(dsyrk_kernel_lower, false, false)
ZMT_SYRK_KERNEL(dsyrk_kernel_lower_b0, false, true)
#undef ZMT_SYRK_KERNEL
#endif
