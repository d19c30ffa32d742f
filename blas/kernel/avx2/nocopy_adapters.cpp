// The avx2 set's no-copy kernels, for now carried by its unpacked GEMM.
#include "blas/kernel/nocopy_adapters.h"

ZMT_NOCOPY_ADAPTERS(N, N)
ZMT_NOCOPY_ADAPTERS(N, T)
ZMT_NOCOPY_ADAPTERS(T, N)
ZMT_NOCOPY_ADAPTERS(T, T)
