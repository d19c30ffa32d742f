// Solve of op(A)·X = B from a small LU factorisation (n and nrhs up to 8),
// in one routine: argument checks, row interchanges and both triangular
// solves, with no allocation and no call on the success path.
//
// The orders 1 to 7 get instances with the order fixed at compile time; each
// pass copies the part of the factors it needs once and then runs over every
// right-hand side. Any larger order takes the general loop. The policy
// `Arith` (small_lu_arith.h) fixes how updates and quotients round.
#pragma once

#include "lapack/small/small_lu_arith.h"

namespace ZMT_KSET_NS {
namespace small_lu {

// Row interchanges ipiv(1), ..., ipiv(n) on every column, forwards or
// backwards. A pivot outside 1..n names no row of b and is ignored rather
// than followed outside the matrix.
template <class Int>
inline __attribute__((always_inline)) void interchange(long n, long nrhs, const Int* ipiv,
                                                       double* b, long ldb, bool forwards) {
  for (long c = 0; c < nrhs; ++c) {
    double* x = b + c * ldb;
    for (long s = 0; s < n; ++s) {
      const long i = forwards ? s : n - 1 - s;
      const long p = static_cast<long>(ipiv[i]) - 1;
      if (p != i && static_cast<unsigned long>(p) < static_cast<unsigned long>(n)) {
        const double t = x[i];
        x[i] = x[p];
        x[p] = t;
      }
    }
  }
}

// Unrolled orders: A·X = B.
template <class Arith, int N, class Int>
void solve_fixed_notrans(const double* a, long lda, const Int* ipiv, double* b, long ldb,
                         long nrhs) {
  interchange(N, nrhs, ipiv, b, ldb, true);

  double l[N][N];  // l[i][k] = L(i, k), i > k
  for (int k = 0; k < N; ++k)
    for (int i = k + 1; i < N; ++i) l[i][k] = a[i + k * lda];
  for (long c = 0; c < nrhs; ++c) {
    double* x = b + c * ldb;
    for (int i = 1; i < N; ++i) {
      double s = x[i];
      for (int k = 0; k < i; ++k) s = Arith::sub_product(s, l[i][k], x[k]);
      x[i] = s;
    }
  }

  double u[N][N];  // u[i][k] = U(i, k), i <= k
  for (int k = 0; k < N; ++k)
    for (int i = 0; i <= k; ++i) u[i][k] = a[i + k * lda];
  for (long c = 0; c < nrhs; ++c) {
    double* x = b + c * ldb;
    for (int i = N - 1; i >= 0; --i) {
      double s = x[i];
      for (int k = N - 1; k > i; --k) s = Arith::sub_product(s, u[i][k], x[k]);
      x[i] = Arith::quotient(s, u[i][i]);
    }
  }
}

// Unrolled orders: Aᵀ·X = B.
template <class Arith, int N, class Int>
void solve_fixed_trans(const double* a, long lda, const Int* ipiv, double* b, long ldb,
                       long nrhs) {
  double u[N][N];  // u[k][i] = U(k, i), k <= i
  for (int i = 0; i < N; ++i)
    for (int k = 0; k <= i; ++k) u[k][i] = a[k + i * lda];
  for (long c = 0; c < nrhs; ++c) {
    double* x = b + c * ldb;
    for (int i = 0; i < N; ++i) {
      double s = x[i];
      for (int k = 0; k < i; ++k) s = Arith::sub_product(s, u[k][i], x[k]);
      x[i] = Arith::quotient(s, u[i][i]);
    }
  }

  double l[N][N];  // l[k][i] = L(k, i), k > i
  for (int i = 0; i < N; ++i)
    for (int k = i + 1; k < N; ++k) l[k][i] = a[k + i * lda];
  for (long c = 0; c < nrhs; ++c) {
    double* x = b + c * ldb;
    for (int i = N - 2; i >= 0; --i) {
      double s = x[i];
      for (int k = i + 1; k < N; ++k) s = Arith::sub_product(s, l[k][i], x[k]);
      x[i] = s;
    }
  }

  interchange(N, nrhs, ipiv, b, ldb, false);
}

// General loop, any order.
template <class Arith, class Int>
void solve_general_notrans(long n, const double* a, long lda, const Int* ipiv, double* b,
                           long ldb, long nrhs) {
  interchange(n, nrhs, ipiv, b, ldb, true);
  for (long c = 0; c < nrhs; ++c) {
    double* x = b + c * ldb;
    for (long i = 1; i < n; ++i) {
      double s = x[i];
      for (long k = 0; k < i; ++k) s = Arith::sub_product(s, a[i + k * lda], x[k]);
      x[i] = s;
    }
    for (long i = n - 1; i >= 0; --i) {
      double s = x[i];
      for (long k = n - 1; k > i; --k) s = Arith::sub_product(s, a[i + k * lda], x[k]);
      x[i] = Arith::quotient(s, a[i + i * lda]);
    }
  }
}

// In the transposed general loop a row's updates read a column of the
// factors and a run of x, both contiguous; the policy groups them.
template <class Arith, class Int>
void solve_general_trans(long n, const double* a, long lda, const Int* ipiv, double* b,
                         long ldb, long nrhs) {
  for (long c = 0; c < nrhs; ++c) {
    double* x = b + c * ldb;
    for (long i = 0; i < n; ++i) {
      const double* col = a + i * lda;
      x[i] = Arith::quotient(Arith::row(x[i], col, x, i), col[i]);
    }
    for (long i = n - 2; i >= 0; --i) {
      const double* col = a + i * lda;
      x[i] = Arith::row(x[i], col + i + 1, x + i + 1, n - 1 - i);
    }
  }
  interchange(n, nrhs, ipiv, b, ldb, false);
}

template <class Arith, int N, class Int>
inline void solve_fixed(bool notrans, const double* a, long lda, const Int* ipiv, double* b,
                        long ldb, long nrhs) {
  if (notrans)
    solve_fixed_notrans<Arith, N>(a, lda, ipiv, b, ldb, nrhs);
  else
    solve_fixed_trans<Arith, N>(a, lda, ipiv, b, ldb, nrhs);
}

// The member's whole body. `report(code)` hands a failed check to the error
// handler (name "DGETRS").
template <class Arith, class Int, class Report>
void dgetrs_small(const char* trans, const Int* pn, const Int* pnrhs, const double* a,
                  const Int* plda, const Int* ipiv, double* b, const Int* pldb, Int* info,
                  Report report) {
  const unsigned char option = static_cast<unsigned char>(*trans) & 0xDFu;
  const bool notrans = option == 'N';
  const Int n = *pn;
  const Int nrhs = *pnrhs;
  const Int least = n > 1 ? n : 1;
  Int code = 0;
  if (!notrans && option != 'T' && option != 'C')
    code = 1;
  else if (n < 0)
    code = 2;
  else if (nrhs < 0)
    code = 3;
  else if (*plda < least)
    code = 5;
  else if (*pldb < least)
    code = 8;
  if (code != 0) {
    *info = -code;
    report(code);
    return;
  }
  *info = 0;
  if (n == 0 || nrhs == 0) return;

  const long lda = static_cast<long>(*plda);
  const long ldb = static_cast<long>(*pldb);
  const long cols = static_cast<long>(nrhs);
  switch (n) {
    case 1: solve_fixed<Arith, 1>(notrans, a, lda, ipiv, b, ldb, cols); return;
    case 2: solve_fixed<Arith, 2>(notrans, a, lda, ipiv, b, ldb, cols); return;
    case 3: solve_fixed<Arith, 3>(notrans, a, lda, ipiv, b, ldb, cols); return;
    case 4: solve_fixed<Arith, 4>(notrans, a, lda, ipiv, b, ldb, cols); return;
    case 5: solve_fixed<Arith, 5>(notrans, a, lda, ipiv, b, ldb, cols); return;
    case 6: solve_fixed<Arith, 6>(notrans, a, lda, ipiv, b, ldb, cols); return;
    case 7: solve_fixed<Arith, 7>(notrans, a, lda, ipiv, b, ldb, cols); return;
    default:
      if (notrans)
        solve_general_notrans<Arith>(static_cast<long>(n), a, lda, ipiv, b, ldb, cols);
      else
        solve_general_trans<Arith>(static_cast<long>(n), a, lda, ipiv, b, ldb, cols);
      return;
  }
}

}  // namespace small_lu
}  // namespace ZMT_KSET_NS
