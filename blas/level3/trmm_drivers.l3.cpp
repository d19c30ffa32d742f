// Blocked TRMM drivers: B := op(A) B (left) or B op(A) (right) in place,
// alpha applied once to B first, on the TRSM drivers' scheme: each diagonal
// block of the triangle (packed as it is, a unit diagonal stored as 1.0)
// gives the rows (columns) of B inside it through the packed triangular
// product kernel, which overwrites them, and adds to those on its far side
// through the packed GEMM kernel. The block order makes sure that the rows
// (columns) of B a block packs still hold their values from before the
// product: left upper top to bottom, left lower bottom to top, right upper
// right to left, right lower left to right.
#include "blas/level3/trxm_frame.h"

namespace ZMT_KSET_NS {
namespace level3 {
namespace {

constexpr zmt_int round_up(zmt_int x, zmt_int u) { return (x + u - 1) / u * u; }

template <class Body>
int trmm_frame(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b, gemm_buffers* given,
               kernel_info* kinfo, bool left, Body body) {
  if (left && (b->rows < 1 || b->columns < 1)) return 0;
  trx_call x{op, a, b, kinfo, {}, kTrxOne};
  if (given) {
    x.buf = *given;
  } else {
    if (left)
      ZMT_BLAS_KSET(dgemm_initialize_buffers)(a, b, &kinfo->strategy, &x.buf);
    else
      ZMT_BLAS_KSET(dgemm_initialize_buffers)(b, a, &kinfo->strategy, &x.buf);
    if (left) {
      x.buf.kb = b->columns < cfg::trmm_narrow_n ? round_up(b->columns, kinfo->strategy.mr)
                                                 : round_up(x.buf.kb, kinfo->strategy.mr);
    } else {
      x.buf.kb = round_up(x.buf.kb, kinfo->strategy.nr);
    }
  }
  if (!x.get_buffers("DTRMM")) return 0;
  if (x.apply_alpha()) body(x);
  x.buf.free(&x.buf);
  return 0;
}

// B := U B, blocks top to bottom; row chunks from row 0 to the block end.
// A block may straddle two chunks: the later chunk packs the block's rows
// again after the earlier one overwrote its upper part, but its own rows
// (all inside the block) read only the rows at and below them.
void left_upper(const trx_call& x) {
  const zmt_int m = x.b->rows, n = x.b->columns, mr = x.kinfo->strategy.mr;
  const zmt_int kb = x.buf.kb, mb = x.buf.mb, nb = x.buf.nb, nc = std::min(n, nb);
  for (zmt_int v = 0; v < m; v += kb) {
    const zmt_int kbc = std::min(m - v, kb), w = v + kbc;
    for (zmt_int i0 = 0; i0 < w; i0 += mb) {
      const zmt_int r = std::min(w - i0, mb);
      const blas_matrix_desc bp = x.pack_rows(v, kbc, 0, nc);
      for (zmt_int i = i0; i < i0 + r; i += mr) {
        const zmt_int s = std::min(i0 + r - i, mr), p = nc == n ? 0 : i - i0;
        x.strip(i, s, v, kbc, p);
        const zmt_int above = std::min(std::max<zmt_int>(v - i, 0), s);
        if (above > 0) x.gemm(trx_panel(x.buf.a_panel, kbc, above, p), bp, i, 0, above, nc);
        if (s > above)
          x.tri(trx_panel(x.buf.a_panel, kbc, s - above, p + above), bp, i + above, 0, s - above,
                nc, std::max<zmt_int>(i - v, 0));
      }
      for (zmt_int j = nc; j < n; j += nb) {
        const zmt_int wc = std::min(n - j, nb);
        const blas_matrix_desc bq = x.pack_rows(v, kbc, j, wc);
        const zmt_int above = std::min(std::max<zmt_int>(v - i0, 0), r);
        if (above > 0) x.gemm(trx_panel(x.buf.a_panel, kbc, above, 0), bq, i0, j, above, wc);
        if (r > above)
          x.tri(trx_panel(x.buf.a_panel, kbc, r - above, above), bq, i0 + above, j, r - above, wc,
                std::max<zmt_int>(i0 - v, 0));
      }
    }
  }
}

// B := L B, blocks bottom to top; the row chunks below a block are taken
// from the bottom, so the chunk holding the block comes last.
void left_lower(const trx_call& x) {
  const zmt_int m = x.b->rows, n = x.b->columns, mr = x.kinfo->strategy.mr;
  const zmt_int kb = x.buf.kb, mb = x.buf.mb, nb = x.buf.nb, nc = std::min(n, nb);
  for (zmt_int w = m, kbc = first_piece(m, kb); w > 0; w -= kbc, kbc = kb) {
    const zmt_int v = w - kbc;
    for (zmt_int c1 = m, r = first_piece(m - v, mb); c1 > v; c1 -= r, r = mb) {
      const zmt_int c0 = c1 - r;
      const blas_matrix_desc bp = x.pack_rows(v, kbc, 0, nc);
      for (zmt_int u1 = c1; u1 > c0;) {
        const zmt_int s = u1 == c1 ? first_piece(r, mr) : mr, u0 = u1 - s;
        const zmt_int p = nc == n ? 0 : u0 - c0;
        x.strip(u0, s, v, kbc, p);
        const zmt_int in = std::min(std::max<zmt_int>(w - u0, 0), s);
        if (in > 0)
          x.tri(trx_panel(x.buf.a_panel, kbc, in, p), bp, u0, 0, in, nc,
                std::max<zmt_int>(u0 - v, 0));
        if (s > in)
          x.gemm(trx_panel(x.buf.a_panel, kbc, s - in, p + in), bp, u0 + in, 0, s - in, nc);
        u1 = u0;
      }
      for (zmt_int j = nc; j < n; j += nb) {
        const zmt_int wc = std::min(n - j, nb);
        const blas_matrix_desc bq = x.pack_rows(v, kbc, j, wc);
        const zmt_int in = std::min(std::max<zmt_int>(w - c0, 0), r);
        if (in > 0)
          x.tri(trx_panel(x.buf.a_panel, kbc, in, 0), bq, c0, j, in, wc,
                std::max<zmt_int>(c0 - v, 0));
        if (r > in) x.gemm(trx_panel(x.buf.a_panel, kbc, r - in, in), bq, c0 + in, j, r - in, wc);
      }
    }
  }
}

// B := B U, blocks right to left; column chunks from column n down to the
// block start.
void right_upper(const trx_call& x) {
  const zmt_int m = x.b->rows, n = x.b->columns;
  const zmt_int kb = x.buf.kb, mb = x.buf.mb, nb = x.buf.nb;
  for (zmt_int l = n, kbc = first_piece(n, kb); l > 0; l -= kbc, kbc = kb) {
    const zmt_int e = l - kbc;
    for (zmt_int i = 0; i < m; i += mb) {
      const zmt_int f = std::min(m - i, mb);
      const blas_matrix_desc ap = x.pack_columns(i, f, e, kbc);
      for (zmt_int c1 = n, w = first_piece(n - e, nb); c1 > e; c1 -= w, w = nb) {
        const zmt_int c0 = c1 - w;
        x.tri_panels(e, kbc, c0, w);
        const zmt_int in = std::min(std::max<zmt_int>(l - c0, 0), w);
        if (w > in) x.gemm(ap, trx_panel(x.buf.b_panel, kbc, w - in, in), i, c0 + in, f, w - in);
        if (in > 0) x.tri(ap, trx_panel(x.buf.b_panel, kbc, in, 0), i, c0, f, in, c0 - e);
      }
    }
  }
}

// B := B L, blocks left to right; column chunks from column 0 up to the
// block end.
void right_lower(const trx_call& x) {
  const zmt_int m = x.b->rows, n = x.b->columns;
  const zmt_int kb = x.buf.kb, mb = x.buf.mb, nb = x.buf.nb;
  for (zmt_int d = 0; d < n; d += kb) {
    const zmt_int kbc = std::min(n - d, kb), ce = d + kbc;
    for (zmt_int i = 0; i < m; i += mb) {
      const zmt_int f = std::min(m - i, mb);
      const blas_matrix_desc ap = x.pack_columns(i, f, d, kbc);
      for (zmt_int c0 = 0; c0 < ce; c0 += nb) {
        const zmt_int w = std::min(nb, ce - c0);
        x.tri_panels(d, kbc, c0, w);
        const zmt_int before = std::min(std::max<zmt_int>(d - c0, 0), w);
        if (before > 0) x.gemm(ap, trx_panel(x.buf.b_panel, kbc, before, 0), i, c0, f, before);
        if (w > before)
          x.tri(ap, trx_panel(x.buf.b_panel, kbc, w - before, before), i, c0 + before, f,
                w - before, std::max<zmt_int>(c0 - d, 0));
      }
    }
  }
}

}  // namespace
}  // namespace level3
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::level3;

#define ZMT_TRMM_DRIVER(name, left, body)                                                        \
  extern "C" int ZMT_BLAS_KSET(name)(op_params * op, blas_matrix_desc * a, blas_matrix_desc * b, \
                                     blas_matrix_desc*, gemm_buffers * given,                    \
                                     kernel_info * kinfo) {                                      \
    return trmm_frame(op, a, b, given, kinfo, left, body);                                       \
  }
ZMT_TRMM_DRIVER(xdtrmm_left_upper_fullacopybcopy, true, left_upper)
ZMT_TRMM_DRIVER(xdtrmm_left_lower_fullacopybcopy, true, left_lower)
ZMT_TRMM_DRIVER(xdtrmm_right_upper_fullacopybcopy, false, right_upper)
ZMT_TRMM_DRIVER(xdtrmm_right_lower_fullacopybcopy, false, right_lower)
#undef ZMT_TRMM_DRIVER
