// The tx set's left-side triangular solve: 64-row panels in solve order,
// each solved by a step chain (16-row steps when A is not transposed, 32
// when it is) and followed by one GEMM update of every row still to solve.
// The not-transposed drivers solve B in column blocks of 1024, each
// completely before the next; the transposed ones take all columns at once.
// All updates go to the set's GEMM with alpha -1 and beta 1; it returns at
// once for an empty update.
#if ZMT_BITS == 64

#include <algorithm>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/tx/tx_trsm.h"

namespace ZMT_KSET_NS {
namespace tx {
namespace {

constexpr zmt_int kPanel = 64;
constexpr zmt_int kColumnBlock = 1024;

struct solve_view {
  const double* a;
  zmt_int lda;
  double* b;
  zmt_int ldb;
  const double* A(zmt_int i, zmt_int j) const { return a + i + j * lda; }
  double* B(zmt_int i, zmt_int j) const { return b + i + j * ldb; }
};

// C := C - op(A)*B over (m, n, k), all with the view's leading dimensions.
void update(const char* ta, zmt_int m, zmt_int n, zmt_int k, const solve_view& v,
            const double* a, const double* b, double* c) {
  static const double kMinusOne = -1.0, kOne = 1.0;
  ZMT_BLAS_KSET(xdgemm)(ta, "N", &m, &n, &k, &kMinusOne, a, &v.lda, b, &v.ldb, &kOne, c, &v.ldb,
                        1, 1);
}

using solver = void (*)(ZMT_TX_TRSM_BLOCK_ARGS);

// The step chain on a p-row diagonal block: S rows solved at the start of
// the solve order, the rest of the block updated, and on to the rest.
template <bool Forward>
void chain(const char* diag, zmt_int p, zmt_int n, const solve_view& v0, zmt_int step,
           const char* ta, solver solve) {
  solve_view v = v0;
  while (p > 0) {
    if (p <= step) {
      solve(diag, &p, &n, v.a, &v.lda, v.b, &v.ldb);
      return;
    }
    const zmt_int rest = p - step;
    if (Forward) {
      solve(diag, &step, &n, v.a, &v.lda, v.b, &v.ldb);
      update(ta, rest, n, step, v, *ta == 'N' ? v.A(step, 0) : v.A(0, step), v.B(0, 0),
             v.B(step, 0));
      v.a = v.A(step, step);
      v.b = v.B(step, 0);
    } else {
      solve(diag, &step, &n, v.A(rest, rest), &v.lda, v.B(rest, 0), &v.ldb);
      update(ta, rest, n, step, v, *ta == 'N' ? v.A(0, rest) : v.A(rest, 0), v.B(rest, 0),
             v.B(0, 0));
    }
    p = rest;
  }
}

// Panels of 64 rows over columns [c, c + w), each chained and followed by
// the update of the rows still to solve.
template <bool Forward>
void panels(const char* diag, zmt_int m, zmt_int c, zmt_int w, const solve_view& v,
            zmt_int step, const char* ta, solver solve) {
  if (Forward) {
    for (zmt_int o = 0; o < m; o += kPanel) {
      const zmt_int p = std::min(kPanel, m - o);
      chain<true>(diag, p, w, solve_view{v.A(o, o), v.lda, v.B(o, c), v.ldb}, step, ta, solve);
      update(ta, m - o - p, w, p, v, *ta == 'N' ? v.A(o + p, o) : v.A(o, o + p), v.B(o, c),
             v.B(o + p, c));
    }
  } else {
    for (zmt_int q = m; q > 0;) {
      const zmt_int p = std::min(kPanel, q);
      chain<false>(diag, p, w, solve_view{v.A(q - p, q - p), v.lda, v.B(q - p, c), v.ldb}, step,
                   ta, solve);
      update(ta, q - p, w, p, v, *ta == 'N' ? v.A(0, q - p) : v.A(q - p, 0), v.B(q - p, c),
             v.B(0, c));
      q -= p;
    }
  }
}

template <bool Forward>
void column_blocks(const char* diag, zmt_int m, zmt_int n, const solve_view& v, solver solve) {
  for (zmt_int c = 0; c < n; c += kColumnBlock)
    panels<Forward>(diag, m, c, std::min(kColumnBlock, n - c), v, 16, "N", solve);
}

}  // namespace
}  // namespace tx
}  // namespace ZMT_KSET_NS

using ZMT_KSET_NS::tx::solve_view;

extern "C" {

void zmt_blas_tx_dtrsm_lun_rec(ZMT_TX_TRSM_BLOCK_ARGS) {
  ZMT_KSET_NS::tx::chain<false>(diag, *m, *n, solve_view{a, *lda, b, *ldb}, 16, "N",
                                zmt_blas_tx_dtrsm_lun);
}
void zmt_blas_tx_dtrsm_lln_rec(ZMT_TX_TRSM_BLOCK_ARGS) {
  ZMT_KSET_NS::tx::chain<true>(diag, *m, *n, solve_view{a, *lda, b, *ldb}, 16, "N",
                               zmt_blas_tx_dtrsm_lln);
}
void zmt_blas_tx_dtrsm_lut_rec(ZMT_TX_TRSM_BLOCK_ARGS) {
  ZMT_KSET_NS::tx::chain<true>(diag, *m, *n, solve_view{a, *lda, b, *ldb}, 32, "T",
                               zmt_blas_tx_dtrsm_lut);
}
void zmt_blas_tx_dtrsm_llt_rec(ZMT_TX_TRSM_BLOCK_ARGS) {
  ZMT_KSET_NS::tx::chain<false>(diag, *m, *n, solve_view{a, *lda, b, *ldb}, 32, "T",
                                zmt_blas_tx_dtrsm_llt);
}

void zmt_blas_tx_dtrsm_lun_r(ZMT_TX_TRSM_BLOCK_ARGS, zmt_strlen) {
  if (*n <= 0) return;
  ZMT_KSET_NS::tx::column_blocks<false>(diag, *m, *n, solve_view{a, *lda, b, *ldb},
                                        zmt_blas_tx_dtrsm_lun);
}
void zmt_blas_tx_dtrsm_lln_r(ZMT_TX_TRSM_BLOCK_ARGS, zmt_strlen) {
  if (*n <= 0) return;
  ZMT_KSET_NS::tx::column_blocks<true>(diag, *m, *n, solve_view{a, *lda, b, *ldb},
                                       zmt_blas_tx_dtrsm_lln);
}
void zmt_blas_tx_dtrsm_lut_r(ZMT_TX_TRSM_BLOCK_ARGS, zmt_strlen) {
  if (*m <= 0) return;
  ZMT_KSET_NS::tx::panels<true>(diag, *m, 0, *n, solve_view{a, *lda, b, *ldb}, 32, "T",
                                zmt_blas_tx_dtrsm_lut);
}
void zmt_blas_tx_dtrsm_llt_r(ZMT_TX_TRSM_BLOCK_ARGS, zmt_strlen) {
  ZMT_KSET_NS::tx::panels<false>(diag, *m, 0, *n, solve_view{a, *lda, b, *ldb}, 32, "T",
                                 zmt_blas_tx_dtrsm_llt);
}

}  // extern "C"

#endif  // ZMT_BITS == 64
