// The avx2 set's unbuffered triangular product, B := alpha·op(A)·B (side
// "L") or alpha·B·op(A), on the caller's matrices in the column-oriented
// loop orders of the reference DTRMM: the framework's fallback when a TRMM
// driver has no buffer. Letters through zmt_serv_lsame. alpha 0 clears B
// without reading A. Updates are fused (b := b + s·x, blocks of 4, then
// single elements); the transposed left cases are dot products down the
// columns of A seeded with the diagonal term (sweeps::dot). Only the left,
// untransposed cases skip a zero B(k, j).
#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/common/api2/column_sweeps.h"
#include "blas/kernel/common/kset.h"
#include "service/base/numeric.h"

namespace ZMT_KSET_NS {
namespace {

using sweeps::idx;

void trmm(const char* side, const char* uplo, const char* transa, const char* diag, idx m,
          idx n, double alpha, const double* a, idx lda, double* b, idx ldb) {
  if (n <= 0) return;
  if (alpha == 0.0) {
    for (idx j = 0; j < n; ++j) sweeps::clear(m, b + j * ldb);
    return;
  }
  const bool left = zmt_serv_lsame(side, "L"), upper = zmt_serv_lsame(uplo, "U");
  const bool notrans = zmt_serv_lsame(transa, "N"), nonunit = zmt_serv_lsame(diag, "N");
  auto A = [&](idx i, idx j) { return a[i + j * lda]; };
  auto col = [&](idx j) { return b + j * ldb; };
  if (left && notrans) {
    for (idx j = 0; j < n; ++j) {
      double* bj = col(j);
      auto step = [&](idx k, idx r0, idx len) {
        double t = bj[k];
        if (t == 0.0) return;
        t = alpha * t;
        sweeps::add_scaled(len, t, a + r0 + k * lda, bj + r0);
        bj[k] = nonunit ? t * A(k, k) : t;
      };
      if (upper)
        for (idx k = 0; k < m; ++k) step(k, 0, k);
      else
        for (idx k = m - 1; k >= 0; --k) step(k, k + 1, m - k - 1);
    }
  } else if (left) {
    for (idx j = 0; j < n; ++j) {
      double* bj = col(j);
      auto row = [&](idx i, idx r0, idx len) {
        double t = nonunit ? bj[i] * A(i, i) : bj[i];
        t = sweeps::dot<false>(len, t, a + r0 + i * lda, bj + r0);
        bj[i] = alpha * t;
      };
      if (upper)
        for (idx i = m - 1; i >= 0; --i) row(i, 0, i);
      else
        for (idx i = 0; i < m; ++i) row(i, i + 1, m - i - 1);
    }
  } else {
    auto f = [&](idx j) { return nonunit ? alpha * A(j, j) : alpha; };
    if (notrans && upper) {
      for (idx j = n - 1; j >= 0; --j) {
        sweeps::scale(m, f(j), col(j));
        for (idx k = 0; k < j; ++k) sweeps::add_scaled(m, alpha * A(k, j), col(k), col(j));
      }
    } else if (notrans) {
      for (idx j = 0; j < n; ++j) {
        sweeps::scale(m, f(j), col(j));
        for (idx k = j + 1; k < n; ++k) sweeps::add_scaled(m, alpha * A(k, j), col(k), col(j));
      }
    } else if (upper) {
      for (idx j = 0; j < n; ++j) {
        const double fj = f(j);
        if (fj != 1.0) sweeps::scale(m, fj, col(j));
        if (j + 1 < n)
          for (idx c = 0; c <= j; ++c) sweeps::add_scaled(m, alpha * A(c, j + 1), col(j + 1), col(c));
      }
    } else {
      for (idx j = n - 1; j >= 0; --j) {
        for (idx c = j + 1; c < n; ++c) sweeps::add_scaled(m, alpha * A(c, j), col(j), col(c));
        const double fj = f(j);
        if (fj != 1.0) sweeps::scale(m, fj, col(j));
      }
    }
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

extern "C" void ZMT_BLAS_KSET(dtrmm_nobuf)(const char* side, const char* uplo, const char* transa,
                                           const char* diag, const zmt_int* m, const zmt_int* n,
                                           const double* alpha, const double* a,
                                           const zmt_int* lda, double* b, const zmt_int* ldb) {
  ZMT_KSET_NS::trmm(side, uplo, transa, diag, *m, *n, *alpha, a, *lda, b, *ldb);
}
