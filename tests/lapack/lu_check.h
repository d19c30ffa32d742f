// Matrices and checks shared by the LU tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "lapack/lapack.h"

namespace lu_check {

constexpr double kEps = std::numeric_limits<double>::epsilon() / 2;

inline std::vector<double> random_matrix(zmt_int m, zmt_int n, zmt_int lda, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> a(size_t(lda) * size_t(std::max<zmt_int>(n, 1)), 0.0);
  for (zmt_int j = 0; j < n; ++j)
    for (zmt_int i = 0; i < m; ++i) a[i + j * lda] = dist(gen);
  return a;
}

// P0·L0·U0 with random row order P0, off-diagonal entries of L0 and U0 at
// most 1/m and 1/min(m, n) in magnitude (both factors well conditioned, so
// the computed factors stay close to them) and a diagonal of U0 between 1
// and 2 in magnitude: partial pivoting picks the rows of P0 with a margin no
// rounding error comes near, so every correct LU chooses the same pivots.
inline std::vector<double> clear_pivot_matrix(zmt_int m, zmt_int n, zmt_int lda, unsigned seed) {
  std::mt19937_64 gen(seed);
  const zmt_int k = std::min(m, n);
  std::uniform_real_distribution<double> small_l(-1.0 / double(m), 1.0 / double(m));
  std::uniform_real_distribution<double> small_u(-1.0 / double(k), 1.0 / double(k));
  std::vector<double> l(size_t(m) * size_t(k)), u(size_t(k) * size_t(n), 0.0);
  for (zmt_int t = 0; t < k; ++t)
    for (zmt_int i = 0; i < m; ++i) l[i + t * m] = i < t ? 0.0 : i == t ? 1.0 : small_l(gen);
  for (zmt_int j = 0; j < n; ++j)
    for (zmt_int t = 0; t <= std::min(j, k - 1); ++t) {
      const double v = small_u(gen);
      u[t + j * k] = t == j ? std::copysign(1.0 + std::fabs(v) * double(k), v) : v;
    }
  std::vector<zmt_int> rows(static_cast<size_t>(m));
  for (zmt_int i = 0; i < m; ++i) rows[i] = i;
  std::shuffle(rows.begin(), rows.end(), gen);
  std::vector<double> a(size_t(lda) * size_t(std::max<zmt_int>(n, 1)), 0.0);
  for (zmt_int j = 0; j < n; ++j)
    for (zmt_int t = 0; t <= std::min(j, k - 1); ++t) {
      const double ut = u[t + j * k];
      for (zmt_int i = t; i < m; ++i) a[rows[i] + j * lda] += l[i + t * m] * ut;
    }
  return a;
}

// ||P·A − L·U||_1 / (max(m, n) · eps · ||A||_1) for factors of an m × n
// matrix; a correct LU stays far below 10.
inline double lu_residual(zmt_int m, zmt_int n, const std::vector<double>& a0,
                          const std::vector<double>& f, zmt_int lda,
                          const std::vector<zmt_int>& ipiv) {
  const zmt_int k = std::min(m, n);
  std::vector<double> pa(a0);
  for (zmt_int i = 0; i < k; ++i) {
    const zmt_int p = ipiv[i] - 1;
    if (p != i)
      for (zmt_int j = 0; j < n; ++j) std::swap(pa[i + j * lda], pa[p + j * lda]);
  }
  double rnorm = 0.0, anorm = 0.0;
  std::vector<double> lu(static_cast<size_t>(m));
  for (zmt_int j = 0; j < n; ++j) {
    std::fill(lu.begin(), lu.end(), 0.0);
    for (zmt_int t = 0; t <= std::min(j, k - 1); ++t) {
      const double ut = f[t + j * lda];
      lu[t] += ut;  // unit diagonal of L
      for (zmt_int i = t + 1; i < m; ++i) lu[i] += f[i + t * lda] * ut;
    }
    double rcol = 0.0, acol = 0.0;
    for (zmt_int i = 0; i < m; ++i) {
      rcol += std::fabs(pa[i + j * lda] - lu[i]);
      acol += std::fabs(a0[i + j * lda]);
    }
    rnorm = std::max(rnorm, rcol);
    anorm = std::max(anorm, acol);
  }
  return rnorm / (double(std::max(m, n)) * kEps * anorm);
}

}  // namespace lu_check
