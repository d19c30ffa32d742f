// The other vendor's blocked GEMM strategies, compiled once per set that
// carries them (the baseline set and its reproducible twin): every name here
// is the current set's own, and every routine they call (scaling, unpacked
// GEMM, matrix-vector product) is the current set's too.
//
// The reproducible twin runs the same arithmetic, block rules and layouts as
// the baseline set: no routine here picks a path by an operand's address
// (the scaling and unpacked routines they call are the set's own, address-
// free in the twin). The few places where the two sets' strategies differ
// are the constants below.
//
// Two families share one driver skeleton:
//   bdz  12x4 tiles with FMA4 fused multiply-adds (AVX processors of that
//        vendor), panels of 12 rows of alpha*op(A) and 4 columns of op(B);
//   brc  4x4 SSE2 tiles (that vendor's family 10h), 4-row panels of
//        alpha*op(A) and either 4-column panels of op(B) or B read in place.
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

namespace ZMT_KSET_NS {

#if defined(ZMT_KSET_IS_cnr_def)
inline constexpr bool kReproducibleTwin = true;
#else
inline constexpr bool kReproducibleTwin = false;
#endif

// The name the earlier release's error handler reports a missing work
// buffer under.
inline constexpr const char* kBufferReportName = kReproducibleTwin ? "DGEMM" : "xdgemm";

// The twin's bdz strategy in the earlier release sends its last columns
// through the generic matrix-vector entry rather than the set's own.
inline constexpr bool kBdzTailThroughGenericGemv = kReproducibleTwin && ZMT_PREV_RELEASE;

// The twin's brc buffer request with a zero depth gets the kernel scratch
// alone, whatever the row and column counts.
inline constexpr bool kZeroDepthScratchOnly = kReproducibleTwin;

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
using vendor_blk_info_fn = void (*)(const gemm_int*, const gemm_int*, const gemm_int*, gemm_int*,
                                    gemm_int*, gemm_int*, gemm_int*, gemm_int*, gemm_int*);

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
