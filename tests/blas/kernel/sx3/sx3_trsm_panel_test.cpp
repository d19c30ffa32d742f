// The sx3 set's triangle packing and TRSM panel kernels (checks shared with
// the other sets of this design).
#define ZMT_PANEL_SET sx3
#define ZMT_PANEL_SUITE(name) Sx3##name
#define ZMT_PANEL_NEEDS()                                                          \
  do {                                                                             \
    if (!zmt_test::host_cpu().sse42) GTEST_SKIP() << "processor lacks SSE4.2 (sx3 set)"; \
  } while (0)
#include "tests/blas/models/trsm_panel_checks.h"
