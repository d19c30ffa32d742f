// The earlier many-core set's unpacked triangular solve: op(A) X = B or
// X op(A) = B on the caller's arrays, alpha not read (callers scale B).
// Every b - a*c is one fused multiply-add; the left side divides by a
// non-unit diagonal, the right side multiplies by its stored reciprocal.
// The left transposed cases sum their products in two 8-lane partial sums
// (P, Q): an alignment prologue into P from 561 terms when the first B
// element is 8- but not 64-byte aligned (an address off the 8-byte grid
// takes every term in the tail), blocks of 32 terms (16..23 to P, 24..31 to
// Q, then 0..7 to P, 8..15 to Q), a tail in groups of 8 into P, then
// U = P + Q, V_l = U_l + U_l+4, (V0 + V2) + (V1 + V3). The other cases
// update each element once per step in a fixed order, so their results do
// not depend on vectorisation.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "blas/kernel/avx512_hc/prev/desc_hc.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace {

using idx = std::int64_t;

inline bool first_is(const char* c, char upper) { return (*c & ~0x20) == upper; }

// The sum of a[t*as] * b[t] over t < L in the set's grouping.
double grouped_dot(idx L, const double* a, idx as, const double* b) {
  double P[8] = {}, Q[8] = {};
  const std::uintptr_t addr = reinterpret_cast<std::uintptr_t>(b);
  idx t = 0;
  const auto add = [&](double* acc, idx from, idx count) {
    for (idx l = 0; l < count; ++l) acc[l] = std::fma(a[(from + l) * as], b[from + l], acc[l]);
  };
  bool blocks = true;
  if (L >= 561 && addr % 64 != 0) {
    if (addr % 8 == 0) {
      const idx p = std::min<idx>(L, static_cast<idx>((64 - addr % 64) / 8));
      add(P, 0, p);
      t = p;
    } else {
      blocks = false;
    }
  }
  if (blocks)
    for (; t + 32 <= L; t += 32) {
      add(P, t + 16, 8);
      add(Q, t + 24, 8);
      add(P, t, 8);
      add(Q, t + 8, 8);
    }
  for (; t < L; t += 8) add(P, t, std::min<idx>(8, L - t));
  double U[8], V[4];
  for (int l = 0; l < 8; ++l) U[l] = P[l] + Q[l];
  for (int l = 0; l < 4; ++l) V[l] = U[l] + U[l + 4];
  return (V[0] + V[2]) + (V[1] + V[3]);
}

void solve(bool left, bool upper, bool notrans, bool nonunit, idx m, idx n, const double* a,
           idx lda, double* b, idx ldb) {
  const auto A = [&](idx i, idx j) { return a[i + j * lda]; };
  const auto B = [&](idx i, idx j) -> double& { return b[i + j * ldb]; };
  if (left) {
    for (idx j = 0; j < n; ++j) {
      if (notrans && upper) {
        for (idx k = m - 1; k >= 0; --k) {
          if (nonunit) B(k, j) = B(k, j) / A(k, k);
          for (idx i = 0; i < k; ++i) B(i, j) = std::fma(-B(k, j), A(i, k), B(i, j));
        }
      } else if (notrans) {
        for (idx k = 0; k < m; ++k) {
          if (nonunit) B(k, j) = B(k, j) / A(k, k);
          for (idx i = k + 1; i < m; ++i) B(i, j) = std::fma(-B(k, j), A(i, k), B(i, j));
        }
      } else if (upper) {
        for (idx i = 0; i < m; ++i) {
          double t = B(i, j) - grouped_dot(i, a + i * lda, 1, b + j * ldb);
          if (nonunit) t = t / A(i, i);
          B(i, j) = t;
        }
      } else {
        for (idx i = m - 1; i >= 0; --i) {
          double t = B(i, j) - grouped_dot(m - 1 - i, a + (i + 1) + i * lda, 1,
                                           b + (i + 1) + j * ldb);
          if (nonunit) t = t / A(i, i);
          B(i, j) = t;
        }
      }
    }
    return;
  }
  const auto axpy = [&](idx to, double s, idx from) {
    for (idx i = 0; i < m; ++i) B(i, to) = std::fma(-s, B(i, from), B(i, to));
  };
  const auto scale = [&](idx j) {
    const double r = 1.0 / A(j, j);
    for (idx i = 0; i < m; ++i) B(i, j) = B(i, j) * r;
  };
  if (notrans && upper) {
    for (idx j = 0; j < n; ++j) {
      for (idx k = 0; k < j; ++k) axpy(j, A(k, j), k);
      if (nonunit) scale(j);
    }
  } else if (notrans) {
    for (idx j = n - 1; j >= 0; --j) {
      for (idx k = j + 1; k < n; ++k) axpy(j, A(k, j), k);
      if (nonunit) scale(j);
    }
  } else if (upper) {
    for (idx k = n - 1; k >= 0; --k) {
      if (nonunit) scale(k);
      for (idx j = 0; j < k; ++j) axpy(j, A(j, k), k);
    }
  } else {
    for (idx k = 0; k < n; ++k) {
      if (nonunit) scale(k);
      for (idx j = k + 1; j < n; ++j) axpy(j, A(j, k), k);
    }
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

extern "C" void zmt_blas_avx512_hc_dtrsm_pst(const char* side, const char* uplo,
                                             const char* transa, const char* diag,
                                             const zmt_int* m, const zmt_int* n, const double*,
                                             const double* a, const zmt_int* lda, double* b,
                                             const zmt_int* ldb, zmt_strlen, zmt_strlen,
                                             zmt_strlen, zmt_strlen) {
  using namespace ZMT_KSET_NS;
  if (*n <= 0 || *m <= 0) return;
  solve(first_is(side, 'L'), first_is(uplo, 'U'), first_is(transa, 'N'), first_is(diag, 'N'), *m,
        *n, a, *lda, b, *ldb);
}
