// Internals of the DTRSM entry and its kernel-API-1 driver shared with their
// tests; not part of the library's interface.
#pragma once

#include "blas/kset_interface.h"

namespace zmt_dtrsm {

// Thread count of a kernel-API-2 solve (1: sequential) for nthr threads.
int api2_threads(int side_code, zmt_int m, zmt_int n, int nthr);

// Counts the solves that took the kernel-API-2 route (tests).
long api2_route_count();

// Share of thread i of T in the split of ns right-hand sides in units of nb.
struct Slice {
  zmt_int first, count;
};
Slice tile_share(zmt_int i, zmt_int T, zmt_int ns, zmt_int nb);

#if ZMT_BITS == 32
// Rows of thread i of C threads in the 32-bit tile split of m rows (side R).
Slice tile_rows_for_tests(zmt_int m, zmt_int C, zmt_int i, zmt_int nthr);
#endif

}  // namespace zmt_dtrsm
