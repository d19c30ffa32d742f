// The earlier many-core set's DGEMM entry (the shared descriptor front with
// the small-k road) and its blocked driver. The driver serves kernel
// version 2 (0 asks the set, which answers 2): C scaled by beta first, a
// zero alpha returns, shapes below the 8x30x8 tile and a refused buffer
// ("xgemm") go to the unpacked GEMM; otherwise k blocks outermost, row
// blocks (A packed once each, alpha applied) and column blocks innermost,
// op(B) packed once when it is a single block. Every other version answers
// 1 with C untouched.
#include "blas/kernel/avx512_hc/prev/desc_hc.h"
#include "blas/kernel/common/desc/desc_front.h"
#include "blas/kernel/common/kset.h"
#include "service/messages/error_handler.h"

namespace ZMT_KSET_NS {
namespace {

struct HcFront {
  static constexpr bool kSmallRoad = true;
  static void small(ZMT_KSET_GEMM_PARAMS) {
    zmt_blas_avx512_hc_dgemm_sm_01_10(ZMT_KSET_GEMM_ARGS, 1, 1);
  }
  static void mscale(const zmt_int* m, const zmt_int* n, const double* beta, double* c,
                     const zmt_int* ldc) {
    zmt_blas_avx512_hc_dgemm_mscale(m, n, beta, c, ldc);
  }
  static void pst(ZMT_KSET_GEMM_PARAMS) { zmt_blas_avx512_hc_dgemm_pst(ZMT_KSET_GEMM_ARGS); }
  static void zero_desc(gemm_kernel_desc* d) { zmt_blas_avx512_hc_dgemm_zero_desc(d); }
  static void get_optimal_kernel(gemm_kernel_desc* d) {
    zmt_blas_avx512_hc_dgemm_get_optimal_kernel(d);
  }
  static int kernel_version(ZMT_KSET_GEMM_PARAMS, gemm_kernel_desc* d) {
    return zmt_blas_avx512_hc_dgemm_get_kernel_version(ZMT_KSET_GEMM_ARGS, d);
  }
  static int par(ZMT_KSET_GEMM_PARAMS, int version, gemm_kernel_desc* d) {
    return zmt_blas_avx512_hc_xdgemm_par(ZMT_KSET_GEMM_ARGS, version, d, 1, 1);
  }
};

inline zmt_int min_of(zmt_int x, zmt_int y) { return x < y ? x : y; }

int version_2(ZMT_KSET_GEMM_PARAMS, gemm_kernel_desc* d) {
  static const double one = 1.0;
  if (!(*beta == 1.0)) zmt_blas_avx512_hc_dgemm_mscale(m, n, beta, c, ldc);
  if (*alpha == 0.0) return 0;
  if (*m < d->min_m || *n < d->min_n || *k < d->min_k) {
    zmt_blas_avx512_hc_dgemm_pst(transa, transb, m, n, k, alpha, a, lda, b, ldb, &one, c, ldc);
    return 0;
  }
  d->get_bufs_size(100, 107, m, n, k, d);
  void* block = nullptr;
  d->get_bufs(100, &block, d);
  if (zmt_serv_check_ptr(block, "xgemm") != 0) {
    zmt_blas_avx512_hc_dgemm_pst(transa, transb, m, n, k, alpha, a, lda, b, ldb, &one, c, ldc);
    return 0;
  }
  const bool an = (*transa & 0xDF) == 'N', bn = (*transb & 0xDF) == 'N';
  const gemm_desc_copy_fn copy_a = an ? d->copyan : d->copyat;
  const gemm_desc_copy_fn copy_b = bn ? d->copybn : d->copybt;
  const auto ker = reinterpret_cast<gemm_desc_ker0_fn>(d->kernel);
  const zmt_int M = *m, N = *n, K = *k, LA = *lda, LB = *ldb, LC = *ldc;
  const bool single = K <= d->kb && N <= d->nb;
  for (zmt_int l = 0; l < K; l += d->kb) {
    const zmt_int kblk = min_of(K - l, d->kb);
    const zmt_int kblk8 = (kblk + d->unroll_k - 1) / d->unroll_k * d->unroll_k;
    for (zmt_int i = 0; i < M; i += d->mb) {
      const zmt_int mblk = min_of(M - i, d->mb);
      copy_a(&mblk, &kblk, an ? a + i + l * LA : a + l + i * LA, lda, d->a_buffer,
             &d->a_panel_distance, alpha);
      for (zmt_int j = 0; j < N; j += d->nb) {
        const zmt_int nblk = min_of(N - j, d->nb);
        if (!(single && i > 0))
          copy_b(&kblk, &nblk, bn ? b + l + j * LB : b + j + l * LB, ldb, d->b_buffer,
                 &d->b_panel_distance, nullptr);
        ker(transa, transb, &mblk, &nblk, &kblk8, &one, d->a_buffer, &d->a_panel_distance,
            d->b_buffer, &d->b_panel_distance, &one, c + i + j * LC, ldc, d->ext_buffer, 2);
      }
    }
  }
  zmt_blas_avx512_hc_dgemm_free_bufs(block);
  return 0;
}

}  // namespace
}  // namespace ZMT_KSET_NS

extern "C" {

void zmt_blas_avx512_hc_xdgemm(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  ZMT_KSET_NS::desc_front::run<ZMT_KSET_NS::HcFront>(ZMT_KSET_GEMM_ARGS);
}

int zmt_blas_avx512_hc_xdgemm_par(ZMT_KSET_GEMM_PARAMS, int version, gemm_kernel_desc* d,
                                  zmt_strlen, zmt_strlen) {
  if (*m <= 0 || *n <= 0) return 0;
  if (d->mb == 0 || d->nb == 0 || d->kb == 0) d->get_blks_size(m, n, k, d);
  if (version == 0)
    version = zmt_blas_avx512_hc_dgemm_get_kernel_version(ZMT_KSET_GEMM_ARGS, d);
  if (version != 2) return 1;
  return ZMT_KSET_NS::version_2(ZMT_KSET_GEMM_ARGS, d);
}

}  // extern "C"
