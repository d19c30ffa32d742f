// The loop of the bdz tile kernel over a vector policy V, so the FMA4 kernel
// and its portable twin are one body:
//   V::vec                    four doubles
//   V::load_a(p)              four packed A values (32-byte aligned)
//   V::load_c(p), store_c     four C values, any 8-byte alignment
//   V::broadcast(p)           one B value in every lane
//   V::fmadd(a, b, c)         a*b + c with one rounding per lane
// For each group of 4 columns (outer) and each 12-row tile (inner) the 12x4
// tile of C is loaded, every depth step of the padded depth adds
// fma(A(i, p), B(p, j), C(i, j)) in increasing p, and the tile is stored.
#pragma once

#include "blas/kernel/common/vendor_gemm/vendor_gemm.h"

#if ZMT_BITS == 64

namespace ZMT_KSET_NS {
namespace {

template <class V>
inline void bdz_kernel_body(const bdz_kernel_params& prm) {
  using vec = typename V::vec;
  const std::int64_t kk = (prm.k + 1) & ~std::int64_t{1};
  const std::int64_t ldc = prm.ldc;
  for (std::int64_t q = 0; q < prm.n / 4; ++q) {
    const double* bq = prm.b + 4 * q * kk;
    double* cq = prm.c + 4 * q * ldc;
    for (std::int64_t r = 0; r < prm.m / 12; ++r) {
      const double* ar = prm.a + 12 * r * kk;
      double* ct = cq + 12 * r;
      vec acc[4][3];
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j)
#pragma GCC unroll 3
        for (int s = 0; s < 3; ++s) acc[j][s] = V::load_c(ct + j * ldc + 4 * s);
      for (std::int64_t p = 0; p < kk; ++p) {
        const vec a0 = V::load_a(ar + 12 * p);
        const vec a1 = V::load_a(ar + 12 * p + 4);
        const vec a2 = V::load_a(ar + 12 * p + 8);
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
          const vec b = V::broadcast(bq + 4 * p + j);
          acc[j][0] = V::fmadd(a0, b, acc[j][0]);
          acc[j][1] = V::fmadd(a1, b, acc[j][1]);
          acc[j][2] = V::fmadd(a2, b, acc[j][2]);
        }
      }
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j)
#pragma GCC unroll 3
        for (int s = 0; s < 3; ++s) V::store_c(ct + j * ldc + 4 * s, acc[j][s]);
    }
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

#endif  // ZMT_BITS == 64
