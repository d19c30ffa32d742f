// The avx2 set's packed triangular kernels as schemes of the scalar model
// (packed_trxm_model.h): the 12x4 tile (64-bit build) sums each update with
// one, two or four chains by tile kind and takes the TRMM's first diagonal
// step of lu and rl as a plain product; the 12x2 tile (32-bit build) keeps
// two chains in its 4x2, 2x2 and 1x2 solves and runs every product as one
// fused chain from +0. The program's own tile comes first; the 64-bit
// program also exports the 12x2 kernels.
#pragma once

#include <cstdint>
#include <vector>

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/trxm_kernels_tile12x2.h"
#include "tests/blas/models/packed_trxm_model.h"

namespace zmt_test {

#if ZMT_BITS == 64
inline int avx2_trx_chains_12x4(long long h, long long w) {
  if ((h == 8 || h == 4) && w == 1) return 4;
  if ((h == 4 && w == 4) || (h == 2 && w == 1) || h == 1) return 2;
  return 1;
}
#endif
inline int avx2_trx_chains_12x2(long long h, long long w) { return w == 2 && h <= 4 ? 2 : 1; }

inline const std::vector<trxm_model::Config>& avx2_trx_configs() {
  static const std::vector<trxm_model::Config> list = {
#if ZMT_BITS == 64
      {"12x4", 12, 4, avx2_trx_chains_12x4, true, true, ZMT_TRX_LIST(zmt_int, zmt_blas_avx2_)},
      {"12x2", 12, 2, avx2_trx_chains_12x2, false, false,
       ZMT_TRX_LIST(std::int32_t, zmt_blas_avx2_tile12x2_)},
#else
      {"12x2", 12, 2, avx2_trx_chains_12x2, false, false, ZMT_TRX_LIST(zmt_int, zmt_blas_avx2_)},
#endif
  };
  return list;
}

}  // namespace zmt_test
