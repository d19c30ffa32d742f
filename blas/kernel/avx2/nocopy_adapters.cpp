// The avx2 set's no-copy kernels with a transposed A, for now carried by its
// unpacked GEMM (the NN ones are in nocopy_nn.cpp, the NT ones in
// nocopy_nt.cpp).
#include "blas/kernel/nocopy_adapters.h"

ZMT_NOCOPY_ADAPTERS(T, N)
ZMT_NOCOPY_ADAPTERS(T, T)
