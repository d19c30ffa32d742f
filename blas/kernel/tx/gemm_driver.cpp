// The tx set's GEMM worker: C := alpha*op(A)*op(B) + beta*C on the calling
// thread (64-bit earlier program).
//
// Blocks of at most 112 depth indices; the first k block is the last kf
// indices of the depth (kf = k mod kb, or kb), so every later block is a
// full kb. For each n block op(B) is packed once per k block (or read in
// place for small untransposed problems), for each m block alpha*op(A) is
// packed and one inner kernel updates the C block: the first k block's
// kernel applies beta (zero, scale or add), every later one adds. Row and
// column remainders are the kernels' own business. Thin problems and a
// refused work buffer go to the unpacked routine.
#if ZMT_BITS == 64

#include <algorithm>
#include <cstdint>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/tx/tx_driver.h"
#include "blas/kernel/tx/tx_gemm.h"
#include "service/memory/memory.h"
#include "service/messages/error_handler.h"

namespace ZMT_KSET_NS {
namespace tx {

blocks block_sizes(zmt_int m, zmt_int n, zmt_int k) {
  blocks b{};
  b.kb = 112;
  if (k >= 113 && k <= 224) b.kb = std::max<zmt_int>(4, (k / 2) & ~zmt_int{3});
  b.mb = 480;
  b.nb = 2000;
  if (k <= 224 && m + n >= 10000) {
    b.nb = 5000;
    const zmt_int d = std::min(k, b.kb);
    b.mb = d <= 16 ? 1536 : (d <= 32 ? 1024 : (d <= 64 ? 768 : 512));
  } else if (m >= 4000 && n >= 4000 && k >= 4000) {
    if (m + n >= 12000) {
      b.mb = 512;
      b.nb = 5000;
    }
  }
  b.nb = std::min(b.nb, n);
  return b;
}

std::size_t buffer_bytes(const blocks& b, bool b_packed) {
  const std::size_t s_a = static_cast<std::size_t>(b.mb * b.kb * 8);
  const std::size_t s_0 = s_a + static_cast<std::size_t>(64 * b.kb) + 9472;
  if (!b_packed) return s_0;
  return s_0 + static_cast<std::size_t>(b.nb * b.kb * 8) + 8704;
}

areas carve(void* buffer, const blocks& b) {
  const auto s = reinterpret_cast<std::uintptr_t>(buffer);
  const std::uintptr_t page = 4096;
  const auto s_a = static_cast<std::uintptr_t>(b.mb * b.kb * 8);
  const std::uintptr_t s_0 = s_a + static_cast<std::uintptr_t>(64 * b.kb) + 9472;
  areas r;
  r.pa = reinterpret_cast<double*>((s & ~(page - 1)) + page);
  // The kernels never touch the scratch argument; it names the bytes past
  // the packed A area.
  r.scratch = r.pa + b.mb * b.kb;
  r.pb = reinterpret_cast<double*>(((s + s_0) & ~(page - 1)) + page);
  return r;
}

kernel_pair choose_kernels(bool b_packed, bool notails, double beta, zmt_int k, zmt_int kb,
                           zmt_int kf) {
  kernel_pair p{};
  if (b_packed) {
    const zmt_tx_inner_fn general =
        notails ? zmt_blas_tx_dgemm_inner_general_notails : zmt_blas_tx_dgemm_inner_general;
    if (beta == 1.0) p.first = kf == 112 ? general : zmt_blas_tx_dgemm_inner;
    else if (beta == 0.0) p.first = zmt_blas_tx_dgemm_inner_zero;
    else p.first = zmt_blas_tx_dgemm_inner_beta;
    p.later = k > 224 ? general : zmt_blas_tx_dgemm_inner;
  } else {
    if (beta == 1.0)
      p.first = kf == 112 ? zmt_blas_tx_dgemm_inner_general_bn : zmt_blas_tx_dgemm_inner_bn;
    else if (beta == 0.0) p.first = zmt_blas_tx_dgemm_inner_bn_zero;
    else p.first = zmt_blas_tx_dgemm_inner_bn_beta;
    p.later = k > 224 ? zmt_blas_tx_dgemm_inner_general_bn : zmt_blas_tx_dgemm_inner_bn;
  }
  (void)kb;
  return p;
}

}  // namespace tx
}  // namespace ZMT_KSET_NS

namespace {

inline bool plain(const char* t) { return (*t & 0xDF) == 'N'; }

}  // namespace

extern "C" void ZMT_BLAS_KSET(xdgemm)(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  namespace tx = ZMT_KSET_NS::tx;
  const zmt_int M = *m, N = *n, K = *k;
  if (M < 1 || N < 1) return;
  if (*alpha == 0.0) {
    if (*beta == 0.0) zmt_blas_tx_dgemm_zerom(m, n, c, ldc);
    else if (!(*beta == 1.0)) zmt_blas_tx_dgemm_scalm(m, n, beta, c, ldc);
    return;
  }
  if (M < 3 || N < 3 || K < 3) {
    zmt_blas_tx_dgemm_pst(ZMT_KSET_GEMM_ARGS);
    return;
  }
  const bool a_plain = plain(transa), b_plain = plain(transb);
  const bool b_packed = !(b_plain && M + N + K <= 384);
  const tx::blocks blk = tx::block_sizes(M, N, K);
  void* buffer = zmt_serv_allocate(tx::buffer_bytes(blk, b_packed), 128);
  if (zmt_serv_check_ptr(buffer, "xdgemm") != 0) {
    zmt_blas_tx_dgemm_pst(ZMT_KSET_GEMM_ARGS);
    return;
  }
  const tx::areas ar = tx::carve(buffer, blk);
  alignas(16) double beta_pair[2] = {*beta, *beta};

  const zmt_int LDA = *lda, LDB = *ldb, LDC = *ldc;
  const zmt_int kb = blk.kb;
  const zmt_int kf = K % kb == 0 ? kb : K % kb;
  const zmt_int kf4 = (kf + 3) & ~zmt_int{3};
  const bool notails = M % 4 == 0 && N % 4 == 0;
  const tx::kernel_pair kern = tx::choose_kernels(b_packed, notails, *beta, K, kb, kf);

  // One k block of one n block: pack op(B) (or point at it), then every m
  // block packed and handed to the kernel.
  const auto k_block = [&](zmt_int j, zmt_int nj, zmt_int k0, zmt_int kc, const zmt_int* depth,
                           zmt_tx_inner_fn kernel) {
    const double* bop;
    const zmt_int* bld;
    if (b_packed) {
      if (b_plain) zmt_blas_tx_dgemm_copybn(&kc, &nj, b + k0 + j * LDB, ldb, ar.pb);
      else zmt_blas_tx_dgemm_copybt(&kc, &nj, b + j + k0 * LDB, ldb, ar.pb);
      bop = ar.pb;
      bld = &blk.kb;
    } else {
      bop = b + k0 + j * LDB;
      bld = ldb;
    }
    for (zmt_int i = 0; i < M; i += blk.mb) {
      const zmt_int mi = std::min(M - i, blk.mb);
      if (a_plain) zmt_blas_tx_dgemm_copyan(&mi, &kc, a + i + k0 * LDA, lda, ar.pa, alpha);
      else zmt_blas_tx_dgemm_copyat(&mi, &kc, a + k0 + i * LDA, lda, ar.pa, alpha);
      kernel(&mi, &nj, depth, ar.pa, bop, bld, c + i + j * LDC, ldc, ar.scratch, beta_pair);
    }
  };

  for (zmt_int j = 0; j < N; j += blk.nb) {
    const zmt_int nj = std::min(N - j, blk.nb);
    k_block(j, nj, K - kf, kf, b_packed ? &kf4 : &kf, kern.first);
    for (zmt_int k0 = 0; k0 < K - kf; k0 += kb) k_block(j, nj, k0, kb, &blk.kb, kern.later);
  }
  zmt_serv_deallocate(buffer);
}

#endif  // ZMT_BITS == 64
