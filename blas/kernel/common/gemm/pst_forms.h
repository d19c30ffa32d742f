// Pieces of the unpacked GEMM shared by the SSE sets (sx, sx3): unaligned
// scalar access, the per-column beta step, the column-update form of op(A) =
// A (C := C + A(i,l)*t_l in increasing l with t_l = alpha*op(B)(l,j), rows
// two to a register, each product rounded before it is added) and the dot
// helpers of op(A) = A transposed that both sets sum in the same order;
// each set brings its own grouping of the other dot products.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

namespace ZMT_KSET_NS {
namespace pst_forms {

inline double ld(const double* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void st(double* p, double v) { std::memcpy(p, &v, sizeof v); }

// 0: 16-byte aligned, 1: 8 past, -1: not a multiple of 8.
inline int phase(const double* p) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  if (a & 7) return -1;
  return (a & 15) ? 1 : 0;
}

struct Lanes {
  double lo = 0.0, hi = 0.0;
  void add(double a, double b) { lo = lo + a, hi = hi + b; }
};

inline void beta_column(zmt_int m, double beta, double* c) {
  if (beta == 0.0) {
    for (zmt_int i = 0; i < m; ++i) st(c + i, +0.0);
  } else if (!(beta == 1.0)) {
    for (zmt_int i = 0; i < m; ++i) st(c + i, ld(c + i) * beta);
  }
}

// Column-update form over columns j0 .. j0 + w - 1 (w = 1 or 2).
inline void update_columns(zmt_int m, zmt_int k, double alpha, const double* a, zmt_int lda,
                    const double* b, zmt_int ldb, bool bn, double beta, double* c, zmt_int ldc,
                    zmt_int j0, int w) {
  for (int q = 0; q < w; ++q) beta_column(m, beta, c + (j0 + q) * ldc);
  for (zmt_int l0 = 0; l0 < k; l0 += 8) {
    const int depth = k - l0 < 8 ? static_cast<int>(k - l0) : 8;
    double t[2][8] = {};
    for (int q = 0; q < w; ++q)
      for (int l = 0; l < depth; ++l) {
        const zmt_int ll = l0 + l, j = j0 + q;
        t[q][l] = alpha * ld(bn ? b + ll + j * ldb : b + j + ll * ldb);
      }
    // Rows two to a register; both columns share each load of A.
    double* c0 = c + j0 * ldc;
    double* c1 = w == 2 ? c0 + ldc : nullptr;
    zmt_int i = 0;
    for (; i + 2 <= m; i += 2) {
      __m128d s0 = _mm_loadu_pd(c0 + i), s1 = c1 ? _mm_loadu_pd(c1 + i) : _mm_setzero_pd();
      for (int l = 0; l < depth; ++l) {
        const __m128d x = _mm_loadu_pd(a + i + (l0 + l) * lda);
        s0 = _mm_add_pd(s0, _mm_mul_pd(x, _mm_set1_pd(t[0][l])));
        if (c1) s1 = _mm_add_pd(s1, _mm_mul_pd(x, _mm_set1_pd(t[1][l])));
      }
      _mm_storeu_pd(c0 + i, s0);
      if (c1) _mm_storeu_pd(c1 + i, s1);
    }
    for (; i < m; ++i)
      for (int q = 0; q < w; ++q) {
        double* cj = c + (j0 + q) * ldc;
        double v = ld(cj + i);
        for (int l = 0; l < depth; ++l) v = v + ld(a + i + (l0 + l) * lda) * t[q][l];
        st(cj + i, v);
      }
  }
}

// Dot products, A transposed: x(l) = a[l] (row i of op(A)), y(l) = op(B)(l, j).
struct Vec {
  const double* p;
  zmt_int step;
  double operator[](zmt_int l) const { return ld(p + l * step); }
};

inline double seq_sum(Vec x, Vec y, zmt_int from, zmt_int to, double s) {
  for (zmt_int l = from; l < to; ++l) s = s + x[l] * y[l];
  return s;
}

// TT pair: groups of four summed from the top down (from the lowest step
// up with kLowestFirst), each group added to the running sum, the k mod 4
// steps left one by one.
template <bool kLowestFirst = false>
inline double tt_pair_sum(Vec x, Vec y, zmt_int k) {
  const zmt_int k4 = k & ~zmt_int{3};
  double s = 0.0;
  for (zmt_int l = 0; l < k4; l += 4) {
    const double g =
        kLowestFirst
            ? ((x[l] * y[l] + x[l + 1] * y[l + 1]) + x[l + 2] * y[l + 2]) + x[l + 3] * y[l + 3]
            : ((x[l + 3] * y[l + 3] + x[l + 2] * y[l + 2]) + x[l + 1] * y[l + 1]) + x[l] * y[l];
    s = s + g;
  }
  return seq_sum(x, y, k4, k, s);
}

inline void finish(double* cij, double s, double alpha, double beta) {
  if (beta == 0.0)
    st(cij, alpha * s);
  else
    st(cij, beta * ld(cij) + alpha * s);
}

// TT with beta 0: C cleared (a byte fill from 13 rows on), every product
// A(l, i)*B(j, l) added into C(i, j) (fused when Fused), then C multiplied
// by alpha. The loops run in blocks of 125 columns by 125 k by 128 rows,
// columns of a block in fours over k in fours, the k and columns left over
// one at a time; every element still takes its products in increasing l,
// so it ends as alpha*((..((+0 + p_0) + p_1) ..) + p_(k-1)).
template <bool Fused = false>
void tt_zero_beta_accumulate(zmt_int m, zmt_int n, zmt_int k, double alpha, const double* a,
                             zmt_int lda, const double* b, zmt_int ldb, double* c, zmt_int ldc) {
  constexpr zmt_int kCols = 125, kDepth = 125, kRows = 128;
  for (zmt_int j = 0; j < n; ++j) {
    double* cj = c + j * ldc;
    if (m > 12)
      std::memset(static_cast<void*>(cj), 0, static_cast<std::size_t>(m) * sizeof(double));
    else
      for (zmt_int i = 0; i < m; ++i) st(cj + i, +0.0);
  }
  for (zmt_int j0 = 0; j0 < n; j0 += kCols) {
    const zmt_int nb = n - j0 < kCols ? n - j0 : kCols;
    for (zmt_int l0 = 0; l0 < k; l0 += kDepth) {
      const zmt_int kb = k - l0 < kDepth ? k - l0 : kDepth;
      for (zmt_int i0 = 0; i0 < m; i0 += kRows) {
        const zmt_int mb = m - i0 < kRows ? m - i0 : kRows;
        const auto add = [&](zmt_int j, zmt_int l) {
          const double blj = ld(b + j + l * ldb);
          double* cj = c + j * ldc;
          for (zmt_int i = i0; i < i0 + mb; ++i) {
            const double p = ld(a + l + i * lda);
            st(cj + i, Fused ? std::fma(p, blj, ld(cj + i)) : ld(cj + i) + p * blj);
          }
        };
        const zmt_int n4 = nb / 4 * 4, k4 = kb / 4 * 4;
        for (zmt_int jj = j0; jj < j0 + n4; jj += 4) {
          for (zmt_int l = l0; l < l0 + k4; l += 4)
            for (zmt_int t = 0; t < 4; ++t)
              for (zmt_int q = 0; q < 4; ++q) add(jj + q, l + t);
          for (zmt_int l = l0 + k4; l < l0 + kb; ++l)
            for (zmt_int q = 0; q < 4; ++q) add(jj + q, l);
        }
        for (zmt_int j = j0 + n4; j < j0 + nb; ++j)
          for (zmt_int l = l0; l < l0 + kb; ++l) add(j, l);
      }
    }
  }
  for (zmt_int j = 0; j < n; ++j) {
    double* cj = c + j * ldc;
    for (zmt_int i = 0; i < m; ++i) st(cj + i, ld(cj + i) * alpha);
  }
}

// The whole routine over a set's dot forms:
//   static void tn_pair(Vec x, Vec y0, Vec y1, zmt_int k, double& s0, double& s1);
//   static double tt_pair(Vec x, Vec y, zmt_int k);
//   static double tn_single(Vec x, Vec y, zmt_int k, bool in_quads);  // last column
//   static double tt_single(Vec x, Vec y, zmt_int k);
template <class Dots>
void run(const char* transa, const char* transb, const zmt_int* pm, const zmt_int* pn,
         const zmt_int* pk, const double* palpha, const double* a, const zmt_int* plda,
         const double* b, const zmt_int* pldb, const double* pbeta, double* c,
         const zmt_int* pldc) {
  const zmt_int m = *pm, n = *pn, lda = *plda, ldb = *pldb, ldc = *pldc;
  if (m <= 0 || n <= 0) return;
  const zmt_int k = *pk > 0 ? *pk : 0;
  const double alpha = *palpha, beta = *pbeta;
  const bool an = (*transa & 0xDF) == 'N', bn = (*transb & 0xDF) == 'N';
  const zmt_int npairs = n / 2 * 2;

  if (an) {
    for (zmt_int j = 0; j < npairs; j += 2)
      update_columns(m, k, alpha, a, lda, b, ldb, bn, beta, c, ldc, j, 2);
    if (n & 1) update_columns(m, k, alpha, a, lda, b, ldb, bn, beta, c, ldc, n - 1, 1);
    return;
  }

  // op(B) column j: contiguous over l for TN, strided by ldb for TT.
  const auto bcol = [&](zmt_int j) { return bn ? Vec{b + j * ldb, 1} : Vec{b + j, ldb}; };
  for (zmt_int j = 0; j < npairs; j += 2) {
    const Vec y0 = bcol(j), y1 = bcol(j + 1);
    for (zmt_int i = 0; i < m; ++i) {
      const Vec x{a + i * lda, 1};
      double s0, s1;
      if (bn) {
        Dots::tn_pair(x, y0, y1, k, s0, s1);
      } else {
        s0 = Dots::tt_pair(x, y0, k);
        s1 = Dots::tt_pair(x, y1, k);
      }
      finish(c + i + j * ldc, s0, alpha, beta);
      finish(c + i + (j + 1) * ldc, s1, alpha, beta);
    }
  }
  if (n & 1) {
    const zmt_int j = n - 1;
    const Vec y = bcol(j);
    const zmt_int m4 = m / 4 * 4;
    for (zmt_int i = 0; i < m; ++i) {
      const Vec x{a + i * lda, 1};
      const double s = bn ? Dots::tn_single(x, y, k, i < m4) : Dots::tt_single(x, y, k);
      finish(c + i + j * ldc, s, alpha, beta);
    }
  }
}

}  // namespace pst_forms
}  // namespace ZMT_KSET_NS
