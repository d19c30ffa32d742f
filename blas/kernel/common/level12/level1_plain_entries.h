// The level-1 entries of a set built on blas/kernel/common/level12/level1_plain.h: copy,
// swap, scaling and the index search from there, the dot product from the
// set's own level1_dot::dot(n, x, incx, y, incy), called for n > 0 only.
// The set's level1_dot::policy says whether scaling by 1 returns at once
// (scal_one_returns), whether a negative scaling stride is taken by its
// absolute value from x (scal_abs_stride, false when not given) and how
// many lanes take the unit-stride index search (iamax_unit_lanes) and
// whether their indices start at the current one (iamax_lanes_from_current,
// false when not given) and whether two lanes take strided searches too
// (iamax_strided_lanes, the 64-bit programs only when not given).
//
// A set whose program has no copy or dot member defines
// ZMT_LEVEL1_WITHOUT_COPY_DOT to 1 before including: its level1_dot::dot is
// then not needed.
//
// Include once, after the set's level1_dot namespace, at global scope.
#pragma once

#include <cstdint>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/level12/level1_plain.h"

#ifndef ZMT_LEVEL1_WITHOUT_COPY_DOT
#define ZMT_LEVEL1_WITHOUT_COPY_DOT 0
#endif

extern "C" {

#if !ZMT_LEVEL1_WITHOUT_COPY_DOT
void ZMT_BLAS_KSET(xdcopy)(const zmt_int* n, const double* x, const zmt_int* incx, double* y,
                           const zmt_int* incy) {
  ZMT_KSET_NS::level1_plain::copy(*n, x, *incx, y, *incy);
}
#endif

void ZMT_BLAS_KSET(xdswap)(const zmt_int* n, double* x, const zmt_int* incx, double* y,
                           const zmt_int* incy) {
  ZMT_KSET_NS::level1_plain::swap(*n, x, *incx, y, *incy);
}

#if !ZMT_LEVEL1_WITHOUT_COPY_DOT
double ZMT_BLAS_KSET(xddot)(const zmt_int* n, const double* x, const zmt_int* incx,
                            const double* y, const zmt_int* incy) {
  if (*n <= 0) return 0.0;
  return ZMT_KSET_NS::level1_dot::dot(*n, x, *incx, y, *incy);
}
#endif

void ZMT_BLAS_KSET(xdscal)(const zmt_int* n, const double* alpha, double* x, const zmt_int* incx) {
  using policy = ZMT_KSET_NS::level1_dot::policy;
  ZMT_KSET_NS::level1_plain::scal<policy::scal_one_returns,
                                  ZMT_KSET_NS::level1_plain::scal_abs_stride<policy>()>(
      *n, *alpha, x, *incx);
}

std::int64_t ZMT_BLAS_KSET(xidamax)(const zmt_int* n, const double* x, const zmt_int* incx) {
  using policy = ZMT_KSET_NS::level1_dot::policy;
  return ZMT_KSET_NS::level1_plain::iamax<
      true, policy::iamax_unit_lanes, ZMT_KSET_NS::level1_plain::iamax_lanes_from_current<policy>(),
      ZMT_KSET_NS::level1_plain::iamax_strided_lanes<policy>()>(*n, x, *incx);
}

}  // extern "C"
