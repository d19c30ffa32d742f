// Blocked rank-k drivers (DSYRK, DSYR2K, DGEMMT): C_tri := alpha·op(A)·op(B)
// + beta·C_tri on one triangle of a block of C, placed in the whole matrix
// by its diagonal offset (row of C's first element minus its column). The
// triangle is the kernel_info's: its ker0 slot (the upper or lower adapter
// below) decides what the products touch, C's upper flag what the scaling
// touches; the caller sets both alike. Nothing outside the triangle is read
// or written.
//
// Alpha is applied once, while A is packed; beta once: a beta other than 0
// and 1 by the triangle scaling first, 0 or 1 by the first k block, after
// which every block accumulates. Without work memory the drivers return 2
// and leave in op->beta the beta still to apply (1.0 once C is scaled), so
// the caller can finish through the unbuffered routine.
#include <algorithm>

#include "blas/level3/level3_set.h"
#include "service/messages/error_handler.h"

namespace ZMT_KSET_NS {
namespace level3 {
namespace {

const double kOne = 1.0;

struct rank_k : block_packing {
  const blas_matrix_desc* c;
  std::int64_t off;

  void step(const blas_matrix_desc& ap, const blas_matrix_desc& bp, zmt_int i, zmt_int j,
            zmt_int rows, zmt_int cols, double beta) const {
    const blas_matrix_desc cb = zmt_sub_desc(*c, i, j, rows, cols);
    const std::int64_t offset = off + i - j;
    kinfo->ker0(&kOne, &ap, &bp, &beta, &cb, &offset);
  }

  // Height of the m block at row i: the rest when it fits mb, else the
  // rest split into nearly equal blocks of whole register tiles.
  zmt_int m_block(zmt_int rest) const {
    const zmt_int mb = buf->mb, mr = kinfo->strategy.mr;
    if (rest <= mb) return rest;
    const zmt_int part = rest / (rest / mb + 1);
    return std::min(rest, (part + mr - 1) / mr * mr);
  }

  // One m block of one k block: B block by B block; A packed one tile
  // strip at a time during the first B block and reused whole afterwards.
  void m_block_step(zmt_int i, zmt_int mcur, zmt_int kk, zmt_int kcur, zmt_int n,
                    double beta) const {
    const zmt_int mr = kinfo->strategy.mr;
    zmt_int packed = i;
    for (zmt_int j = 0; j < n; j += buf->nb) {
      const zmt_int ncur = std::min(buf->nb, n - j);
      const blas_matrix_desc bp = pack_b(kk, kcur, j, ncur);
      for (zmt_int ii = i; ii < i + mcur;) {
        if (ii < packed) {
          step(panel_at(buf->a_panel, kcur, mcur, 0), bp, i, j, mcur, ncur, beta);
          break;
        }
        const zmt_int e = std::min(mr, i + mcur - ii);
        const blas_matrix_desc ap = pack_a(ii, e, kk, kcur, ncur >= n ? 0 : ii - i);
        packed = ii + e;
        step(ap, bp, ii, j, e, ncur, beta);
        ii += e;
      }
    }
  }
};

// Steps before any product: the beta of the first product (*beta) after
// scaling C's triangle when beta is neither 0 nor 1. Returns false when no
// product is left to add.
bool prepare_triangle(op_params* op, blas_matrix_desc* c, zmt_int k, std::int64_t off,
                      kernel_info* kinfo, double* beta) {
  *beta = op->beta;
  if (op->beta != 1.0 && op->beta != 0.0) {
    kinfo->syrk_scale(c, &op->beta, &off);
    *beta = 1.0;
  }
  if (op->alpha == 0.0 || k <= 0) {
    if (op->beta == 0.0) kinfo->syrk_scale(c, &op->beta, &off);
    return false;
  }
  return true;
}

template <bool Upper>
void rank_k_ker0(const blas_matrix_desc* a, const blas_matrix_desc* b, const double* beta,
                 const blas_matrix_desc* c, const std::int64_t* offset) {
  const zmt_int m = c->rows, n = c->columns, ldc = c->ld;
  const bool b0 = *beta == 0.0;
  const auto kernel = Upper ? (b0 ? ZMT_BLAS_KSET(dsyrk_kernel_upper_b0)
                                  : ZMT_BLAS_KSET(dsyrk_kernel_upper))
                            : (b0 ? ZMT_BLAS_KSET(dsyrk_kernel_lower_b0)
                                  : ZMT_BLAS_KSET(dsyrk_kernel_lower));
  kernel(&m, &n, &a->rows, a->data, b->data, c->data, &ldc, offset);
}

}  // namespace
}  // namespace level3
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::level3;

extern "C" int ZMT_BLAS_KSET(xdsyrk_fullacopybcopy)(op_params* op, blas_matrix_desc* a,
                                                    blas_matrix_desc* b, blas_matrix_desc* c,
                                                    const std::int64_t* offset,
                                                    gemm_buffers* given, kernel_info* kinfo) {
  const zmt_int m = c->rows, n = c->columns, k = a->columns;
  if (m <= 0 || n <= 0) return 0;
  const std::int64_t off = offset ? *offset : 0;
  double beta;
  if (!prepare_triangle(op, c, k, off, kinfo, &beta)) return 0;

  // The packed tile's strips, also under a no-copy strategy (whose tile
  // is the no-copy kernels').
  kernel_info table = *kinfo;
  if (table.strategy.kind == ZMT_STRATEGY_NOCOPY) {
    table.strategy.kind = ZMT_STRATEGY_GENERIC;
    table.strategy.check(&table.strategy);
  }
  kinfo = &table;
  gemm_buffers own;
  if (given)
    own = *given;
  else
    ZMT_BLAS_KSET(dgemm_initialize_buffers)(a, b, &kinfo->strategy, &own);
  own.get(&own);
  if (zmt_serv_check_ptr_and_warn(own.allocation, kinfo->name)) {
    op->beta = beta;
    return 2;
  }
  const rank_k r{{op, a, b, &own, kinfo}, c, off};
  for (zmt_int kk = 0; kk < k; kk += own.kb) {
    const zmt_int kcur = std::min(own.kb, k - kk);
    const double beta_k = kk == 0 ? beta : 1.0;
    for (zmt_int i = 0; i < m;) {
      const zmt_int mcur = r.m_block(m - i);
      r.m_block_step(i, mcur, kk, kcur, n, beta_k);
      i += mcur;
    }
  }
  own.free(&own);
  return 0;
}

extern "C" int ZMT_BLAS_KSET(xdsyrk_acopiedbcopy)(op_params* op, blas_matrix_desc* a,
                                                  blas_matrix_desc* b, blas_matrix_desc* c,
                                                  const std::int64_t* offset,
                                                  gemm_buffers* given, kernel_info* kinfo) {
  const zmt_int m = c->rows, n = c->columns, k = a->columns;
  if (m <= 0 || n <= 0) return 0;
  const std::int64_t off = offset ? *offset : 0;
  double beta;
  if (!prepare_triangle(op, c, k, off, kinfo, &beta)) return 0;
  if (!given || zmt_serv_check_ptr_and_warn(given->allocation, kinfo->name)) {
    op->beta = beta;
    return 2;
  }
  gemm_buffers own = *given;
  const rank_k r{{op, a, b, &own, kinfo}, c, off};
  const blas_matrix_desc ap = panel_at(own.a_panel, k, m, 0);
  for (zmt_int j = 0; j < n; j += own.nb) {
    const zmt_int ncur = std::min(own.nb, n - j);
    r.step(ap, r.pack_b(0, k, j, ncur), 0, j, m, ncur, beta);
  }
  return 0;
}

// The ker0 slot of the rank-k rows: alpha is in the packed A already; a
// beta equal to 0 takes the kernel that does not read C.
extern "C" void ZMT_BLAS_KSET(dsyrk_upper_ker0)(const double*, const blas_matrix_desc* a,
                                                const blas_matrix_desc* b, const double* beta,
                                                const blas_matrix_desc* c,
                                                const std::int64_t* offset) {
  rank_k_ker0<true>(a, b, beta, c, offset);
}

extern "C" void ZMT_BLAS_KSET(dsyrk_lower_ker0)(const double*, const blas_matrix_desc* a,
                                                const blas_matrix_desc* b, const double* beta,
                                                const blas_matrix_desc* c,
                                                const std::int64_t* offset) {
  rank_k_ker0<false>(a, b, beta, c, offset);
}
