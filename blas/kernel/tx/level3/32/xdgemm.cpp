// The earlier 32-bit program's tx DGEMM: C := alpha*op(A)*op(B) + beta*C
// on the calling thread (the set is not bound there; the entry exists for
// its own callers and tests).
//
// m or n below 1: nothing. alpha 0: C := 0 (beta 0), untouched (beta 1) or
// beta*C. m below 4, k or n below 8, or no work buffer: the unpacked GEMM.
// Otherwise one buffer carries a packed A area (512 rows by 128 steps), a
// packed B area (1024 bytes a column of a column block) and the kernels'
// work area. Column blocks of at most 2000 of the first n - n mod 4
// columns; in each, first the last kr = k mod 128 (or 128) depth indices
// with the kernel chosen from beta (the only place beta is applied), then
// blocks of 128 from index 0 added by dinner; row blocks of 512 over the
// first m - m mod 2 rows. The last row of an odd m is computed per column
// block and depth block by the unpacked GEMM (the caller's beta with the
// first block, 1 after), and the last n mod 4 columns by the matrix-vector
// product over the whole depth.
#if ZMT_BITS == 32

#include <algorithm>
#include <cstdint>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/tx/tx_gemm.h"
#include "service/memory/memory.h"
#include "service/messages/error_handler.h"

namespace {

constexpr zmt_int kRowBlock = 512, kColBlock = 2000, kDepth = 128;
constexpr std::uintptr_t kPage = 4096;

inline bool plain(const char* t) { return (*t & 0xDF) == 'N'; }

}  // namespace

extern "C" void zmt_blas_tx_xdgemm(const char* transa, const char* transb, const zmt_int* m,
                                   const zmt_int* n, const zmt_int* k, const double* alpha,
                                   const double* a, const zmt_int* lda, const double* b,
                                   const zmt_int* ldb, const double* beta, double* c,
                                   const zmt_int* ldc, zmt_strlen, zmt_strlen) {
  const zmt_int M = *m, N = *n, K = *k;
  if (M < 1 || N < 1) return;
  if (*alpha == 0.0) {
    if (*beta == 0.0) zmt_blas_tx_dzerom(m, n, c, ldc);
    else if (!(*beta == 1.0)) zmt_blas_tx_dscalm(m, n, beta, c, ldc);
    return;
  }
  if (M < 4 || K < 8 || N < 8) {
    zmt_blas_tx_dgemmpst(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    return;
  }
  const zmt_int nb = std::min(N, kColBlock);
  void* buffer = zmt_serv_allocate(static_cast<std::size_t>(nb) * 1024 + 551168, 128);
  if (zmt_serv_check_ptr(buffer, "xdgemm") != 0) {
    zmt_blas_tx_dgemmpst(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    return;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(buffer);
  double* const pa = reinterpret_cast<double*>((start & ~(kPage - 1)) + kPage);
  double* const pb = reinterpret_cast<double*>(((start + 532992) & ~(kPage - 1)) + kPage);
  double* const work = reinterpret_cast<double*>(
      ((start + static_cast<std::uintptr_t>(nb) * 1024) & ~std::uintptr_t{127}) + 541568);
  alignas(16) double beta_pair[2] = {*beta, *beta};

  const bool a_plain = plain(transa), b_plain = plain(transb);
  const zmt_int LDA = *lda, LDB = *ldb, LDC = *ldc;
  const zmt_int kr = K % kDepth == 0 ? kDepth : K % kDepth;
  const zmt_int kr4 = (kr + 3) & ~zmt_int{3};
  const zmt_int mp = M - M % 2, np = N - N % 4;
  const zmt_tx_inner32_fn first = *beta == 1.0   ? zmt_blas_tx_dinner_roll
                                  : *beta == 0.0 ? zmt_blas_tx_dinnerz_roll
                                                 : zmt_blas_tx_dinnerb_roll;
  static const double one = 1.0;
  static const zmt_int one_row = 1, depth128 = kDepth;

  // Depth indices k0 to k0 + kc - 1 of columns j to j + w - 1: B packed once,
  // each row block's A packed and `kernel` run with depth `kd`; the last row
  // of an odd m by the unpacked GEMM with `row_beta`.
  const auto depth_block = [&](zmt_int j, zmt_int w, zmt_int k0, zmt_int kc, zmt_int kd,
                               bool rolled, const double* row_beta) {
    if (b_plain) zmt_blas_tx_dgcopybn(&kc, &w, b + k0 + j * LDB, ldb, pb);
    else zmt_blas_tx_dgcopybt(&kc, &w, b + j + k0 * LDB, ldb, pb);
    for (zmt_int i = 0; i < mp; i += kRowBlock) {
      const zmt_int h = std::min(kRowBlock, mp - i);
      if (a_plain) zmt_blas_tx_dgcopyan(&h, &kc, a + i + k0 * LDA, lda, pa, alpha);
      else zmt_blas_tx_dgcopyat(&h, &kc, a + k0 + i * LDA, lda, pa, alpha);
      double* cb = c + i + j * LDC;
      if (rolled) first(&h, &w, &kd, pa, pb, &depth128, cb, ldc, work, beta_pair);
      else zmt_blas_tx_dinner(&h, &w, &kd, pa, pb, &depth128, cb, ldc, work, beta_pair);
    }
    if (M % 2 != 0) {
      const zmt_int r = M - 1;
      zmt_blas_tx_dgemmpst(transa, transb, &one_row, &w, &kc, alpha,
                           a_plain ? a + r + k0 * LDA : a + k0 + r * LDA, lda,
                           b_plain ? b + k0 + j * LDB : b + j + k0 * LDB, ldb, row_beta,
                           c + r + j * LDC, ldc);
    }
  };

  for (zmt_int j = 0; j < np; j += nb) {
    const zmt_int w = std::min(nb, np - j);
    depth_block(j, w, K - kr, kr, kr4, true, beta);
    for (zmt_int k0 = 0; k0 < K - kr; k0 += kDepth) depth_block(j, w, k0, kDepth, kDepth, false, &one);
  }
  static const zmt_int unit = 1;
  for (zmt_int j = np; j < N; ++j) {
    const double* x = b_plain ? b + j * LDB : b + j;
    const zmt_int* incx = b_plain ? &unit : ldb;
    if (a_plain) zmt_blas_tx_xdgemv("N", m, k, alpha, a, lda, x, incx, beta, c + j * LDC, &unit, 1);
    else zmt_blas_tx_xdgemv("T", k, m, alpha, a, lda, x, incx, beta, c + j * LDC, &unit, 1);
  }
  zmt_serv_deallocate(buffer);
}

#endif  // ZMT_BITS == 32
