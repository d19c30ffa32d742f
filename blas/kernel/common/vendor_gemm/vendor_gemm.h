// The other vendor's blocked GEMM strategies, compiled once per set that
// carries them: every name here is the current set's own.
//
// Two families share one driver skeleton:
//   bdz  12x4 tiles with FMA4 fused multiply-adds (AVX processors of that
//        vendor), panels of 12 rows of alpha*op(A) and 4 columns of op(B);
//   brc  4x4 SSE2 tiles (that vendor's family 10h), 4-row panels of
//        alpha*op(A) and either 4-column panels of op(B) or B read in place.
// The baseline set and its reproducible twin carry both families (the
// bdz_*.cpp and brc_*.cpp files); in the earlier 64-bit program the tx,
// avx512_hc, avx, sx3, sx and avx2 sets carry the bdz family too, from the
// same files (cmake/KernelSets.cmake), with their own unpacked GEMM and
// matrix-vector product for the edges. The FMA4 tile kernel is compiled
// for the baseline sets only: the other sets' kernel entries forward to the
// baseline set's, so no object of theirs holds FMA4 code.
//
// The reproducible twin runs the same arithmetic, block rules and layouts as
// the baseline set: no routine here picks a path by an operand's address
// (the scaling and unpacked routines they call are the set's own, address-
// free in the twin). The few places where the sets' strategies differ are
// the constants below.
// The 64-bit programs only.
//
// Room blas/kernel/common/vendor_gemm: may include the def set's
// def_internal.h, blas/kernel/common (gemm_gemv_entries.h to call back into
// the BLAS entries) and service/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blas/kernel/def/def_internal.h"

#if ZMT_BITS == 64

// The kernel's argument record and the routine types the strategy is
// built from, one type for every set (the FMA4 kernel of the baseline set
// serves them all).
namespace zmt_vendor_gemm {

// The argument record of the bdz kernel: seven 64-bit words.
struct bdz_kernel_params {
  const double* a;  // bdz A panels of the block
  const double* b;  // bdz B panels of the block
  double* c;        // C(i0, j0)
  std::int64_t m;   // rows, a multiple of 12
  std::int64_t n;   // columns, a multiple of 4
  std::int64_t k;   // depth (rounded up to even inside the kernel)
  std::int64_t ldc;
};
static_assert(sizeof(bdz_kernel_params) == 56, "seven words");

using bdz_kernel_fn = void (*)(const bdz_kernel_params*, const void*);
using vendor_blk_info_fn = void (*)(const zmt_int*, const zmt_int*, const zmt_int*, zmt_int*,
                                    zmt_int*, zmt_int*, zmt_int*, zmt_int*, zmt_int*);
using beta_scale_fn = void (*)(const zmt_int*, const zmt_int*, const double*, double*,
                               const zmt_int*);

}  // namespace zmt_vendor_gemm

extern "C" {
// The baseline set's FMA4 tile kernel and its scaling of C, which other
// sets' bdz strategies reach by these names.
void zmt_blas_def_dgemm_kernel_bdz(const zmt_vendor_gemm::bdz_kernel_params* prm,
                                   const void* spare);
void zmt_blas_def_dgemm_mscale_brc(const zmt_int* m, const zmt_int* n, const double* beta,
                                   double* c, const zmt_int* ldc);
}

namespace ZMT_KSET_NS {

using zmt_vendor_gemm::bdz_kernel_fn;
using zmt_vendor_gemm::bdz_kernel_params;
using zmt_vendor_gemm::vendor_blk_info_fn;

inline gemm_int vendor_min(gemm_int x, gemm_int y) { return x < y ? x : y; }
inline gemm_int vendor_max(gemm_int x, gemm_int y) { return x > y ? x : y; }
inline gemm_int vendor_up(gemm_int x, gemm_int to) { return (x + to - 1) / to * to; }
// A block size slot keeps a caller's non-zero value.
inline void fill(gemm_int* slot, gemm_int value) {
  if (*slot == 0) *slot = value;
}
// x rounded up to a power of two `to`.
inline std::uintptr_t round_to(std::uintptr_t x, std::uintptr_t to) {
  return (x + to - 1) & ~(to - 1);
}

#if defined(ZMT_KSET_IS_def) || defined(ZMT_KSET_IS_cnr_def)
// The baseline sets carry both families and scale C with their own routine.
inline constexpr bool kCarriesBrc = true;
inline constexpr bool kScalesBeta = true;
inline constexpr zmt_vendor_gemm::beta_scale_fn kBetaScale = ZMT_BLAS_KSET(dgemm_mscale_brc);
#elif defined(ZMT_KSET_IS_avx) || defined(ZMT_KSET_IS_sx3) || defined(ZMT_KSET_IS_sx)
// These sets' bdz strategies scale C with the baseline set's routine (their
// own _brc scaling entry is empty).
inline constexpr bool kCarriesBrc = false;
inline constexpr bool kScalesBeta = true;
inline constexpr zmt_vendor_gemm::beta_scale_fn kBetaScale = zmt_blas_def_dgemm_mscale_brc;
#else
// tx, avx512_hc, avx2: the strategy does not scale C (their callers hand
// them beta = 1 after scaling C themselves); a beta other than 1 passed
// straight to them is not applied.
inline constexpr bool kCarriesBrc = false;
inline constexpr bool kScalesBeta = false;
inline constexpr zmt_vendor_gemm::beta_scale_fn kBetaScale = nullptr;
#endif

// The twin's bdz strategy in the earlier release sends its last columns
// through the generic matrix-vector entry rather than the set's own. (The
// release is read in the twin only: the other sets' objects stay the same in
// both releases.)
#if defined(ZMT_KSET_IS_cnr_def)
inline constexpr bool kReproducibleTwin = true;
inline constexpr bool kBdzTailThroughGenericGemv = ZMT_PREV_RELEASE;
#else
inline constexpr bool kReproducibleTwin = false;
inline constexpr bool kBdzTailThroughGenericGemv = false;
#endif

// The name the earlier release's error handler reports a missing work
// buffer under.
inline constexpr const char* kBufferReportName = kReproducibleTwin ? "DGEMM" : "xdgemm";

// The twin's brc buffer request with a zero depth gets the kernel scratch
// alone, whatever the row and column counts.
inline constexpr bool kZeroDepthScratchOnly = kReproducibleTwin;

// The bdz strategy with its tile kernel and block-size routine given: the
// entries pass the FMA4 kernel, tests a portable twin of it.
void xdgemm_bdz_with(bdz_kernel_fn kernel, vendor_blk_info_fn blk_info, ZMT_KSET_GEMM_PARAMS);

// The bdz kernel's arithmetic in portable code: std::fma in the same order,
// so it gives the same bits as the FMA4 kernel (for tests on processors
// without FMA4).
void dgemm_kernel_bdz_fma_twin(const bdz_kernel_params* prm, const void* spare);

}  // namespace ZMT_KSET_NS

extern "C" {

// ---- block sizes and buffers --------------------------------------------

void ZMT_BLAS_KSET(dgemm_getbufs_bdz)(const ZMT_KSET_NS::gemm_int* mb,
                                      const ZMT_KSET_NS::gemm_int* nb,
                                      const ZMT_KSET_NS::gemm_int* kd, void** buffer,
                                      double** a_area, double** b_area, void** spare);
void ZMT_BLAS_KSET(dgemm_freebufs_bdz)(void* buffer);
void ZMT_BLAS_KSET(dgemm_getbufs_brc)(const ZMT_KSET_NS::gemm_int* mb,
                                      const ZMT_KSET_NS::gemm_int* nb_b,
                                      const ZMT_KSET_NS::gemm_int* kb, void** buffer,
                                      double** a_area, double** b_area, void** scratch);
void ZMT_BLAS_KSET(dgemm_freebufs_brc)(void* buffer);

// ---- packers ------------------------------------------------------------

#define ZMT_VENDOR_COPY_A(name)                                                         \
  void ZMT_BLAS_KSET(name)(const ZMT_KSET_NS::gemm_int* m, const ZMT_KSET_NS::gemm_int* k, \
                           const double* a, const ZMT_KSET_NS::gemm_int* lda, double* p,   \
                           const double* alpha)
#define ZMT_VENDOR_COPY_B(name)                                                         \
  void ZMT_BLAS_KSET(name)(const ZMT_KSET_NS::gemm_int* k, const ZMT_KSET_NS::gemm_int* n, \
                           const double* b, const ZMT_KSET_NS::gemm_int* ldb, double* p,   \
                           const void* spare)
#define ZMT_VENDOR_COPY_A_LD(name)                                                      \
  void ZMT_BLAS_KSET(name)(const ZMT_KSET_NS::gemm_int* m, const ZMT_KSET_NS::gemm_int* k, \
                           const double* a, const ZMT_KSET_NS::gemm_int* lda, double* p,   \
                           const ZMT_KSET_NS::gemm_int* ldp, const double* alpha)
#define ZMT_VENDOR_COPY_B_LD(name)                                                      \
  void ZMT_BLAS_KSET(name)(const ZMT_KSET_NS::gemm_int* k, const ZMT_KSET_NS::gemm_int* n, \
                           const double* b, const ZMT_KSET_NS::gemm_int* ldb, double* p,   \
                           const ZMT_KSET_NS::gemm_int* ldp, const void* spare)

ZMT_VENDOR_COPY_A(dgemm_copyan_bdz);
ZMT_VENDOR_COPY_A(dgemm_copyat_bdz);
ZMT_VENDOR_COPY_B(dgemm_copybn_bdz);
ZMT_VENDOR_COPY_B(dgemm_copybt_bdz);
ZMT_VENDOR_COPY_A_LD(dgemm_copyan_1_brc);
ZMT_VENDOR_COPY_A_LD(dgemm_copyat_1_brc);
ZMT_VENDOR_COPY_A_LD(dgemm_copyan_0_brc);
ZMT_VENDOR_COPY_A_LD(dgemm_copyat_0_brc);
ZMT_VENDOR_COPY_B_LD(dgemm_copybn_brc);
ZMT_VENDOR_COPY_B_LD(dgemm_copybt_brc);

// ---- kernels --------------------------------------------------------------

// C block += packed A * packed B with one fused multiply-add per step (FMA4).
void ZMT_BLAS_KSET(dgemm_kernel_bdz)(const ZMT_KSET_NS::bdz_kernel_params* prm, const void* spare);

// C block += brc packed A * B (SSE2 + SSE3 duplicating loads + PREFETCHW).
// _1 kernels read B in place (transb read, real depth k), _0 kernels a brc
// packed B block (depth: the padded K; ldb: the panel stride). The variant-0
// kernels take m as a multiple of 4.
#define ZMT_VENDOR_BRC_KERNEL(name) void ZMT_BLAS_KSET(name)(ZMT_KSET_GEMM_PARAMS, void* work)
ZMT_VENDOR_BRC_KERNEL(dgemm_kernel1_1_brc);
ZMT_VENDOR_BRC_KERNEL(dgemm_kernel1_0_brc);
ZMT_VENDOR_BRC_KERNEL(dgemm_kernel0_1_brc);
ZMT_VENDOR_BRC_KERNEL(dgemm_kernel0_0_brc);

// ---- strategies -----------------------------------------------------------

#define ZMT_VENDOR_STRATEGY(name) \
  void ZMT_BLAS_KSET(name)(ZMT_KSET_GEMM_PARAMS, zmt_strlen transa_len, zmt_strlen transb_len)
ZMT_VENDOR_STRATEGY(xdgemm1_brc);
ZMT_VENDOR_STRATEGY(xdgemm1_0_brc);
ZMT_VENDOR_STRATEGY(xdgemm0_1_brc);
ZMT_VENDOR_STRATEGY(xdgemm0_0_brc);

}  // extern "C"

#endif  // ZMT_BITS == 64
