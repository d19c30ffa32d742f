// One kind of the avx512_hc set's packed triangular kernels (TRSM and
// TRMM): the AVX-512 triangular template (packed_trxm.h) at
// trx_config<8, 28, zmt_int>. Each kind's source includes this and names its
// two kernels, so the large tile's instantiations compile side by side.
#pragma once

#include "blas/kernel/avx512_hc/avx512_hc_kernels.h"
#include "blas/kernel/avx512_hc/tile_shape.h"
#include "blas/kernel/common/gemm/packed_trxm.h"

using namespace ZMT_KSET_NS;

namespace {
using set_tile = trx_config<8, 28, zmt_int>;
}  // namespace

#define ZMT_TRX_KERNEL(name, solve, left, ahead)                                             \
  extern "C" void ZMT_BLAS_KSET(name)(const zmt_int* m, const zmt_int* n, const zmt_int* k, \
                                      const double* /*alpha*/, double* a, double* b,        \
                                      double* c, zmt_int ldc, zmt_int offset) {             \
    trx_kernel<set_tile, trx_fixed<solve, left, ahead>>({solve, left, ahead}, m, n, k, a, b, c, \
                                                        ldc, offset);               \
  }
