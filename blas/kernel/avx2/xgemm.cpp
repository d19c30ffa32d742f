// The avx2 set's DGEMM entry: chooses between the fixed-size 6 x 6 kernels
// (64-bit program), the no-copy driver, the unpacked GEMM and the packed
// blocked driver by the shape, the letters and the scalars. The records it
// fills live on its stack for the call.
#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/gemm_paths.h"
#include "blas/level3/level3_set.h"

namespace ZMT_KSET_NS {
namespace {

using level3::gemm_call;

// Per-thread count of the calls that took each path (read by the tests).
thread_local std::int64_t path_count[zmt_avx2_gemm_paths] = {};

[[maybe_unused]] void took(zmt_avx2_gemm_path p) { ++path_count[p]; }

// The program's column of the path choice: tall thin products (m > 100,
// q <= 10) go without packing up to this n and k; shallow small products
// (k <= 6, m, n <= 40) go without packing for every pair of letters, or
// only when A is N or B is transposed. The 32-bit program has no 6 x 6
// kernels: its small case is always the no-copy driver.
#if ZMT_BITS == 32
constexpr zmt_int kTallNoCopy = 10;
constexpr bool kShallowEveryLetter = true;
#else
constexpr zmt_int kTallNoCopy = 3;
constexpr bool kShallowEveryLetter = false;
#endif

// The path of a call with m, n >= 1 (before the packed path's own
// hand-over to the unpacked routine).
[[maybe_unused]] zmt_avx2_gemm_path choose(bool a_n, bool b_n, zmt_int m, zmt_int n,
                                           zmt_int k, double alpha, double beta) {
  if (m == k && (m == 9 || m == 12) && beta == 0.0) return zmt_avx2_gemm_small;
  if (k <= 128) {
    if (alpha == 0.0) return zmt_avx2_gemm_packed;
    const std::int64_t q = static_cast<std::int64_t>(m) * n / (static_cast<std::int64_t>(m) + n);
    if (q <= 10) {
      if (m <= 100) return zmt_avx2_gemm_small;
      return n <= kTallNoCopy && k <= kTallNoCopy ? zmt_avx2_gemm_nocopy : zmt_avx2_gemm_packed;
    }
    if (k <= 6 && m <= 40 && n <= 40 && (kShallowEveryLetter || a_n || !b_n))
      return zmt_avx2_gemm_small;
  } else if (alpha == 0.0) {
    return zmt_avx2_gemm_packed;
  }
  const zmt_int limit = a_n ? 72 : 56;
  if (m < limit) return zmt_avx2_gemm_small;
  if (n < limit) return zmt_avx2_gemm_nocopy;
  return zmt_avx2_gemm_packed;
}

}  // namespace
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS;

extern "C" std::int64_t zmt_blas_avx2_gemm_path_count(int path) {
  return path >= 0 && path < zmt_avx2_gemm_paths ? path_count[path] : 0;
}

// The earlier programs' entry is of the descriptor design
// (blas/kernel/avx2/prev/xdgemm.cpp).
#if !ZMT_PREV_RELEASE
extern "C" void ZMT_BLAS_KSET(xdgemm)(const char* transa, const char* transb, const zmt_int* m,
                                      const zmt_int* n, const zmt_int* k, const double* alpha,
                                      const double* a, const zmt_int* lda, const double* b,
                                      const zmt_int* ldb, const double* beta, double* c,
                                      const zmt_int* ldc, zmt_strlen, zmt_strlen) {
  const zmt_int M = *m, N = *n, K = *k;
  if (M <= 0 || N <= 0) {
    took(zmt_avx2_gemm_nothing);
    return;
  }
  const bool a_n = level3::letter_is(transa, 'N'), b_n = level3::letter_is(transb, 'N');
  const double al = *alpha, be = *beta;
  zmt_avx2_gemm_path path = choose(a_n, b_n, M, N, K, al, be);
  if (path == zmt_avx2_gemm_small) {
#if ZMT_BITS == 64
    if (M == 6 && K == 6 && a_n && b_n) {
      took(zmt_avx2_gemm_fixed6);
      (be == 0.0 ? zmt_blas_avx2_dgemm_nocopy_anbn_meq6_keq6_b0
                 : zmt_blas_avx2_dgemm_nocopy_anbn_meq6_keq6)(transa, transb, m, n, k, alpha, a,
                                                              lda, b, ldb, beta, c, ldc);
      return;
    }
#endif
    path = zmt_avx2_gemm_nocopy;
  }
  if (path == zmt_avx2_gemm_nocopy) {
    took(zmt_avx2_gemm_nocopy);
    gemm_call g(transa, transb, M, N, K, al, a, *lda, b, *ldb, be, c, *ldc, ZMT_STRATEGY_NOCOPY);
    g.drive();
    return;
  }
  gemm_call g(transa, transb, M, N, K, al, a, *lda, b, *ldb, be, c, *ldc, ZMT_STRATEGY_DEFAULT);
  if (al == 0.0) {
    took(zmt_avx2_gemm_scale);
    if (be != 1.0) g.kinfo.scale(&g.c, &g.op.beta);
    return;
  }
  const bool unpacked = a_n ? N < g.kinfo.min_n : (b_n ? M < g.kinfo.min_m : N < g.kinfo.min_n);
  if (unpacked) {
    took(zmt_avx2_gemm_unpacked);
    ZMT_BLAS_KSET(dgemm_pst)(transa, transb, m, n, k, &g.op.alpha, a, lda, b, ldb, &g.op.beta, c,
                             ldc);
    return;
  }
  took(zmt_avx2_gemm_packed);
  g.drive();
}
#endif

extern "C" int ZMT_BLAS_KSET(get_kernel_api_version)(void) { return 2; }
// The 32-bit program's 12x2 tile is inner-kernel version 1.
extern "C" int ZMT_BLAS_KSET(get_ikernel_api_version)(void) { return ZMT_BITS == 32 ? 1 : 2; }
// The earlier programs' set is of the descriptor design (API 1).
extern "C" int ZMT_BLAS_KSET(dgemm_api_support)(void) { return ZMT_PREV_RELEASE ? 1 : 4; }
