// The level-1 entries of a set built on blas/kernel/common/level12/level1_plain.h: copy,
// swap, scaling and the index search from there, the dot product from the
// set's own level1_dot::dot(n, x, incx, y, incy), called for n > 0 only.
// The set's level1_dot::policy says whether scaling by 1 returns at once
// (scal_one_returns), whether a negative scaling stride is taken by its
// absolute value from x (scal_abs_stride, false when not given) and how
// many lanes take the unit-stride index search (iamax_unit_lanes) and
// whether their indices start at the current one (iamax_lanes_from_current,
// false when not given).
//
// A set whose earlier programs export their earlier list only defines
// ZMT_LEVEL1_EARLIER_LIST before the include: there the swap stays, the
// scaling and the index search are exported as zmt_blas_<set>_dscal and
// zmt_blas_<set>_idamax, and there is no copy or dot product (the set then
// needs no level1_dot::dot in the earlier programs).
//
// Include once, after the set's level1_dot namespace, at global scope.
#pragma once

#include <cstdint>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/level12/level1_plain.h"

#if ZMT_PREV_RELEASE && defined(ZMT_LEVEL1_EARLIER_LIST)
#define ZMT_LEVEL1_EARLIER_ONLY_ 1
#define ZMT_LEVEL1_SCAL_ dscal
#define ZMT_LEVEL1_IAMAX_ idamax
#else
#define ZMT_LEVEL1_EARLIER_ONLY_ 0
#define ZMT_LEVEL1_SCAL_ xdscal
#define ZMT_LEVEL1_IAMAX_ xidamax
#endif
#define ZMT_LEVEL1_NAME_(name) ZMT_BLAS_KSET(name)

extern "C" {

#if !ZMT_LEVEL1_EARLIER_ONLY_
void ZMT_BLAS_KSET(xdcopy)(const zmt_int* n, const double* x, const zmt_int* incx, double* y,
                           const zmt_int* incy) {
  ZMT_KSET_NS::level1_plain::copy(*n, x, *incx, y, *incy);
}

double ZMT_BLAS_KSET(xddot)(const zmt_int* n, const double* x, const zmt_int* incx,
                            const double* y, const zmt_int* incy) {
  if (*n <= 0) return 0.0;
  return ZMT_KSET_NS::level1_dot::dot(*n, x, *incx, y, *incy);
}
#endif

void ZMT_BLAS_KSET(xdswap)(const zmt_int* n, double* x, const zmt_int* incx, double* y,
                           const zmt_int* incy) {
  ZMT_KSET_NS::level1_plain::swap(*n, x, *incx, y, *incy);
}

void ZMT_LEVEL1_NAME_(ZMT_LEVEL1_SCAL_)(const zmt_int* n, const double* alpha, double* x,
                                       const zmt_int* incx) {
  using policy = ZMT_KSET_NS::level1_dot::policy;
  ZMT_KSET_NS::level1_plain::scal<policy::scal_one_returns,
                                  ZMT_KSET_NS::level1_plain::scal_abs_stride<policy>()>(
      *n, *alpha, x, *incx);
}

std::int64_t ZMT_LEVEL1_NAME_(ZMT_LEVEL1_IAMAX_)(const zmt_int* n, const double* x,
                                                const zmt_int* incx) {
  using policy = ZMT_KSET_NS::level1_dot::policy;
  return ZMT_KSET_NS::level1_plain::iamax<
      true, policy::iamax_unit_lanes, ZMT_KSET_NS::level1_plain::iamax_lanes_from_current<policy>()>(
      *n, x, *incx);
}

}  // extern "C"

#undef ZMT_LEVEL1_NAME_
#undef ZMT_LEVEL1_IAMAX_
#undef ZMT_LEVEL1_SCAL_
#undef ZMT_LEVEL1_EARLIER_ONLY_
