// Internal routines of the baseline kernel set's GEMM: packing, inner
// kernels, the unpacked GEMM and C scaling. They keep the by-address calling
// convention of the set's entries so the set's drivers (and the reproducible
// set, which reuses the same formats) can call them the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

namespace ZMT_KSET_NS {
using gemm_int = ::zmt_int;

#if ZMT_BITS == 64
// Another vendor's GEMM strategy the set's GEMM worker hands a whole call to
// (decided from the CPU type and that vendor's model tests); none on every
// processor that reports this system's own vendor.
enum class gemm_vendor_strategy { none, brc, bdz };
gemm_vendor_strategy choose_gemm_vendor_strategy();

// The GEMM worker without the vendor diversion: beta scaling, then the packed
// path (or the unpacked routine for thin shapes or without a work buffer).
void gemm_default(const char* transa, const char* transb, const gemm_int* m, const gemm_int* n,
                  const gemm_int* k, const double* alpha, const double* a, const gemm_int* lda,
                  const double* b, const gemm_int* ldb, const double* beta, double* c,
                  const gemm_int* ldc);

// Work-buffer layout of the packed path for block sizes mb x kb x nb.
struct gemm_blocks {
  gemm_int kb, mb, nb;
};
gemm_blocks gemm_block_sizes(gemm_int m, gemm_int n, gemm_int k);
std::size_t gemm_buffer_bytes(const gemm_blocks& blk);
#endif
}  // namespace ZMT_KSET_NS

extern "C" {

#if ZMT_BITS == 64
// Packing of alpha*op(A) in row pairs and of op(B) in 12-column panels (with
// one 8- or 4-wide tail panel), both k-major, depth padded to a multiple of 4.
void ZMT_BLAS_KSET(dgemm_copyan)(const ZMT_KSET_NS::gemm_int* m, const ZMT_KSET_NS::gemm_int* k,
                                 const double* a, const ZMT_KSET_NS::gemm_int* lda, double* p,
                                 const double* alpha);
void ZMT_BLAS_KSET(dgemm_copyat)(const ZMT_KSET_NS::gemm_int* m, const ZMT_KSET_NS::gemm_int* k,
                                 const double* a, const ZMT_KSET_NS::gemm_int* lda, double* p,
                                 const double* alpha);
void ZMT_BLAS_KSET(dgemm_copybn)(const ZMT_KSET_NS::gemm_int* k, const ZMT_KSET_NS::gemm_int* n,
                                 const double* b, const ZMT_KSET_NS::gemm_int* ldb, double* p,
                                 const void* spare);
void ZMT_BLAS_KSET(dgemm_copybt)(const ZMT_KSET_NS::gemm_int* k, const ZMT_KSET_NS::gemm_int* n,
                                 const double* b, const ZMT_KSET_NS::gemm_int* ldb, double* p,
                                 const void* spare);

// C block += packed A * packed B. m even, n a multiple of 4, kp a multiple
// of 4 in 4..128 (exactly 128 for the _general form). scratch: 192*kp bytes,
// 16-byte aligned. The sixth and tenth arguments are not read.
void ZMT_BLAS_KSET(dgemm_inner)(const ZMT_KSET_NS::gemm_int* m, const ZMT_KSET_NS::gemm_int* n,
                                const ZMT_KSET_NS::gemm_int* kp, const double* pa,
                                const double* pb, const void* spare, double* c,
                                const ZMT_KSET_NS::gemm_int* ldc, void* scratch,
                                const void* spare2);
void ZMT_BLAS_KSET(dgemm_inner_general)(const ZMT_KSET_NS::gemm_int* m,
                                        const ZMT_KSET_NS::gemm_int* n,
                                        const ZMT_KSET_NS::gemm_int* kp, const double* pa,
                                        const double* pb, const void* spare, double* c,
                                        const ZMT_KSET_NS::gemm_int* ldc, void* scratch,
                                        const void* spare2);

#endif  // the 32-bit programs declare their own (gemm32_*.cpp)

// Unpacked GEMM with a fixed order of accumulation (C := alpha*op(A)*op(B) +
// beta*C); _brc is the same routine.
void ZMT_BLAS_KSET(dgemm_pst)(const char* transa, const char* transb,
                              const ZMT_KSET_NS::gemm_int* m, const ZMT_KSET_NS::gemm_int* n,
                              const ZMT_KSET_NS::gemm_int* k, const double* alpha, const double* a,
                              const ZMT_KSET_NS::gemm_int* lda, const double* b,
                              const ZMT_KSET_NS::gemm_int* ldb, const double* beta, double* c,
                              const ZMT_KSET_NS::gemm_int* ldc);
void ZMT_BLAS_KSET(dgemm_pst_brc)(const char* transa, const char* transb,
                                  const ZMT_KSET_NS::gemm_int* m, const ZMT_KSET_NS::gemm_int* n,
                                  const ZMT_KSET_NS::gemm_int* k, const double* alpha,
                                  const double* a, const ZMT_KSET_NS::gemm_int* lda,
                                  const double* b, const ZMT_KSET_NS::gemm_int* ldb,
                                  const double* beta, double* c, const ZMT_KSET_NS::gemm_int* ldc);

#if ZMT_BITS == 64
// The family-10h strategy entry the GEMM worker diverts to (continues as the
// both-packed variant; blas/kernel/common/vendor_gemm/).
void ZMT_BLAS_KSET(xdgemm1_brc)(ZMT_KSET_GEMM_PARAMS, zmt_strlen transa_len,
                                zmt_strlen transb_len);
#endif

// C := beta*C (beta 0 stores +0 without reading C). scalm and mscale_brc are
// the same routine under the names their callers use.
void ZMT_BLAS_KSET(dgemm_scalm)(const ZMT_KSET_NS::gemm_int* m, const ZMT_KSET_NS::gemm_int* n,
                                const double* beta, double* c, const ZMT_KSET_NS::gemm_int* ldc);
void ZMT_BLAS_KSET(dgemm_mscale_brc)(const ZMT_KSET_NS::gemm_int* m,
                                     const ZMT_KSET_NS::gemm_int* n, const double* beta, double* c,
                                     const ZMT_KSET_NS::gemm_int* ldc);

}  // extern "C"
