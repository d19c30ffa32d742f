// The recursive blocked triangular solve with many right-hand sides, one
// source for every set whose DTRSM entry scales B, builds a table of two
// levels of block sizes and hands the solve to a left and a right driver.
// A set instantiates it with a policy struct that names its level records
// and the routines the drivers call:
//   typedef ... level;                       // one record of the entry's table
//   static zmt_int row_block(const level* table, zmt_int l);  // rows of B (left:
//   static zmt_int col_block(const level* table, zmt_int l);  // the triangle's blocks)
//   static solve_fn<level> left, right;      // the set's two C drivers (the recursion)
//   static solve_fn<level> left_ker, right_ker;  // its panel solvers (the leaves)
//   static void xdgemm(ZMT_KSET_GEMM_PARAMS);     // update without a descriptor
//   static void xdgemm_par(ZMT_KSET_GEMM_PARAMS, int version, gemm_kernel_desc*);
//   static void set_blks_size(zmt_int mb, zmt_int nb, zmt_int kb, gemm_kernel_desc*);
// and defines its extern "C" drivers as trsm_recursive::left<Policy>(...) and
// trsm_recursive::right<Policy>(...) with the fifteen driver arguments. With a
// null descriptor every update is the set's DGEMM; with one, every update
// first clears the descriptor's block sizes (so the blocked driver chooses
// them for the update's own shape) and runs the blocked driver with the
// descriptor's kernel version. Each level solves a diagonal block (one level
// down, or by the panel solver at the last level or when the whole triangle
// fits one last-level block) and at once subtracts its contribution from all
// of B still to solve with one update (right-looking). B arrives scaled; the
// drivers pass alpha on unchanged and update with alpha -1 and beta 1.
#pragma once

#include <algorithm>
#include <cstdint>

#include "blas/kernel/common/desc/gemm_kernel_desc.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

namespace ZMT_KSET_NS {
namespace trsm_recursive {

// The fifteen arguments of a driver or panel solver: upper, not-transposed
// and transposed flags (one byte each, by address), diag letter, m, n, alpha,
// A, lda, B, ldb, level, last level, level table, descriptor (or null).
template <class Level>
using solve_fn = void(const unsigned char*, const unsigned char*, const unsigned char*,
                      const char*, const zmt_int*, const zmt_int*, const double*, const double*,
                      const zmt_int*, double*, const zmt_int*, zmt_int, const zmt_int*,
                      const Level*, gemm_kernel_desc*);

using idx = std::int64_t;

// Solve order of the blocks: forward from index 0, or backward from the end.
inline bool forward(bool left, bool upper, bool notrans) {
  return left ? upper != notrans : upper == notrans;
}

// Calls body(first, size) for the blocks of `total` in steps of `step`,
// forward or backward (the short block last in either order).
template <class Body>
void blocks(idx total, idx step, bool fwd, Body body) {
  if (fwd) {
    for (idx r = 0; r < total; r += step) body(r, std::min(step, total - r));
  } else {
    for (idx end = total; end > 0; end -= step) {
      const idx r = std::max<idx>(0, end - step);
      body(r, end - r);
    }
  }
}

// C := C - op(A) op(B) for one update.
template <class Set>
void update(const char* ta, const char* tb, idx m, idx n, idx k, const double* a, idx lda,
            const double* b, idx ldb, double* c, idx ldc, gemm_kernel_desc* desc) {
  static const double one = 1.0, minus_one = -1.0;
  const zmt_int M = m, N = n, K = k, LA = lda, LB = ldb, LC = ldc;
  if (desc) {
    Set::set_blks_size(0, 0, 0, desc);
    Set::xdgemm_par(ta, tb, &M, &N, &K, &minus_one, a, &LA, b, &LB, &one, c, &LC,
                    desc->kernel_version, desc);
  } else {
    Set::xdgemm(ta, tb, &M, &N, &K, &minus_one, a, &LA, b, &LB, &one, c, &LC);
  }
}

// The level the entry starts at: the first whose block test holds (left: its
// row block is at most m; right: its column block is less than n), else 0.
template <class Set>
zmt_int start_level(bool left, idx m, idx n, const typename Set::level* table, zmt_int last) {
  for (zmt_int l = 0; l <= last; ++l)
    if (left ? m >= Set::row_block(table, l) : n > Set::col_block(table, l)) return l;
  return 0;
}

// op(A) X = B, A of order m: the columns of B in blocks of the level's column
// block, the triangle in diagonal blocks of its row block.
template <class Set>
void left(const unsigned char* upper, const unsigned char* notrans, const unsigned char* trans,
          const char* diag, const zmt_int* m, const zmt_int* n, const double* alpha,
          const double* a, const zmt_int* lda, double* b, const zmt_int* ldb, zmt_int level,
          const zmt_int* last, const typename Set::level* table, gemm_kernel_desc* desc) {
  const idx M = *m, N = *n, LA = *lda, LB = *ldb;
  if (M < 1 || N < 1) return;
  const bool leaf = level == *last || M <= Set::row_block(table, *last);
  solve_fn<typename Set::level>* const solve = leaf ? Set::left_ker : Set::left;
  const zmt_int next = leaf ? *last : level + 1;
  const idx h = Set::row_block(table, level), w = Set::col_block(table, level);
  const bool up = *upper, nt = *notrans, fwd = forward(true, up, nt);
  const char* t = *trans ? "T" : "C";
  auto A = [&](idx i, idx j) { return a + i + j * LA; };
  for (idx j = 0; j < N; j += w) {
    const zmt_int nb = std::min(w, N - j);
    double* const bj = b + j * LB;
    blocks(M, h, fwd, [&](idx r, idx s) {
      const zmt_int sz = s;
      solve(upper, notrans, trans, diag, &sz, &nb, alpha, A(r, r), lda, bj + r, ldb, next, last,
            table, desc);
      if (fwd) {
        if (r + s < M) {
          if (nt)
            update<Set>("N", "N", M - r - s, nb, s, A(r + s, r), LA, bj + r, LB, bj + r + s, LB,
                        desc);
          else
            update<Set>(t, "N", M - r - s, nb, s, A(r, r + s), LA, bj + r, LB, bj + r + s, LB,
                        desc);
        }
      } else if (r > 0) {
        if (nt)
          update<Set>("N", "N", r, nb, s, A(0, r), LA, bj + r, LB, bj, LB, desc);
        else
          update<Set>(t, "N", r, nb, s, A(r, 0), LA, bj + r, LB, bj, LB, desc);
      }
    });
  }
}

// X op(A) = B, A of order n: the triangle in diagonal blocks of the level's
// column block; for each, the rows of B in blocks of its row block, each
// solved and its update made before the next.
template <class Set>
void right(const unsigned char* upper, const unsigned char* notrans, const unsigned char* trans,
           const char* diag, const zmt_int* m, const zmt_int* n, const double* alpha,
           const double* a, const zmt_int* lda, double* b, const zmt_int* ldb, zmt_int level,
           const zmt_int* last, const typename Set::level* table, gemm_kernel_desc* desc) {
  const idx M = *m, N = *n, LA = *lda, LB = *ldb;
  if (M < 1 || N < 1) return;
  const bool leaf = level == *last || N <= Set::col_block(table, *last);
  solve_fn<typename Set::level>* const solve = leaf ? Set::right_ker : Set::right;
  const zmt_int next = leaf ? *last : level + 1;
  const idx q = Set::row_block(table, level), w = Set::col_block(table, level);
  const bool up = *upper, nt = *notrans, fwd = forward(false, up, nt);
  const char* t = *trans ? "T" : "C";
  auto A = [&](idx i, idx j) { return a + i + j * LA; };
  blocks(N, w, fwd, [&](idx c, idx s) {
    const zmt_int ws = s;
    for (idx i = 0; i < M; i += q) {
      const zmt_int rows = std::min(q, M - i);
      double* const bi = b + i;
      solve(upper, notrans, trans, diag, &rows, &ws, alpha, A(c, c), lda, bi + c * LB, ldb, next,
            last, table, desc);
      if (fwd) {
        if (c + s < N) {
          if (nt)
            update<Set>("N", "N", rows, N - c - s, s, bi + c * LB, LB, A(c, c + s), LA,
                        bi + (c + s) * LB, LB, desc);
          else
            update<Set>("N", t, rows, N - c - s, s, bi + c * LB, LB, A(c + s, c), LA,
                        bi + (c + s) * LB, LB, desc);
        }
      } else if (c > 0) {
        if (nt)
          update<Set>("N", "N", rows, c, s, bi + c * LB, LB, A(c, 0), LA, bi, LB, desc);
        else
          update<Set>("N", t, rows, c, s, bi + c * LB, LB, A(0, c), LA, bi, LB, desc);
      }
    }
  });
}

}  // namespace trsm_recursive
}  // namespace ZMT_KSET_NS
