// The entry steps and the blocking step of the triangular solves with many
// right-hand sides that cut the triangle into diagonal blocks and bring the
// rest of B up to date with the set's GEMM (the baseline set's three-level
// solve, and the right side of the four-row design, trsm_four_row.h).
//
// One blocking step: the triangle is cut into diagonal blocks of t rows and
// columns, walked in the solve's direction; B is cut into panels of w
// right-hand sides (columns for side L, rows for side R). Each block is
// solved against each panel by the next level and the unsolved rest of that
// panel is updated at once with one GEMM call (alpha -1, beta 1), also for
// the last block, where the rest is empty.
//
// The entry steps: n = 0 returns; a non-unit triangle with a subnormal
// diagonal element (its reciprocal would overflow) goes whole to the set's
// unpacked solve, alpha included, before alpha is looked at; alpha = 0 sets B
// to +0.0 without reading it or A; any other alpha but 1 scales B once; then
// the road solves with alpha 1.
//
// Integer arguments go out at the width the set's routines take (the
// template's I); the arithmetic on sizes is done in idx.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "blas/kernel/common/kset.h"
#include "service/base/numeric.h"

namespace ZMT_KSET_NS {
namespace trsm_road {

using idx = std::ptrdiff_t;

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
  // Sizes (rows, columns) of the B block of a diagonal block tb against a
  // panel pw, and its first element.
  idx block_rows(idx tb, idx pw) const { return c.left ? tb : pw; }
  idx block_cols(idx tb, idx pw) const { return c.left ? pw : tb; }
  double* block_of_b(idx s, idx p) const { return c.left ? B(s, p) : B(p, s); }
};

template <class I>
trsm_call make_call(const char* side, const char* uplo, const char* transa, const char* diag,
                    const I* m, const I* n, const double* a, const I* lda, double* b,
                    const I* ldb) {
  const trsm_case c{zmt_serv_lsame(side, "L") != 0, zmt_serv_lsame(uplo, "U") != 0,
                    zmt_serv_lsame(transa, "N") != 0};
  return trsm_call{side, uplo, transa, diag, c, *m, *n, a, *lda, b, *ldb};
}

// B(rest of panel) -= op(A)(rest, block) · X(block, panel) for side L, or
// B(panel, rest) -= X(panel, block) · op(A)(block, rest) for side R, with the
// set's GEMM gemm(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc)
// taking I by address.
template <class I, class Gemm>
void update(Gemm gemm, const trsm_call& call, idx s, idx tb, idx p, idx pw, idx r) {
  const trsm_case& c = call.c;
  const bool fwd = c.forward();
  const I tk = static_cast<I>(tb);
  const I lda = static_cast<I>(call.lda), ldb = static_cast<I>(call.ldb);
  if (c.left) {
    const double* ap;
    if (c.notrans) {
      ap = c.upper ? call.A(0, s) : call.A(s + tb, s);
    } else {
      ap = c.upper ? call.A(s, s + tb) : call.A(s, 0);
    }
    const I mr = static_cast<I>(r), nc = static_cast<I>(pw);
    double* cp = call.B(fwd ? s + tb : 0, p);
    gemm(c.notrans ? "N" : "T", "N", &mr, &nc, &tk, &kMinusOne, ap, &lda, call.B(s, p), &ldb,
         &kOne, cp, &ldb);
  } else {
    const double* ap;
    if (c.notrans) {
      ap = c.upper ? call.A(s, s + tb) : call.A(s, 0);
    } else {
      ap = c.upper ? call.A(0, s) : call.A(s + tb, s);
    }
    const I mr = static_cast<I>(pw), nc = static_cast<I>(r);
    double* cp = call.B(p, fwd ? s + tb : 0);
    gemm("N", c.notrans ? "N" : "T", &mr, &nc, &tk, &kMinusOne, call.B(p, s), &ldb, ap, &lda,
         &kOne, cp, &ldb);
  }
}

// The blocking step: solve(call, s, tb, p, pw) solves the diagonal block
// (s, tb) against the panel (p, pw) with the next level;
// update(call, s, tb, p, pw, r) removes it from the r unsolved rows (side L)
// or columns (side R) of that panel.
template <class Solve, class Update>
void blocking_step(const trsm_call& call, block_sizes bs, Solve solve, Update upd) {
  const trsm_case& c = call.c;
  const idx k = c.left ? call.m : call.n;
  const idx other = c.left ? call.n : call.m;
  const bool fwd = c.forward();
  auto do_block = [&](idx s, idx tb) {
    const idx r = fwd ? k - s - tb : s;
    for (idx p = 0; p < other; p += bs.w) {
      const idx pw = std::min(bs.w, other - p);
      solve(call, s, tb, p, pw);
      upd(call, s, tb, p, pw, r);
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

// Subnormal: exponent field zero and a nonzero fraction; the sign is ignored.
inline bool is_subnormal(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const auto hi = static_cast<std::uint32_t>(bits >> 32);
  const auto lo = static_cast<std::uint32_t>(bits);
  return (hi & 0x7FF00000u) == 0 && (lo != 0 || (hi & 0x000FFFFFu) != 0);
}

// 1 when any of x[0], x[stride], ... (count values) is subnormal, else 0;
// every value is read.
inline int has_denormal(idx count, const double* x, idx stride) {
  int found = 0;
  if (count <= 0) return 0;
  for (idx i = 0; i < count; ++i) found |= is_subnormal(x[i * stride]) ? 1 : 0;
  return found;
}

// B := +0.0 over the m x n block (NaNs and infinities disappear).
inline void clear_b(idx m, idx n, double* b, idx ldb) {
  for (idx j = 0; j < n; ++j) {
    double* c = b + j * ldb;
    for (idx i = 0; i < m; ++i) c[i] = 0.0;
  }
}

// B := B·alpha over the m x n block, every element multiplied once; the
// first m - m % (4·vec) elements of a column four vectors of vec doubles a
// step, the rest one by one.
template <int Vec = 2>
inline void scale_b(idx m, idx n, double alpha, double* b, idx ldb) {
  constexpr idx step = 4 * Vec;
  for (idx j = 0; j < n; ++j) {
    double* c = b + j * ldb;
    idx i = 0;
    for (; i + step <= m; i += step)
      for (idx e = 0; e < step; ++e) c[i + e] = c[i + e] * alpha;
    for (; i < m; ++i) c[i] = c[i] * alpha;
  }
}

// The entry steps. denormal(k, a, stride) is the set's subnormal test,
// unpacked() the set's unpacked solve of the whole call, road(call) the
// solve with alpha 1; Vec the width of the alpha scaling's multiplies.
template <class I, int Vec = 2, class Denormal, class Unpacked, class Road>
void entry_steps(const char* side, const char* uplo, const char* transa, const char* diag,
                 const I* m, const I* n, const double* alpha, const double* a, const I* lda,
                 double* b, const I* ldb, Denormal denormal, Unpacked unpacked, Road road) {
  const bool left = zmt_serv_lsame(side, "L") != 0;
  const bool nonunit = zmt_serv_lsame(diag, "N") != 0;
  if (*n == 0) return;
  if (nonunit) {
    const I k = left ? *m : *n;
    const I stride = static_cast<I>(*lda + 1);
    if (denormal(&k, a, &stride) == 1) {
      unpacked();
      return;
    }
  }
  if (*alpha == 0.0) {
    clear_b(*m, *n, b, *ldb);
    return;
  }
  const trsm_call call = make_call(side, uplo, transa, diag, m, n, a, lda, b, ldb);
  if (*alpha != 1.0) scale_b<Vec>(call.m, call.n, *alpha, b, call.ldb);
  road(call);
}

}  // namespace trsm_road
}  // namespace ZMT_KSET_NS
