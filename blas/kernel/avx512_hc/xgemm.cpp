// The set's DGEMM entry: chooses between the small-n kernels, the no-copy
// driver, the unpacked GEMM and the packed blocked driver (8x28 tile). The
// records it fills live on its stack for the call. Also the set's version
// queries.
#include "blas/kernel/avx512_hc/avx512_hc_kernels.h"
#include "blas/level3/level3_set.h"
#include "service/cpu/cpu_model.h"

namespace ZMT_KSET_NS {
namespace {

using level3::gemm_call;

bool is_n(const char* t) { return level3::letter_is(t, 'N'); }
bool is_t(const char* t) { return level3::letter_is(t, 'T'); }

}  // namespace
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS;

extern "C" void ZMT_BLAS_KSET(xdgemm)(const char* transa, const char* transb, const zmt_int* m,
                                      const zmt_int* n, const zmt_int* k, const double* alpha,
                                      const double* a, const zmt_int* lda, const double* b,
                                      const zmt_int* ldb, const double* beta, double* c,
                                      const zmt_int* ldc, zmt_strlen, zmt_strlen) {
  const zmt_int M = *m, N = *n, K = *k;
  // An empty C ends the call before any record is built; K is not tested here, because with K at
  // zero beta still has to reach C.
  if (M <= 0 || N <= 0) return;
  // Whatever is not N counts as transposed in the shape tests below, while the first small-n
  // branch asks for T itself.
  const bool a_n = is_n(transa), b_n = is_n(transb);
  if (K >= 1) {
    // Alpha has not been examined yet, so both small-n kernels must cope with a zero alpha as well
    // as any beta.
    if (is_t(transa) && b_n && N >= 2 && N <= 7) {
      ZMT_BLAS_KSET(dgemm_t_smalln)(m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
      return;
    }
    if (a_n && b_n && N == 2 && M > 500 && K < 100) {
      ZMT_BLAS_KSET(dgemm_n_smalln)(m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
      return;
    }
  }
  const double al = *alpha, be = *beta;
  // With A transposed, M = 40, N = 60, K = 30 qualifies through K <= M; K = 50 does not, since N
  // and K then both exceed M.
  const bool nocopy =
      al != 0.0 && (a_n ? ((b_n && M < 96) || N < 96) : (M < 48 && (N <= M || K <= M)));
  if (nocopy) {
    gemm_call g(transa, transb, M, N, K, al, a, *lda, b, *ldb, be, c, *ldc, ZMT_STRATEGY_NOCOPY);
    g.drive();
    return;
  }
  gemm_call g(transa, transb, M, N, K, al, a, *lda, b, *ldb, be, c, *ldc, ZMT_STRATEGY_DEFAULT);
  // Scaling needs the kernel record and C descriptor that g has just set up; beta 1 leaves C
  // untouched.
  if (al == 0.0) {
    if (be != 1.0) g.kinfo.scale(&g.c, &g.op.beta);
    return;
  }
  // With both operands plain, M and N are at least 96 by now.
  const bool unpacked = a_n ? N < g.kinfo.min_n : (b_n ? M < g.kinfo.min_m : N < g.kinfo.min_n);
  if (unpacked) {
    ZMT_BLAS_KSET(dgemm_pst)(transa, transb, m, n, k, &g.op.alpha, a, lda, b, ldb, &g.op.beta, c,
                             ldc);
    return;
  }
  g.drive();
}

extern "C" int ZMT_BLAS_KSET(get_kernel_api_version)(void) { return 2; }
extern "C" int ZMT_BLAS_KSET(dgemm_api_support)(void) { return 4; }
extern "C" int ZMT_BLAS_KSET(get_ikernel_api_version)(void) {
  // The comparison folds any nonzero answer to 1, so the result is 1 or 2.
  return 1 + (zmt_serv_cpuiswqz() != 0);
}
