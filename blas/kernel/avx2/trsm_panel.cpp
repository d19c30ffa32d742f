// The leaves of the avx2 set's recursive triangular solve: the two panel
// solvers and the copy routines that pack a diagonal block for the
// four-row micro-kernels (blas/kernel/common/trsm/trsm_a4_panel.h), over the set's unpacked
// GEMM and triangular solve.
#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/common/trsm/trsm_a4_panel.h"

ZMT_TRSM_A4_PANEL_DEFINE()
