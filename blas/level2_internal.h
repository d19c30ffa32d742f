// Internals of the level-2 entries shared with their tests; not part of the
// library's interface.
#pragma once

#include "blas/kset_interface.h"

namespace zmt_level2 {

// The choice of zmt_blas_dgemv: 1 for sequential, else the thread count
// handed to the threaded product.
zmt_int dgemv_threads(bool trans, zmt_int m, zmt_int n);

}  // namespace zmt_level2
