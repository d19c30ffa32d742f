// The triangular-kernel slot of the TRSM and TRMM kernel_info rows: adapts
// the drivers' descriptor calls to the packed triangular micro-kernels
// (C's rows and columns, the packed depth, alpha (never read), the three
// data addresses, C's leading dimension and the offset value).
#include "blas/level3/level3_set.h"

#define ZMT_TRX_WRAPPER(name, kernel)                                                       \
  extern "C" void ZMT_BLAS_KSET(name)(const double* alpha, const blas_matrix_desc* a,       \
                                      const blas_matrix_desc* b, const double*,             \
                                      const blas_matrix_desc* c, const std::int64_t* off) { \
    ZMT_BLAS_KSET(kernel)                                                                   \
    (&c->rows, &c->columns, &a->rows, alpha, a->data, b->data, c->data, c->ld,              \
     static_cast<zmt_int>(*off));                                                           \
  }
ZMT_TRX_WRAPPER(dtrsm_kernel_left_lower, dtrsm_kernel_ll_0)
ZMT_TRX_WRAPPER(dtrsm_kernel_left_upper, dtrsm_kernel_lu_0)
ZMT_TRX_WRAPPER(dtrsm_kernel_right_upper, dtrsm_kernel_ru_0)
ZMT_TRX_WRAPPER(dtrsm_kernel_right_lower, dtrsm_kernel_rl_0)
ZMT_TRX_WRAPPER(dtrmm_kernel_left_lower, dtrmm_kernel_ll_0)
ZMT_TRX_WRAPPER(dtrmm_kernel_left_upper, dtrmm_kernel_lu_0)
ZMT_TRX_WRAPPER(dtrmm_kernel_right_upper, dtrmm_kernel_ru_0)
ZMT_TRX_WRAPPER(dtrmm_kernel_right_lower, dtrmm_kernel_rl_0)
#undef ZMT_TRX_WRAPPER
