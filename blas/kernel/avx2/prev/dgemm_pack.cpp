// The earlier program's avx2 descriptor routines over the set's panel
// packers and packed micro-kernels: the four copy slots (A times alpha in
// row panels of 12, then 8, 4, 2, 1; B unscaled in column panels of 4, then
// 2, 1; each panel depth-major, panels back to back) and the kernel slot.
#if ZMT_BITS == 64

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/prev/desc_avx2.h"
#include "blas/kernel/common/desc/desc_copy_ext.h"

namespace {
// The B packers take their factor by address, so the constant 1.0 needs storage of its own.
const double kOne = 1.0;
}  // namespace

extern "C" {

// The unnamed stride is ignored, so a caller cannot space the panels out through it.
void zmt_blas_avx2_dgemm_copyan(const zmt_int* m, const zmt_int* k, const double* a,
                                const zmt_int* lda, double* dst, const zmt_int*,
                                const double* alpha) {
  // The packer wants the depth first, hence k before m. With A stored by columns, the 12 rows of a
  // panel are adjacent in memory.
  zmt_blas_avx2_dgemm_dcopy_down12_ea(k, m, a, lda, alpha, dst, nullptr);
}

// The kernel table enters this routine in two adjacent slots, so a change here affects both.
void zmt_blas_avx2_dgemm_copyat(const zmt_int* m, const zmt_int* k, const double* a,
                                const zmt_int* lda, double* dst, const zmt_int*,
                                const double* alpha) {
  zmt_blas_avx2_dgemm_dcopy_right12_ea(k, m, a, lda, alpha, dst, nullptr);
}

// The trailing alpha is accepted only to fit the slot's signature; the factor applied is kOne.
// Scaling here as well would count alpha twice, since A's panels already carry it.
void zmt_blas_avx2_dgemm_copybn(const zmt_int* k, const zmt_int* n, const double* b,
                                const zmt_int* ldb, double* dst, const zmt_int*, const double*) {
  zmt_blas_avx2_dgemm_dcopy_right4_ea(k, n, b, ldb, &kOne, dst, nullptr);
}

void zmt_blas_avx2_dgemm_copybt(const zmt_int* k, const zmt_int* n, const double* b,
                                const zmt_int* ldb, double* dst, const zmt_int*, const double*) {
  // Transposing swaps the walks: a panel's four columns of op(B) are adjacent rows of b, so B
  // takes the "down" packer here, where A takes "right".
  zmt_blas_avx2_dgemm_dcopy_down4_ea(k, n, b, ldb, &kOne, dst, nullptr);
}

// The letters, lda and ldb are ignored: a and b must already be packed panels.
void zmt_blas_avx2_dgemm_ker0(const char*, const char*, const zmt_int* m, const zmt_int* n,
                              const zmt_int* k, const double* alpha, const double* a,
                              const zmt_int*, const double* b, const zmt_int*,
                              const double* beta, double* c, const zmt_int* ldc, double*,
                              std::int32_t) {
  // Neither micro-kernel receives beta, so a value such as 0.5 has no effect here; C has to be
  // scaled beforehand, as blocked_road does before passing on 1. A beta of -0.0 also selects the
  // _b0 kernel.
  if (*beta == 0.0)
    zmt_blas_avx2_dgemm_kernel_0_b0(m, n, k, alpha, a, b, c, *ldc);
  else
    zmt_blas_avx2_dgemm_kernel_0(m, n, k, alpha, a, b, c, *ldc);
}

// Unlike copyan, this takes no alpha; in the extension pair the factor is handed to the B side.
int zmt_blas_avx2_dgemm_copya_ext(int mode, const char* trans, const void*, const void*,
                                  const void*, const zmt_int* m, const zmt_int* k,
                                  const double* a, const zmt_int* lda, double* const* dst,
                                  const zmt_int* stride) {
  return ZMT_KSET_NS::desc_copy_ext::copya(mode, trans, m, k, a, lda, dst, stride);
}

int zmt_blas_avx2_dgemm_copyb_ext(int mode, const char* trans, const void*, const void*,
                                  const void*, const zmt_int* k, const zmt_int* n,
                                  const double* b, const zmt_int* ldb, double* const* dst,
                                  const zmt_int* stride, const double* alpha) {
  return ZMT_KSET_NS::desc_copy_ext::copyb<true>(mode, trans, k, n, b, ldb, dst, stride, alpha);
}

}  // extern "C"

#endif  // ZMT_BITS == 64
