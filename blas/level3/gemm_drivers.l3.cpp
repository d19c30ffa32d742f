// Blocked GEMM drivers on packed panels: the generic driver, which packs
// blocks of op(A) and op(B) itself, and the driver whose op(A) arrives
// packed (with alpha applied) from the threads of the caller.
//
// Alpha is applied once, while A is packed; beta once: a beta other than 0
// and 1 by a scaling pass before any product is added, 0 or 1 by the first
// inner block's GEMM steps, after which every step accumulates.
#include <algorithm>

#include "blas/level3/level3_set.h"
#include "service/messages/error_handler.h"

namespace ZMT_KSET_NS {
namespace level3 {
namespace {

const double kOne = 1.0;
const double kZero = 0.0;

// Beta applied before the products (steps shared by both drivers). Returns
// false when nothing is left to add, with the beta of the first GEMM step
// in *first_beta otherwise.
bool prepare_c(op_params* op, blas_matrix_desc* c, zmt_int k, kernel_info* kinfo,
               double* first_beta) {
  if (k == 0) {
    if (op->beta != 1.0) kinfo->scale(c, &op->beta);
    return false;
  }
  double beta0 = op->beta;
  if (beta0 != 1.0 && beta0 != 0.0) {
    kinfo->scale(c, &op->beta);
    op->beta = 1.0;
    beta0 = 1.0;
  }
  if (op->alpha == 0.0) {
    if (beta0 == 0.0) kinfo->scale(c, &kZero);
    return false;
  }
  *first_beta = beta0;
  return true;
}

// a and b of the base record are the A and B roles.
struct blocked_gemm : block_packing {
  const blas_matrix_desc* c;
  zmt_int m, n, k;
  double beta0;

  double beta_of(zmt_int kk) const { return kk == 0 ? beta0 : 1.0; }

  void step(const blas_matrix_desc& ap, const blas_matrix_desc& bp, zmt_int i, zmt_int j,
            zmt_int rows, zmt_int cols, double beta) const {
    const blas_matrix_desc cb = zmt_sub_desc(*c, i, j, rows, cols);
    kinfo->ker0(&kOne, &ap, &bp, &beta, &cb, nullptr);
  }

  // One m block and one inner block: B block by B block, packing A lazily
  // strip by strip in the first and reusing the packed rows afterwards.
  void lazy_strips(zmt_int i, zmt_int mcur, zmt_int kk, zmt_int kcur) const {
    const zmt_int mr = kinfo->strategy.mr;
    zmt_int packed = i;
    for (zmt_int j = 0; j < n; j += buf->nb) {
      const zmt_int ncur = std::min(buf->nb, n - j);
      const blas_matrix_desc bp = pack_b(kk, kcur, j, ncur);
      for (zmt_int ii = i; ii < i + mcur;) {
        if (ii < packed) {
          step(panel_at(buf->a_panel, kcur, mcur, 0), bp, i, j, mcur, ncur, beta_of(kk));
          break;
        }
        const zmt_int e = std::min(mr, i + mcur - ii);
        const blas_matrix_desc ap = pack_a(ii, e, kk, kcur, ncur >= n ? 0 : ii - i);
        packed = ii + e;
        step(ap, bp, ii, j, e, ncur, beta_of(kk));
        ii += e;
      }
    }
  }

  // One m block and one inner block with the whole A block packed first.
  void whole_a(zmt_int i, zmt_int mcur, zmt_int kk, zmt_int kcur) const {
    const blas_matrix_desc ap = pack_a(i, mcur, kk, kcur, 0);
    for (zmt_int j = 0; j < n; j += buf->nb) {
      const zmt_int ncur = std::min(buf->nb, n - j);
      step(ap, pack_b(kk, kcur, j, ncur), i, j, mcur, ncur, beta_of(kk));
    }
  }

  void run(std::uint32_t loop_order) const {
    const zmt_int mb = buf->mb, kb = buf->kb;
    if (loop_order == 32 || loop_order == 128) {
      for (zmt_int kk = 0; kk < k; kk += kb)
        for (zmt_int i = 0; i < m; i += mb) {
          const zmt_int kcur = std::min(kb, k - kk), mcur = std::min(mb, m - i);
          if (loop_order == 32)
            lazy_strips(i, mcur, kk, kcur);
          else
            whole_a(i, mcur, kk, kcur);
        }
      return;
    }
    for (zmt_int i = 0; i < m; i += mb)
      for (zmt_int kk = 0; kk < k; kk += kb)
        lazy_strips(i, std::min(mb, m - i), kk, std::min(kb, k - kk));
  }
};

}  // namespace
}  // namespace level3
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::level3;

extern "C" int ZMT_BLAS_KSET(d_generic_fullacopybcopy)(op_params* op, blas_matrix_desc* a,
                                                       blas_matrix_desc* b, blas_matrix_desc* c,
                                                       gemm_buffers* given, kernel_info* kinfo) {
  blas_matrix_desc* a_role = a;
  blas_matrix_desc* b_role = b;
  if (op->operation == ZMT_OP_SYMM || op->operation == 2) {
    if (op->side_code != 0) {
      a_role = b;
      b_role = a;
    } else {
      a->flags |= ZMT_MAT_TRANS;
      a->address = getPointer_trans;
    }
  }
  const zmt_int m = c->rows, n = c->columns, k = a_role->columns;
  if (m <= 0 || n <= 0) return 0;
  double beta0;
  if (!prepare_c(op, c, k, kinfo, &beta0)) return 0;

  gemm_buffers own;
  if (given)
    own = *given;
  else
    ZMT_BLAS_KSET(dgemm_initialize_buffers)(a_role, b_role, &kinfo->strategy, &own);
  own.get(&own);
  if (zmt_serv_check_ptr_and_warn(own.allocation, "DGEMM")) {
    kinfo->fallback(op, a, b, c);
    return 0;
  }
  const blocked_gemm g{{op, a_role, b_role, &own, kinfo}, c, m, n, k, beta0};
  g.run(kinfo->strategy.loop_order);
  own.free(&own);
  return 0;
}

extern "C" int ZMT_BLAS_KSET(xdgemm_acopiedbcopy)(op_params* op, blas_matrix_desc* a,
                                                  blas_matrix_desc* b, blas_matrix_desc* c,
                                                  gemm_buffers* given, kernel_info* kinfo) {
  const zmt_int m = c->rows, n = c->columns, k = a->columns;
  if (m <= 0 || n <= 0) return 0;
  double beta0;
  if (!prepare_c(op, c, k, kinfo, &beta0)) return 0;
  if (!given || zmt_serv_check_ptr_and_warn(given->allocation, "DGEMM")) {
    kinfo->fallback(op, a, b, c);
    return 0;
  }
  gemm_buffers own = *given;
  const blocked_gemm g{{op, a, b, &own, kinfo}, c, m, n, k, beta0};
  const blas_matrix_desc ap = panel_at(own.a_panel, k, m, 0);
  for (zmt_int j = 0; j < n; j += own.nb) {
    const zmt_int ncur = std::min(own.nb, n - j);
    g.step(ap, g.pack_b(0, k, j, ncur), 0, j, m, ncur, beta0);
  }
  return 0;
}
