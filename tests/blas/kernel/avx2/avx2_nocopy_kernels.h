// The avx2 set's no-copy GEMM kernels as the tests call them, the 4x6
// configuration's test-only exports (built when ZMT_TEST_NOCOPY_4X6 is set)
// and the orders of their sums for the scalar model of nocopy_model.h.
#pragma once

#include <cstdint>

#include "blas/blas.h"
#include "tests/blas/models/nocopy_model.h"

extern "C" {
#define ZMT_AVX2_NOCOPY(name)                                                             \
  void zmt_blas_avx2_dgemm_kernel_nocopy_##name(                                          \
      zmt_int m, zmt_int n, zmt_int k, const double* alpha, const double* a, zmt_int lda, \
      const double* b, zmt_int ldb, const double* beta, double* c, zmt_int ldc);
ZMT_AVX2_NOCOPY(NN_b0) ZMT_AVX2_NOCOPY(NN_b1) ZMT_AVX2_NOCOPY(NN_bn)
ZMT_AVX2_NOCOPY(NT_b0) ZMT_AVX2_NOCOPY(NT_b1) ZMT_AVX2_NOCOPY(NT_bn)
ZMT_AVX2_NOCOPY(TN_b0) ZMT_AVX2_NOCOPY(TN_b1) ZMT_AVX2_NOCOPY(TN_bn)
ZMT_AVX2_NOCOPY(TT_b0) ZMT_AVX2_NOCOPY(TT_b1) ZMT_AVX2_NOCOPY(TT_bn)
#undef ZMT_AVX2_NOCOPY
#if ZMT_TEST_NOCOPY_4X6
#define ZMT_TEST_4X6(name)                                                                    \
  void zmt_test_avx2_tile4x6_nocopy_##name(                                                   \
      std::int32_t m, std::int32_t n, std::int32_t k, const double* alpha, const double* a,   \
      std::int32_t lda, const double* b, std::int32_t ldb, const double* beta, double* c,     \
      std::int32_t ldc);
ZMT_TEST_4X6(NN_b0) ZMT_TEST_4X6(NN_b1) ZMT_TEST_4X6(NN_bn)
ZMT_TEST_4X6(NT_b0) ZMT_TEST_4X6(NT_b1) ZMT_TEST_4X6(NT_bn)
ZMT_TEST_4X6(TN_b0) ZMT_TEST_4X6(TN_b1) ZMT_TEST_4X6(TN_bn)
ZMT_TEST_4X6(TT_b0) ZMT_TEST_4X6(TT_b1) ZMT_TEST_4X6(TT_bn)
#undef ZMT_TEST_4X6
#endif
#if ZMT_BITS == 64
void zmt_blas_avx2_xdgemm(const char* ta, const char* tb, const zmt_int* m, const zmt_int* n,
                          const zmt_int* k, const double* alpha, const double* a,
                          const zmt_int* lda, const double* b, const zmt_int* ldb,
                          const double* beta, double* c, const zmt_int* ldc, int, int);
#endif
}

namespace zmt_test {
namespace nocopy {

inline i64 width_at(i64 n, i64 j) { return j < n / 6 * 6 ? 6 : n % 6; }

// 8x6: the row strip of row i is 8 rows tall unless it is the last one with
// 1 to 4 rows (a 4-row strip).
inline Chain chain_8x6(i64 m, i64 n, i64 i, i64 j) {
  const i64 w = width_at(n, j);
  const bool four_rows = i >= m / 8 * 8 && m % 8 <= 4;
  if (w <= 2) return Chain::split_unfused;
  if (four_rows || w == 3) return Chain::split_fused;
  return Chain::single;
}
inline bool fused_beta_8x6(i64, i64 n, i64, i64 j) { return width_at(n, j) >= 3; }
inline Chain chain_4x6(i64, i64, i64, i64) { return Chain::single; }
inline bool fused_beta_4x6(i64, i64, i64, i64) { return false; }

inline const order order_8x6{chain_8x6, fused_beta_8x6, 256};
inline const order order_4x6{chain_4x6, fused_beta_4x6, 256};

}  // namespace nocopy
}  // namespace zmt_test
