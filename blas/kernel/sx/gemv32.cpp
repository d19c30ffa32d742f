// The sx set's matrix-vector product of the 32-bit program: the sx3 set's
// scheme (blas/kernel/sx3/gemv32_kernels.h) with two versions per direction,
// unit strides and everything else. No twin: the dispatch keeps this set
// out of the reproducible modes, so the routine never asks for the branch.
#include "blas/kernel/sx3/gemv32_kernels.h"

#if !ZMT_PREV_RELEASE
ZMT_GEMV32_EXPORTS(ZMT_KSET_NS::gemv32::sse::sse_set<true>)
#endif
