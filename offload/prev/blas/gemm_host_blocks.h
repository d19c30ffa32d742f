// Blocks of an offloaded product computed on the host: op(A), op(B) and C
// addressed by row, column and depth, handed to the kernel set's DGEMM on
// this thread or to the threaded host path.
#pragma once

#include <cstdint>

#include "blas/dispatch/dispatch.h"
#include "blas/threading/gemm_threading.h"

namespace zmt_ao_blas {

struct gemm_args {
  const char* transa;
  const char* transb;
  double alpha;
  const double* a;
  std::int64_t lda;
  const double* b;
  std::int64_t ldb;
  double beta;
  double* c;
  std::int64_t ldc;

  bool a_plain() const { return *transa == 'N' || *transa == 'n'; }
  bool b_plain() const { return *transb == 'N' || *transb == 'n'; }
  // Element (i, l) of op(A) and (l, j) of op(B).
  const double* a_at(std::int64_t i, std::int64_t l) const {
    return a_plain() ? a + i + l * lda : a + l + i * lda;
  }
  const double* b_at(std::int64_t l, std::int64_t j) const {
    return b_plain() ? b + l + j * ldb : b + j + l * ldb;
  }

  // C(i0.., j0..) := alpha*op(A)(i0.., l0..)*op(B)(l0.., j0..) + beta_*C on
  // this thread, over depth columns l0 .. l0+depth-1.
  void host_block(std::int64_t i0, std::int64_t j0, std::int64_t rows, std::int64_t cols,
                  std::int64_t l0, std::int64_t depth, double beta_) const {
    if (rows <= 0 || cols <= 0) return;
    const zmt_int mm = rows, nn = cols, kk = depth, la = lda, lb = ldb, lc = ldc;
    zmt_blas_xdgemm(transa, transb, &mm, &nn, &kk, &alpha, a_at(i0, l0), &la, b_at(l0, j0), &lb,
                    &beta_, c + i0 + j0 * ldc, &lc, 1, 1);
  }
  // The same through the threaded host path.
  void host_path(std::int64_t i0, std::int64_t j0, std::int64_t rows, std::int64_t cols,
                 std::int64_t l0, std::int64_t depth, double beta_) const {
    if (rows <= 0 || cols <= 0) return;
    const zmt_int mm = rows, nn = cols, kk = depth, la = lda, lb = ldb, lc = ldc;
    zmt_blas_gemm_host(transa, transb, &mm, &nn, &kk, &alpha, a_at(i0, l0), &la, b_at(l0, j0),
                       &lb, &beta_, c + i0 + j0 * ldc, &lc);
  }
};

}  // namespace zmt_ao_blas
