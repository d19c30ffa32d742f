// The avx set's kernel entry and block sizes of the 32-bit program. The
// entry gives the rows of a block in groups of four to a 4x4 kernel (the
// one that does not read C when beta is exactly zero) and the one to three
// rows left to the edge kernel; neither multiplies by alpha or beta.
#include <cstdint>

#include "blas/kernel/common/desc/kernels32.h"

#if ZMT_KERNELS32

using ZMT_KSET_NS::k32::i32;

extern "C" {

void ZMT_K32(dgemm_kernel_0)(const char*, const char*, const i32*, const i32*, const i32*,
                             const double*, const double*, const i32*, const double*, const i32*,
                             const double*, double*, const i32*, double*);
void ZMT_K32(dgemm_kernel_0_b0)(const char*, const char*, const i32*, const i32*, const i32*,
                                const double*, const double*, const i32*, const double*,
                                const i32*, const double*, double*, const i32*, double*);
void ZMT_K32(dgemm_ker0_pst)(const char*, const char*, const i32*, const i32*, const i32*,
                             const double*, const double*, const i32*, const double*, const i32*,
                             const double*, double*, const i32*, std::int32_t);

void ZMT_K32(dgemm_ker0)(const char* transa, const char* transb, const i32* m, const i32* n,
                         const i32* k, const double* alpha, const double* a, const i32* a_stride,
                         const double* b, const i32* b_stride, const double* beta, double* c,
                         const i32* ldc, double* scratch, std::int32_t code) {
  const i32 m4 = *m / 4 * 4, r = *m - m4;
  if (m4 != 0)
    (*beta == 0.0 ? ZMT_K32(dgemm_kernel_0_b0) : ZMT_K32(dgemm_kernel_0))(
        transa, transb, &m4, n, k, alpha, a, a_stride, b, b_stride, beta, c, ldc, scratch);
  if (r != 0)
    ZMT_K32(dgemm_ker0_pst)(transa, transb, &r, n, k, alpha, a + m4 / 4 * *a_stride, a_stride, b,
                            b_stride, beta, c + m4, ldc, code);
}

}  // extern "C"

#endif  // ZMT_KERNELS32

// The block sizes: the avx set's in both 32-bit programs (the earlier avx2
// set, which builds this file as its own, has its own).
#if ZMT_BITS == 32 && (!ZMT_PREV_RELEASE || defined(ZMT_KSET_IS_avx))

#include "blas/kernel/common/desc/desc_blocks.h"
#include "blas/kernel/common/desc/gemm_kernel_desc.h"
#include "service/cpu/cache_size.h"

extern "C" {

// Only the sizes still 0 are chosen; m is not read. Fewer rows per block
// under a third cache level of up to 4 MiB (or none); the depth whole when
// short, in halves from 257 to 511, else 256; all columns up to 5000.
void zmt_blas_avx_dgemm_get_blks_size(const zmt_int*, const zmt_int* n, const zmt_int* k,
                                      gemm_kernel_desc* desc) {
  ZMT_KSET_NS::desc_blocks::third_level_blocks(n, k, desc);
}

}  // extern "C"

#endif  // block sizes
