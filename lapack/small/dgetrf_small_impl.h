// LU factorisation with partial pivoting of a small m x n matrix, in place,
// without blocking, threads or work memory.
//
// One general right-looking loop handles every shape; the square sizes 1 to
// 7 get their own instances with the size fixed at compile time, and the
// sizes 2 to 4 work on a copy of the whole matrix in registers. The policy
// `Arith` (small_lu_arith.h) fixes how multipliers and updates round.
#pragma once

#include <cmath>

#include "lapack/small/small_lu_arith.h"

namespace ZMT_KSET_NS {
namespace small_lu {

// Steps for every column j of an m x n matrix at a with leading dimension
// lda. With FixedN > 0 the matrix is FixedN x FixedN and the loops have
// constant bounds. `site(j)` names where column j's multipliers are formed.
template <class Arith, int FixedN, class Int, class SiteOf>
inline __attribute__((always_inline)) void factor_columns(long m_in, long n_in, double* a,
                                                          long lda, Int* ipiv, Int* info,
                                                          double sfmin, SiteOf site) {
  const long m = FixedN > 0 ? FixedN : m_in;
  const long n = FixedN > 0 ? FixedN : n_in;
  const long mn = m < n ? m : n;
  for (long j = 0; j < mn; ++j) {
    double* colj = a + j * lda;

    // First row holding the largest magnitude; the ordered comparison never
    // lets a NaN below the diagonal win, and keeps a NaN on the diagonal.
    long p = j;
    double best = std::fabs(colj[j]);
    for (long i = j + 1; i < m; ++i) {
      const double v = std::fabs(colj[i]);
      if (v > best) {
        best = v;
        p = i;
      }
    }
    ipiv[j] = static_cast<Int>(p + 1);

    if (colj[p] == 0.0) {
      // An exactly zero column: no exchange, no scaling; the factorisation
      // goes on and reports the first such column.
      if (*info == 0) *info = static_cast<Int>(j + 1);
    } else {
      if (p != j) {
        for (long k = 0; k < n; ++k) {
          double* col = a + k * lda;
          const double t = col[j];
          col[j] = col[p];
          col[p] = t;
        }
      }
      if (j + 1 < m) Arith::multipliers(colj + j + 1, m - j - 1, colj[j], sfmin, site(j, n));
    }

    // Rank-1 update of the trailing matrix.
    for (long k = j + 1; k < n; ++k) {
      double* __restrict colk = a + k * lda;
      const double* __restrict lcol = colj;
      const double u = colk[j];
#pragma omp simd
      for (long i = j + 1; i < m; ++i) colk[i] = Arith::sub_product(colk[i], lcol[i], u);
    }
  }
}

struct GeneralSite {
  Site operator()(long, long) const { return Site::general; }
};
struct FixedSmallSite {
  Site operator()(long, long) const { return Site::fixed_small; }
};
struct RegisterSizeSite {
  Site operator()(long j, long n) const {
    return j == n - 2 ? Site::single_below : Site::fixed_small;
  }
};

template <class Arith, class Int>
void factor_general(long m, long n, double* a, long lda, Int* ipiv, Int* info, double sfmin) {
  *info = 0;
  if ((m < n ? m : n) <= 0) return;
  factor_columns<Arith, 0>(m, n, a, lda, ipiv, info, sfmin, GeneralSite{});
}

// Sizes 2 to 4: the whole matrix is read once into a local copy the
// compiler keeps in registers, factorised there and written back once.
template <class Arith, int N, class Int>
void factor_in_registers(double* a, long lda, Int* ipiv, Int* info, double sfmin) {
  double r[N * N];
  for (int k = 0; k < N; ++k)
    for (int i = 0; i < N; ++i) r[i + k * N] = a[i + k * lda];
  *info = 0;
  factor_columns<Arith, N>(N, N, r, N, ipiv, info, sfmin, RegisterSizeSite{});
  for (int k = 0; k < N; ++k)
    for (int i = 0; i < N; ++i) a[i + k * lda] = r[i + k * N];
}

// Sizes 5 to 7: the general steps with the size fixed.
template <class Arith, int N, class Int>
void factor_fixed(double* a, long lda, Int* ipiv, Int* info, double sfmin) {
  *info = 0;
  if constexpr (N == 7)
    factor_columns<Arith, N>(N, N, a, lda, ipiv, info, sfmin, GeneralSite{});
  else
    factor_columns<Arith, N>(N, N, a, lda, ipiv, info, sfmin, FixedSmallSite{});
}

// The member's whole body. `safe_minimum` is asked once per call, except
// for the 1 x 1 matrix.
template <class Arith, class Int, class SafeMinimum>
void dgetrf_small(const Int* pm, const Int* pn, double* a, const Int* plda, Int* ipiv, Int* info,
                  SafeMinimum safe_minimum) {
  const long m = static_cast<long>(*pm);
  const long n = static_cast<long>(*pn);
  const long lda = static_cast<long>(*plda);
  if (m == n && n >= 1 && n <= 7) {
    if (n == 1) {
      ipiv[0] = 1;
      *info = a[0] == 0.0 ? 1 : 0;
      return;
    }
    const double sfmin = safe_minimum();
    switch (n) {
      case 2: factor_in_registers<Arith, 2>(a, lda, ipiv, info, sfmin); return;
      case 3: factor_in_registers<Arith, 3>(a, lda, ipiv, info, sfmin); return;
      case 4: factor_in_registers<Arith, 4>(a, lda, ipiv, info, sfmin); return;
      case 5: factor_fixed<Arith, 5>(a, lda, ipiv, info, sfmin); return;
      case 6: factor_fixed<Arith, 6>(a, lda, ipiv, info, sfmin); return;
      default: factor_fixed<Arith, 7>(a, lda, ipiv, info, sfmin); return;
    }
  }
  factor_general<Arith>(m, n, a, lda, ipiv, info, safe_minimum());
}

}  // namespace small_lu
}  // namespace ZMT_KSET_NS
