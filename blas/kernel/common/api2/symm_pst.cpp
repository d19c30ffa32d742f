// Unbuffered DSYMM of the kernel-API-2 sets: C := alpha·A·B + beta·C (side
// "L") or alpha·B·A + beta·C, A symmetric with only the triangle named by
// uplo read, on the caller's matrices without packing or work memory (the
// fallback of the framework for operation code 1). Letters through
// zmt_serv_lsame.
//   alpha 0 (a NaN alpha is not 0): beta 1 returns, beta 0 clears C without
//     reading it, any other beta scales C; A and B are not read.
//   side right, column j of C: t = alpha·A(j, j); C(:, j) := fma(beta, C,
//     t·B(:, j)) (t·B rounded first; beta 0: t·B, C not read); then the
//     other columns k of B in pairs, k < j before k > j, each element
//     C := fma(B(:, k+1), s_k+1, fma(B(:, k), s_k, C)) with s_k =
//     alpha·A(k, j) read from the stored triangle.
//   side left, column j: rows i ascending (upper) or descending (lower);
//     t1 = alpha·B(i, j); one sweep down column i of A over the rows before
//     (upper) or after (lower) updates C(k, j) := fma(A(k, i), t1, C(k, j))
//     and sums t2 = sum B(k, j)·A(k, i) in the set's order (4-lane
//     partial sums, or the many-core set's two 8-lane accumulators); then
//     C(i, j) := fma(C(i, j), beta, t1·A(i, i)) (just t1·A(i, i) for beta 0)
//     + alpha·t2, the product and the sum rounded separately.
#include <immintrin.h>

#include <cmath>

#include "blas/kernel/common/api2/column_sweeps.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"
#include ZMT_KSET_STR(blas/kernel/ZMT_KSET/panel_config.h)
#include "service/base/numeric.h"

namespace ZMT_KSET_NS {
namespace {

using sweeps::idx;

// C(k) := fma(a(k), t1, C(k)) for k < len, returning sum b(k)·a(k) in the
// set's order.
inline double update_and_dot(idx len, const double* a, double t1, const double* b, double* c) {
  return panel_config::unbuffered_dot::update_and_sum(len, a, t1, b, c);
}

void symm(const char* side, const char* uplo, idx m, idx n, double alpha, const double* a,
          idx lda, const double* b, idx ldb, double beta, double* c, idx ldc) {
  if (m <= 0 || n <= 0) return;
  if (alpha == 0.0) {
    if (beta == 1.0) return;
    for (idx j = 0; j < n; ++j) {
      if (beta == 0.0)
        sweeps::clear(m, c + j * ldc);
      else
        sweeps::scale(m, beta, c + j * ldc);
    }
    return;
  }
  const bool upper = zmt_serv_lsame(uplo, "U");
  auto A = [&](idx r, idx q) {  // symmetric element from the stored triangle
    return ((r <= q) == upper) ? a[r + q * lda] : a[q + r * lda];
  };
  if (!zmt_serv_lsame(side, "L")) {
    for (idx j = 0; j < n; ++j) {
      double* cj = c + j * ldc;
      const double* bj = b + j * ldb;
      const double t = alpha * A(j, j);
      if (beta == 0.0)
        for (idx i = 0; i < m; ++i) cj[i] = t * bj[i];
      else
        for (idx i = 0; i < m; ++i) cj[i] = std::fma(beta, cj[i], t * bj[i]);
      auto pairs = [&](idx k0, idx k1) {
        idx k = k0;
        for (; k + 2 <= k1; k += 2)
          sweeps::add_scaled2(m, alpha * A(k, j), b + k * ldb, alpha * A(k + 1, j),
                              b + (k + 1) * ldb, cj);
        if (k < k1) sweeps::add_scaled(m, alpha * A(k, j), b + k * ldb, cj);
      };
      pairs(0, j);
      pairs(j + 1, n);
    }
    return;
  }
  for (idx j = 0; j < n; ++j) {
    double* cj = c + j * ldc;
    const double* bj = b + j * ldb;
    for (idx s = 0; s < m; ++s) {
      const idx i = upper ? s : m - 1 - s;
      const idx k0 = upper ? 0 : i + 1, len = upper ? i : m - 1 - i;
      const double t1 = alpha * bj[i];
      const double t2 = update_and_dot(len, a + k0 + i * lda, t1, bj + k0, cj + k0);
      double u = t1 * a[i + i * lda];
      if (beta != 0.0) u = std::fma(cj[i], beta, u);
      cj[i] = u + alpha * t2;
    }
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

extern "C" void ZMT_BLAS_KSET(dsymm_pst)(const char* side, const char* uplo, const zmt_int* m,
                                         const zmt_int* n, const double* alpha, const double* a,
                                         const zmt_int* lda, const double* b, const zmt_int* ldb,
                                         const double* beta, double* c, const zmt_int* ldc) {
  ZMT_KSET_NS::symm(side, uplo, *m, *n, *alpha, a, *lda, b, *ldb, *beta, c, *ldc);
}
