// The baseline set's triangular solve with one vector, op(A)·x = b.
//
// The shared blocked driver (blas/kernel/common/level12/trsv_blocked.h) cuts the triangle
// into diagonal blocks of 32; the kernels here solve the diagonal blocks.
//
// The kernels divide by the diagonal and sum their dot products in index
// order, so their results do not depend on the sign or size of the stride:
// a vector walked backwards gives the values of its reverse walked forwards.
#include "blas/kernel/common/kset_interface.h"
#include "blas/kernel/def/trsm_internal.h"
#include "blas/kernel/def/trsv_columns.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/level12/trsv_blocked.h"

namespace ZMT_KSET_NS {
namespace trsv {
namespace {

using idx = zmt_int;

using trsv_columns::vec;
using trsv_columns::lower_plain;
using trsv_columns::upper_plain;

vec block_vector(double* x, idx nb, idx incx) {
  return vec{x + (incx > 0 ? 0 : -(nb - 1) * incx), incx};
}

template <bool Unit>
void upper_transposed(idx nb, const double* t, idx ld, vec x) {
  for (idx j = 0; j < nb; ++j) {
    const double* tj = t + j * ld;
    double v = x[j];
    for (idx i = 0; i < j; ++i) v -= tj[i] * x[i];
    x[j] = Unit ? v : v / tj[j];
  }
}

template <bool Unit>
void lower_transposed(idx nb, const double* t, idx ld, vec x) {
  for (idx j = nb - 1; j >= 0; --j) {
    const double* tj = t + j * ld;
    double v = x[j];
    for (idx i = j + 1; i < nb; ++i) v -= tj[i] * x[i];
    x[j] = Unit ? v : v / tj[j];
  }
}

}  // namespace
}  // namespace trsv
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::trsv;

extern "C" {

#define ZMT_DEF_TRSV_KERNEL(name, body, unit)              \
  void ZMT_BLAS_KSET(name)(ZMT_DEF_TRSV_KERNEL_ARGS) {     \
    body<unit>(*nb, a, *lda, block_vector(x, *nb, *incx)); \
  }
ZMT_DEF_TRSV_KERNEL(dtrsv_lnn, lower_plain, false)
ZMT_DEF_TRSV_KERNEL(dtrsv_lnu, lower_plain, true)
ZMT_DEF_TRSV_KERNEL(dtrsv_unn, upper_plain, false)
ZMT_DEF_TRSV_KERNEL(dtrsv_unu, upper_plain, true)
ZMT_DEF_TRSV_KERNEL(dtrsv_utn, upper_transposed, false)
ZMT_DEF_TRSV_KERNEL(dtrsv_utu, upper_transposed, true)
ZMT_DEF_TRSV_KERNEL(dtrsv_ltn, lower_transposed, false)
ZMT_DEF_TRSV_KERNEL(dtrsv_ltu, lower_transposed, true)
#undef ZMT_DEF_TRSV_KERNEL

// Every kernel takes x at the lowest address of its block.
ZMT_TRSV_BLOCKED_ENTRY(false, false, false, false)

}  // extern "C"
