// The blocked driver of the triangular solve with one vector, op(A)·x = b,
// shared by the kernel sets: the triangle is cut into diagonal blocks of 32,
// the set's eight small kernels solve the diagonal blocks, and everything off
// the diagonal goes to the generic matrix-vector entry with alpha -1 and
// beta 1, one call per block, so the bulk of the work runs in the set chosen
// for GEMV (threaded there for large sizes).
//
// Internal linkage in the including set's namespace: each set compiles its
// own copy with its own flags.
#pragma once

#include <cstddef>

#include "blas/kernel/common/gemm_gemv_entries.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace {

// A set's diagonal-block kernels: n, the block, its leading dimension, x and
// the stride. Where each kernel takes x differs by set: at the block's
// element 0, or at the lowest address of the block's elements (the same for
// a positive stride).
struct trsv_kernels {
  using fn = void (*)(const zmt_int*, const double*, const zmt_int*, double*, const zmt_int*);
  fn lnn, lnu, unn, unu, utn, utu, ltn, ltu;
  // By case: no transposition lower and upper, transposed upper and lower.
  bool at_element0_ln, at_element0_un, at_element0_ut, at_element0_lt;
};

inline void trsv_blocked(const trsv_kernels& ks, const char* uplo, const char* trans,
                         const char* diag, const zmt_int* n, const double* a,
                         const zmt_int* lda, double* x, const zmt_int* incx) {
  using idx = std::ptrdiff_t;
  constexpr idx kBlock = 32;
  static const double kOne = 1.0, kMinusOne = -1.0;
  const idx nn = *n;
  if (nn <= 0) return;
  const idx ld = *lda, inc = *incx;
  const bool upper = *uplo == 'U' || *uplo == 'u';
  const bool plain = *trans == 'N' || *trans == 'n';
  const bool unit = *diag == 'U' || *diag == 'u';
  double* const x0 = x + (inc >= 0 ? 0 : (1 - nn) * inc);  // element 0
  // Element s, and the lowest address of elements s .. s+len-1.
  auto elem = [&](idx s) { return x0 + s * inc; };
  auto low = [&](idx s, idx len) { return x0 + (inc >= 0 ? s : s + len - 1) * inc; };
  auto A = [&](idx i, idx j) { return a + i + j * ld; };
  auto gemv = [&](idx rows, idx cols, const double* blk, const double* xin, double* yout) {
    const zmt_int mm = static_cast<zmt_int>(rows), nc = static_cast<zmt_int>(cols);
    zmt_blas_dgemv(trans, &mm, &nc, &kMinusOne, blk, lda, xin, incx, &kOne, yout, incx);
  };
  auto solve = [&](trsv_kernels::fn k, bool at_element0, idx s, idx len) {
    const zmt_int nb = static_cast<zmt_int>(len);
    k(&nb, A(s, s), lda, at_element0 ? elem(s) : low(s, len), incx);
  };
  const idx blocks = nn / kBlock, rest = nn % kBlock;

  if (plain && !upper) {
    const trsv_kernels::fn k = unit ? ks.lnu : ks.lnn;
    for (idx b = 0; b < blocks; ++b) {
      const idx s = b * kBlock, below = nn - s - kBlock;
      solve(k, ks.at_element0_ln, s, kBlock);
      gemv(below, kBlock, A(s + kBlock, s), low(s, kBlock), low(s + kBlock, below));
    }
    if (rest > 0) solve(k, ks.at_element0_ln, blocks * kBlock, rest);
  } else if (plain) {
    const trsv_kernels::fn k = unit ? ks.unu : ks.unn;
    for (idx b = 0; b < blocks; ++b) {
      const idx s = nn - (b + 1) * kBlock;
      solve(k, ks.at_element0_un, s, kBlock);
      gemv(s, kBlock, A(0, s), low(s, kBlock), low(0, s));
    }
    if (rest > 0) solve(k, ks.at_element0_un, 0, rest);
  } else if (upper) {
    const trsv_kernels::fn k = unit ? ks.utu : ks.utn;
    for (idx s = 0; s < nn; s += kBlock) {
      const idx len = nn - s < kBlock ? nn - s : kBlock;
      if (s > 0) gemv(s, len, A(0, s), low(0, s), low(s, len));
      solve(k, ks.at_element0_ut, s, len);
    }
  } else {
    const trsv_kernels::fn k = unit ? ks.ltu : ks.ltn;
    for (idx e = nn; e > 0;) {
      const idx len = e < kBlock ? e : kBlock, s = e - len, after = nn - e;
      if (after > 0) gemv(after, len, A(e, s), low(e, after), low(s, len));
      solve(k, ks.at_element0_lt, s, len);
      e = s;
    }
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

// The set's xdtrsv entry on its eight kernels ZMT_BLAS_KSET(dtrsv_lnn) ...
// (declared before the use, inside an extern "C" block); the flags say which
// kernel groups take x at the block's element 0: no transposition lower and
// upper, transposed upper and lower.
#define ZMT_TRSV_BLOCKED_ENTRY(ln0, un0, ut0, lt0)                                              \
  void ZMT_BLAS_KSET(xdtrsv)(const char* uplo, const char* trans, const char* diag,             \
                             const zmt_int* n, const double* a, const zmt_int* lda, double* x,  \
                             const zmt_int* incx, zmt_strlen, zmt_strlen, zmt_strlen) {         \
    static const ZMT_KSET_NS::trsv_kernels kernels = {                                          \
        ZMT_BLAS_KSET(dtrsv_lnn), ZMT_BLAS_KSET(dtrsv_lnu), ZMT_BLAS_KSET(dtrsv_unn),           \
        ZMT_BLAS_KSET(dtrsv_unu), ZMT_BLAS_KSET(dtrsv_utn), ZMT_BLAS_KSET(dtrsv_utu),           \
        ZMT_BLAS_KSET(dtrsv_ltn), ZMT_BLAS_KSET(dtrsv_ltu), ln0, un0, ut0, lt0};                \
    ZMT_KSET_NS::trsv_blocked(kernels, uplo, trans, diag, n, a, lda, x, incx);                  \
  }
