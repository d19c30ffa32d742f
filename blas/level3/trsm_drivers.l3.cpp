// Blocked TRSM drivers: op(A) X = B (left) or X op(A) = B (right) solved in
// place, alpha applied once to B first. The triangle is cut into diagonal
// blocks of depth kb; each block is packed (negated, reciprocal diagonal)
// strip by strip, the right-hand sides meeting it are solved by the packed
// triangular kernel, which leaves the solution in the other operand's
// packed buffer too, and all the rest is updated by the packed GEMM kernel.
// Forward drivers (left lower, right upper) walk the blocks from the start,
// backward ones (left upper, right lower) from the end, where their partial
// block, chunk and strip sit.
#include <cmath>

#include "blas/level3/trxm_frame.h"

namespace ZMT_KSET_NS {
namespace level3 {
namespace {

bool has_subnormal_diagonal(const blas_matrix_desc* a) {
  const zmt_int t = a->rows, step = a->ld + 1;
  for (zmt_int i = 0; i < t; ++i)
    if (std::fpclassify(a->data[i * step]) == FP_SUBNORMAL) return true;
  return false;
}

// A triangle with a subnormal diagonal element: the whole call goes to the
// solve the set names for it (no reciprocals of the diagonal are formed).
void solve_whole(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b) {
  cfg::subnormal_trsm(op->side, op->uplo, op->transa, op->diag, &b->rows, &b->columns,
                      &op->alpha, a->data, &a->ld, b->data, &b->ld);
}

// The frame of all four drivers around the blocked solve `body`.
template <class Body>
int trsm_frame(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b, gemm_buffers* given,
               kernel_info* kinfo, bool left, Body body) {
  if (b->rows < 1 || b->columns < 1) return 0;
  if (!(a->flags & ZMT_MAT_UNIT) && has_subnormal_diagonal(a)) {
    solve_whole(op, a, b);
    return 0;
  }
  trx_call x{op, a, b, kinfo, {}, kTrxMinusOne};
  if (given)
    x.buf = *given;
  else if (left)
    ZMT_BLAS_KSET(dtrxm_initialize_buffers)(0, a, b, &kinfo->strategy, &x.buf);
  else
    ZMT_BLAS_KSET(dtrxm_initialize_buffers)(1, b, a, &kinfo->strategy, &x.buf);
  if (!x.get_buffers("DTRSM")) return 0;
  if (x.apply_alpha()) body(x);
  x.buf.free(&x.buf);
  return 0;
}

// L X = B, blocks top to bottom.
void left_lower(const trx_call& x) {
  const zmt_int m = x.b->rows, n = x.b->columns, mr = x.kinfo->strategy.mr;
  const zmt_int kb = x.buf.kb, mb = x.buf.mb, nb = x.buf.nb, nc = std::min(n, nb);
  for (zmt_int kk = 0; kk < m; kk += kb) {
    const zmt_int kbc = std::min(m - kk, kb), ke = kk + kbc;
    for (zmt_int i0 = kk; i0 < m; i0 += mb) {
      const zmt_int r = std::min(m - i0, mb);
      blas_matrix_desc bp = trx_panel(x.buf.b_panel, kbc, nc, 0);
      if (i0 != kk) bp = x.pack_rows(kk, kbc, 0, nc);
      for (zmt_int i = i0; i < i0 + r; i += mr) {
        const zmt_int s = std::min(i0 + r - i, mr), p = nc == n ? 0 : i - i0;
        x.strip(i, s, kk, kbc, p);
        const zmt_int d = std::min(std::max<zmt_int>(ke - i, 0), s);
        if (d > 0)
          x.tri(trx_panel(x.buf.a_panel, kbc, d, p), bp, i, 0, d, nc, std::max<zmt_int>(i - kk, 0));
        if (s > d) x.gemm(trx_panel(x.buf.a_panel, kbc, s - d, p + d), bp, i + d, 0, s - d, nc);
      }
      for (zmt_int j = nc; j < n; j += nb) {
        const zmt_int w = std::min(n - j, nb);
        blas_matrix_desc bq = trx_panel(x.buf.b_panel, kbc, w, 0);
        if (i0 != kk) bq = x.pack_rows(kk, kbc, j, w);
        const zmt_int dg = std::min(std::max<zmt_int>(ke - i0, 0), r);
        if (dg > 0)
          x.tri(trx_panel(x.buf.a_panel, kbc, dg, 0), bq, i0, j, dg, w,
                std::max<zmt_int>(i0 - kk, 0));
        if (r > dg) x.gemm(trx_panel(x.buf.a_panel, kbc, r - dg, dg), bq, i0 + dg, j, r - dg, w);
      }
    }
  }
}

// U X = B, blocks bottom to top; the lowest block has m mod kb rows.
void left_upper(const trx_call& x) {
  const zmt_int m = x.b->rows, n = x.b->columns, mr = x.kinfo->strategy.mr;
  const zmt_int kb = x.buf.kb, mb = x.buf.mb, nb = x.buf.nb, nc = std::min(n, nb);
  for (zmt_int e = m, kbc = first_piece(m, kb); e > 0; e -= kbc, kbc = kb) {
    const zmt_int dd = e - kbc;
    for (zmt_int c1 = e, r = first_piece(e, mb); c1 > 0; c1 -= r, r = std::min(mb, c1)) {
      const zmt_int c0 = c1 - r;
      blas_matrix_desc bp = trx_panel(x.buf.b_panel, kbc, nc, 0);
      if (c1 != e) bp = x.pack_rows(dd, kbc, 0, nc);
      for (zmt_int u1 = c1; u1 > c0;) {
        const zmt_int s = std::min(u1 == e ? first_piece(e, mr) : mr, u1 - c0), u0 = u1 - s;
        const zmt_int p = nc == n ? 0 : u0 - c0;
        x.strip(u0, s, dd, kbc, p);
        const zmt_int in = std::min(std::max<zmt_int>(u1 - dd, 0), s);
        if (in > 0)
          x.tri(trx_panel(x.buf.a_panel, kbc, in, p + s - in), bp, u1 - in, 0, in, nc, e - u1);
        if (s > in) x.gemm(trx_panel(x.buf.a_panel, kbc, s - in, p), bp, u0, 0, s - in, nc);
        u1 = u0;
      }
      for (zmt_int j = nc; j < n; j += nb) {
        const zmt_int w = std::min(n - j, nb);
        blas_matrix_desc bq = trx_panel(x.buf.b_panel, kbc, w, 0);
        if (c1 != e) bq = x.pack_rows(dd, kbc, j, w);
        const zmt_int in = std::min(std::max<zmt_int>(c1 - dd, 0), r), above = r - in;
        if (in > 0)
          x.tri(trx_panel(x.buf.a_panel, kbc, in, above), bq, c0 + above, j, in, w,
                std::max<zmt_int>(e - c1, 0));
        if (above > 0) x.gemm(trx_panel(x.buf.a_panel, kbc, above, 0), bq, c0, j, above, w);
      }
    }
  }
}

// X U = B, blocks left to right. The solve kernel writes the solved
// columns of the block into the packed-A buffer, the GEMM operand of the
// columns beyond it.
void right_upper(const trx_call& x) {
  const zmt_int m = x.b->rows, n = x.b->columns;
  const zmt_int kb = x.buf.kb, mb = x.buf.mb, nb = x.buf.nb;
  for (zmt_int l = 0; l < n; l += kb) {
    const zmt_int kbc = std::min(n - l, kb), ke = l + kbc;
    for (zmt_int i = 0; i < m; i += mb) {
      const zmt_int f = std::min(m - i, mb);
      const blas_matrix_desc ap = trx_panel(x.buf.a_panel, kbc, f, 0);
      for (zmt_int j = l; j < n; j += nb) {
        const zmt_int w = std::min(n - j, nb);
        x.tri_panels(l, kbc, j, w);
        const zmt_int in = std::min(std::max<zmt_int>(ke - j, 0), w);
        if (in > 0) x.tri(ap, trx_panel(x.buf.b_panel, kbc, in, 0), i, j, f, in, j - l);
        if (w > in) x.gemm(ap, trx_panel(x.buf.b_panel, kbc, w - in, in), i, j + in, f, w - in);
      }
    }
  }
}

// X L = B, blocks right to left; the rightmost block has n mod kb columns.
void right_lower(const trx_call& x) {
  const zmt_int m = x.b->rows, n = x.b->columns;
  const zmt_int kb = x.buf.kb, mb = x.buf.mb, nb = x.buf.nb;
  for (zmt_int e = n, kbc = first_piece(n, kb); e > 0; e -= kbc, kbc = kb) {
    const zmt_int l = e - kbc;
    for (zmt_int i = 0; i < m; i += mb) {
      const zmt_int f = std::min(m - i, mb);
      const blas_matrix_desc ap = trx_panel(x.buf.a_panel, kbc, f, 0);
      for (zmt_int c1 = e, w = first_piece(e, nb); c1 > 0; c1 -= w, w = std::min(nb, c1)) {
        const zmt_int c0 = c1 - w;
        x.tri_panels(l, kbc, c0, w);
        const zmt_int in = std::min(std::max<zmt_int>(c1 - l, 0), w), before = w - in;
        if (in > 0)
          x.tri(ap, trx_panel(x.buf.b_panel, kbc, in, before), i, c0 + before, f, in, e - c1);
        if (before > 0) x.gemm(ap, trx_panel(x.buf.b_panel, kbc, before, 0), i, c0, f, before);
      }
    }
  }
}

}  // namespace
}  // namespace level3
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::level3;

#define ZMT_TRSM_DRIVER(name, left, body)                                                        \
  extern "C" int ZMT_BLAS_KSET(name)(op_params * op, blas_matrix_desc * a, blas_matrix_desc * b, \
                                     blas_matrix_desc*, gemm_buffers * given,                    \
                                     kernel_info * kinfo) {                                      \
    return trsm_frame(op, a, b, given, kinfo, left, body);                                       \
  }
ZMT_TRSM_DRIVER(xdtrsm_left_lower_fullacopybcopy, true, left_lower)
ZMT_TRSM_DRIVER(xdtrsm_left_upper_fullacopybcopy, true, left_upper)
ZMT_TRSM_DRIVER(xdtrsm_right_upper_fullacopybcopy, false, right_upper)
ZMT_TRSM_DRIVER(xdtrsm_right_lower_fullacopybcopy, false, right_lower)
#undef ZMT_TRSM_DRIVER
