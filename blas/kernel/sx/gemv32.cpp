// The sx set's matrix-vector product of the 32-bit program: the sx3 set's
// scheme (blas/kernel/sx3/gemv32_kernels.h) with two versions per direction,
// unit strides and everything else. No twin: the dispatch keeps this set
// out of the reproducible modes, so the routine never asks for the branch.
//
// The earlier 32-bit program's DGEMV is one routine. After the quick
// returns (m or n zero; alpha 0 with beta 1) and the beta pass (+0.0 for a
// zero beta, else each element times beta) and a return for alpha 0:
//   y := alpha·A·x: sweeps of eight columns (both increments 1) or four;
//     each y(i) takes the sweep's products A(i, j)·(x(j)·alpha) one after
//     another in column order, except the one element peeled to bring y
//     to a 16-byte boundary (incy 1, y 8 past one), which in a full sweep
//     adds the last four columns' products as one sum ((p0 + p1) + p2) + p3;
//   y := alpha·Aᵀ·x: per column two partial sums, the first starting with
//     row 0's product and taking row 1's too when A(1, j) is 8 past a
//     16-byte boundary; then row pairs (r into the first, r + 1 into the
//     second); the sum of the two, the leftover row added to it, times
//     alpha, then y(j) added.
#include "blas/kernel/sx3/gemv32_kernels.h"

#if !ZMT_PREV_RELEASE
ZMT_GEMV32_EXPORTS(ZMT_KSET_NS::gemv32::sse::sse_set<true>)
#else

#include <cstdint>

#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace gemv32_prev {
namespace {

using idx = zmt_int;

inline std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

void gemv(bool notrans, idx m, idx n, double alpha, const double* a, idx lda, const double* x,
          idx incx, double beta, double* y, idx incy) {
  if (m == 0 || n == 0) return;
  if (alpha == 0.0 && beta == 1.0) return;
  const idx lenx = notrans ? n : m, leny = notrans ? m : n;
  double* const y0 = incy > 0 ? y : y + (1 - leny) * incy;
  const double* const x0 = incx > 0 ? x : x + (1 - lenx) * incx;
  auto Y = [&](idx k) -> double& { return y0[k * incy]; };
  auto X = [&](idx k) { return x0[k * incx]; };
  if (beta != 1.0)
    for (idx k = 0; k < leny; ++k) Y(k) = beta == 0.0 ? 0.0 : Y(k) * beta;
  if (alpha == 0.0) return;
  auto A = [&](idx i, idx j) { return a[i + j * lda]; };
  if (notrans) {
    const idx w = incx == 1 && incy == 1 ? 8 : 4;
    const bool peel = incy == 1 && addr(y) % 16 == 8;
    for (idx j0 = 0; j0 < n; j0 += w) {
      const idx cols = n - j0 < w ? n - j0 : w;
      double t[8];
      for (idx c = 0; c < cols; ++c) t[c] = X(j0 + c) * alpha;
      for (idx i = 0; i < m; ++i) {
        double v = Y(i);
        if (i == 0 && peel && cols == w) {
          for (idx c = 0; c < w - 4; ++c) v = v + A(i, j0 + c) * t[c];
          double s = A(i, j0 + w - 4) * t[w - 4];
          for (idx c = w - 3; c < w; ++c) s = s + A(i, j0 + c) * t[c];
          v = v + s;
        } else {
          for (idx c = 0; c < cols; ++c) v = v + A(i, j0 + c) * t[c];
        }
        Y(i) = v;
      }
    }
    return;
  }
  for (idx j = 0; j < n; ++j) {
    double s0 = A(0, j) * X(0), s1 = 0.0;
    idx r = 1;
    if (m > 1 && addr(&a[1 + j * lda]) % 16 == 8) {
      s0 = s0 + A(1, j) * X(1);
      r = 2;
    }
    for (; r + 1 < m; r += 2) {
      s0 = s0 + A(r, j) * X(r);
      s1 = s1 + A(r + 1, j) * X(r + 1);
    }
    double s = s0 + s1;
    if (r < m) s = s + A(r, j) * X(r);
    Y(j) = s * alpha + Y(j);
  }
}

}  // namespace
}  // namespace gemv32_prev
}  // namespace ZMT_KSET_NS

extern "C" void ZMT_BLAS_KSET(xdgemv)(const char* trans, const zmt_int* m, const zmt_int* n,
                                      const double* alpha, const double* a, const zmt_int* lda,
                                      const double* x, const zmt_int* incx, const double* beta,
                                      double* y, const zmt_int* incy, zmt_strlen) {
  ZMT_KSET_NS::gemv32_prev::gemv((*trans & 0xDF) == 'N', *m, *n, *alpha, a, *lda, x, *incx,
                                 *beta, y, *incy);
}

#endif
