// The baseline set's triangular solve with one vector, op(A)·x = b.
//
// The triangle is cut into diagonal blocks of 32. The set's own kernels solve
// the diagonal blocks; everything off the diagonal goes through the generic
// matrix-vector entry, one call per block, so the bulk of the work runs in
// the set chosen for GEMV (threaded there for large sizes).
//
// The kernels divide by the diagonal and sum their dot products in index
// order, so their results do not depend on the sign or size of the stride:
// a vector walked backwards gives the values of its reverse walked forwards.
#include "blas/blas.h"
#include "blas/kernel/def/trsm_internal.h"
#include "blas/kernel/kset.h"

namespace ZMT_KSET_NS {
namespace trsv {
namespace {

using idx = zmt_int;

constexpr zmt_int kBlock = 32;
constexpr double kOne = 1.0;
constexpr double kMinusOne = -1.0;

// Element i of an n-element vector given by its array start and stride.
struct vec {
  double* p;
  idx inc;
  double& operator[](idx i) const { return p[i * inc]; }
};

vec block_vector(double* x, idx nb, idx incx) {
  return vec{x + (incx > 0 ? 0 : -(nb - 1) * incx), incx};
}

template <bool Unit>
void lower_plain(idx nb, const double* t, idx ld, vec x) {
  for (idx j = 0; j < nb; ++j) {
    if (!Unit) x[j] = x[j] / t[j + j * ld];
    const double xj = x[j];
    for (idx i = j + 1; i < nb; ++i) x[i] = x[i] - t[i + j * ld] * xj;
  }
}

template <bool Unit>
void upper_plain(idx nb, const double* t, idx ld, vec x) {
  for (idx j = nb - 1; j >= 0; --j) {
    if (!Unit) x[j] = x[j] / t[j + j * ld];
    const double xj = x[j];
    for (idx i = 0; i < j; ++i) x[i] = x[i] - t[i + j * ld] * xj;
  }
}

template <bool Unit>
void upper_transposed(idx nb, const double* t, idx ld, vec x) {
  for (idx j = 0; j < nb; ++j) {
    const double* tj = t + j * ld;
    double v = x[j];
    for (idx i = 0; i < j; ++i) v -= tj[i] * x[i];
    x[j] = Unit ? v : v / tj[j];
  }
}

template <bool Unit>
void lower_transposed(idx nb, const double* t, idx ld, vec x) {
  for (idx j = nb - 1; j >= 0; --j) {
    const double* tj = t + j * ld;
    double v = x[j];
    for (idx i = j + 1; i < nb; ++i) v -= tj[i] * x[i];
    x[j] = Unit ? v : v / tj[j];
  }
}

}  // namespace
}  // namespace trsv
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::trsv;

extern "C" {

#define ZMT_DEF_TRSV_KERNEL(name, body, unit)              \
  void ZMT_BLAS_KSET(name)(ZMT_DEF_TRSV_KERNEL_ARGS) {     \
    body<unit>(*nb, a, *lda, block_vector(x, *nb, *incx)); \
  }
ZMT_DEF_TRSV_KERNEL(dtrsv_lnn, lower_plain, false)
ZMT_DEF_TRSV_KERNEL(dtrsv_lnu, lower_plain, true)
ZMT_DEF_TRSV_KERNEL(dtrsv_unn, upper_plain, false)
ZMT_DEF_TRSV_KERNEL(dtrsv_unu, upper_plain, true)
ZMT_DEF_TRSV_KERNEL(dtrsv_utn, upper_transposed, false)
ZMT_DEF_TRSV_KERNEL(dtrsv_utu, upper_transposed, true)
ZMT_DEF_TRSV_KERNEL(dtrsv_ltn, lower_transposed, false)
ZMT_DEF_TRSV_KERNEL(dtrsv_ltu, lower_transposed, true)
#undef ZMT_DEF_TRSV_KERNEL

void ZMT_BLAS_KSET(xdtrsv)(const char* uplo, const char* trans, const char* diag, const zmt_int* n,
                           const double* a, const zmt_int* lda, double* x, const zmt_int* incx,
                           zmt_strlen, zmt_strlen, zmt_strlen) {
  const idx nn = *n;
  if (nn <= 0) return;
  const idx ld = *lda, inc = *incx;
  const bool upper = *uplo == 'U' || *uplo == 'u';
  const bool plain = *trans == 'N' || *trans == 'n';
  const bool unit = *diag == 'U' || *diag == 'u';
  const idx kx = inc >= 0 ? 0 : (1 - nn) * inc;
  // Array start (lowest address for a negative stride) of elements s..s+len-1.
  auto part = [&](idx s, idx len) { return x + kx + (inc >= 0 ? s : s + len - 1) * inc; };
  auto A = [&](idx i, idx j) { return a + i + j * ld; };
  auto gemv = [&](idx rows, idx cols, const double* ablk, const double* xin, double* yout) {
    const zmt_int mm = rows, nc = cols;
    zmt_blas_dgemv(trans, &mm, &nc, &kMinusOne, ablk, lda, xin, incx, &kOne, yout, incx);
  };
  using kernel_fn = void (*)(ZMT_DEF_TRSV_KERNEL_ARGS);
  auto solve = [&](kernel_fn k, idx s, idx len) {
    const zmt_int nb = len;
    k(&nb, A(s, s), lda, part(s, len), incx);
  };
  const idx blocks = nn / kBlock, rest = nn % kBlock;

  if (plain && !upper) {
    const kernel_fn k = unit ? ZMT_BLAS_KSET(dtrsv_lnu) : ZMT_BLAS_KSET(dtrsv_lnn);
    for (idx blk = 0; blk < blocks; ++blk) {
      const idx s = blk * kBlock;
      solve(k, s, kBlock);
      const idx below = nn - s - kBlock;
      gemv(below, kBlock, A(s + kBlock, s), part(s, kBlock), part(s + kBlock, below));
    }
    if (rest > 0) solve(k, blocks * kBlock, rest);
  } else if (plain) {
    const kernel_fn k = unit ? ZMT_BLAS_KSET(dtrsv_unu) : ZMT_BLAS_KSET(dtrsv_unn);
    for (idx blk = 0; blk < blocks; ++blk) {
      const idx s = nn - (blk + 1) * kBlock;
      solve(k, s, kBlock);
      gemv(s, kBlock, A(0, s), part(s, kBlock), part(0, s));
    }
    if (rest > 0) solve(k, 0, rest);
  } else if (upper) {
    const kernel_fn k = unit ? ZMT_BLAS_KSET(dtrsv_utu) : ZMT_BLAS_KSET(dtrsv_utn);
    for (idx s = 0; s < nn; s += kBlock) {
      const idx len = nn - s < kBlock ? nn - s : kBlock;
      if (s > 0) gemv(s, len, A(0, s), part(0, s), part(s, len));
      solve(k, s, len);
    }
  } else {
    const kernel_fn k = unit ? ZMT_BLAS_KSET(dtrsv_ltu) : ZMT_BLAS_KSET(dtrsv_ltn);
    for (idx e = nn; e > 0;) {
      const idx len = e < kBlock ? e : kBlock;
      const idx s = e - len;
      const idx after = nn - e;
      if (after > 0) gemv(after, len, A(e, s), part(e, after), part(s, len));
      solve(k, s, len);
      e = s;
    }
  }
}

}  // extern "C"
