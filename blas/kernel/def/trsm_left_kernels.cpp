// Left-side diagonal-block kernels of the baseline set's triangular solve.
//
// op(A)·X = alpha·B for one block, in dot-product form: rows of B are solved
// two at a time in the order of substitution, each new element at once from
// the rows already solved in its column, two columns at a time. Divisions by
// the diagonal are multiplications by reciprocals (the caller diverts
// subnormal diagonals elsewhere). Which summation order each part of the
// block uses, and where its start comes from, is fixed per kernel so results
// are reproducible bit for bit.
//
// The not-transposed kernels copy the two current rows of A into contiguous
// stack arrays of 256 entries. Blocks of more rows read A's rows in place with
// the same arithmetic instead of overrunning the arrays.
// Only the three-level solve calls them: the 32-bit programs solve with the
// four-row design instead (trsm_four_row.cpp).
#if ZMT_BITS == 64

#include "blas/kernel/def/trsm_internal.h"
#include "blas/kernel/def/trsm_sums.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace trsm {
namespace {

enum class lcase { lun, lln, lut, llt };

constexpr idx kRowCopy = 256;

constexpr bool is_forward(lcase c) { return c == lcase::lln || c == lcase::lut; }
constexpr bool is_transposed(lcase c) { return c == lcase::lut || c == lcase::llt; }

// The earlier release's baseline kernels: the backward cases (lun, llt) take
// their paired sums from the last solved row down, with no start term, except
// for the last row and column (single eight-term, as in the current release);
// lln starts the sums of its last row at the alignment of B's columns. The
// reproducible set keeps the current orders in both releases.
constexpr bool kEarlierOrders = ZMT_PREV_RELEASE && !kAddressFreeOrder;
constexpr bool sums_down(lcase c) {
  return kEarlierOrders && (c == lcase::lun || c == lcase::llt);
}

// Rows of op(A) for the transposed kernels: columns of A, read in place.
struct column_rows {
  const double* a;
  idx lda;
  const double* row(int /*slot*/, idx i, idx k0, idx /*len*/) const { return a + k0 + i * lda; }
};

// Rows of A copied into 16-byte aligned arrays, position k holding column k.
struct copied_rows {
  copied_rows(const double* a_, idx lda_) : a(a_), lda(lda_) {}
  const double* a;
  idx lda;
  alignas(16) double buf[2][kRowCopy];
  const double* row(int slot, idx i, idx k0, idx len) {
    double* d = buf[slot];
    for (idx k = k0; k < k0 + len; ++k) d[k] = a[i + k * lda];
    return d + k0;
  }
};

// Rows of A read in place with stride lda (blocks too tall for the arrays).
struct strided_rows {
  const double* a;
  idx lda;
  strided row(int /*slot*/, idx i, idx k0, idx /*len*/) const {
    return strided{a + i + k0 * lda, lda};
  }
};

template <lcase C>
struct block_solver {
  bool nonunit;
  idx m, n;
  const double* a;
  idx lda;
  double* b;
  idx ldb;

  double A(idx i, idx j) const { return a[i + j * lda]; }
  double& B(idx i, idx j) const { return b[i + j * ldb]; }
  const double* bcol(idx j, idx k0) const { return b + k0 + j * ldb; }

  // Start of the sums of a row pair starting at i0 (the parts of the block on the pair rows).
  int pair_rows_start(idx i0) const {
    switch (C) {
      case lcase::lut:
        return align_start(a + (i0 + 1) * lda);
      case lcase::llt:
        return align_start(a + (i0 + 2) + i0 * lda);
      case lcase::lun:
        return fixed_start(static_cast<int>(m % 2));
      case lcase::lln:
        return 0;
    }
    return 0;
  }

  void solve_pair(idx f, idx s, double c, double& vf, double& vs) const {
    if (nonunit) {
      const double rf = 1.0 / A(f, f);
      const double rs = 1.0 / A(s, s);
      vf = vf * rf;
      vs = vs - c * vf;
      vs = vs * rs;
    } else {
      vs = vs - c * vf;
    }
  }

  template <class Rows>
  void pair(Rows& rows, idx i0, idx k0, idx len) {
    const auto r0 = rows.row(0, i0, k0, len);
    const auto r1 = rows.row(1, i0 + 1, k0, len);
    const bool fwd = is_forward(C);
    const idx f = fwd ? i0 : i0 + 1;
    const idx s = fwd ? i0 + 1 : i0;
    const double c = (C == lcase::lun || C == lcase::lut) ? A(i0, i0 + 1) : A(i0 + 1, i0);
    const int e = pair_rows_start(i0);
    idx j = 0;
    for (; j + 1 < n; j += 2) {
      const double* b0 = bcol(j, k0);
      const double* b1 = bcol(j + 1, k0);
      double v00 = B(i0, j), v10 = B(i0 + 1, j), v01 = B(i0, j + 1), v11 = B(i0 + 1, j + 1);
      if constexpr (sums_down(C)) {
        pair_sum4_down(v00, v10, v01, v11, r0, r1, b0, b1, len);
      } else {
        pair_sum4(v00, v10, v01, v11, r0, r1, b0, b1, len, e);
      }
      if (fwd) {
        solve_pair(f, s, c, v00, v10);
        solve_pair(f, s, c, v01, v11);
      } else {
        solve_pair(f, s, c, v10, v00);
        solve_pair(f, s, c, v11, v01);
      }
      B(i0, j) = v00;
      B(i0 + 1, j) = v10;
      B(i0, j + 1) = v01;
      B(i0 + 1, j + 1) = v11;
    }
    if (j < n) {
      const double* bj = bcol(j, k0);
      double v0 = B(i0, j), v1 = B(i0 + 1, j);
      if (C == lcase::lut || C == lcase::lln) {
        shared_eight(v1, r1, bj, v0, r0, bj, len, e);
      } else if (sums_down(C)) {
        v0 = pair_sum_down(v0, r0, bj, len);
        v1 = pair_sum_down(v1, r1, bj, len);
      } else {
        v0 = pair_sum(v0, r0, bj, len, e);
        v1 = pair_sum(v1, r1, bj, len, e);
      }
      if (fwd) {
        solve_pair(f, s, c, v0, v1);
      } else {
        solve_pair(f, s, c, v1, v0);
      }
      B(i0, j) = v0;
      B(i0 + 1, j) = v1;
    }
  }

  template <class Rows>
  void single(Rows& rows, idx r, idx k0, idx len) {
    const auto rr = rows.row(0, r, k0, len);
    idx j = 0;
    for (; j + 1 < n; j += 2) {
      const double* b0 = bcol(j, k0);
      const double* b1 = bcol(j + 1, k0);
      double v0 = B(r, j), v1 = B(r, j + 1);
      if constexpr (sums_down(C)) {
        v0 = pair_sum_down(v0, rr, b0, len);
        v1 = pair_sum_down(v1, rr, b1, len);
      } else {
        switch (C) {
          case lcase::lut:
            shared_eight(v1, rr, b1, v0, rr, b0, len, align_start(b + (j + 1) * ldb));
            break;
          case lcase::lln:
            shared_eight(v1, rr, b1, v0, rr, b0, len,
                         kEarlierOrders ? align_start(b + (j + 1) * ldb) : 0);
            break;
          case lcase::llt:
            v0 = pair_sum(v0, rr, b0, len, align_start(a + 1));
            v1 = pair_sum(v1, rr, b1, len, align_start(a + 1));
            break;
          case lcase::lun:
            v0 = pair_sum(v0, rr, b0, len, fixed_start(1));
            v1 = pair_sum(v1, rr, b1, len, fixed_start(1));
            break;
        }
      }
      if (nonunit) {
        const double rd = 1.0 / A(r, r);
        v0 = v0 * rd;
        v1 = v1 * rd;
      }
      B(r, j) = v0;
      B(r, j + 1) = v1;
    }
    if (j < n) {
      int e = 0;
      if (C == lcase::lut || (kEarlierOrders && C == lcase::lln)) e = align_start(b + j * ldb);
      if (C == lcase::llt || C == lcase::lun) e = align_start(b + 1 + j * ldb);
      double v = single_eight(B(r, j), rr, bcol(j, k0), len, e);
      if (nonunit) v = v * (1.0 / A(r, r));
      B(r, j) = v;
    }
  }

  template <class Rows>
  void run(Rows& rows) {
    if (is_forward(C)) {
      idx i0 = 0;
      for (; i0 + 1 < m; i0 += 2) pair(rows, i0, 0, i0);
      if (m % 2) single(rows, m - 1, 0, m - 1);
    } else {
      const idx last = m % 2;  // the last pair starts at row 1 when m is odd
      for (idx i0 = m - 2; i0 >= last; i0 -= 2) pair(rows, i0, i0 + 2, m - i0 - 2);
      if (m % 2) single(rows, 0, 1, m - 1);
    }
  }
};

template <lcase C>
void left_kernel(const char* diag, const zmt_def_int* m, const zmt_def_int* n, const double* alpha,
                 const double* a, const zmt_def_int* lda, double* b, const zmt_def_int* ldb) {
  const idx nn = *n, mm = *m;
  if (nn == 0) return;
  const double al = *alpha;
  if (al == 0.0) {
    clear_block(mm, nn, b, *ldb);
    return;
  }
  if (al != 1.0) scale_block(mm, nn, al, b, *ldb);
  if (mm <= 0 || nn < 0) return;
  block_solver<C> s{*diag == 'N' || *diag == 'n', mm, nn, a, *lda, b, *ldb};
  if (is_transposed(C)) {
    column_rows rows{a, *lda};
    s.run(rows);
  } else if (mm <= kRowCopy) {
    copied_rows rows(a, *lda);
    s.run(rows);
  } else {
    strided_rows rows{a, *lda};
    s.run(rows);
  }
}

}  // namespace
}  // namespace trsm
}  // namespace ZMT_KSET_NS

using ZMT_KSET_NS::trsm::lcase;
using ZMT_KSET_NS::trsm::left_kernel;

extern "C" {

// The 2x2 forms are the general forms without the edges of an odd row or
// column: for the even blocks they are called with, the arithmetic is the
// same, so they share one body.
#define ZMT_DEF_LEFT_KERNEL(name, which)                          \
  void ZMT_BLAS_KSET(name)(ZMT_DEF_TRSML_ARGS) {                  \
    left_kernel<lcase::which>(diag, m, n, alpha, a, lda, b, ldb); \
  }
ZMT_DEF_LEFT_KERNEL(dtrsml_lun, lun)
ZMT_DEF_LEFT_KERNEL(dtrsml_lln, lln)
ZMT_DEF_LEFT_KERNEL(dtrsml_lut, lut)
ZMT_DEF_LEFT_KERNEL(dtrsml_llt, llt)
ZMT_DEF_LEFT_KERNEL(dtrsml2x2_lun, lun)
ZMT_DEF_LEFT_KERNEL(dtrsml2x2_lln, lln)
ZMT_DEF_LEFT_KERNEL(dtrsml2x2_lut, lut)
ZMT_DEF_LEFT_KERNEL(dtrsml2x2_llt, llt)
#undef ZMT_DEF_LEFT_KERNEL

}  // extern "C"

#endif  // ZMT_BITS == 64
