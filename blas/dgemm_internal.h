// Internals of the DGEMM entry shared with its tests; not part of the
// library's interface.
#pragma once

#include "blas/kernel/common/kset_interface.h"

namespace zmt_dgemm {

// Thread count of a kernel-API-2 product on a CPU type with P threads
// requested.
int api2_thread_count(int cpu_type, int P, zmt_int m, zmt_int n, zmt_int k);

}  // namespace zmt_dgemm
