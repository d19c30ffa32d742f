// The packed kernel entry (the ker0 slot) and C scaling through a
// descriptor (the scale slot) over the set's micro-kernels and mscale.
#include "blas/level3/level3_set.h"

using namespace ZMT_KSET_NS::level3;

// beta == 0.0 takes the kernel that does not read C; alpha is not applied
// (the packed A carries it) and the offset is not read.
extern "C" void ZMT_BLAS_KSET(dgemm_ker0)(const double* alpha, const blas_matrix_desc* a,
                                          const blas_matrix_desc* b, const double* beta,
                                          const blas_matrix_desc* c, const std::int64_t*) {
  const zmt_int m = c->rows, n = c->columns, k = a->rows;
  (*beta == 0.0 ? cfg::kernel_0_b0 : cfg::kernel_0)(&m, &n, &k, alpha, a->data, b->data, c->data,
                                                    c->ld);
}

extern "C" void ZMT_BLAS_KSET(dgemm_mscale_wrapper)(const blas_matrix_desc* c,
                                                    const double* factor) {
  const zmt_int m = c->rows, n = c->columns, ldc = c->ld;
  ZMT_BLAS_KSET(dgemm_mscale)(&m, &n, factor, c->data, &ldc);
}
