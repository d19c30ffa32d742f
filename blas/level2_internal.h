// Internals of the level-2 entries shared with their tests; not part of the
// library's interface.
#pragma once

#include "blas/kernel/common/kset_interface.h"

namespace zmt_level2 {

// The choice of zmt_blas_dgemv: 1 for sequential, else the thread count
// handed to the threaded product.
zmt_int dgemv_threads(bool trans, zmt_int m, zmt_int n);

#if !ZMT_PREV_RELEASE
// The choice of the rank-one updates (dger, dgemmger) over n columns: 1 for
// sequential, else the thread count.
zmt_int rank_one_threads(zmt_int n);
#endif

// Runs share(first, count) for the p blocks of ceil(n / p) columns (the last
// one shorter, empty ones skipped) on a team of p threads.
template <typename Share>
void for_column_shares(zmt_int p, zmt_int n, Share share) {
  const zmt_int b = (n + p - 1) / p;
#pragma omp parallel for schedule(static) num_threads(static_cast<int>(p))
  for (zmt_int j = 0; j < p; ++j) {
    const zmt_int first = j * b, last = (j + 1) * b < n ? (j + 1) * b : n;
    if (first < last) share(first, last - first);
  }
}

}  // namespace zmt_level2
