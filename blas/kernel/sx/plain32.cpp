// The plain descriptor's packers, 2x2 micro-kernels, one-row edge kernel and
// kernel entry in the 32-bit program (blas/kernel/sx/plain32.h).
#if ZMT_BITS == 32

#include "blas/kernel/common/kset_interface.h"
#include "blas/kernel/sx/plain32.h"

#define ZMT_SX_PLAIN32_NAME(x) zmt_blas_sx_dgemm_##x
ZMT_SX_PLAIN32_DEFINE(zmt_int, ZMT_SX_PLAIN32_NAME)

#endif  // ZMT_BITS == 32
