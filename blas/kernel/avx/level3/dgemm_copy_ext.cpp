// The avx set's packers of the packed kernel's extended interface (layout
// code 4096; blas/kernel/common/desc/desc_copy_ext.h, products and sums
// unfused). No path of the GEMM calls them; they are reached through the
// descriptor only.
#if ZMT_BITS == 64

#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/common/desc/desc_copy_ext.h"

extern "C" {

int zmt_blas_avx_dgemm_copya_ext(int layout_code, const char* trans, const void*, const void*,
                                 const void*, const zmt_int* pm, const zmt_int* pk,
                                 const double* a, const zmt_int* plda, double* const* dest,
                                 const zmt_int* stride) {
  return ZMT_KSET_NS::desc_copy_ext::copya(layout_code, trans, pm, pk, a, plda, dest, stride);
}

int zmt_blas_avx_dgemm_copyb_ext(int layout_code, const char* trans, const void*, const void*,
                                 const void*, const zmt_int* pk, const zmt_int* pn,
                                 const double* b, const zmt_int* pldb, double* const* dest,
                                 const zmt_int* stride, const double* alpha) {
  return ZMT_KSET_NS::desc_copy_ext::copyb<false>(layout_code, trans, pk, pn, b, pldb, dest,
                                                  stride, alpha);
}

}  // extern "C"

#endif  // ZMT_BITS == 64
