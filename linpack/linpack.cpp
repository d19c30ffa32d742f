// The benchmark trial, its test-system generator and the residual kernels.
#include <omp.h>

#include <cmath>
#include <cstddef>

#include "linpack/linpack.h"
#include "service/frontends/lapack_iface.h"
#if ZMT_PREV_RELEASE
#include "service/base/prev/timer_entries.h"
#endif

namespace {

// The trial's wall clock: the OpenMP runtime's, in the earlier programs the
// library's own timer.
inline double wall_clock() {
#if ZMT_PREV_RELEASE
  return DSECND();
#else
  return omp_get_wtime();
#endif
}

// Column offsets are formed in the address width so (j − 1)·lda cannot wrap
// in 32-bit integer arithmetic for large problems.
inline std::size_t col(int j, int lda) { return std::size_t(j) * std::size_t(lda); }

constexpr int kRowBlock = 64;  // rows of b kept by one thread in mxpy_

// The processor's default NaN (sign bit set), not the compiler's folded one.
double default_nan() {
  volatile double zero = 0.0;
  return zero / zero;
}

}  // namespace

extern "C" double ran_(int* seed) {
  constexpr int m1 = 494, m2 = 322, m3 = 2508, m4 = 2549;
  constexpr double r = 1.0 / 4096.0;
  const int i1 = seed[0], i2 = seed[1], i3 = seed[2], i4 = seed[3];
  int it4 = i4 * m4;
  int it3 = it4 / 4096;
  it4 -= 4096 * it3;
  it3 += i3 * m4 + i4 * m3;
  int it2 = it3 / 4096;
  it3 -= 4096 * it2;
  it2 += i2 * m4 + i3 * m3 + i4 * m2;
  int it1 = it2 / 4096;
  it2 -= 4096 * it1;
  it1 = (it1 + i1 * m4 + i2 * m3 + i3 * m2 + i4 * m1) % 4096;
  seed[0] = it1;
  seed[1] = it2;
  seed[2] = it3;
  seed[3] = it4;
  return r * (double(it1) + r * (double(it2) + r * (double(it3) + r * double(it4))));
}

extern "C" void matgen_(const int* m_, const int* n_, double* a, const int* lda_, double* b) {
  const int m = *m_, n = *n_, lda = *lda_;
  for (int i = 0; i < m; ++i) b[i] = 0.0;

  // Columns are dealt to threads in blocks of the LU block size; the values do
  // not depend on the deal because one thread draws per column and a barrier
  // closes every column.
  int ispec = 1, nn = n, nthreads = omp_get_max_threads(), unused = -1;
  int nb = ILAENV(&ispec, "DGETRF", " ", &nn, &nn, &nthreads, &unused, 6, 1);
  if (nb < 1) nb = 1;

  int seed[4] = {1, 2, 3, 1325};
#pragma omp parallel shared(seed)
  {
    const int t = omp_get_thread_num();
    const int nt = omp_get_num_threads();
    for (int j = 0; j < n; ++j) {
      if ((j / nb) % nt == t) {
        double* aj = a + col(j, lda);
        for (int i = 0; i < m; ++i) {
          const double v = ran_(seed) - 0.5;
          aj[i] = v;
          b[i] += v;
        }
      }
#pragma omp barrier
    }
  }
}

extern "C" void mxpy_(const int* m_, const int* n_, const double* a, const int* lda_,
                      const double* x, double* b) {
  const int m = *m_, n = *n_, lda = *lda_;
  const int blocks = m > 0 ? (m + kRowBlock - 1) / kRowBlock : 0;
  if (blocks == 0) return;
#pragma omp parallel for schedule(static)
  for (int k = 0; k < blocks; ++k) {
    const int i0 = k * kRowBlock;
    const int rows = m - i0 < kRowBlock ? m - i0 : kRowBlock;
    double acc[kRowBlock];
    for (int i = 0; i < rows; ++i) acc[i] = b[i0 + i];
    for (int j = 0; j < n; ++j) {
      const double* aj = a + col(j, lda) + i0;
      const double xj = x[j];
      for (int i = 0; i < rows; ++i) acc[i] = acc[i] - aj[i] * xj;
    }
    for (int i = 0; i < rows; ++i) b[i0 + i] = acc[i];
  }
}

namespace {

// Largest of `count` sums of |A| taken along `len` elements: either columns
// (stride 1 inside, lda between) or rows (lda inside, 1 between).
double max_abs_sum(int count, int len, const double* a, std::size_t inner, std::size_t outer) {
  double result = 0.0;
  int nan_flag = 0;
#pragma omp parallel for schedule(static) reduction(max : result)
  for (int s = 0; s < count; ++s) {
    const double* p = a + std::size_t(s) * outer;
    double sum = 0.0;
    for (int e = 0; e < len; ++e) sum += std::fabs(p[std::size_t(e) * inner]);
    if (std::isnan(sum)) {
#pragma omp atomic write
      nan_flag = -1;
    } else if (sum > result) {
      result = sum;
    }
  }
  return (nan_flag & 1) ? default_nan() : result;
}

}  // namespace

extern "C" double norm1_(const int* m, const int* n, const double* a, const int* lda) {
  return max_abs_sum(*n, *m, a, 1, std::size_t(*lda));
}

extern "C" double normi_(const int* m, const int* n, const double* a, const int* lda) {
  return max_abs_sum(*m, *n, a, std::size_t(*lda), 1);
}

extern "C" void linpack_(const int* n_, double* a, const int* lda, double* b, double* x,
                         int* pivots, double* time, double* gflops, double* resid,
                         double* residn, int* info) {
  static const int one = 1;
  const int n = *n_;
  *info = 0;
  matgen_(n_, n_, a, lda, b);

  const double t0 = wall_clock();
  DGETRF(n_, n_, a, lda, pivots, info);
  // A factorisation that failed its argument checks or its allocation has
  // written no pivots; solving with them would read garbage. Keep its status.
  if (*info >= 0) DGETRS("No transpose", n_, &one, a, lda, pivots, b, lda, info, 12);
  const double t1 = wall_clock();
  *time = t1 - t0;
  if (0.0 >= *time) return;

  // The operation count is formed in single precision, as the benchmark's
  // published figures always have been.
  const float nf = float(n);
  const float c = (2.0f * nf) * nf;
  const float ops = (nf * c) / 3.0f + c;
  *gflops = double(ops) * double(1.0e-9f) / *time;

  for (int i = 0; i < n; ++i) x[i] = b[i];
  matgen_(n_, n_, a, lda, b);
  mxpy_(n_, n_, a, lda, x, b);
  const double anorm = norm1_(n_, n_, a, lda);
  *resid = normi_(n_, &one, b, lda);
  const double eps = DLAMCH("EPSILON", 7);
  *residn = ((*resid / eps) / double(n)) / anorm;
}
