// Internals of the level-2 entries shared with their tests; not part of the
// library's interface.
#pragma once

#include "blas/kset_interface.h"

namespace zmt_level2 {

// The choice of zmt_blas_dgemv: 1 for sequential, else the thread count
// handed to the threaded product.
zmt_int dgemv_threads(bool trans, zmt_int m, zmt_int n);

// The choice of the rank-one updates (dger, dgemmger) over n columns: 1 for
// sequential, else the thread count.
zmt_int rank_one_threads(zmt_int n);

}  // namespace zmt_level2
