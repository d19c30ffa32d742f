// Column-form solves of one diagonal block of a triangular system with one
// vector (no transposition): column after column, each solved element
// subtracted from the rest, so every element's order is fixed by the
// indices. Shared by the baseline set's kernels and its reproducible twin's.
// Internal linkage in the including set's namespace.
#pragma once

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

namespace ZMT_KSET_NS {
namespace trsv_columns {
namespace {

using idx = zmt_int;

// Element i of a block given by element 0 and the stride.
struct vec {
  double* p;
  idx inc;
  double& operator[](idx i) const { return p[i * inc]; }
};

template <bool Unit>
void lower_plain(idx nb, const double* t, idx ld, vec x) {
  for (idx j = 0; j < nb; ++j) {
    if (!Unit) x[j] = x[j] / t[j + j * ld];
    const double xj = x[j];
    for (idx i = j + 1; i < nb; ++i) x[i] = x[i] - t[i + j * ld] * xj;
  }
}

template <bool Unit>
void upper_plain(idx nb, const double* t, idx ld, vec x) {
  for (idx j = nb - 1; j >= 0; --j) {
    if (!Unit) x[j] = x[j] / t[j + j * ld];
    const double xj = x[j];
    for (idx i = 0; i < j; ++i) x[i] = x[i] - t[i + j * ld] * xj;
  }
}

}  // namespace
}  // namespace trsv_columns
}  // namespace ZMT_KSET_NS
