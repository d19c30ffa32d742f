// The sx set's triangle packing and TRSM panel kernels (checks shared with
// the other sets of this design).
#define ZMT_PANEL_SET sx
#define ZMT_PANEL_SUITE(name) Sx##name
#define ZMT_PANEL_NEEDS()                                                          \
  do {                                                                             \
    if (!zmt_test::host_cpu().ssse3) GTEST_SKIP() << "processor lacks SSSE3 (sx set)"; \
  } while (0)
#include "tests/blas/models/trsm_panel_checks.h"
