// The reproducible set's triangular solve with one vector, op(A)·x = b.
//
// The shared blocked driver (blas/kernel/common/level12/trsv_blocked.h) cuts the triangle
// into diagonal blocks of 32 and couples them through the generic
// matrix-vector entry; the kernels here solve the diagonal blocks.
//
// Column-form kernels (no transposition) subtract column after column, so
// every element's order is fixed by the indices. The transposed kernels form
// dot products by the fixed schemes of sum_schemes.h: with a unit stride the
// rows are solved in pairs sharing one pass (the first row by two
// accumulators, the second by one), an odd row left over by four; with any
// other stride every row by four accumulators, the terms in the direction of
// the solve. Diagonal elements divide; no reciprocal is formed.
//
// x is handed over at the block's element 0 (first-element form), except to
// the transposed upper kernels, which get the lowest address of the block.
#include "blas/kernel/cnr_def/sum_schemes.h"
#include "blas/kernel/common/kset_interface.h"
#include "blas/kernel/def/trsm_internal.h"
#include "blas/kernel/def/trsv_columns.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/level12/trsv_blocked.h"

namespace ZMT_KSET_NS {
namespace trsv {
namespace {

using sums::idx;

using trsv_columns::vec;
using trsv_columns::lower_plain;
using trsv_columns::upper_plain;

template <bool Unit>
double finish(double s, const double* t, idx ld, idx i) {
  return Unit ? s : s / t[i + i * ld];
}

// Row pair (f, g) of a unit-stride transposed block, f solved first; both
// rows lose the terms T(k, row)·x_k for k in [k0, k1).
template <bool Unit>
void solve_pair(const double* t, idx ld, double* x, idx f, idx g, idx k0, idx k1) {
  const double* tf = t + f * ld + k0;
  const double* tg = t + g * ld + k0;
  const double* xs = x + k0;
  const idx len = k1 - k0;
  double sf = sums::two_accumulators<true>(x[f], [=](idx k) { return tf[k] * xs[k]; }, len);
  double sg = sums::one_accumulator<true>(x[g], [=](idx k) { return tg[k] * xs[k]; }, len);
  const double xf = finish<Unit>(sf, t, ld, f);
  x[f] = xf;
  sg = sg - t[f + g * ld] * xf;
  x[g] = finish<Unit>(sg, t, ld, g);
}

template <bool Unit>
void upper_transposed(idx nb, const double* t, idx ld, vec x) {
  if (x.inc == 1) {
    idx i = 0;
    for (; i + 2 <= nb; i += 2) solve_pair<Unit>(t, ld, x.p, i, i + 1, 0, i);
    if (i < nb) {
      const double* ti = t + i * ld;
      const double* xs = x.p;
      x[i] = finish<Unit>(
          sums::four_accumulators<true>(x[i], [=](idx k) { return ti[k] * xs[k]; }, i), t, ld, i);
    }
    return;
  }
  for (idx i = 0; i < nb; ++i) {
    const double* ti = t + i * ld;
    const double s = sums::four_accumulators<true>(x[i], [=](idx k) { return ti[k] * x[k]; }, i);
    x[i] = finish<Unit>(s, t, ld, i);
  }
}

template <bool Unit>
void lower_transposed(idx nb, const double* t, idx ld, vec x) {
  if (x.inc == 1) {
    idx i = nb - 1;
    for (; i >= 1; i -= 2) solve_pair<Unit>(t, ld, x.p, i, i - 1, i + 1, nb);
    if (i == 0) {
      const double* ti = t + 1;
      const double* xs = x.p + 1;
      x[0] = finish<Unit>(
          sums::four_accumulators<true>(x[0], [=](idx k) { return ti[k] * xs[k]; }, nb - 1), t,
          ld, 0);
    }
    return;
  }
  // Terms from the bottom row up: k = nb-1, nb-2, ..., i+1.
  for (idx i = nb - 1; i >= 0; --i) {
    const double* ti = t + i * ld;
    auto term = [=](idx q) { return ti[nb - 1 - q] * x[nb - 1 - q]; };
    x[i] = finish<Unit>(sums::four_accumulators<true>(x[i], term, nb - 1 - i), t, ld, i);
  }
}

}  // namespace
}  // namespace trsv
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::trsv;

extern "C" {

// Transposed upper kernels take x at the lowest address of the block, the
// others at its element 0.
#define ZMT_CNR_TRSV_KERNEL(name, body, unit, lowest)                                        \
  void ZMT_BLAS_KSET(name)(ZMT_DEF_TRSV_KERNEL_ARGS) {                                       \
    const idx nn = *nb, inc = *incx;                                                         \
    double* x0 = (lowest && inc < 0) ? x - (nn - 1) * inc : x;                               \
    body<unit>(nn, a, *lda, vec{x0, inc});                                                   \
  }
ZMT_CNR_TRSV_KERNEL(dtrsv_lnn, lower_plain, false, false)
ZMT_CNR_TRSV_KERNEL(dtrsv_lnu, lower_plain, true, false)
ZMT_CNR_TRSV_KERNEL(dtrsv_unn, upper_plain, false, false)
ZMT_CNR_TRSV_KERNEL(dtrsv_unu, upper_plain, true, false)
ZMT_CNR_TRSV_KERNEL(dtrsv_utn, upper_transposed, false, true)
ZMT_CNR_TRSV_KERNEL(dtrsv_utu, upper_transposed, true, true)
ZMT_CNR_TRSV_KERNEL(dtrsv_ltn, lower_transposed, false, false)
ZMT_CNR_TRSV_KERNEL(dtrsv_ltu, lower_transposed, true, false)
#undef ZMT_CNR_TRSV_KERNEL

ZMT_TRSV_BLOCKED_ENTRY(true, true, false, true)

}  // extern "C"
