// The no-copy GEMM driver: cuts the product into blocks by fixed rules and
// hands each block, as addresses into the caller's matrices, to one of the
// set's no-copy kernels chosen by the transpositions and by beta.
#include "blas/level3/level3_set.h"

namespace ZMT_KSET_NS {
namespace level3 {
namespace {

typedef void (*nocopy_kernel)(zmt_int m, zmt_int n, zmt_int k, const double* alpha,
                              const double* a, zmt_int lda, const double* b, zmt_int ldb,
                              const double* beta, double* c, zmt_int ldc);

// Indexed by 8 cA + 4 tA + 2 cB + tB (t: transposed, c: conjugate letter).
#define ZMT_NOCOPY_TABLE(beta)                                                              \
  {                                                                                         \
    ZMT_BLAS_KSET(dgemm_kernel_nocopy_NN_##beta), ZMT_BLAS_KSET(dgemm_kernel_nocopy_NT_##beta), \
        nullptr, ZMT_BLAS_KSET(dgemm_kernel_nocopy_NT_##beta),                              \
        ZMT_BLAS_KSET(dgemm_kernel_nocopy_TN_##beta), ZMT_BLAS_KSET(dgemm_kernel_nocopy_TT_##beta), \
        nullptr, ZMT_BLAS_KSET(dgemm_kernel_nocopy_TT_##beta), nullptr, nullptr, nullptr,   \
        nullptr, ZMT_BLAS_KSET(dgemm_kernel_nocopy_TN_##beta), ZMT_BLAS_KSET(dgemm_kernel_nocopy_TT_##beta), \
        nullptr, ZMT_BLAS_KSET(dgemm_kernel_nocopy_TT_##beta)                               \
  }
const nocopy_kernel func_b0[16] = ZMT_NOCOPY_TABLE(b0);
const nocopy_kernel func_b1[16] = ZMT_NOCOPY_TABLE(b1);
const nocopy_kernel func_bn[16] = ZMT_NOCOPY_TABLE(bn);
#undef ZMT_NOCOPY_TABLE

}  // namespace
}  // namespace level3
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::level3;

extern "C" int ZMT_BLAS_KSET(xdgemm_nocopy_driver)(op_params* op, blas_matrix_desc* a,
                                                   blas_matrix_desc* b, blas_matrix_desc* c,
                                                   gemm_buffers*, kernel_info*) {
  // Only N keeps an operand as stored (the entries pass N, T or C).
  const bool ta = op->transa && !letter_is(op->transa, 'N');
  const bool ca = letter_is(op->transa, 'C');
  const bool tb = op->transb && !letter_is(op->transb, 'N');
  const bool cb = letter_is(op->transb, 'C');
  zmt_int m = c->rows, n = c->columns;
  const zmt_int k = a->columns, lda = a->ld, ldb = b->ld, ldc = c->ld;
  if (m <= 0 || n <= 0) return 0;
  const double alpha = op->alpha, beta = op->beta;
  double* const cd = c->data;
  if (k <= 0 || alpha == 0.0) {
    if (beta != 1.0) ZMT_BLAS_KSET(dgemm_mscale)(&m, &n, &beta, cd, &ldc);
    return 0;
  }
  const int index = 8 * ca + 4 * ta + 2 * cb + tb;
  const nocopy_kernel first =
      beta == 0.0 ? func_b0[index] : (beta == 1.0 ? func_b1[index] : func_bn[index]);
  const nocopy_kernel later = func_b1[index];
  const int shape = 2 * ta + tb;
  const nocopy_rule& rk = cfg::nocopy_k[shape];
  const nocopy_rule& rn = cfg::nocopy_n[shape];
  const double* const ad = a->data;
  const double* const bd = b->data;
  for (zmt_int kk = 0; kk < k;) {
    const zmt_int kcur = rk.block(k - kk);
    for (zmt_int i = 0; i < m;) {
      const zmt_int mcur = cfg::nocopy_m.block(m - i);
      for (zmt_int j = 0; j < n;) {
        const zmt_int ncur = rn.block(n - j);
        const double* ab = ta ? ad + kk + i * lda : ad + i + kk * lda;
        const double* bb = tb ? bd + j + kk * ldb : bd + kk + j * ldb;
        (kk == 0 ? first : later)(mcur, ncur, kcur, &op->alpha, ab, lda, bb, ldb, &op->beta,
                                  cd + i + j * ldc, ldc);
        j += ncur;
      }
      i += mcur;
    }
    kk += kcur;
  }
  return 0;
}
