// The baseline set's triangular solve with many right-hand sides.
//
// Three nested blocking levels cut the triangle into diagonal blocks; each
// level solves a block against one panel of B with the next level and brings
// the unsolved rest of that panel up to date with one call of the set's GEMM.
// Only the diagonal blocks of the third level (64 or 128) reach the
// triangular kernels; all other work is GEMM.
#include <algorithm>

#include "blas/kernel/def/trsm_internal.h"
#include "blas/kernel/def/trsm_sums.h"
#include "blas/kernel/common/kset.h"
#include "service/base/numeric.h"

namespace ZMT_KSET_NS {
namespace trsm {
namespace {

constexpr double kOne = 1.0;
constexpr double kMinusOne = -1.0;

struct trsm_case {
  bool left, upper, notrans;
  // Sweep direction of the case (the same at every level).
  bool forward() const { return left ? upper != notrans : upper == notrans; }
};

struct block_sizes {
  idx t, w;  // triangle block, panel width
};

block_sizes sizes_for(int level, const trsm_case& c) {
  if (!c.left) {
    static constexpr block_sizes right[3] = {{256, 1024}, {128, 1024}, {64, 256}};
    return right[level];
  }
  static constexpr block_sizes lun[3] = {{1024, 512}, {256, 128}, {64, 64}};
  static constexpr block_sizes lln[3] = {{1024, 512}, {256, 128}, {128, 128}};
  static constexpr block_sizes lut[3] = {{256, 1024}, {128, 512}, {64, 128}};
  static constexpr block_sizes llt[3] = {{512, 1024}, {256, 512}, {64, 64}};
  if (c.notrans) return c.upper ? lun[level] : lln[level];
  return c.upper ? lut[level] : llt[level];
}

// The operands of one call: letters as received, sizes and matrices.
struct trsm_call {
  const char *side, *uplo, *transa, *diag;
  trsm_case c;
  idx m, n;
  const double* a;
  idx lda;
  double* b;
  idx ldb;

  const double* A(idx i, idx j) const { return a + i + j * lda; }
  double* B(idx i, idx j) const { return b + i + j * ldb; }
};

// Solves the block (s, tb) against the panel (p, pw) with the next level.
using block_solver = void (*)(const trsm_call& call, idx s, idx tb, idx p, idx pw);

// B(rest of panel) -= op(A)(rest, block) · X(block, panel) for side L, or
// B(panel, rest) -= X(panel, block) · op(A)(block, rest) for side R.
void update(const trsm_call& call, idx s, idx tb, idx p, idx pw, idx r) {
  const trsm_case& c = call.c;
  const bool fwd = c.forward();
  const zmt_int tk = tb;
  const zmt_int lda = call.lda, ldb = call.ldb;
  if (c.left) {
    const double* ap;
    if (c.notrans) {
      ap = c.upper ? call.A(0, s) : call.A(s + tb, s);
    } else {
      ap = c.upper ? call.A(s, s + tb) : call.A(s, 0);
    }
    const zmt_int mr = r, nc = pw;
    double* cp = call.B(fwd ? s + tb : 0, p);
    ZMT_BLAS_KSET(xdgemm)
    (c.notrans ? "N" : "T", "N", &mr, &nc, &tk, &kMinusOne, ap, &lda, call.B(s, p), &ldb, &kOne, cp,
     &ldb, 1, 1);
  } else {
    const double* ap;
    if (c.notrans) {
      ap = c.upper ? call.A(s, s + tb) : call.A(s, 0);
    } else {
      ap = c.upper ? call.A(0, s) : call.A(s + tb, s);
    }
    const zmt_int mr = pw, nc = r;
    double* cp = call.B(p, fwd ? s + tb : 0);
    ZMT_BLAS_KSET(xdgemm)
    ("N", c.notrans ? "N" : "T", &mr, &nc, &tk, &kMinusOne, call.B(p, s), &ldb, ap, &lda, &kOne, cp,
     &ldb, 1, 1);
  }
}

// The blocking step shared by the three levels.
void blocking_step(const trsm_call& call, int level, block_solver solve) {
  const trsm_case& c = call.c;
  const block_sizes bs = sizes_for(level, c);
  const idx k = c.left ? call.m : call.n;
  const idx other = c.left ? call.n : call.m;
  const bool fwd = c.forward();
  auto do_block = [&](idx s, idx tb) {
    const idx r = fwd ? k - s - tb : s;
    for (idx p = 0; p < other; p += bs.w) {
      const idx pw = std::min(bs.w, other - p);
      solve(call, s, tb, p, pw);
      update(call, s, tb, p, pw, r);
    }
  };
  if (fwd) {
    for (idx s = 0; s < k; s += bs.t) do_block(s, std::min(bs.t, k - s));
  } else {
    for (idx r = k; r > 0;) {
      const idx tb = std::min(bs.t, r);
      do_block(r - tb, tb);
      r -= tb;
    }
  }
}

// Sizes (m, n) of a block solve: rows x columns of the B block.
void block_dims(const trsm_call& call, idx tb, idx pw, zmt_int& mm, zmt_int& nn) {
  mm = call.c.left ? tb : pw;
  nn = call.c.left ? pw : tb;
}

double* block_of_b(const trsm_call& call, idx s, idx p) {
  return call.c.left ? call.B(s, p) : call.B(p, s);
}

void solve_with_l1(const trsm_call& call, idx s, idx tb, idx p, idx pw) {
  zmt_int mm, nn;
  block_dims(call, tb, pw, mm, nn);
  const zmt_int lda = call.lda, ldb = call.ldb;
  ZMT_BLAS_KSET(dtrsm_l1)
  (call.side, call.uplo, call.transa, call.diag, &mm, &nn, &kOne, call.A(s, s), &lda,
   block_of_b(call, s, p), &ldb, 1, 1, 1, 1);
}

void solve_with_l2(const trsm_call& call, idx s, idx tb, idx p, idx pw) {
  zmt_int mm, nn;
  block_dims(call, tb, pw, mm, nn);
  const zmt_int lda = call.lda, ldb = call.ldb;
  ZMT_BLAS_KSET(dtrsm_l2)
  (call.side, call.uplo, call.transa, call.diag, &mm, &nn, &kOne, call.A(s, s), &lda,
   block_of_b(call, s, p), &ldb, 1, 1, 1, 1);
}

void solve_with_kernel(const trsm_call& call, idx s, idx tb, idx p, idx pw) {
  const zmt_int lda = call.lda, ldb = call.ldb;
  const trsm_case& c = call.c;
  if (!c.left) {
    const zmt_int mm = pw, nn = tb;
    ZMT_BLAS_KSET(dtrsm_i)
    (call.side, call.uplo, call.transa, call.diag, &mm, &nn, &kOne, call.A(s, s), &lda,
     call.B(p, s), &ldb, 1, 1, 1, 1);
    return;
  }
  const zmt_int mm = tb, nn = pw;
  const bool even = tb % 2 == 0 && pw % 2 == 0;
  decltype(&ZMT_BLAS_KSET(dtrsml_lun)) kernel;
  if (c.notrans) {
    if (c.upper) {
      kernel = even ? &ZMT_BLAS_KSET(dtrsml2x2_lun) : &ZMT_BLAS_KSET(dtrsml_lun);
    } else {
      kernel = even ? &ZMT_BLAS_KSET(dtrsml2x2_lln) : &ZMT_BLAS_KSET(dtrsml_lln);
    }
  } else if (c.upper) {
    kernel = even ? &ZMT_BLAS_KSET(dtrsml2x2_lut) : &ZMT_BLAS_KSET(dtrsml_lut);
  } else {
    kernel = even ? &ZMT_BLAS_KSET(dtrsml2x2_llt) : &ZMT_BLAS_KSET(dtrsml_llt);
  }
  kernel(call.diag, &mm, &nn, &kOne, call.A(s, s), &lda, call.B(s, p), &ldb, 1);
}

trsm_call make_call(const char* side, const char* uplo, const char* transa, const char* diag,
                    const zmt_int* m, const zmt_int* n, const double* a, const zmt_int* lda,
                    double* b, const zmt_int* ldb) {
  const trsm_case c{zmt_serv_lsame(side, "L") != 0, zmt_serv_lsame(uplo, "U") != 0,
                    zmt_serv_lsame(transa, "N") != 0};
  return trsm_call{side, uplo, transa, diag, c, *m, *n, a, *lda, b, *ldb};
}

}  // namespace
}  // namespace trsm
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::trsm;

extern "C" {

void ZMT_BLAS_KSET(xdtrsm)(const char* side, const char* uplo, const char* transa, const char* diag,
                           const zmt_int* m, const zmt_int* n, const double* alpha, const double* a,
                           const zmt_int* lda, double* b, const zmt_int* ldb, zmt_strlen,
                           zmt_strlen, zmt_strlen, zmt_strlen) {
  const bool left = zmt_serv_lsame(side, "L") != 0;
  const bool nonunit = zmt_serv_lsame(diag, "N") != 0;
  if (*n == 0) return;
  if (nonunit) {
    // A reciprocal of a subnormal diagonal element overflows: such
    // triangles are solved by the dividing path, alpha included.
    const zmt_int k = left ? *m : *n;
    const zmt_int stride = *lda + 1;
    if (ZMT_BLAS_KSET(dtrsm_has_denormal)(&k, a, &stride) == 1) {
      ZMT_BLAS_KSET(dtrsm_pst)(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb, 1, 1, 1, 1);
      return;
    }
  }
  if (*alpha == 0.0) {
    clear_block(*m, *n, b, *ldb);
    return;
  }
  const trsm_call call = make_call(side, uplo, transa, diag, m, n, a, lda, b, ldb);
  if (*alpha != 1.0) scale_block(call.m, call.n, *alpha, b, call.ldb);
  blocking_step(call, 0, solve_with_l1);
}

void ZMT_BLAS_KSET(dtrsm_l1)(ZMT_DEF_TRSM_ARGS) {
  if (*n == 0) return;
  const trsm_call call = make_call(side, uplo, transa, diag, m, n, a, lda, b, ldb);
  blocking_step(call, 1, solve_with_l2);
}

void ZMT_BLAS_KSET(dtrsm_l2)(ZMT_DEF_TRSM_ARGS) {
  if (*n == 0) return;
  const trsm_call call = make_call(side, uplo, transa, diag, m, n, a, lda, b, ldb);
  blocking_step(call, 2, solve_with_kernel);
}

}  // extern "C"
