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

// A = S_0·S_1·…·S_{k-1}·B, S_t the interchange of rows t and p_t >= t, for a
// matrix B whose columns are diagonally dominant by a margin of at least
// 1/2 (|B(j, j)| in [1, 2], every other element at most 1/(2m) in
// magnitude). Dominance and its margin survive elimination, so partial
// pivoting picks p_t at step t with a gap no rounding comes near: the
// pivots (1-based, in `pivots`) are known without factoring. Columns listed
// in `zero` (1-based) are exactly zero: they stay zero and their step keeps
// its diagonal row (p_t = t).
inline std::vector<double> dominant_matrix(zmt_int m, zmt_int n, zmt_int lda, unsigned seed,
                                           std::vector<zmt_int>& pivots,
                                           const std::vector<zmt_int>& zero = {}) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> off(-0.5 / double(m), 0.5 / double(m)), diag(1.0, 2.0);
  const zmt_int k = std::min(m, n);
  auto is_zero = [&](zmt_int col) { return std::find(zero.begin(), zero.end(), col) != zero.end(); };
  pivots.assign(static_cast<size_t>(k), 0);
  std::vector<zmt_int> order(static_cast<size_t>(m));  // row i of A is B's row order[i]
  for (zmt_int i = 0; i < m; ++i) order[i] = i;
  for (zmt_int t = 0; t < k; ++t)
    pivots[t] = 1 + (is_zero(t + 1) ? t : t + zmt_int(gen() % uint64_t(m - t)));
  for (zmt_int t = k - 1; t >= 0; --t) std::swap(order[t], order[pivots[t] - 1]);
  std::vector<double> a(size_t(lda) * size_t(std::max<zmt_int>(n, 1)), 0.0);
  for (zmt_int j = 0; j < n; ++j) {
    if (is_zero(j + 1)) continue;
    for (zmt_int i = 0; i < m; ++i) {
      const zmt_int b = order[i];
      a[i + j * lda] = b == j ? (gen() & 1 ? diag(gen) : -diag(gen)) : off(gen);
    }
  }
  return a;
}

// The residual of the factors along a random vector x, in O(m·n):
// max over rows of |(P·A·x − L·(U·x))_i| / (k·eps·((|L|·|U| + |P·A|)·|x|)_i).
// A correct LU stays far below 10; a wrong element of L or U, a wrong
// interchange or a missing update shows up in the rows it touches.
inline double lu_residual_along(zmt_int m, zmt_int n, const std::vector<double>& a0,
                                const std::vector<double>& f, zmt_int lda,
                                const std::vector<zmt_int>& ipiv, unsigned seed = 99) {
  const zmt_int k = std::min(m, n);
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> x(static_cast<size_t>(n)), ax(static_cast<size_t>(m), 0.0),
      bound(static_cast<size_t>(m), 0.0), ux(static_cast<size_t>(k), 0.0),
      uabs(static_cast<size_t>(k), 0.0), lux(static_cast<size_t>(m), 0.0);
  for (auto& v : x) v = dist(gen);
  for (zmt_int j = 0; j < n; ++j)
    for (zmt_int i = 0; i < m; ++i) {
      ax[i] += a0[i + j * lda] * x[j];
      bound[i] += std::fabs(a0[i + j * lda] * x[j]);
    }
  for (zmt_int i = 0; i < k; ++i) {  // P·A·x: the interchanges in order
    const zmt_int p = ipiv[i] - 1;
    std::swap(ax[i], ax[p]);
    std::swap(bound[i], bound[p]);
  }
  for (zmt_int j = 0; j < n; ++j)
    for (zmt_int t = 0; t <= std::min(j, k - 1); ++t) {
      ux[t] += f[t + j * lda] * x[j];
      uabs[t] += std::fabs(f[t + j * lda] * x[j]);
    }
  std::vector<double> labs(static_cast<size_t>(m), 0.0);
  for (zmt_int t = 0; t < k; ++t) {
    lux[t] += ux[t];
    labs[t] += uabs[t];
    for (zmt_int i = t + 1; i < m; ++i) {
      lux[i] += f[i + t * lda] * ux[t];
      labs[i] += std::fabs(f[i + t * lda]) * uabs[t];
    }
  }
  double worst = 0.0;
  for (zmt_int i = 0; i < m; ++i) {
    const double scale = double(k) * kEps * (labs[i] + bound[i]) + 1e-300;
    const double r = std::fabs(ax[i] - lux[i]) / scale;
    if (!(r <= worst)) worst = r;  // a NaN is the worst
  }
  return worst;
}

}  // namespace lu_check
