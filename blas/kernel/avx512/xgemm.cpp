// The set's DGEMM entry: chooses between the small-n kernels, the no-copy
// driver, the unpacked GEMM and the packed blocked driver. The records it
// fills live on its stack for the call.
#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/level3/level3_set.h"

namespace ZMT_KSET_NS {
namespace {

// Packing pays only when both m and n reach this (or, with A transposed,
// when m > n and m >= k).
constexpr zmt_int kNoCopyBelow = 192;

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
  if (M <= 0 || N <= 0) return;
  const bool a_n = is_n(transa), b_n = is_n(transb);
  if (K >= 1) {
    // T or t only: a C letter goes on to the paths below.
    if (is_t(transa) && b_n && (N == 2 || N == 3)) {
      ZMT_BLAS_KSET(dgemm_t_smalln)(m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
      return;
    }
    if (a_n && b_n && N == 2) {
      ZMT_BLAS_KSET(dgemm_n_smalln)(m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
      return;
    }
  }
  const double al = *alpha, be = *beta;
  if (al == 0.0) {
    gemm_call g(transa, transb, M, N, K, al, a, *lda, b, *ldb, be, c, *ldc, ZMT_STRATEGY_DEFAULT);
    if (be != 1.0) g.kinfo.scale(&g.c, &g.op.beta);
    return;
  }
  const bool small = M < kNoCopyBelow || N < kNoCopyBelow;
  const bool nocopy = a_n ? small : ((M <= N || M < K) && small);
  if (nocopy) {
    gemm_call g(transa, transb, M, N, K, al, a, *lda, b, *ldb, be, c, *ldc, ZMT_STRATEGY_NOCOPY);
    g.drive();
    return;
  }
  gemm_call g(transa, transb, M, N, K, al, a, *lda, b, *ldb, be, c, *ldc, ZMT_STRATEGY_DEFAULT);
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
#if ZMT_BITS == 32
extern "C" int ZMT_BLAS_KSET(get_ikernel_api_version)(void) { return 1; }
#else
extern "C" int ZMT_BLAS_KSET(get_ikernel_api_version)(void) { return 2; }
#endif
