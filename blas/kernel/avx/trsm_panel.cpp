// The leaves of the avx set's recursive triangular solve: the two panel
// solvers and the copy routines that pack a diagonal block for the
// four-row micro-kernels (blas/kernel/common/trsm/trsm_a4_panel.h), over the set's unpacked
// GEMM and triangular solve.
#if ZMT_BITS == 64
#include "blas/kernel/avx/avx_kernels.h"
#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/common/trsm/trsm_a4_panel.h"

ZMT_TRSM_A4_PANEL_DEFINE()
#endif
