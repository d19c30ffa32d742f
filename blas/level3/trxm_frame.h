// What the blocked triangular drivers (TRSM and TRMM, both sides) share:
// the buffer record of one call, packed-panel views, and the calls through
// the kernel_info slots. Included by the framework sources only, inside the
// set's namespace.
#pragma once

#include <algorithm>
#include <cstdint>

#include "blas/level3/level3_set.h"
#include "service/messages/error_handler.h"

namespace ZMT_KSET_NS {
namespace level3 {
namespace {

const double kTrxOne = 1.0;
const double kTrxMinusOne = -1.0;

// The packed panel of a record as a descriptor of a kcur-deep block with
// the given extent, starting at extent index `first`.
inline blas_matrix_desc trx_panel(const blas_matrix_desc& panel, zmt_int kcur, zmt_int extent,
                                  zmt_int first) {
  blas_matrix_desc d = panel;
  d.rows = kcur;
  d.columns = extent;
  d.data = panel.address(0, first, &d);
  return d;
}

// One blocked triangular call: the records, its own copy of the buffer
// record, and the steps every driver takes through the slots.
struct trx_call {
  op_params* op;
  blas_matrix_desc* a;  // the triangle (op(A) addressed through a->address)
  blas_matrix_desc* b;  // the general matrix, overwritten
  kernel_info* kinfo;
  gemm_buffers buf;
  double tri_alpha;  // alpha of the triangle copy: -1 solve, +1 product

  blas_matrix_desc b_block(zmt_int i, zmt_int j, zmt_int r, zmt_int c) const {
    return zmt_sub_desc(*b, i, j, r, c);
  }

  // Gets the buffers into the own record; false (after running the whole
  // operation unbuffered) when there are none.
  bool get_buffers(const char* name) {
    buf.get(&buf);
    if (zmt_serv_check_ptr_and_warn(buf.allocation, name)) {
      kinfo->fallback(op, a, b, nullptr);
      return false;
    }
    return true;
  }

  // Alpha applied to B once. False when alpha is zero (B is then zero).
  bool apply_alpha() {
    if (op->alpha != 1.0) {
      kinfo->scale(b, &op->alpha);
      if (op->alpha == 0.0) return false;
      op->alpha = 1.0;
    }
    return true;
  }

  // Left side: packs the triangle's strip op(A)(i:i+s, kk:kk+kbc) at strip
  // position p of the packed-A buffer and prepares its diagonal.
  blas_matrix_desc strip(zmt_int i, zmt_int s, zmt_int kk, zmt_int kbc, zmt_int p) const {
    blas_matrix_desc dst = trx_panel(buf.a_panel, kbc, s, p);
    const blas_matrix_desc src = zmt_sub_desc(*a, i, kk, s, kbc);
    const std::int64_t offset = i - kk;
    kinfo->copy_a(&src, &dst, &tri_alpha, &offset);
    if (kinfo->diag_scale) kinfo->diag_scale(&dst, offset);
    return dst;
  }

  // Right side: packs op(A)(kk:kk+kbc, j:j+w) into the packed-B buffer and
  // prepares its diagonal.
  blas_matrix_desc tri_panels(zmt_int kk, zmt_int kbc, zmt_int j, zmt_int w) const {
    blas_matrix_desc dst = trx_panel(buf.b_panel, kbc, w, 0);
    const blas_matrix_desc src = zmt_sub_desc(*a, kk, j, kbc, w);
    const std::int64_t offset = j - kk;
    kinfo->copy_b(&src, &dst, &tri_alpha, &offset);
    if (kinfo->diag_scale) kinfo->diag_scale(&dst, offset);
    return dst;
  }

  // Left side: B(kk:kk+kbc, j:j+w) into the packed-B buffer.
  blas_matrix_desc pack_rows(zmt_int kk, zmt_int kbc, zmt_int j, zmt_int w) const {
    blas_matrix_desc dst = trx_panel(buf.b_panel, kbc, w, 0);
    const blas_matrix_desc src = b_block(kk, j, kbc, w);
    kinfo->copy_b(&src, &dst, &kTrxOne, nullptr);
    return dst;
  }

  // Right side: B(i:i+r, kk:kk+kbc) into the packed-A buffer.
  blas_matrix_desc pack_columns(zmt_int i, zmt_int r, zmt_int kk, zmt_int kbc) const {
    blas_matrix_desc dst = trx_panel(buf.a_panel, kbc, r, 0);
    const blas_matrix_desc src = b_block(i, kk, r, kbc);
    kinfo->copy_a(&src, &dst, &kTrxOne, nullptr);
    return dst;
  }

  // C := C + packed A * packed B on B(i:i+r, j:j+c).
  void gemm(const blas_matrix_desc& ap, const blas_matrix_desc& bp, zmt_int i, zmt_int j, zmt_int r,
            zmt_int c) const {
    const blas_matrix_desc cb = b_block(i, j, r, c);
    kinfo->ker0(&kTrxOne, &ap, &bp, &kTrxOne, &cb, nullptr);
  }

  // The triangular micro-kernel on B(i:i+r, j:j+c).
  void tri(const blas_matrix_desc& ap, const blas_matrix_desc& bp, zmt_int i, zmt_int j, zmt_int r,
           zmt_int c, std::int64_t offset) const {
    const blas_matrix_desc cb = b_block(i, j, r, c);
    kinfo->tri_kernel(&kTrxOne, &ap, &bp, &kTrxOne, &cb, &offset);
  }
};

// The part of a rest that is not a whole number of units (a whole unit
// when there is none).
inline zmt_int first_piece(zmt_int total, zmt_int unit) {
  const zmt_int r = total % unit;
  return r ? r : unit;
}

}  // namespace
}  // namespace level3
}  // namespace ZMT_KSET_NS
